/**
 * Saving from the real editor document: untouched blocks come back as they
 * were read, an edit changes only its own block's lines, and the saved text
 * always reads like the editor's document. Every assertion is against the
 * note's own text, never against a second conversion.
 */
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import { markdownToEditorHtml } from '../markdown';
import type { EditorMarkdownContext } from '../markdown';
import { random, randomNoteGenerator } from '../markdown/random-notes';
import { editorExtensions } from './extensions/editor-extensions';
import { bindBlockSources, createIncrementalSerializer } from './incremental-serializer';
import { renderReadingHtml } from './reading-html';

const FIXTURES = import.meta.glob('../markdown/fixtures/notes/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const CORPUS = Object.entries(FIXTURES).map(([path, text]) => [path.replace(/^.*\//, ''), text] as const);

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
});

function load(text: string): { editor: Editor; context: EditorMarkdownContext; bound: boolean } {
	const { html, context } = markdownToEditorHtml(text);
	const element = document.createElement('div');
	document.body.append(element);
	const editor = new Editor({ element, extensions: editorExtensions, content: html });
	editors.push(editor);
	return { editor, context, bound: bindBlockSources(editor.state.doc, context) };
}

/** Position at the end of the last text of top-level block `n`, or null when it holds none. */
function endOfText(doc: PmNode, n: number): number | null {
	let offset = 0;
	for (let i = 0; i < n; i++) offset += doc.child(i).nodeSize;
	let end: number | null = null;
	doc.child(n).descendants((node, pos) => {
		if (node.isText) end = offset + 1 + pos + node.nodeSize;
		return true;
	});
	return end;
}

function typeAt(editor: Editor, pos: number, text: string): void {
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
	editor.view.dispatch(editor.state.tr.insertText(text));
}

/** The document the saved text loads as, in the editor's own HTML. */
function reloaded(text: string): string {
	const { editor } = load(text);
	const html = comparable(editor.getHTML());
	done(editor);
	return html;
}

function done(editor: Editor): void {
	editors.splice(editors.indexOf(editor), 1);
	editor.destroy();
}

/**
 * Editor HTML without the ids derived from positions and hashes of the text, without the label a link names its
 * definition by or the backticks a code span was written with, with escapes as the characters they show, with blanks
 * out of emphasis and out of a link's edges, and without blanks Markdown cannot hold; a code span of blanks holds a
 * stand-in until the first edit turns it into its blank. An ordered list inside another block is written alike with or
 * without the tight gap under a paragraph, which the loader gives it under an item's text: there the gap is left out.
 */
function comparable(html: string): string {
	const root = document.createElement('div');
	root.innerHTML = html;
	for (const list of root.querySelectorAll('li ol[data-pl-list-gap], blockquote ol[data-pl-list-gap]')) list.removeAttribute('data-pl-list-gap');
	return root.innerHTML
		.replace(/\uE000/g, ' ')
		.replace(/<span data-pl-escape="">([^<]*)<\/span>/g, '$1')
		.replace(/(<(?:strong|em)>)( +)/g, '$2$1')
		.replace(/( +)(<\/(?:strong|em)>)/g, '$2$1')
		.replace(/ data-pl-(?:checkbox-source|task-line|cell-offset|ref)="[^"]*"/g, '')
		.replace(/ data-code-ticks="\d+"/g, '')
		.replace(/ *(<a\b[^>]*>) +/g, ' $1')
		.replace(/ +(<\/a>) */g, '$1 ')
		.replace(/(<p>) +| +(<\/p>)/g, '$1$2');
}

/** Lines of `after` that differ from `before`, as the changed stretch of each. */
function changedLines(before: string, after: string): { before: string[]; after: string[] } {
	const a = before.split('\n');
	const b = after.split('\n');
	let head = 0;
	while (head < a.length && head < b.length && a[head] === b[head]) head++;
	let tail = 0;
	while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
	return { before: a.slice(head, a.length - tail), after: b.slice(head, b.length - tail) };
}

/** Puts the caret right after the first occurrence of `after` in the document's text. */
function caretAfter(editor: Editor, after: string): void {
	let at = -1;
	editor.state.doc.descendants((node, pos) => {
		if (at < 0 && node.isText && node.text?.includes(after)) at = pos + node.text.indexOf(after) + after.length;
		return at < 0;
	});
	expect(at, after).toBeGreaterThan(0);
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)));
}

/** Splits the list item at the caret and types `text` into the new item. */
const newItem = (text: string) => (e: Editor) => e.commands.splitListItem('listItem') && e.commands.insertContent(text);

/** Moves the caret by `by` and joins the block it then stands at the start of with the one before. */
const joinAt = (by: number) => (e: Editor) => {
	e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, e.state.selection.from + by)));
	e.commands.joinBackward();
};

