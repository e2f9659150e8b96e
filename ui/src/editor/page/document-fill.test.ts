/**
 * A long note shown by its first screens first: the rest comes in later
 * without being an edit, and nothing saves the note short meanwhile.
 */
import { afterEach, describe, expect, it } from 'vitest';
import { destroyFillEditors, openFilling } from './fill-test-editor';
import { Editor, createDocument } from '@tiptap/core';
import { EditorState, Plugin, TextSelection } from '@tiptap/pm/state';
import { markdownToEditorHtml } from '../../markdown';
import type { Node as PmNode } from '@tiptap/pm/model';
import { editorExtensions } from '../extensions/editor-extensions';
import { EDITOR_NOTES } from '../extensions/test-notes';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { random, randomNoteGenerator } from '../../markdown/random-notes';
import { DOCUMENT_FILL_META, documentOf, quietFollowUps, type FillSizes } from './document-fill';
import {
	completeDocument,
	contentEditorOf,
	createPageSerializer,
	documentFromHtml,
	htmlBlockSource,
	isFilling,
	loadedDocumentOf,
	swapEditorContent
} from './editor-kit';

const FIXTURES = import.meta.glob('../../markdown/fixtures/notes/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
// Real-world spellings (setext headings, `*` bullets, hard wraps, reference links, tables, code) after a known first paragraph.
const INTRO = 'First paragraph of the note,\nhard-wrapped here.\n\n';
const NOTE = INTRO + Object.values(FIXTURES).join('\n\n');
const SIZES = { first: 300, step: 2_000 };

afterEach(destroyFillEditors);

const open = (text: string, sizes: FillSizes | false = SIZES) => openFilling(text, sizes);

function typeAt(editor: Editor, pos: number, text: string): void {
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
	editor.view.dispatch(editor.state.tr.insertText(text));
}

describe('the blocks of a long note, parsed as far as they are asked for', () => {
	const schema = new Editor({ element: null, extensions: editorExtensions }).schema;
	const randomNote = randomNoteGenerator(random(21));
	const notes: [string, string][] = [
		...Object.entries({ ...EDITOR_NOTES, ...ROUND_TRIP_CORPUS }),
		['the fixtures together', NOTE],
		['raw HTML and text between blocks', '<div>a</div>\ntext right after\n\n<span>inline</span> start\n\n<!-- c -->\n\npara\n'],
		['nothing', ''],
		...Array.from({ length: 30 }, (_, i) => [`random note ${i}`, randomNote()] as [string, string])
	];

	it.each(notes)('are the nodes of one parse of the whole: %s', (_name, markdown) => {
		const { html } = markdownToEditorHtml(markdown);
		const whole = documentFromHtml(html, schema);
		for (const size of [1, 50, 5_000]) {
			const source = htmlBlockSource(html, schema);
			const handed: PmNode[] = [];
			for (let part = source.take(size); part.length; part = source.take(size)) handed.push(...part);
			expect(source.done).toBe(true);
			if (html.trim() !== '') expect(documentOf(schema, handed).eq(whole)).toBe(true);
			expect(source.whole().eq(whole)).toBe(true);
		}
		// Asked for whole first, it still hands the same nodes out afterwards.
		const source = htmlBlockSource(html, schema);
		const built = source.whole();
		expect(built.eq(whole)).toBe(true);
		const first = source.take(Infinity);
		first.forEach((node, i) => expect(node).toBe(built.child(i)));
	});
});

describe('a long note in the page editor', () => {
	it('shows its first part, then takes the rest in as the loaded nodes, with nothing to undo and no update', () => {
		const { editor, element, events, bound, runSteps, steps } = open(NOTE);
		expect(bound).toBe(true);
		const whole = loadedDocumentOf(editor);
		expect(editor.state.doc.childCount).toBeLessThan(whole.childCount);
		expect(isFilling(editor)).toBe(true);
		expect(element.hasAttribute('data-filling')).toBe(true);
		expect(steps.length).toBe(1);
		runSteps();
		expect(isFilling(editor)).toBe(false);
		expect(element.hasAttribute('data-filling')).toBe(false);
		expect(editor.state.doc.eq(whole)).toBe(true);
		editor.state.doc.forEach((child, _offset, i) => expect(child).toBe(whole.child(i)));
		expect(editor.can().undo()).toBe(false);
		expect(events).toEqual({ updates: 0, filled: 1 });
		expect(createPageSerializer()(editor, open(NOTE, false).parse.context)).toBe(NOTE);
	});

	it('saves an edit typed in the first screen while the rest is still coming in as the whole note with that edit only', () => {
		const { editor, parse, events, runSteps } = open(NOTE);
		const end = INTRO.indexOf('here.') + 'here.'.length;
		// The first paragraph's text ends where the intro's first paragraph does.
		typeAt(editor, editor.state.doc.child(0).nodeSize - 1, ' X');
		expect(events.updates).toBe(1);
		expect(isFilling(editor)).toBe(true);
		const shown = editor.state.doc.childCount;
		const serialize = createPageSerializer();
		const saved = serialize(editor, parse.context);
		expect(saved).toBe(NOTE.slice(0, end) + ' X' + NOTE.slice(end));
		// The rest was saved as loaded, without being put in the view first; it still comes in by steps.
		expect(isFilling(editor)).toBe(true);
		expect(editor.state.doc.childCount).toBe(shown);
		runSteps();
		expect(isFilling(editor)).toBe(false);
		expect(events.filled).toBe(1);
		expect(serialize(editor, parse.context)).toBe(saved);
		// Undo takes back the edit, not the note's rest.
		editor.commands.undo();
		expect(editor.state.doc.eq(loadedDocumentOf(editor))).toBe(true);
		expect(editor.state.doc.childCount).toBe(createDocument(parse.html, editor.schema).childCount);
	});

	it('works out in its next steps what a save of the note still coming in needs once it is edited, and saves every edit made meanwhile', () => {
		const body = Object.values(FIXTURES).join('\n\n');
		const long = INTRO + [body, body, body].join('\n\n');
		const { editor, parse, runSteps } = open(long);
		const end = INTRO.indexOf('here.') + 'here.'.length;
		const paragraphEnd = () => editor.state.doc.child(0).nodeSize - 1;
		const shown = () => editor.state.doc.childCount;
		runSteps(1);
		const before = shown();
		typeAt(editor, paragraphEnd(), ' X');
		// The steps after the edit work out the rest and bind the note instead of appending; edits land between them.
		runSteps(1);
		expect(shown()).toBe(before);
		typeAt(editor, paragraphEnd(), 'A');
		runSteps(4);
		typeAt(editor, paragraphEnd(), 'B');
		expect(isFilling(editor)).toBe(true);
		const serialize = createPageSerializer();
		const saved = serialize(editor, parse.context);
		expect(saved).toBe(long.slice(0, end) + ' XAB' + long.slice(end));
		expect(isFilling(editor)).toBe(true);
		// Then the rest comes in as before.
		runSteps(1);
		expect(shown()).toBeGreaterThan(before);
		runSteps();
		expect(isFilling(editor)).toBe(false);
		expect(serialize(editor, parse.context)).toBe(saved);
	});

	it('walks the note once it is whole, so the first save after an edit writes from the edit on and is still exact', () => {
		const long = NOTE;
		const end = INTRO.indexOf('here.') + 'here.'.length;
		const firstSave = (warm: boolean, at: 'start' | 'end') => {
			const { editor, parse, runSteps } = open(long);
			const serialize = createPageSerializer();
			// While the note still comes in there is nothing to walk yet.
			serialize.warm(editor, parse.context);
			expect(serialize.counts).toMatchObject({ cacheHits: 0, serializedBlocks: 0, wholeDocuments: 0 });
			runSteps();
			if (warm) serialize.warm(editor, parse.context);
			const walked = serialize.counts.cacheHits;
			// The end of the first paragraph, or of the last one.
			let lastParagraph = -1;
			editor.state.doc.forEach((child, offset) => {
				if (child.type.name === 'paragraph' && child.textContent) lastParagraph = offset + child.nodeSize - 1;
			});
			typeAt(editor, at === 'start' ? editor.state.doc.child(0).nodeSize - 1 : lastParagraph, 'Q');
			const saved = serialize(editor, parse.context);
			expect(serialize.counts.wholeDocuments).toBe(0);
			return { saved, walked: serialize.counts.cacheHits - walked };
		};
		for (const at of ['start', 'end'] as const) {
			const cold = firstSave(false, at);
			const warm = firstSave(true, at);
			expect(warm.saved).toBe(cold.saved);
			expect(warm.walked).toBeLessThan(cold.walked / 4);
			if (at === 'start') expect(warm.saved).toBe(long.slice(0, end) + 'Q' + long.slice(end));
		}
	});

	it('hands out the whole note to anything reading its HTML, and the note as loaded to a snapshot taken at mount', () => {
		const { editor, parse } = open(NOTE);
		const wholeHtml = createDocument(parse.html, editor.schema);
		const snapshot = contentEditorOf(editor).snapshotHTML!();
		const isLoaded = contentEditorOf(editor).snapshotIsLoaded!();
		typeAt(editor, 1, 'Y');
		expect(isFilling(editor)).toBe(true);
		const html = contentEditorOf(editor).getHTML();
		expect(isFilling(editor)).toBe(false);
		expect(editor.state.doc.childCount).toBe(wholeHtml.childCount);
		expect(html).toContain('YFirst paragraph');
		expect(snapshot()).not.toContain('YFirst');
		expect(snapshot().length).toBeGreaterThan(html.length / 2);
		// The snapshot is the note as loaded; the edited document, once whole, is not.
		expect(isLoaded()).toBe(true);
		expect(contentEditorOf(editor).snapshotIsLoaded!()()).toBe(false);
		editor.commands.undo();
		expect(contentEditorOf(editor).snapshotIsLoaded!()()).toBe(true);
	});

	it.each([
		['selecting all', 'a'],
		['going to the end', 'End']
	])('takes the rest in at once on %s', (_name, key) => {
		const { editor } = open(NOTE);
		editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
		expect(isFilling(editor)).toBe(false);
		expect(editor.state.doc.eq(loadedDocumentOf(editor))).toBe(true);
		// The selection reaches into the note's last block, not the end of its first part.
		const { doc } = editor.state;
		if (key === 'a') expect(editor.state.selection.to).toBeGreaterThan(doc.content.size - doc.lastChild!.nodeSize);
	});

	it("saves the whole note when the controller hands over its own view of the editor (a preserved block's source edited)", () => {
		const { editor, parse } = open(NOTE);
		typeAt(editor, editor.state.doc.child(0).nodeSize - 1, ' X');
		const saved = createPageSerializer()(contentEditorOf(editor) as unknown as Editor, parse.context);
		expect(isFilling(editor)).toBe(false);
		// As the same edit saves from an editor that held the whole note from the start.
		const whole = open(NOTE, false);
		typeAt(whole.editor, whole.editor.state.doc.child(0).nodeSize - 1, ' X');
		expect(saved).toBe(createPageSerializer()(contentEditorOf(whole.editor) as unknown as Editor, whole.parse.context));
		expect(saved).toContain('here. X');
	});

	it('stops taking the rest in when the content is replaced or the editor is gone', () => {
		const swapped = open(NOTE);
		const other = markdownToEditorHtml('# Other\n\ntext\n').html;
		expect(swapEditorContent(swapped.editor, other)).toBe(true);
		swapped.runSteps();
		expect(swapped.editor.state.doc.eq(createDocument(other, swapped.editor.schema))).toBe(true);
		expect(swapped.element.hasAttribute('data-filling')).toBe(false);
		expect(swapped.events.filled).toBe(0);

		const gone = open(NOTE);
		gone.editor.destroy();
		expect(() => gone.runSteps()).not.toThrow();
		expect(gone.events.filled).toBe(0);
	});

	it('is built whole when it is short, and completing it then changes nothing', () => {
		const short = 'Short\n=====\n\n* one\n* two\n';
		const { editor, steps, element } = open(short);
		expect(steps.length).toBe(0);
		expect(element.hasAttribute('data-filling')).toBe(false);
		const before = editor.state.doc;
		completeDocument(editor);
		expect(editor.state.doc).toBe(before);
	});

	it('colours the code blocks that came in later', async () => {
		const code = (i: number) => '```js\nconst value' + i + ' = ' + i + ';\n```\n';
		const text = INTRO + Array.from({ length: 60 }, (_, i) => `Paragraph ${i}.\n\n${code(i)}`).join('\n');
		const { editor, runSteps, element } = open(text, { first: 100, step: 400 });
		runSteps();
		const lastCode = [...element.querySelectorAll('pre code')].at(-1)!;
		expect(lastCode.textContent).toContain('value59');
		for (let i = 0; i < 50 && !lastCode.querySelector('[class*="hljs"]'); i++) await new Promise((r) => setTimeout(r, 10));
		expect(lastCode.querySelector('[class*="hljs"]')).not.toBeNull();
		// The appends themselves never counted as edits.
		expect(editor.can().undo()).toBe(false);
	});

	it('colours the code blocks a step appends with that step', () => {
		const code = (i: number) => '```js\nconst value' + i + ' = ' + i + ';\n```\n';
		const text = INTRO + Array.from({ length: 60 }, (_, i) => `Paragraph ${i}.\n\n${code(i)}`).join('\n');
		const { runSteps, element } = open(text, { first: 100, step: 400 });
		runSteps();
		const blocks = [...element.querySelectorAll('pre code')];
		expect(blocks).toHaveLength(60);
		expect(blocks.filter((b) => !b.querySelector('[class*="hljs"]'))).toEqual([]);
	});
});

describe('follow-up transactions while a note comes in', () => {
	it.each([
		['an append asks for none', true, 0],
		['an edit asks for them', false, 1]
	])('%s', (_name, fill, asked) => {
		let calls = 0;
		const plugin = new Plugin({ appendTransaction: () => (calls++, null) });
		const state = EditorState.create({ schema: new Editor({ element: null, extensions: editorExtensions }).schema, plugins: [plugin] });
		quietFollowUps(state.plugins);
		quietFollowUps(state.plugins);
		const tr = state.tr.insertText('x', 1);
		state.applyTransaction(fill ? tr.setMeta(DOCUMENT_FILL_META, true) : tr);
		expect(calls).toBe(asked);
	});
});
