import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { editorExtensions } from '../extensions/editor-extensions';
import { markdownToEditorHtml } from '../../markdown';
import { attachCodeBlockToolbars, editingCopyText, leavesToolbarsInPlace } from './code-block-toolbars';
import type { Transaction } from '@tiptap/pm/state';
import { TextSelection } from '@tiptap/pm/state';

const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));

function editorOf(markdown: string, write = vi.fn(() => Promise.resolve())) {
	const holder = document.createElement('div');
	const element = document.createElement('div');
	holder.append(element);
	document.body.append(holder);
	const editor = new Editor({ element, extensions: editorExtensions, content: markdownToEditorHtml(markdown).html });
	attachCodeBlockToolbars(editor, write);
	return { editor, holder, write };
}

afterEach(() => document.body.replaceChildren());

describe('editing code block toolbars', () => {
	it('shows each block\'s language, and choosing one sets the block\'s language', async () => {
		const { editor, holder } = editorOf('```python\nprint(1)\n```\n\nText\n\n```\nplain\n```\n');
		const labels = () => [...holder.querySelectorAll('.code-block-toolbar-container .code-block-language-btn')].map((b) => b.textContent);
		await frame();
		expect(labels()).toEqual(['Python', 'Plain Text']);
		const second = holder.querySelectorAll<HTMLButtonElement>('.code-block-language-btn')[1];
		second?.click();
		const items = [...holder.querySelectorAll<HTMLButtonElement>('.code-block-language-menu button')];
		expect(items.map((i) => i.textContent)).toHaveLength(25);
		expect(items.find((i) => i.getAttribute('aria-checked') === 'true')?.textContent).toBe('Plain Text');
		items.find((i) => i.textContent === 'Rust')?.click();
		expect(holder.querySelector('.code-block-language-menu')).toBeNull();
		const languages: string[] = [];
		editor.state.doc.descendants((node) => {
			if (node.type.name === 'codeBlock') languages.push(node.attrs.language as string);
		});
		expect(languages).toEqual(['python', 'rust']);
		await frame();
		expect(labels()).toEqual(['Python', 'Rust']);
		editor.destroy();
		expect(holder.querySelector('.code-block-toolbar-container')).toBeNull();
	});

	it('offers no picker while the editor is read-only, and copies the code', async () => {
		const { editor, holder, write } = editorOf('```js\nlet x = 1;\n```\n');
		await frame();
		editor.setEditable(false);
		await frame();
		const label = holder.querySelector<HTMLButtonElement>('.code-block-language-btn');
		expect(label?.disabled).toBe(true);
		holder.querySelector<HTMLButtonElement>('.code-block-copy-btn')?.click();
		expect(write).toHaveBeenCalledWith('let x = 1;');
		editor.destroy();
	});

	it.each<[string, boolean, (tr: Transaction, at: { text: number; code: number; block: number }) => Transaction]>([
		['a key in a paragraph', true, (tr, at) => tr.insertText('x', at.text)],
		['a key in a code block', true, (tr, at) => tr.insertText('x', at.code)],
		['a word deleted in a paragraph', true, (tr, at) => tr.delete(at.text - 3, at.text)],
		['the caret moved', true, (tr, at) => tr.setSelection(TextSelection.create(tr.doc, at.text))],
		['a block\'s language changed', false, (tr, at) => tr.setNodeMarkup(at.block, undefined, { language: 'rust' })],
		['a paragraph split', false, (tr, at) => tr.split(at.text - 2)],
		['text deleted across two blocks', false, (tr, at) => tr.delete(at.text - 2, at.block + 3)],
		['a code block put in', false, (tr) => tr.insert(0, tr.doc.type.schema.nodes.codeBlock!.create(null, tr.doc.type.schema.text('new')))]
	])('%s leaves the toolbars in place: %s', (_name, stays, change) => {
		const { editor } = editorOf('Some text\n\n```js\nlet x = 1;\n```\n');
		// The end of the paragraph's text and of the code's, and where the code block starts.
		const at = { text: 0, code: 0, block: 0 };
		editor.state.doc.descendants((node, pos) => {
			if (node.type.name === 'paragraph') at.text = pos + node.nodeSize - 1;
			if (node.type.name === 'codeBlock') Object.assign(at, { code: pos + node.nodeSize - 1, block: pos });
		});
		expect(editor.state.doc.resolve(at.code).parent.textContent).toBe('let x = 1;');
		expect(leavesToolbarsInPlace(change(editor.state.tr, at))).toBe(stays);
		editor.destroy();
	});

	it('measures nothing again for a key in a paragraph, and does for a new code block', async () => {
		const { editor, holder } = editorOf('Some text\n\n```js\nlet x = 1;\n```\n');
		await frame();
		const toolbar = holder.querySelector<HTMLElement>('.code-block-toolbar-container > *');
		expect(toolbar).not.toBeNull();
		const moved = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect');
		editor.commands.insertContentAt(5, 'x');
		await frame();
		expect(moved).not.toHaveBeenCalled();
		editor.commands.insertContentAt(0, '<pre><code>second</code></pre>');
		await frame();
		expect(moved).toHaveBeenCalled();
		expect(holder.querySelectorAll('.code-block-language-btn')).toHaveLength(2);
		moved.mockRestore();
		editor.destroy();
	});

	it('finds the code blocks inside lists, quotes and tables near the screen, and no other pre', async () => {
		const element = document.createElement('div');
		document.body.append(element);
		const content =
			'<p>Intro</p><pre><code>top</code></pre>' +
			'<ul><li><p>item</p><pre><code>in a list</code></pre></li></ul>' +
			'<blockquote><pre><code>in a quote</code></pre></blockquote>' +
			'<table><tbody><tr><th><p>a</p></th></tr><tr><td><pre><code>in a cell</code></pre></td></tr></tbody></table>' +
			'<ul><li><p>chart</p><div data-type="dataBlock" data-config="%7Bnot%20data"></div></li></ul>';
		const editor = new Editor({ element, extensions: editorExtensions, content });
		const view = editor.view;
		// A laid-out screen showing the whole note: the toolbars then come from the blocks around it.
		vi.spyOn(view.dom, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 600, 800));
		const at = vi.spyOn(view, 'posAtCoords').mockImplementation(({ top }) => ({ pos: top < 400 ? 1 : view.state.doc.content.size - 1, inside: -1, affinity: 1 }));
		expect(element.querySelector('pre.pl-data-invalid')).not.toBeNull();
		attachCodeBlockToolbars(editor);
		await frame();
		expect(at).toHaveBeenCalled();
		const shown = [...element.querySelectorAll('.code-block-toolbar-container .code-block-copy-btn')].length;
		expect(shown).toBe(4);
		editor.destroy();
	});

	it.each([
		['fences and blanks around the code', '\n```js\nlet a;\n```\n\n', 'let a;'],
		['plain code', '  indented\nlast  ', 'indented\nlast']
	])('copies %s without them', (_name, text, expected) => {
		expect(editingCopyText(text)).toBe(expected);
	});
});