/** Selects `word`, which starts at the caret, and toggles bold on it. */
const boldNext = (word: string) => (e: Editor) => {
	const from = e.state.selection.from;
	e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, from, from + word.length)));
	e.commands.toggleBold();
};

const EDITS: { name: string; note: string; after: string; edit: (editor: Editor) => void; saved: string }[] = [
	{
		name: 'a new item of a star list',
		note: 'Intro:\n\n*   one\n*   two\n',
		after: 'two',
		edit: newItem('three'),
		saved: 'Intro:\n\n*   one\n*   two\n*   three\n'
	},
	{
		name: 'a new item of a list whose bullets stand indented',
		note: '### Details\n\n * Last updated: today\n * Dependencies: none\n',
		after: 'today',
		edit: newItem('New item'),
		saved: '### Details\n\n * Last updated: today\n * New item\n * Dependencies: none\n'
	},
	{
		name: 'a star item holding two paragraphs, split',
		note: '* first para\n\n  second para\n* other\n',
		after: 'first',
		edit: (e) => e.commands.splitListItem('listItem'),
		saved: '* first\n* para\n\n  second para\n* other\n'
	},
	{
		name: 'a wrapped paragraph edited at its end',
		note: 'Some _text_ that is\nhard wrapped here.\n',
		after: 'here.',
		edit: (e) => e.commands.insertContent(' X'),
		saved: 'Some _text_ that is\nhard wrapped here. X\n'
	},
	{
		name: 'a wrapped paragraph edited on its first line',
		note: 'Some _text_ that is\nhard wrapped here.\n',
		after: 'Some',
		edit: (e) => e.commands.insertContent('Q'),
		saved: 'SomeQ _text_ that is\nhard wrapped here.\n'
	},
	{
		name: 'a setext heading',
		note: 'Title\n=====\n\nBody.\n',
		after: 'Title',
		edit: (e) => e.commands.insertContent(' X'),
		saved: 'Title X\n=====\n\nBody.\n'
	},
	{
		name: 'a bold collapsed reference',
		note: 'Uses **[hast][]** and more.\n\n[hast]: https://example.org/hast\n',
		after: 'more',
		edit: (e) => e.commands.insertContent('X'),
		saved: 'Uses **[hast][]** and moreX.\n\n[hast]: https://example.org/hast\n'
	},
	{
		name: 'an alert',
		note: '> [!TIP]\n> text here\n',
		after: 'here',
		edit: (e) => e.commands.insertContent('X'),
		saved: '> [!TIP]\n> text hereX\n'
	},
	{
		name: 'an autolink',
		note: 'See <https://example.org/a> now.\n',
		after: 'now',
		edit: (e) => e.commands.insertContent('X'),
		saved: 'See <https://example.org/a> nowX.\n'
	},
	{
		name: 'a link written out whose text is its address, typed after',
		note: 'Site : [https://example.org](https://example.org)\n',
		after: 'example.org',
		edit: (e) => e.commands.insertContent(' X'),
		saved: 'Site : [https://example.org](https://example.org) X\n'
	},
	{
		name: 'an emphasised line ending on a bare address, typed at its end',
		note: '*For examples, see https://example.com/a*\n',
		after: 'example.com/a',
		edit: (e) => e.commands.insertContent(' X'),
		saved: '*For examples, see https://example.com/a X*\n'
	},
	{
		name: 'a link inside emphasis, typed after it',
		note: '*see [the docs](https://example.com/d) for more*\n',
		after: 'for more',
		edit: (e) => e.commands.insertContent('X'),
		saved: '*see [the docs](https://example.com/d) for moreX*\n'
	},
	{
		name: 'a note mixing line endings',
		note: '---\r\ntitle: t\r\n---\r\n\r\nIntro line.\r\n\r\nSome text\nwrapped here.\n\n```\ncode\n```\r\nEnd.\r\n',
		after: 'here',
		edit: (e) => e.commands.insertContent(' X'),
		saved: '---\r\ntitle: t\r\n---\r\n\r\nIntro line.\r\n\r\nSome text\nwrapped here X.\n\n```\ncode\n```\r\nEnd.\r\n'
	},
	{
		name: 'a note holding a code span of one blank, edited elsewhere',
		note: 'First para.\n\nSplit on a space (` `)\nhere.\n',
		after: 'First para',
		edit: (e) => e.commands.insertContent('Q'),
		saved: 'First paraQ.\n\nSplit on a space (` `)\nhere.\n'
	},
	{
		name: 'a paragraph holding a code span of one blank',
		note: 'First para.\n\nSplit on a space (` `)\nhere.\n',
		after: 'here',
		edit: (e) => e.commands.insertContent('Q'),
		saved: 'First para.\n\nSplit on a space (` `)\nhereQ.\n'
	},
	{
		name: 'text typed inside a shortcut reference',
		note: 'Uses [Size Limit] to check.\n\n[Size Limit]: https://example.org/s\n',
		after: 'Size',
		edit: (e) => e.commands.insertContent(' Q'),
		saved: 'Uses [Size Q Limit][Size Limit] to check.\n\n[Size Limit]: https://example.org/s\n'
	},
	{
		name: 'text typed inside a collapsed reference in a wrapped list item',
		note: '* **Small.** Checked by\n  [size limit][] in CI.\n* Fast.\n\n[Size Limit]: https://example.org/s "Size"\n',
		after: 'size',
		edit: (e) => e.commands.insertContent('Q'),
		saved: '* **Small.** Checked by\n  [sizeQ limit][Size Limit] in CI.\n* Fast.\n\n[Size Limit]: https://example.org/s "Size"\n'
	},
	{
		name: 'text the converter escapes, typed into a paragraph',
		note: 'Some words here.\n',
		after: 'Some ',
		edit: (e) => e.view.dispatch(e.state.tr.insertText('a \\ b, [x](y), `c`, $d$, &amp; ')),
		saved: 'Some a \\ b, \\[x\\](y), \\`c\\`, \\$d\\$, \\&amp; words here.\n'
	},
	{
		name: 'text typed after a link that is all the underscored bold',
		note: '__[Live demo](https://example.org/d)__\n\nNext.\n',
		after: 'Live demo',
		edit: (e) => e.view.dispatch(e.state.tr.insertText(' X')),
		saved: '__[Live demo](https://example.org/d) X__\n\nNext.\n'
	},
	{
		name: 'a paragraph split at the word after a link',
		note: 'See the [docs](https://example.org/d) for more.\n',
		after: 'docs',
		edit: (e) => {
			e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, e.state.selection.from + 1)));
			e.commands.splitBlock();
		},
		saved: 'See the [docs](https://example.org/d)\n\nfor more.\n'
	},
	{
		name: 'a word inside bold text made plain',
		note: 'Some **bold words here** after.\n',
		after: 'bold ',
		edit: boldNext('words'),
		saved: 'Some **bold** words **here** after.\n'
	},
	{
		name: 'a new item in a numbered list, whose later numbers stay as written',
		note: 'Steps:\n\n1. one\n2. two\n3. three\n',
		after: 'one',
		edit: newItem('new'),
		saved: 'Steps:\n\n1. one\n2. new\n2. two\n3. three\n'
	},
	{
		name: 'a new item in a list numbered all alike',
		note: 'Steps:\n\n1) one\n1) two\n',
		after: 'one',
		edit: newItem('new'),
		saved: 'Steps:\n\n1) one\n1) new\n1) two\n'
	},
	{
		name: 'a new item in a list numbered all alike, whose emphasis is underscored',
		note: 'Steps:\n\n1. Install it\n1. Import it _before_ the rest.\n',
		after: 'Install it',
		edit: newItem('new'),
		saved: 'Steps:\n\n1. Install it\n1. new\n1. Import it _before_ the rest.\n'
	},
	{
		name: 'an item removed from a numbered list',
		note: 'Steps:\n\n1. one\n2. two\n3. three\n',
		after: 'one',
		edit: (e) => e.view.dispatch(e.state.tr.delete(e.state.selection.from, e.state.selection.from + 'two'.length + 4)),
		saved: 'Steps:\n\n1. one\n3. three\n'
	},
	{
		name: 'two wrapped paragraphs two blank lines apart, joined',
		note: 'First line\nwrapped here.\n\n\nSecond *para*\nwrapped too.\n',
		after: 'here.',
		edit: joinAt(2),
		saved: 'First line\nwrapped here.Second *para*\nwrapped too.\n'
	},
	{
		name: 'a paragraph ending in bold after a full stop, joined with the next',
		note: 'It is **not the same.**\n\nCompared to\nthe rest.\n',
		after: 'same.',
		edit: joinAt(2),
		saved: 'It is **not the same.**&#67;ompared to\nthe rest.\n'
	},
	{
		name: 'a paragraph ending in a link written out as its address, joined with the next',
		note: 'A fork of [https://example.org/v](https://example.org/v).\n\nA library\nfor x.\n',
		after: 'A library',
		edit: joinAt(-'A library'.length),
		saved: 'A fork of [https://example.org/v](https://example.org/v).A library\nfor x.\n'
	},
	{
		name: 'a wrapped paragraph joined right behind an emphasised bare address, which then needs its angle brackets',
		note: '*For examples, see https://example.org/m.*\n\nIf you use\ndates here.\n',
		after: 'If',
		edit: joinAt(-'If'.length),
		saved: '*For examples, see <https://example.org/m.>*&#73;f you use\ndates here.\n'
	},
	{
		name: 'an item of a star list indented, which takes the bullet and blanks of its list',
		note: 'Intro:\n\n*   one\n*   two\n*   three\n',
		after: 'two',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: 'Intro:\n\n*   one\n    *   two\n*   three\n'
	},
	{
		name: 'a wrapped item of an indented list indented, its wrapped line along with it',
		note: 'Deps:\n\n * one\n * two is\n   wrapped\n',
		after: 'two',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: 'Deps:\n\n * one\n   * two is\n     wrapped\n'
	},
	{
		name: 'an item of a loose list indented, with its children and the blank lines around it',
		note: '- prev\n\n- When to\n  - modify\n  - insert\n\n  More on it.\n',
		after: 'When',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: '- prev\n\n  - When to\n    - modify\n    - insert\n\n    More on it.\n'
	},
	{
		name: 'a wrapped nested item outdented, its wrapped line along with it',
		note: '- one\n  - two is\n    wrapped\n  - three\n- four\n',
		after: 'two',
		edit: (e) => e.commands.liftListItem('listItem'),
		saved: '- one\n- two is\n  wrapped\n  - three\n- four\n'
	},
	{
		name: 'an item indented beside one spelled with two blanks, which keeps its own blank',
		note: '- one\n  -  two\n- three\n  - four\n',
		after: 'three',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: '- one\n  -  two\n  - three\n    - four\n'
	},
	{
		name: 'an item spelled with two blanks outdented beside one spelled with one, which keeps its own blanks',
		note: '- one\n  -  two\n- three\n',
		after: 'two',
		edit: (e) => e.commands.liftListItem('listItem'),
		saved: '- one\n-  two\n- three\n'
	},
	{
		name: 'the first of wrapped items spelled with two blanks outdented, the next made its child, which takes the blank of its new list',
		note: '- Add keywords:\n  -  one is\n     wrapped\n  -  two\n',
		after: 'one',
		edit: (e) => e.commands.liftListItem('listItem'),
		saved: '- Add keywords:\n- one is\n  wrapped\n  -  two\n'
	},
	{
		name: 'an item indented into a star list, which takes the star and blanks of the list it joins',
		note: '- one\n    *   two\n- three\n',
		after: 'three',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: '- one\n    *   two\n    *   three\n'
	},
	{
		name: 'an item indented and typed into, saved together, which moves as written with the typing in',
		note: 'Intro:\n\n*   one\n*   two _x_ is\n    wrapped\n*   three\n',
		after: 'wrapped',
		edit: (e) => e.commands.sinkListItem('listItem') && e.commands.insertContent(' Q'),
		saved: 'Intro:\n\n*   one\n    *   two _x_ is\n        wrapped Q\n*   three\n'
	},
	{
		name: 'an item indented two depths at once, which takes the marker of the item it then stands in',
		note: '- one\n  -  two\n- three\n  - four\n- five\n',
		after: 'five',
		edit: (e) => e.commands.sinkListItem('listItem') && e.commands.sinkListItem('listItem'),
		saved: '- one\n  -  two\n- three\n  - four\n    - five\n'
	},
	{
		name: 'an item indented, then an item added further down, saved together',
		note: 'Intro:\n\n*   one\n*   two _x_ is\n    wrapped\n*   three\n',
		after: 'wrapped',
		edit: (e) => {
			e.commands.sinkListItem('listItem');
			caretAfter(e, 'three');
			newItem('four')(e);
		},
		saved: 'Intro:\n\n*   one\n    *   two _x_ is\n        wrapped\n*   three\n*   four\n'
	},
	{
		name: 'an item of a numbered list indented, which starts a list of its own at one',
		note: 'Steps:\n\n1. one\n2. two _now_,\n   wrapped\n3. three\n',
		after: 'two',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: 'Steps:\n\n1. one\n   1. two _now_,\n      wrapped\n3. three\n'
	},
	{
		name: 'an item of a numbered list indented under one holding bullets, which starts a numbered list after them',
		note: '1. one\n    - a\n2. two _x_\n    - b\n',
		after: 'two',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: '1. one\n    - a\n   1. two _x_\n       - b\n'
	},
	{
		name: 'an item of a list in a quote indented, its underscored emphasis and its children as written',
		note: 'Intro.\n\n> Notes:\n> * one\n> * two _does_ matter\n>\n>   * three *a*\n> * four\n',
		after: 'two',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: 'Intro.\n\n> Notes:\n> * one\n>   * two _does_ matter\n>\n>     * three *a*\n> * four\n'
	},
	{
		name: 'an item of a list in a quote written without a blank after the marks indented',
		note: '>* one\n>* two _does_\n',
		after: 'two',
		edit: (e) => e.commands.sinkListItem('listItem'),
		saved: '>* one\n>   * two _does_\n'
	},
	{
		name: 'a paragraph between a heading and a fence made a heading, and another made one and back',
		note: '# Docs\nRead the docs:\n```sh\nnpm i\n```\n\nMore text\nhere.\n',
		after: 'Read',
		edit: (e) => {
			e.commands.setHeading({ level: 2 });
			caretAfter(e, 'More');
			e.commands.setHeading({ level: 2 });
			e.commands.setParagraph();
		},
		saved: '# Docs\n## Read the docs:\n```sh\nnpm i\n```\n\nMore text\nhere.\n'
	},
	{
		name: 'a word at the end of italic text made bold',
		note: 'Read *some examples* first.\n',
		after: 'some ',
		edit: boldNext('examples'),
		saved: 'Read *some **examples*** first.\n'
	},
	{
		name: 'a word inside italic text made bold',
		note: 'Read *some examples, then* more.\n',
		after: 'some ',
		edit: boldNext('examples'),
		saved: 'Read *some **examples**, then* more.\n'
	},

	{
		name: 'text typed inside a code span of backticks, which then needs more of them around it',
		note: 'Use ` ``` ` or x.\n',
		after: '`',
		edit: (e) => e.view.dispatch(e.state.tr.insertText('Q')),
		saved: 'Use ``` `Q`` ``` or x.\n'
	},
	{
		name: 'the last word of a link text deleted, which leaves the link ending in a blank',
		note: 'See [the API](https://example.org/a) now.\n',
		after: 'the ',
		edit: (e) => e.view.dispatch(e.state.tr.delete(e.state.selection.from, e.state.selection.from + 'API'.length)),
		saved: 'See [the](https://example.org/a) now.\n'
	},
	{
		name: 'two paragraphs joined by deleting from inside a link at the end of the first',
		note: 'See [the API](https://example.org/a).\n\nNext para\nhere.\n',
		after: 'the ',
		edit: (e) => e.view.dispatch(e.state.tr.delete(e.state.selection.from, e.state.selection.from + 'API.'.length + 2 + 'Nex'.length)),
		saved: 'See [the](https://example.org/a) t para\nhere.\n'
	},
	{
		name: 'text typed right after a bare address',
		note: 'See https://example.org/a\n',
		after: 'example.org/a',
		edit: (e) => e.commands.insertContent('Q'),
		saved: 'See <https://example.org/a>Q\n'
	}
];

