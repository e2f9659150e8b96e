import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { editorExtensions } from '../extensions/editor-extensions';
import { markdownToEditorHtml } from '../../markdown';
import { attachCodeBlockToolbars, editingCopyText } from './code-block-toolbars';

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

	it.each([
		['fences and blanks around the code', '\n```js\nlet a;\n```\n\n', 'let a;'],
		['plain code', '  indented\nlast  ', 'indented\nlast']
	])('copies %s without them', (_name, text, expected) => {
		expect(editingCopyText(text)).toBe(expected);
	});
});
