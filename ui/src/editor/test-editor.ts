/**
 * A real editor with the program's extensions on a note, for tests: its
 * save is the note's Markdown, and text can be selected by the words in it.
 * Tests only.
 */
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { editorHtmlToMarkdown, markdownToEditorHtml, type EditorMarkdownContext } from '../markdown';
import { editorExtensions } from './extensions/editor-extensions';

const open: Editor[] = [];

export function openTestEditor(markdown: string): { editor: Editor; context: EditorMarkdownContext; save(): string } {
	const { html, context } = markdownToEditorHtml(markdown);
	const element = document.createElement('div');
	document.body.append(element);
	const editor = new Editor({ element, extensions: editorExtensions, content: html });
	open.push(editor);
	return { editor, context, save: () => editorHtmlToMarkdown(editor.getHTML(), context) };
}

/** Destroys every editor opened since the last call (an `afterEach`). */
export function closeTestEditors(): void {
	for (const editor of open.splice(0)) editor.destroy();
	document.body.replaceChildren();
}

/** Selects the first `word` of the document; with `caretAt` the caret goes that many characters into it instead. */
export function selectWord(editor: Editor, word: string, caretAt?: number): void {
	let from = -1;
	editor.state.doc.descendants((node, pos) => {
		if (from < 0 && node.isText && node.text?.includes(word)) from = pos + node.text.indexOf(word);
	});
	if (from < 0) throw new Error(`no "${word}" in the document`);
	const to = caretAt === undefined ? from + word.length : from + caretAt;
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, caretAt === undefined ? from : to, to)));
}

/** Resolves at the next animation frame. */
export const nextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => resolve()));

/** A note holding a two-column table of `rows` rows ("row N" and N), a paragraph before and after. */
export function tableNote(rows: number): string {
	let text = 'Before.\n\n| Name | Count |\n|---|---:|\n';
	for (let r = 1; r <= rows; r++) text += `| row ${r} | ${r} |\n`;
	return `${text}\nAfter.\n`;
}
