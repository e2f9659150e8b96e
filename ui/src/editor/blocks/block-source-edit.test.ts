import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { markdownToEditorHtml } from '../../markdown';
import { editorExtensions } from '../extensions/editor-extensions';
import { connectEditorContext } from '../extensions/context-hooks';
import { bindBlockSources, createIncrementalSerializer } from '../incremental-serializer';
import { applyBlockSource, shownSource } from './block-source-edit';

const editors: Editor[] = [];
afterEach(() => {
	for (const e of editors.splice(0)) e.destroy();
});

const NOTE = 'Intro  with two blanks.\n\n<div align="center">\n  <b>Old</b>\n</div>\n\n* a star item\n\nEnd.\n';

function open() {
	const { html, context } = markdownToEditorHtml(NOTE);
	const editor = new Editor({ element: document.body.appendChild(document.createElement('div')), extensions: editorExtensions, content: html });
	editors.push(editor);
	connectEditorContext(editor, context);
	bindBlockSources(editor.state.doc, context);
	const serializer = createIncrementalSerializer();
	const id = [...context.durableBlocks.keys()][0]!;
	return { editor, context, id, save: () => serializer.serialize(editor, context).markdown };
}

describe('editing a preserved block source', () => {
	it('writes the new source as typed and leaves every other block as it was', () => {
		const { editor, context, id, save } = open();
		expect(save()).toBe(NOTE);
		const opened = shownSource(context.durableBlocks.get(id)!);
		expect(opened).toBe('<div align="center">\n  <b>Old</b>\n</div>');
		expect(applyBlockSource(editor, context, id, opened, '<div align="left">\n    <i>New</i>\n</div>')).toBe('saved');
		expect(save()).toBe(NOTE.replace('<div align="center">\n  <b>Old</b>\n</div>', '<div align="left">\n    <i>New</i>\n</div>'));
	});

	it('refuses when the block changed since the dialog opened, and does nothing for the same text', () => {
		const { editor, context, id, save } = open();
		const opened = shownSource(context.durableBlocks.get(id)!);
		expect(applyBlockSource(editor, context, id, opened, opened)).toBe('unchanged');
		expect(applyBlockSource(editor, context, id, '<p>other</p>', '<p>x</p>')).toBe('stale');
		expect(save()).toBe(NOTE);
	});
});