describe('saving from the editor document', () => {
	it.each(EDITS)('keeps the spelling and meaning of $name', ({ note, after, edit, saved }) => {
		const { editor, context, bound } = load(note);
		expect(bound).toBe(true);
		const serializer = createIncrementalSerializer();
		caretAfter(editor, after);
		edit(editor);
		const text = serializer.serialize(editor, context).markdown;
		expect(text).toBe(saved);
		expect(reloaded(text)).toBe(comparable(editor.getHTML()));
	});

	// The save must not write another spelling on a busy machine: a clock that runs a second
	// between any two readings stands for one.
	it.each(EDITS)('keeps the spelling of $name however slowly the machine runs', ({ note, after, edit, saved }) => {
		const { editor, context } = load(note);
		const serializer = createIncrementalSerializer();
		caretAfter(editor, after);
		edit(editor);
		let now = Date.now();
		vi.spyOn(Date, 'now').mockImplementation(() => (now += 1000));
		vi.spyOn(performance, 'now').mockImplementation(() => (now += 1000));
		try {
			expect(serializer.serialize(editor, context).markdown).toBe(saved);
		} finally {
			vi.restoreAllMocks();
		}
	});

	it('binds every corpus note and writes it back byte for byte when nothing changed', () => {
		expect(CORPUS.length).toBeGreaterThanOrEqual(30);
		for (const [name, text] of CORPUS) {
			const { editor, context, bound } = load(text);
			expect(bound, name).toBe(true);
			expect(createIncrementalSerializer().serialize(editor, context).markdown, name).toBe(text);
			done(editor);
		}
	}, 60_000);

	it('changes only the edited block, which still reads like the document', () => {
		const misses: string[] = [];
		for (const [name, text] of CORPUS) {
			const blocks = markdownToEditorHtml(text).context.blockSources?.blocks ?? [];
			const step = Math.max(1, Math.ceil(blocks.length / 5));
			for (let n = 0; n < blocks.length; n += step) {
				const { editor, context } = load(text);
				const kind = editor.state.doc.child(n).type.name;
				const pos = EDITABLE.has(kind) ? endOfText(editor.state.doc, n) : null;
				if (pos === null) {
					done(editor);
					continue;
				}
				const serializer = createIncrementalSerializer();
				serializer.serialize(editor, context);
				const source = text.slice(0); // the note as read
				const own = blockLines(context, n);
				typeAt(editor, pos, 'Q');
				const saved = serializer.serialize(editor, context).markdown;
				const changed = changedLines(source, saved);
				const where = `${name} block ${n} (${kind}): ${JSON.stringify(changed)}`;
				expect(changed.before.length, where).toBeLessThanOrEqual(own.length);
				expect(changed.after.length, where).toBeLessThanOrEqual(own.length);
				expect(changed.before.every((line) => own.includes(line)), where).toBe(true);
				expect(reloaded(saved), where).toBe(comparable(editor.getHTML()));
				done(editor);
				// Typing after plain words at a block's end adds exactly that character (after an
				// address it must not run into the link, so the address gets its angle brackets).
				const last = own[own.length - 1] ?? '';
				const plainEnd = /[\p{L}\p{N}.,;:!?]$/u.test(last) && !/[&@]|:\/\/\S*$/.test(last);
				if (kind === 'paragraph' && plainEnd && !(changed.before.length === 1 && changed.after[0] === `${changed.before[0]}Q`)) {
					misses.push(`${where}: ${JSON.stringify(changed)}`);
				}
			}
		}
		expect(misses).toEqual([]);
	}, 60_000);

	it('writes the same text when it reuses what it wrote before as when it writes afresh', () => {
		for (const [name, text] of CORPUS.slice(0, 12)) {
			const { editor, context } = load(text);
			const serializer = createIncrementalSerializer();
			serializer.serialize(editor, context);
			const paragraphs: number[] = [];
			editor.state.doc.forEach((node, _offset, i) => {
				if (node.type.name === 'paragraph' && node.textContent) paragraphs.push(i);
			});
			for (const n of [paragraphs[paragraphs.length - 1], paragraphs[1], paragraphs[paragraphs.length >> 1], paragraphs[0]]) {
				if (n === undefined) continue;
				typeAt(editor, endOfText(editor.state.doc, n)!, 'Q');
				expect(serializer.serialize(editor, context).markdown, name).toBe(createIncrementalSerializer().serialize(editor, context).markdown);
			}
			done(editor);
		}
	}, 60_000);

	// What a save may take over from the last one is the text after the edit: edits that add, remove or
	// regroup blocks move it, and each save is compared with one written afresh.
	it('writes the same text when it takes the unchanged rest over from the last save as when it writes afresh', () => {
		const at = (editor: Editor, n: number) => {
			let offset = 0;
			for (let i = 0; i < n; i++) offset += editor.state.doc.child(i).nodeSize;
			return offset;
		};
		const EDITS: [string, (editor: Editor, n: number) => void][] = [
			['types in it', (editor, n) => typeAt(editor, endOfText(editor.state.doc, n)!, 'Q')],
			['splits it in two', (editor, n) => {
				editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, endOfText(editor.state.doc, n)!)));
				editor.commands.splitBlock();
				editor.commands.insertContent('New one.');
			}],
			['removes it', (editor, n) => editor.view.dispatch(editor.state.tr.delete(at(editor, n), at(editor, n + 1)))],
			['turns it into a list item', (editor, n) => {
				editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, endOfText(editor.state.doc, n)!)));
				editor.commands.toggleBulletList();
			}],
			['removes the block after it', (editor, n) => {
				if (n + 1 < editor.state.doc.childCount) editor.view.dispatch(editor.state.tr.delete(at(editor, n + 1), at(editor, n + 2)));
			}]
		];
		for (const [name, text] of CORPUS.slice(0, 10)) {
			const { editor, context } = load(text);
			const serializer = createIncrementalSerializer();
			serializer.serialize(editor, context);
			for (let round = 0; round < 8; round++) {
				const paragraphs: number[] = [];
				editor.state.doc.forEach((node, _offset, i) => {
					if (node.type.name === 'paragraph' && node.textContent) paragraphs.push(i);
				});
				// From the end towards the start and back, so the unchanged rest is sometimes long, sometimes empty.
				const n = paragraphs[Math.floor(((round % 4) + 0.5) * (paragraphs.length / 4)) % Math.max(1, paragraphs.length)];
				if (n === undefined) break;
				const [what, edit] = EDITS[round % EDITS.length]!;
				edit(editor, n);
				expect(serializer.serialize(editor, context).markdown, `${name}: ${what}, round ${round}`).toBe(createIncrementalSerializer().serialize(editor, context).markdown);
			}
			done(editor);
		}
	}, 60_000);

	it('writes a document holding one node twice through the whole-document path, also after earlier saves', () => {
		const text = 'First *one*.\n\nSecond one.\n\nThird one.\n';
		for (const where of ['after the first node', 'at the end']) {
			const { editor, context } = load(text);
			const serializer = createIncrementalSerializer();
			expect(serializer.serialize(editor, context).markdown).toBe(text);
			const first = editor.state.doc.child(0);
			editor.view.dispatch(editor.state.tr.insert(where === 'at the end' ? editor.state.doc.content.size : first.nodeSize, first));
			expect(editor.state.doc.child(where === 'at the end' ? 3 : 1), where).toBe(first);
			const saved = serializer.serialize(editor, context).markdown;
			expect(serializer.counts.fallbacks.node, where).toBe(1);
			expect(saved.match(/First \*one\*\./g)?.length, where).toBe(2);
		}
	});

	// The editor keeps tasks in lists of their own: one list of the note becomes a list per run of tasks or plain items.
	const SPLIT_LISTS: [string, string, string][] = [
		['plain items, then tasks after a blank line', 'Intro *here*.\n\n*   a\n*   b\n\n*   [ ] t\n*   [x] u\n\nAfter it.\n', 't'],
		['tasks around a plain item', 'Intro *here*.\n\n- [ ] t\n- a\n- [x] u\n\nAfter it.\n', 'a'],
		['a numbered list with a task', 'Intro *here*.\n\n1) a\n2) [ ] t\n3) b\n\nAfter it.\n', 'b'],
		['a split list beside a list of another bullet', 'Intro *here*.\n\n* a\n* [ ] t\n\n- b\n\nAfter it.\n', 't'],
		['a nested task under a plain item', 'Intro *here*.\n\n+ a\n  + [ ] nested\n+ [ ] t\n\nAfter it.\n', 'nested']
	];
	it.each(SPLIT_LISTS)('binds a note with %s and keeps its spelling when it or its neighbour is edited', (_name, text, inList) => {
		const { editor, context, bound } = load(text);
		expect(editor.state.doc.childCount).toBeGreaterThan(context.blockSources?.blocks.length ?? 0);
		expect(bound).toBe(true);
		const serializer = createIncrementalSerializer();
		expect(serializer.serialize(editor, context).markdown).toBe(text);
		caretAfter(editor, 'After it');
		editor.commands.insertContent('Q');
		let saved = serializer.serialize(editor, context).markdown;
		expect(saved).toBe(text.replace('After it.', 'After itQ.'));
		// Only the paragraph was written afresh: the list's nodes are still the loaded ones.
		expect(serializer.counts.writtenStretches).toBe(1);
		caretAfter(editor, inList);
		editor.commands.insertContent('Z');
		saved = serializer.serialize(editor, context).markdown;
		const changed = changedLines(text.replace('After it.', 'After itQ.'), saved);
		expect(changed.after.join('\n')).toContain(`${inList}Z`);
		expect(changed.after.length).toBe(1);
		expect(reloaded(saved)).toBe(comparable(editor.getHTML()));
		expect(saved).toBe(createIncrementalSerializer().serialize(editor, context).markdown);
	});

	it('writes a block edited before as last time, and afresh once its neighbour changes', () => {
		const text = Array.from({ length: 8 }, (_, i) => `Paragraph *${i}* with_some_words.`).join('\n\n') + '\n';
		const { editor, context, bound } = load(text);
		expect(bound).toBe(true);
		const serializer = createIncrementalSerializer();
		const save = () => serializer.serialize(editor, context).markdown;
		typeAt(editor, endOfText(editor.state.doc, 6)!, 'A');
		save();
		typeAt(editor, endOfText(editor.state.doc, 2)!, 'B');
		const written = serializer.counts.writtenStretches;
		expect(save()).toBe(createIncrementalSerializer().serialize(editor, context).markdown);
		// Only the new edit is merged again; the earlier one is still between the same blocks.
		expect(serializer.counts.writtenStretches - written).toBe(1);
		typeAt(editor, endOfText(editor.state.doc, 7)!, 'C');
		const saved = save();
		expect(saved).toBe(createIncrementalSerializer().serialize(editor, context).markdown);
		expect(saved).toBe(text.replace('2* with_some_words.', '2* with_some_words.B').replace('6* with_some_words.', '6* with_some_words.A').replace('7* with_some_words.', '7* with_some_words.C'));
		done(editor);
	});

	it('reads like the editor document after edits in random notes', () => {
		const seed = Number(process.env.ROUND_TRIP_SEED ?? Math.floor(Math.random() * 2 ** 31));
		const note = randomNoteGenerator(random(seed));
		for (let i = 0; i < 40; i++) {
			const text = note();
			const { editor, context } = load(text);
			const serializer = createIncrementalSerializer();
			expect(serializer.serialize(editor, context).markdown, `seed ${seed}: ${JSON.stringify(text)}`).toBe(text);
			const n = i % editor.state.doc.childCount;
			const pos = endOfText(editor.state.doc, n);
			if (pos === null || !EDITABLE.has(editor.state.doc.child(n).type.name)) continue;
			typeAt(editor, pos, 'Q');
			const saved = serializer.serialize(editor, context).markdown;
			expect(reloaded(saved), `seed ${seed}: ${JSON.stringify(text)}`).toBe(comparable(editor.getHTML()));
		}
	}, 60_000);
});

