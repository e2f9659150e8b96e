import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { editorHtmlToMarkdown, markdownToEditorHtml } from '../../markdown';
import { editorExtensions, programExtensions } from './editor-extensions';
import { searchMatchCount, searchMatches, sliceToPlainText } from './decorations';
import type { DurableBlockStorage } from './durable-block';
import { connectEditorContext } from './context-hooks';
import { EAGER_CHANGED_BLOCKS } from './block-nodes';

const editors: Editor[] = [];
afterEach(() => {
	for (const editor of editors.splice(0)) editor.destroy();
	document.body.replaceChildren();
});

function open(markdown: string, setup?: (editor: Editor) => void) {
	const { html, context } = markdownToEditorHtml(markdown);
	const element = document.createElement('div');
	document.body.append(element);
	const editor = new Editor({ element, extensions: editorExtensions, content: '' });
	setup?.(editor);
	editor.commands.setContent(html, { emitUpdate: false });
	editors.push(editor);
	return { editor, context, save: () => editorHtmlToMarkdown(editor.getHTML(), context) };
}

function caretAt(editor: Editor, find: (text: string) => number): void {
	let target = -1;
	editor.state.doc.descendants((node, pos) => {
		if (target < 0 && node.isText) {
			const at = find(node.text ?? '');
			if (at >= 0) target = pos + at;
		}
	});
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, target)));
}

/** Types as the browser does: text input handlers first, then the insertion. */
function type(view: EditorView, text: string): void {
	for (const ch of text) {
		const { from, to } = view.state.selection;
		if (!view.someProp('handleTextInput', (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)))) view.dispatch(view.state.tr.insertText(ch, from, to));
	}
}

function press(editor: Editor, key: string): void {
	editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

function events(editor: Editor, name: string): unknown[] {
	const seen: unknown[] = [];
	editor.view.dom.addEventListener(name, (e) => seen.push((e as CustomEvent).detail));
	return seen;
}

describe('the extension list', () => {
	it('registers the 27 program extensions in order', () => {
		expect(programExtensions.map((e) => e.name)).toEqual([
			'wikiLink', 'cellCheckbox', 'dataBlock', 'markdownImage', 'listBackspace', 'orderedList', 'headingExit',
			'headingBackspace', 'heading', 'table', 'tableRow', 'tableCell', 'tableHeader', 'codeBlock', 'taskList',
			'taskItem', 'link', 'searchHighlight', 'customCursor', 'durableBlock', 'codePaste', 'inlineHtmlComment',
			'authoredEscape', 'footnoteReference', 'code', 'inlineMath', 'saveAsShortcut'
		]);
	});
});

describe('cell checkboxes', () => {
	it('keep a marker at the start of a cell and turn one after words into text', () => {
		const { editor, save } = open('| Task | Done |\n|---|---|\n| Write | [x] done |\n');
		expect(editor.getHTML()).toContain('data-type="cellCheckbox"');
		// Typing before the box moves it off the cell's start.
		let boxPos = -1;
		editor.state.doc.descendants((node, pos) => {
			if (node.type.name === 'cellCheckbox') boxPos = pos;
		});
		editor.view.dispatch(editor.state.tr.insertText('late ', boxPos));
		expect(editor.getHTML()).not.toContain('data-type="cellCheckbox"');
		expect(save()).toContain('| late [x] done |');
	});

	it('toggle with Space when selected', () => {
		const { editor } = open('| Task | Done |\n|---|---|\n| Write | [ ] |\n');
		let boxPos = -1;
		editor.state.doc.descendants((node, pos) => {
			if (node.type.name === 'cellCheckbox') boxPos = pos;
		});
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, boxPos + 1)));
		press(editor, ' ');
		expect(editor.getHTML()).toContain('data-marker="[x]"');
	});
});

describe('picker triggers', () => {
	const cases: [string, string, string, string, number][] = [
		['"[[" in text opens the wikilink picker', 'Hello there\n', 'there', '[[', 1],
		['"[[" inside inline code does not', 'Hello `code` x\n', 'code', '[[', 0],
		['"/data" after a space opens the data picker', 'Hello there\n', 'there', ' /data', 1],
		['"/data" right after a letter does not', 'Hello there\n', 'there', '/data', 0]
	];
	it.each(cases)('%s', (_name, markdown, word, typed, expected) => {
		const { editor } = open(markdown);
		const wiki = events(editor, 'wikilink-suggest');
		const data = events(editor, 'datablock-suggest');
		caretAt(editor, (t) => (t.indexOf(word) >= 0 ? t.indexOf(word) + word.length - 1 : -1));
		type(editor.view, typed);
		return Promise.resolve().then(() => {
			expect(wiki.length + data.length).toBe(expected);
		});
	});
});

