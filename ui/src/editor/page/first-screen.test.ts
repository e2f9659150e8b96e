/**
 * A long note's first screen, rendered from its start alone, shows what the
 * whole note's render shows there, and the editor built on it saves the whole
 * note with nothing but what was typed.
 */
import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import { markdownToEditorHtml } from '../../markdown';
import { editorExtensions } from '../extensions/editor-extensions';
import { EDITOR_NOTES } from '../extensions/test-notes';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { random, randomNoteGenerator } from '../../markdown/random-notes';
import { FIRST_SCREEN_FILL, firstScreenHtml, firstScreenMarkdown } from './first-screen';
import { startWholeParse } from './whole-parse';
import { fakeParseWorker, type FakeParseWorker } from './fake-parse-worker';
import type { EditorHtmlResult } from '../../markdown';
import {
	bindLoadedDocument,
	createPageEditor,
	createPageSerializer,
	documentFromHtml,
	ensureWholeParse,
	htmlBlockSource,
	isFilling,
	loadedDocumentOf,
	swapEditorContent,
	wholeHtml
} from './editor-kit';

const FIXTURES = import.meta.glob('../../markdown/fixtures/notes/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const CHARS = 3_000;
const schema = new Editor({ element: null, extensions: editorExtensions }).schema;

/** `parts` joined by blank lines, repeated until the note is long enough for a first screen. */
function longNote(parts: string[], min = 70_000): string {
	let text = '';
	for (let i = 0; text.length < min; i++) text += `${parts[i % parts.length]}\n\n`;
	return text;
}

function blocks(html: string, count = Infinity): PmNode[] {
	const source = htmlBlockSource(html, schema);
	const out: PmNode[] = [];
	while (out.length < count) {
		const next = source.take(1);
		if (!next.length) break;
		out.push(...next);
	}
	return out;
}

/** The first screen's blocks beside the whole render's first blocks; the indexes where they differ. */
function compare(text: string): { shown: number; differing: number[]; differingNotPreserved: number[] } {
	const first = firstScreenHtml(text, CHARS);
	expect(first).not.toBeNull();
	const shown = blocks(first!.html);
	const whole = blocks(markdownToEditorHtml(text).html, shown.length);
	const differing: number[] = [];
	const differingNotPreserved: number[] = [];
	shown.forEach((node, i) => {
		const other = whole[i];
		if (other && node.eq(other)) return;
		differing.push(i);
		// Ids of preserved blocks run over the whole note; anything else must agree.
		if (!other || !sameBut(node, other)) differingNotPreserved.push(i);
	});
	expect(shown.length).toBeGreaterThan(0);
	return { shown: shown.length, differing, differingNotPreserved };
}

/** Equal apart from the attributes of preserved-block nodes. */
function sameBut(a: PmNode, b: PmNode): boolean {
	if (a.type !== b.type || a.childCount !== b.childCount || a.isText !== b.isText) return false;
	if (a.isText) return a.text === b.text && a.sameMarkup(b);
	if (!/durable|preserved/i.test(a.type.name) && JSON.stringify(a.attrs) !== JSON.stringify(b.attrs)) return false;
	for (let i = 0; i < a.childCount; i++) if (!sameBut(a.child(i), b.child(i))) return false;
	return true;
}

describe('the first screen of a long note', () => {
	const randomNote = randomNoteGenerator(random(7));
	const fixtures = Object.values(FIXTURES);
	const corpus = Object.values({ ...EDITOR_NOTES, ...ROUND_TRIP_CORPUS });
	const notes: [string, string][] = [
		['the fixtures', longNote(fixtures)],
		['the round-trip corpus and the editor notes', longNote(corpus)],
		...Array.from({ length: 12 }, (_, i) => [`random notes ${i}`, longNote(Array.from({ length: 40 }, () => randomNote()))] as [string, string]),
		['front matter first', `---\ntitle: A note\ntags: [a, b]\n---\n\n${longNote(fixtures)}`],
		[
			'link definitions and footnotes only at the end',
			`${longNote(['See [the site][site] and [Other] and the note[^n].', 'Plain text paragraph here.'])}[site]: https://example.com/a "A"\n[other]: <https://example.com/b>\n\n[^n]: The note.\n`
		],
		['a fence over the cut', `Intro paragraph.\n\n${'Text line.\n\n'.repeat(300)}\`\`\`js\n${'code\n\nmore\n'.repeat(2_000)}\`\`\`\n\n${longNote(fixtures)}`],
		['an HTML block over the cut', `Intro paragraph.\n\n${'Text line.\n\n'.repeat(300)}<div>\n\n${'Inside.\n\n'.repeat(2_000)}</div>\n\n${longNote(fixtures)}`],
		['a comment over the cut', `Intro paragraph.\n\n${'Text line.\n\n'.repeat(300)}<!--\n\n${'hidden\n\n'.repeat(2_000)}-->\n\n${longNote(corpus)}`],
		['a list over the cut', `Intro.\n\n${'* item\n\n  wrapped\n'.repeat(400)}\n${longNote(corpus)}`],
		['CRLF line endings', longNote(fixtures).replace(/\n/g, '\r\n')]
	];

	it.each(notes)('shows the blocks the whole note shows there: %s', (_name, text) => {
		const { differingNotPreserved } = compare(text);
		expect(differingNotPreserved).toEqual([]);
	});

	it('renders, at the sizes the page uses, more of the start than the editor shows at once', () => {
		for (const parts of [fixtures, corpus]) {
			const shown = blocks(firstScreenHtml(longNote(parts, 200_000))!.html);
			expect(shown.reduce((size, node) => size + node.nodeSize, 0)).toBeGreaterThan(FIRST_SCREEN_FILL.first);
		}
	});

	it('is not made for a short note, nor for one whose start holds no place to cut', () => {
		expect(firstScreenMarkdown('Short.\n', CHARS)).toBeNull();
		expect(firstScreenMarkdown(`\`\`\`\n${'code\n'.repeat(30_000)}\`\`\`\n`, CHARS)).toBeNull();
	});
});

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
	document.body.replaceChildren();
});

