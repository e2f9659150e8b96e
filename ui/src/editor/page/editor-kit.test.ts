import { afterEach, describe, expect, it } from 'vitest';
import { Editor, createDocument } from '@tiptap/core';
import { editorExtensions } from '../extensions/editor-extensions';
import { EDITOR_NOTES } from '../extensions/test-notes';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { markdownToEditorHtml } from '../../markdown';
import { createPageEditor, documentFromHtml, swapEditorContent } from './editor-kit';

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
	document.body.replaceChildren();
});

const notes = Object.entries({ ...EDITOR_NOTES, ...ROUND_TRIP_CORPUS });

describe('the page editor builds its document', () => {
	const schema = new Editor({ element: null, extensions: editorExtensions }).schema;

	it.each(notes)('as the framework would from the editing HTML: %s', (_name, markdown) => {
		const { html } = markdownToEditorHtml(markdown);
		expect(documentFromHtml(html, schema).toJSON()).toEqual(createDocument(html, schema).toJSON());
	});

	it('dropping the same line breaks between tags', () => {
		const html = '<ul>\n  <li><p>a</p></li>\n<li><p>b\n</p></li></ul>\n<pre><code>x\n</code></pre>\n<p>c\n  d</p>\n\n<p> </p>';
		expect(documentFromHtml(html, schema).toJSON()).toEqual(createDocument(html, schema).toJSON());
	});

	it('when mounted and when its content is swapped', () => {
		const [first, second] = notes.map(([, markdown]) => markdownToEditorHtml(markdown).html);
		const element = document.body.appendChild(document.createElement('div'));
		const editor = createPageEditor({ element, html: first!, editable: true, onUpdate: () => {} });
		editors.push(editor);
		expect(editor.state.doc.toJSON()).toEqual(createDocument(first!, editor.schema).toJSON());
		expect(swapEditorContent(editor, second!)).toBe(true);
		expect(editor.state.doc.toJSON()).toEqual(createDocument(second!, editor.schema).toJSON());
	});

	it('focused before its note comes in when editable, with nothing to undo and no update', () => {
		const html = markdownToEditorHtml('# Title\n\nSome text.\n\n```js\nconst a = 1;\n```\n').html;
		let updates = 0;
		const host = () => document.body.appendChild(document.createElement('div'));
		const editor = createPageEditor({ element: host(), html, editable: true, onUpdate: () => updates++ });
		editors.push(editor);
		expect(document.activeElement).toBe(editor.view.dom);
		expect(editor.state.doc.toJSON()).toEqual(createDocument(html, editor.schema).toJSON());
		expect(editor.state.selection.from).toBe(1);
		expect(editor.can().undo()).toBe(false);
		expect(updates).toBe(0);
		(document.activeElement as HTMLElement | null)?.blur();
		const reading = createPageEditor({ element: host(), html, editable: false, onUpdate: () => updates++ });
		editors.push(reading);
		expect(document.activeElement).not.toBe(reading.view.dom);
		expect(reading.state.doc.toJSON()).toEqual(editor.state.doc.toJSON());
	});

	it('keeps cell widths from a column group or the cells, and none otherwise', () => {
		const html =
			'<table><colgroup><col width="120"><col></colgroup><tbody><tr><td>a</td><td>b</td></tr></tbody></table>' +
			'<table><tbody><tr><td colwidth="50,60" colspan="2">c</td></tr><tr><td>d</td><td>e</td></tr></tbody></table>';
		const widths: unknown[] = [];
		documentFromHtml(html, schema).descendants((node) => {
			if (node.type.name === 'tableCell') widths.push(node.attrs.colwidth);
		});
		expect(widths).toEqual([[120], null, [50, 60], null, null]);
	});
});