describe('data block form', () => {
	it('stops adding points at the limit and says so', () => {
		const points = Array.from({ length: 1000 }, (_, i) => `  - label: p${i}\n    value: ${i}`).join('\n');
		const { editor } = open(`\`\`\`data\ntype: bar\ndata:\n${points}\n\`\`\`\n`);
		const add = [...editor.view.dom.querySelectorAll('button')].find((b) => b.textContent === '+ Add point');
		expect(add?.disabled).toBe(true);
		expect(add?.title).toBe('Limit reached (max 1000)');
		expect(editor.view.dom.textContent).toContain('Limit reached (max 1000)');
	});

	it('writes the whole configuration back when a point is added', () => {
		const { editor, save } = open('```data\ntype: bar\ndata:\n  - label: a\n    value: 1\n```\n');
		const add = [...editor.view.dom.querySelectorAll('button')].find((b) => b.textContent === '+ Add point');
		add?.click();
		expect(save()).toBe('```data\ntype: bar\ndata:\n  - label: a\n    value: 1\n  - label: New\n    value: 0\n```\n');
	});
});

describe('preserved blocks', () => {
	it('show the chip and the failure line when a diagram does not render, and still save its source', async () => {
		const source = '```mermaid\nnot a diagram ((\n```\n';
		const { editor, context, save } = open(source, (e) => {
			const storage = (e.storage as unknown as { durableBlock: DurableBlockStorage }).durableBlock;
			storage.renderMermaid = () => Promise.reject(new Error('Parse error on line 1:\nmore'));
		});
		connectEditorContext(editor, context);
		await vi.waitFor(() => expect(editor.view.dom.querySelector('.durable-block-error')?.textContent).toBe('⚠ Render failed: Parse error on line 1:'));
		expect(editor.view.dom.querySelector('.durable-block-chip')).not.toBeNull();
		expect(save()).toBe(source);
	});
});

describe('find highlights', () => {
	it('count matches across blocks, treat leaves as one character and clear on a blank term', () => {
		const { editor } = open('A cat and a [[Cat]] here.\n\nAnother cat.\n');
		editor.commands.setSearchTerm('cat');
		expect(searchMatchCount(editor.state)).toBe(2);
		expect(editor.view.dom.querySelectorAll('.search-highlight').length).toBe(2);
		editor.commands.insertContentAt(1, 'cat ');
		expect(searchMatchCount(editor.state)).toBe(3);
		editor.commands.clearSearch();
		expect(searchMatchCount(editor.state)).toBe(0);
		expect(editor.view.dom.querySelectorAll('.search-highlight').length).toBe(0);
	});

	it.each([
		['never across two blocks', 'Ends with New\n\nYork starts.\n', 'new york', []],
		['across a soft line break inside one block', 'A [[Link]] then New\nYork.\n', 'new york', ['New York']],
		['after a leaf, at the right place', 'x [[Cat]] cat\n\n- item cat\n', 'cat', ['cat', 'cat']]
	])('finds %s', (_name, note, term, found) => {
		const { editor } = open(note);
		editor.commands.setSearchTerm(term);
		const { doc } = editor.state;
		expect(searchMatches(editor.state).map((m) => doc.textBetween(m.from, m.to, '\n'))).toEqual(found);
		// The same note searched again answers the same from its kept text.
		editor.commands.setSearchTerm('zzz');
		editor.commands.setSearchTerm(term);
		expect(searchMatchCount(editor.state)).toBe(found.length);
	});
});