// A preserved HTML block first, whose id the whole note gives after those of its footnotes.
const HTML_BLOCK = '<div>\nkept as written\n</div>\n\n';
const INTRO = 'First paragraph of the note,\nhard-wrapped here.\n\n';
const NOTE = `${HTML_BLOCK}${INTRO}${longNote(Object.values(FIXTURES))}Later text[^late].\n\n[^late]: A footnote at the end.\n`;

function openFirstScreen(text: string, worker: FakeParseWorker | null = null) {
	const first = firstScreenHtml(text, CHARS)!;
	const wholeParse = startWholeParse(text, worker as unknown as Worker | null);
	let taken: EditorHtmlResult | null = null;
	const result = () => (taken ??= wholeParse.take());
	const steps: (() => void)[] = [];
	const events = { updates: 0, wholes: 0, bound: false };
	const element = document.body.appendChild(document.createElement('div'));
	const editor = createPageEditor({
		element,
		html: first.html,
		editable: true,
		fill: { first: 300, step: 5_000 },
		scheduleFill: (step) => steps.push(step),
		firstScreen: {
			ready: () => wholeParse.ready(),
			whole: () => {
				events.wholes++;
				return result().html;
			},
			onWhole: (ed) => (events.bound = bindLoadedDocument(ed, result().html, result().context, result()))
		},
		onUpdate: () => events.updates++
	});
	editors.push(editor);
	const runSteps = () => {
		while (steps.length) steps.shift()!();
	};
	return { editor, first, events, runSteps, steps, result, get parse() { return result(); } };
}

function typeAt(editor: Editor, pos: number, text: string): void {
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
	editor.view.dispatch(editor.state.tr.insertText(text));
}

