import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { markdownToEditorHtml } from '../../markdown';
import { editorExtensions } from '../extensions/editor-extensions';
import { domPointAt } from './dom-positions';

const editors: Editor[] = [];
afterEach(() => {
	for (const e of editors.splice(0)) e.destroy();
	document.body.replaceChildren();
});

const NOTE = [
	'# Title with **bold** and `code`',
	'A paragraph with a [link](https://example.com), a [[Wiki]] and a soft\nwrap.',
	'- one\n- two\n  - nested [[Deep]]',
	'- [ ] task\n- [x] done',
	'> quoted\n> twice',
	'| a | b |\n|---|---|\n| 1 | 2 |',
	'```js\nconst x = 1;\n```',
	'<div align="center">\n  <b>Kept</b>\n</div>',
	'Last line.'
].join('\n\n');

describe('document positions onto the page', () => {
	it('gives the same DOM point as the editor for every position and side', () => {
		const element = document.body.appendChild(document.createElement('div'));
		const editor = new Editor({ element, extensions: editorExtensions, content: markdownToEditorHtml(NOTE + '\n').html });
		editors.push(editor);
		const { view } = editor;
		const size = view.state.doc.content.size;
		const differ: string[] = [];
		const own = view.domAtPos.bind(view);
		let asked = 0;
		view.domAtPos = (pos, side) => (asked++, own(pos, side));
		for (let pos = 0; pos <= size; pos++) {
			for (const side of [-1, 1]) {
				const ours = domPointAt(view, pos, side);
				const theirs = own(pos, side);
				if (ours.node !== theirs.node || ours.offset !== theirs.offset) differ.push(`${pos}/${side}`);
			}
		}
		expect(differ).toEqual([]);
		// Only positions between top-level blocks need the editor's walk.
		expect(asked).toBeLessThanOrEqual(2 * (view.state.doc.childCount + 1));
	});
});