describe('code colours', () => {
	const highlighted = (editor: Editor) => editor.view.dom.querySelectorAll('pre span[class*="hljs-"]').length;
	function mountedWith(markdown: string): Editor {
		const element = document.createElement('div');
		document.body.append(element);
		const editor = new Editor({ element, extensions: editorExtensions, content: markdownToEditorHtml(markdown).html });
		editors.push(editor);
		return editor;
	}
	const block = (n: number) => `\`\`\`js\nconst value${n} = "${'x'.repeat(60)}";\n\`\`\``;

	it('colour a little code at once and a note full of code a slice at a time, keeping edits made meanwhile', async () => {
		expect(highlighted(mountedWith(`${block(0)}\n\nText.\n`))).toBeGreaterThan(0);

		const blocks = Array.from({ length: 400 }, (_, n) => block(n));
		const editor = mountedWith(`Intro paragraph.\n\n${blocks.join('\n\n')}\n`);
		expect(highlighted(editor)).toBe(0);
		// Typed before the colours arrive: the edit stays, and its block is coloured with the rest.
		caretAt(editor, (text) => (text === 'Intro paragraph.' ? 5 : -1));
		type(editor.view, 'Z');
		// And in a block far down the note, whose colours are held back until the last slice.
		const last = `const value399 = "${'x'.repeat(60)}";`;
		caretAt(editor, (text) => (text === last ? text.length : -1));
		type(editor.view, ' // ok');
		await vi.waitFor(() => expect(editor.view.dom.querySelectorAll('pre').length).toBe(400), { timeout: 1000 });
		await vi.waitFor(
			() => {
				const pres = [...editor.view.dom.querySelectorAll('pre')];
				expect(pres.every((pre) => pre.querySelector('span[class*="hljs-"]'))).toBe(true);
			},
			{ timeout: 20000, interval: 20 }
		);
		expect(editor.state.doc.firstChild?.textContent).toBe('IntroZ paragraph.');
		expect(editor.view.dom.querySelectorAll('pre span.hljs-keyword').length).toBe(400);
		const lastPre = [...editor.view.dom.querySelectorAll('pre')].at(-1);
		expect(lastPre?.textContent).toBe(`${last} // ok`);
		// Coloured once: not by its edit and again by the slice that reached it.
		expect([...(lastPre?.querySelectorAll('span[class*="hljs-"]') ?? [])].map((span) => span.className)).toEqual(['hljs-keyword', 'hljs-string', 'hljs-comment']);
	});

	it('colour a long inserted run of code: the first blocks with the insertion, the rest after it, edits meanwhile kept', async () => {
		const editor = mountedWith(`Intro paragraph.\n\n${block(0)}\n`);
		const uncoloured = () => [...editor.view.dom.querySelectorAll('pre')].filter((pre) => !pre.querySelector('span[class*="hljs-"]')).length;
		const inserted = Array.from({ length: 400 }, (_, n) => block(n + 1)).join('\n\n');
		editor.commands.insertContentAt(editor.state.doc.content.size, markdownToEditorHtml(inserted).html);
		expect(editor.view.dom.querySelectorAll('pre').length).toBe(401);
		// The blocks nearest the caret are coloured at once, the rest waits for the frames after.
		const pres = () => [...editor.view.dom.querySelectorAll('pre')];
		expect(uncoloured()).toBe(400 - EAGER_CHANGED_BLOCKS);
		expect(pres().slice(-EAGER_CHANGED_BLOCKS).every((pre) => pre.querySelector('span[class*="hljs-"]'))).toBe(true);
		const last = `const value400 = "${'x'.repeat(60)}";`;
		caretAt(editor, (text) => (text === last ? text.length : -1));
		type(editor.view, ' // ok');
		await vi.waitFor(() => expect(uncoloured()).toBe(0), { timeout: 20000, interval: 20 });
		expect(editor.view.dom.querySelectorAll('pre span.hljs-keyword').length).toBe(401);
		const lastPre = [...editor.view.dom.querySelectorAll('pre')].at(-1);
		expect(lastPre?.textContent).toBe(`${last} // ok`);
		expect([...(lastPre?.querySelectorAll('span[class*="hljs-"]') ?? [])].map((span) => span.className)).toEqual(['hljs-keyword', 'hljs-string', 'hljs-comment']);
	});
});

describe('typed Markdown', () => {
	it.each([
		['backticks', 'Run ', '`npm test`', ' now', 'Run `npm test` now.\n'],
		['stars', 'A ', '**bold**', ' word', 'A **bold** word.\n'],
		['one star', 'An ', '*stressed*', ' word', 'An *stressed* word.\n']
	])('%s become formatting, saved as typed', (_name, before, typed, after, saved) => {
		const { editor, save } = open('.\n');
		caretAt(editor, (t) => (t === '.' ? 0 : -1));
		type(editor.view, `${before}${typed}${after}`);
		expect(save()).toBe(saved);
		expect(editor.getHTML()).not.toContain('`');
	});
});

