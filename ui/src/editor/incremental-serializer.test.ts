import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor, getSchema } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { editorHtmlToMarkdown, markdownToEditorHtml } from '../markdown';
import { ROUND_TRIP_CORPUS } from '../markdown/round-trip-corpus';
import { editorExtensions } from './extensions/editor-extensions';
import { bindBlockSources, createIncrementalSerializer, holdsHelperMarker, sampleSaveSteps } from './incremental-serializer';
import { EDITOR_NOTES } from './extensions/test-notes';

const NOTES = [...Object.entries(ROUND_TRIP_CORPUS), ...Object.entries(EDITOR_NOTES)];

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
});

function load(text: string) {
	const { html, context } = markdownToEditorHtml(text);
	const element = document.createElement('div');
	document.body.append(element);
	const editor = new Editor({ element, extensions: editorExtensions, content: html });
	editors.push(editor);
	return { editor, context };
}

/** Puts the caret at the end of the n-th top-level block and types. */
function typeAtEndOfBlock(editor: Editor, n: number, text: string): void {
	let pos = 0;
	for (let i = 0; i <= n; i++) pos += editor.state.doc.child(i).nodeSize;
	const end = pos - 1;
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.near(editor.state.doc.resolve(end), -1)));
	editor.view.dispatch(editor.state.tr.insertText(text));
}

const paragraphs = Array.from({ length: 12 }, (_, i) => `Paragraph number ${i} with some *words* in it.`).join('\n\n') + '\n';

describe('the incremental serializer', () => {
	it.each(NOTES)('writes what the whole-document conversion writes, before and after an edit: %s', (_name, text) => {
		const { editor, context } = load(text);
		const serializer = createIncrementalSerializer();
		const first = serializer.serialize(editor, context);
		expect(first.html).toBe(editor.getHTML());
		expect(first.markdown).toBe(editorHtmlToMarkdown(editor.getHTML(), context));
		expect(serializer.serialize(editor, context).markdown).toBe(first.markdown);
		const block = [...Array(editor.state.doc.childCount).keys()].find((i) => editor.state.doc.child(i).type.name === 'paragraph');
		if (block === undefined) return;
		typeAtEndOfBlock(editor, block, ' edited');
		const edited = serializer.serialize(editor, context);
		expect(edited.html).toBe(editor.getHTML());
		expect(edited.markdown).toBe(editorHtmlToMarkdown(editor.getHTML(), context));
	});

	it('reuses every block of an unchanged document', () => {
		const { editor, context } = load(paragraphs);
		const serializer = createIncrementalSerializer();
		serializer.serialize(editor, context);
		expect(serializer.counts.serializedBlocks).toBe(12);
		const { markdown } = serializer.serialize(editor, context);
		expect(markdown).toBe(paragraphs);
		expect(serializer.counts).toMatchObject({ serializedBlocks: 12, cacheHits: 12, wholeDocuments: 0, resets: 0 });
	});

	it('converts only an edited block and its neighbours again', () => {
		const { editor, context } = load(paragraphs);
		const serializer = createIncrementalSerializer();
		serializer.serialize(editor, context);
		typeAtEndOfBlock(editor, 5, ' More');
		const { markdown } = serializer.serialize(editor, context);
		expect(serializer.counts.serializedBlocks - 12).toBe(3);
		expect(serializer.counts.cacheHits).toBe(9);
		expect(markdown).toBe(editorHtmlToMarkdown(editor.getHTML(), context));
		expect(markdown).toContain('Paragraph number 5 with some *words* in it. More\n');
	});

	it('keeps adjacent lists and a list under a paragraph as the whole document writes them', () => {
		const text = 'Intro line:\n1) x\n2) y\n\n- a\n- b\n\nEnd.\n';
		const { editor, context } = load(text);
		const serializer = createIncrementalSerializer();
		expect(serializer.serialize(editor, context).markdown).toBe(text);
		typeAtEndOfBlock(editor, 0, '!');
		const { markdown } = serializer.serialize(editor, context);
		expect(markdown).toBe(editorHtmlToMarkdown(editor.getHTML(), context));
		expect(markdown.startsWith('Intro line:!\n1) x')).toBe(true);
	});

	it('keeps an empty paragraph between others', () => {
		const text = 'Above\n\n\u200B\n\nBelow\n';
		const { editor, context } = load(text);
		const serializer = createIncrementalSerializer();
		expect(serializer.serialize(editor, context).markdown).toBe(text);
		expect(serializer.counts.wholeDocuments).toBe(0);
	});

	const markers: [string, string][] = [
		['an invisible separator', 'A \u2063 b\n'],
		['a percent-encoded zero-width space in a link', 'A [x](https://e.example/%E2%80%8B) b\n'],
		['an entity that hides a zero-width space', 'A &amp;#x200B; b\n'],
		['a placeholder word', 'A PLDURABLE b\n'],
		['an escaped invisible separator in a link title', 'A [x](https://e.example "\\\\u2063") b\n']
	];
	it.each(markers)('converts the whole document when a block holds %s', (_name, text) => {
		const { editor, context } = load(`First paragraph.\n\n${text}`);
		const serializer = createIncrementalSerializer();
		const { markdown } = serializer.serialize(editor, context);
		expect(serializer.counts.fallbacks['helper-token-marker']).toBe(1);
		expect(serializer.counts.wholeDocuments).toBe(1);
		expect(markdown).toBe(editorHtmlToMarkdown(editor.getHTML(), context));
	});

	it('converts the whole document for checkbox tables and resets when the context changes', () => {
		const table = load('| Task | Done |\n|---|---|\n| Write | [x] |\n');
		const serializer = createIncrementalSerializer();
		serializer.serialize(table.editor, table.context);
		expect(serializer.counts.fallbacks['token-linkage']).toBe(1);
		const plain = load(paragraphs);
		serializer.serialize(plain.editor, plain.context);
		serializer.serialize(plain.editor, { ...plain.context });
		expect(serializer.counts.resets).toBe(1);
	});

	it('hands over to the caller when the block path cannot be used', () => {
		const { editor, context } = load('Text \u2063 here.\n');
		const serializer = createIncrementalSerializer();
		expect(serializer.serializeMarkdown(editor, context, () => 'from the caller')).toBe('from the caller');
	});

	it('finds markers behind any number of encodings, and nothing in plain text', () => {
		expect(holdsHelperMarker('%26%2523x2063%3B')).toBe(true);
		expect(holdsHelperMarker('\\u200B')).toBe(true);
		expect(holdsHelperMarker('&ZeroWidthSpace;')).toBe(true);
		expect(holdsHelperMarker('100% of &amp; and \\u00e9')).toBe(false);
	});
});

