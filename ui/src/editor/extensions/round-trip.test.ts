import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { editorHtmlToMarkdown, markdownToEditorHtml } from '../../markdown';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { editorExtensions } from './editor-extensions';
import { EDITOR_NOTES } from './test-notes';

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
});

function editorFor(html: string): Editor {
	const element = document.createElement('div');
	document.body.append(element);
	const editor = new Editor({ element, extensions: editorExtensions, content: html });
	editors.push(editor);
	return editor;
}

const NOTES = [...Object.entries(ROUND_TRIP_CORPUS), ...Object.entries(EDITOR_NOTES)];

function firstTextPosition(editor: Editor): number | null {
	let found: number | null = null;
	editor.state.doc.descendants((node, pos) => {
		if (found !== null) return false;
		if (node.isTextblock && node.type.name !== 'codeBlock') {
			found = pos + 1 + node.content.size;
			return false;
		}
		return true;
	});
	return found;
}

describe('a note loaded into the editor', () => {
	it.each(NOTES)('comes back byte for byte when saved without an edit: %s', (_name, text) => {
		const { html, context } = markdownToEditorHtml(text);
		expect(editorHtmlToMarkdown(editorFor(html).getHTML(), context)).toBe(text);
		// The page swaps a note into a live editor through a transaction, which the plugins see.
		const swapped = editorFor('<p>Another note.</p>');
		swapped.commands.setContent(html, { emitUpdate: false });
		expect(editorHtmlToMarkdown(swapped.getHTML(), context)).toBe(text);
	});

	// Typing runs every plugin that reacts to changes (auto-linking, code-span
	// blanks, cell checkboxes, list repairs); none may change what was loaded.
	it.each(NOTES)('comes back byte for byte after typing a character and deleting it: %s', (_name, text) => {
		const { html, context } = markdownToEditorHtml(text);
		const editor = editorFor(html);
		const pos = firstTextPosition(editor);
		if (pos !== null) {
			editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
			editor.view.dispatch(editor.state.tr.insertText('x'));
			editor.view.dispatch(editor.state.tr.delete(pos, pos + 1));
		}
		expect(editorHtmlToMarkdown(editor.getHTML(), context)).toBe(text);
	});
});