describe('keyboard', () => {
	it('Enter at the end of a heading opens a paragraph below it', () => {
		const { editor, save } = open('# Title\n\nText.\n');
		caretAt(editor, (t) => (t === 'Title' ? 5 : -1));
		press(editor, 'Enter');
		expect(editor.state.doc.child(1).type.name).toBe('paragraph');
		expect(editor.state.doc.child(1).content.size).toBe(0);
		expect(editor.state.selection.$from.parent.type.name).toBe('paragraph');
		expect(save()).toBe('# Title\n\n\u200B\n\nText.\n');
	});

	it('Backspace at a heading start removes the empty paragraph before it', () => {
		const { editor, save } = open('Text.\n\n\u200B\n\n# Title\n');
		caretAt(editor, (t) => (t === 'Title' ? 0 : -1));
		press(editor, 'Backspace');
		expect(save()).toBe('Text.\n\n# Title\n');
	});

	it('Backspace in an empty paragraph after a list goes back to the list', () => {
		const { editor, save } = open('- one\n- two\n\n\u200B\n\nAfter.\n');
		const para = editor.state.doc.child(1);
		expect(para.content.size).toBe(0);
		const start = editor.state.doc.child(0).nodeSize + 1;
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, start)));
		press(editor, 'Backspace');
		expect(save()).toBe('- one\n- two\n\nAfter.\n');
		expect(editor.state.selection.$from.parent.textContent).toBe('two');
	});

	it('typing in a nested list keeps its own delimiter', () => {
		const { editor, save } = open('1) one\n   1. inner\n2) two\n');
		caretAt(editor, (t) => (t === 'inner' ? 5 : -1));
		type(editor.view, 's');
		expect(save()).toBe('1) one\n   1. inners\n2) two\n');
	});

	it('a nested list made by indenting keeps the parenthesis delimiter', () => {
		const { editor, save } = open('1) one\n2) two\n');
		caretAt(editor, (t) => (t === 'two' ? 1 : -1));
		editor.commands.sinkListItem('listItem');
		expect(save()).toBe('1) one\n   1) two\n');
	});
});

describe('links', () => {
	it('keep safe destinations with their title, refuse unsafe ones and end at their last character', () => {
		const { editor } = open('');
		editor.commands.setContent('<p><a href="https://a.example" title="T">safe</a> <a href="javascript:alert(1)">bad</a></p>', { emitUpdate: false });
		const html = editor.getHTML();
		expect(html).toContain('href="https://a.example"');
		expect(html).toContain('title="T"');
		expect(html).toContain('class="link"');
		expect(html).toContain('rel="noopener noreferrer"');
		expect(html).not.toContain('javascript:');
		caretAt(editor, (t) => (t === 'safe' ? 4 : -1));
		type(editor.view, 'r');
		expect(editor.getHTML()).toContain('>safe</a>r');
	});
});

describe('inline nodes', () => {
	it('headings carry the reading view anchor', () => {
		const { editor } = open('# Hello World\n');
		expect(editor.getHTML()).toContain('id="hello-world"');
	});

	it('a double-click dissolves math into its selected source', () => {
		const { editor, save } = open('Inline $x^2$ here.\n');
		const math = editor.view.dom.querySelector('.inline-math');
		math?.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		expect(editor.state.doc.textContent).toBe('Inline $x^2$ here.');
		expect(editor.state.doc.textBetween(editor.state.selection.from, editor.state.selection.to)).toBe('$x^2$');
		expect(save()).toBe('Inline \\$x^2\\$ here.\n');
	});

	it('a space-only code span holds a plain blank after the first change and still saves', () => {
		const { editor, save } = open('A ` ` b.\n');
		editor.commands.insertContentAt(1, 'Z');
		expect(editor.state.doc.textContent).toBe('ZA   b.');
		expect(save()).toBe('ZA ` ` b.\n');
	});

	it('plain text for the clipboard keeps comments and math as their source', () => {
		const { editor } = open('Text <!-- note --> and $x$.\n\nNext block.\n');
		expect(sliceToPlainText(editor.state.doc.content)).toBe('Text <!-- note --> and $x$.\n\nNext block.');
	});
});