describe('the page editor on a first screen', () => {
	it('parses the whole note after the first paint and ends up holding it, bound to its source, with nothing to undo', () => {
		const { editor, first, parse, events, runSteps } = openFirstScreen(NOTE);
		// The preserved block is numbered differently in the whole note.
		expect(blocks(first.html)[0]!.eq(blocks(parse.html, 1)[0]!)).toBe(false);
		expect(events.wholes).toBe(0);
		runSteps();
		expect(events).toEqual({ updates: 0, wholes: 1, bound: true });
		const loaded = loadedDocumentOf(editor);
		expect(editor.state.doc.eq(documentFromHtml(parse.html, editor.schema))).toBe(true);
		editor.state.doc.forEach((child, _offset, i) => expect(child).toBe(loaded.child(i)));
		expect(editor.can().undo()).toBe(false);
		expect(createPageSerializer()(editor, parse.context)).toBe(NOTE);
	});

	it('takes a long table after its first screen in by rows, and ends up holding and saving it as read', () => {
		const paragraphs = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} of the text before the table.\n`).join('\n');
		const rows = Array.from({ length: 4_000 }, (_, r) => `| row ${r} | ${r} |\n`).join('');
		const text = `${INTRO}${paragraphs}\n| name | count |\n|---|---:|\n${rows}\nAfter the table.\n`;
		const { editor, parse, steps } = openFirstScreen(text);
		const tableRows = () => {
			let count = 0;
			editor.state.doc.forEach((child) => {
				if (child.type.name === 'table') count = child.childCount;
			});
			return count;
		};
		const seen: number[] = [];
		while (steps.length) {
			steps.shift()!();
			seen.push(tableRows());
		}
		// Some steps held only the table's first rows.
		expect(seen.some((n) => n > 0 && n < 4_001)).toBe(true);
		expect(isFilling(editor)).toBe(false);
		expect(editor.state.doc.eq(documentFromHtml(parse.html, editor.schema))).toBe(true);
		expect(createPageSerializer()(editor, parse.context)).toBe(text);
	});

	it.each([
		['typed before the whole note is parsed (a toolbar edit)', false],
		['typed at a key, which parses the whole note first', true]
	])('saves an edit %s as the whole note with that edit only', (_name, key) => {
		const { editor, parse, events } = openFirstScreen(NOTE);
		const end = HTML_BLOCK.length + INTRO.indexOf('here.') + 'here.'.length;
		if (key) {
			editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'X', bubbles: true }));
			expect(events.wholes).toBe(1);
		}
		const doc = editor.state.doc;
		typeAt(editor, doc.child(0).nodeSize + doc.child(1).nodeSize - 1, ' X');
		expect(events.wholes).toBe(key ? 1 : 0);
		expect(events.updates).toBe(1);
		expect(isFilling(editor)).toBe(true);
		const saved = createPageSerializer()(editor, parse.context);
		expect(saved).toBe(NOTE.slice(0, end) + ' X' + NOTE.slice(end));
		editor.commands.undo();
		expect(createPageSerializer()(editor, parse.context)).toBe(NOTE);
	});

	it('waits for the worker before taking the whole note in, then saves an edit typed meanwhile with the worker\'s parse', () => {
		const worker = fakeParseWorker();
		const { editor, events, steps, runSteps, result } = openFirstScreen(NOTE, worker);
		expect(worker.asked.map((a) => a.text)).toEqual([NOTE]);
		// Steps run after paints while the worker works: nothing is taken in, nothing worked out here.
		for (let i = 0; i < 3; i++) steps.shift()!();
		expect(events.wholes).toBe(0);
		expect(steps.length).toBe(1);
		const doc = editor.state.doc;
		// Moving the caret does not wait for the parse; an edit made without a key (a toolbar button) lands meanwhile.
		editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		typeAt(editor, doc.child(0).nodeSize + doc.child(1).nodeSize - 1, ' X');
		expect(events.wholes).toBe(0);
		worker.answer();
		runSteps();
		expect(events).toMatchObject({ wholes: 1, bound: true });
		const end = HTML_BLOCK.length + INTRO.indexOf('here.') + 'here.'.length;
		expect(createPageSerializer()(editor, result().context)).toBe(NOTE.slice(0, end) + ' X' + NOTE.slice(end));
	});

	it('works the whole note out at once when a key that may edit comes before the worker has answered', () => {
		const worker = fakeParseWorker();
		const { editor, events, result } = openFirstScreen(NOTE, worker);
		editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
		expect(events.wholes).toBe(1);
		expect(createPageSerializer()(editor, result().context)).toBe(NOTE);
		expect(events.wholes).toBe(1);
		// The worker's late answer changes nothing.
		worker.answer();
		expect(createPageSerializer()(editor, result().context)).toBe(NOTE);
	});

	it('works the whole note out here when the worker fails, without waiting for it any longer', () => {
		const worker = fakeParseWorker();
		const { editor, events, steps, runSteps, result } = openFirstScreen(NOTE, worker);
		steps.shift()!();
		expect(events.wholes).toBe(0);
		worker.fail();
		runSteps();
		expect(events.wholes).toBe(1);
		expect(isFilling(editor)).toBe(false);
		expect(createPageSerializer()(editor, result().context)).toBe(NOTE);
	});

	it('takes the whole note in before selecting all, and hands the whole note to its HTML', () => {
		const { editor, parse, events } = openFirstScreen(NOTE);
		expect(wholeHtml(editor)).toBe(editor.getHTML());
		expect(events.wholes).toBe(1);
		expect(editor.state.doc.eq(documentFromHtml(parse.html, editor.schema))).toBe(true);
	});

	it('never parses the whole note for content that replaced the first screen', () => {
		const { editor, events, runSteps } = openFirstScreen(NOTE);
		expect(swapEditorContent(editor, '<p>Other</p>')).toBe(true);
		runSteps();
		ensureWholeParse(editor);
		expect(events.wholes).toBe(0);
		expect(editor.getHTML()).toBe('<p>Other</p>');
	});
});