const EDITABLE = new Set(['paragraph', 'heading', 'bulletList', 'orderedList', 'taskList', 'blockquote', 'table']);

/** The lines of block `n` in the note's text (preserved blocks expanded). */
function blockLines(context: EditorMarkdownContext, n: number): string[] {
	const table = context.blockSources;
	const block = table?.blocks[n];
	if (!table || !block) return [];
	let text = table.text.slice(block.start, block.end);
	for (const [id, source] of context.durableBlocks) text = text.split(`${context.durableWord}\u2063${id}\u2063`).join(source);
	return text.split('\n');
}

const deepList = (n: number) => Array.from({ length: n }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n');
const deepQuote = (n: number) => `${'>'.repeat(n)} deep quote`;

describe('a note nested deeper than the lexer goes', () => {
	it.each([49, 50, 100, 1000, 5000].flatMap((n) => [{ n, kind: 'list', make: deepList }, { n, kind: 'quote', make: deepQuote }]))(
		'keeps every byte after a $kind $n levels deep through an edit elsewhere',
		({ make, n }) => {
			const text = `# Head\n\nFirst para.\n\n${make(n)}\n\nAfter the deep part.\n\n- tail item\n`;
			const { html } = markdownToEditorHtml(text);
			// Reading and editing show what follows, never a note cut short.
			expect(html).toContain('After the deep part.');
			expect(html).toContain('tail item');
			const { editor, context, bound } = load(text);
			expect(bound).toBe(true);
			typeAt(editor, endOfText(editor.state.doc, 1)!, ' X');
			expect(createIncrementalSerializer().serialize(editor, context).markdown).toBe(text.replace('First para.', 'First para. X'));
		},
		30_000
	);
});


// Items whose first line is another block: the editor's items open on a paragraph.
const ITEMS_OPENING_ON_A_BLOCK = [
	{ kind: 'a list', list: '* `buffer`: the bytes\n* * `width`: in pixels\n* * `height`: in pixels', shown: 'width' },
	{ kind: 'a fence', list: '1. ```sh\n   npm install\n   ```\n2. Run it.', shown: 'npm install' },
	{ kind: 'a diagram', list: '- ```mermaid\n  graph TD\n  ```\n- after', shown: 'graph TD' },
	{ kind: 'a quote', list: '- > quoted\n- plain', shown: 'quoted' },
	{ kind: 'a heading', list: '+ # Big\n+ small', shown: 'Big' },
	{ kind: 'indented code', list: '-     code\n- y', shown: 'code' },
	{ kind: 'a table, in a quote', list: '> - | a |\n>   |---|\n>   | b |', shown: '<td>b</td>' }
];

describe('a list whose item opens on another block', () => {
	it.each(ITEMS_OPENING_ON_A_BLOCK)('is kept as written, shown when reading, around an edit next to $kind', ({ list, shown }) => {
		const text = `Intro line.\n\n${list}\n\nAfter the list.\n`;
		const { editor, context, bound } = load(text);
		expect(bound).toBe(true);
		// The list stands whole as one preserved block, not taken apart into lists of its own.
		expect(editor.state.doc.childCount).toBe(3);
		expect(editor.state.doc.child(1).type.name).toBe('durableBlock');
		const reading = renderReadingHtml(markdownToEditorHtml(text).html, context.durableBlocks, context.lossyHtmlBlockIds, text);
		expect(reading).toContain(shown);
		expect(reading).not.toContain('(preserved)');
		expect(editor.getHTML()).toContain('Preserved block (preserved)');
		typeAt(editor, endOfText(editor.state.doc, 2)!, ' X');
		expect(createIncrementalSerializer().serialize(editor, context).markdown).toBe(text.replace('After the list.', 'After the list. X'));
	});
});