describe('the save warm-up', () => {
	it('saves its sample on the block path, each edit written as the sample with the one letter typed', () => {
		const { steps, counts, written } = sampleSaveSteps(getSchema(editorExtensions));
		for (const step of steps) step();
		// A sample that left the block path (a fallback, a refusal) would warm nothing a first save runs.
		expect(counts).toMatchObject({ wholeDocuments: 0, fallbacks: {} });
		const [loaded, ...edited] = written;
		expect(edited.length).toBeGreaterThan(3);
		for (const text of edited) {
			expect(text.length).toBe(loaded!.length + 1);
			let d = 0;
			while (text[d] === loaded![d]) d++;
			expect(text[d]).toBe('x');
			expect(text.slice(0, d) + text.slice(d + 1)).toBe(loaded);
		}
		expect(new Set(edited).size).toBe(edited.length);
	});

	it('leaves the note it was started for as it is', async () => {
		const text = '# Title\n\nSome *text* with [a link][r].\n\n[r]: https://example.com\n';
		const { editor, context } = load(text);
		const doc = editor.state.doc;
		const transactions = vi.fn();
		editor.on('transaction', transactions);
		expect(bindBlockSources(doc, context)).toBe(true);
		for (let i = 0; i < 12; i++) await new Promise((resolve) => setTimeout(resolve, 0));
		expect(transactions).not.toHaveBeenCalled();
		expect(editor.state.doc).toBe(doc);
		const serializer = createIncrementalSerializer();
		expect(serializer.serialize(editor, context).markdown).toBe(text);
		typeAtEndOfBlock(editor, 1, ' more');
		expect(serializer.serialize(editor, context).markdown).toBe(text.replace('[a link][r].', '[a link][r]. more'));
	});
});
