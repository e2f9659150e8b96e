import { afterEach, describe, expect, it, vi } from 'vitest';
import { closeTestEditors, nextFrame as frame, openTestEditor, tableNote } from '../test-editor';
import { FIXED_LAYOUT_ROWS } from './block-nodes';

afterEach(() => {
	vi.restoreAllMocks();
	closeTestEditors();
});

describe('long tables in fixed columns', () => {
	it('takes a long table not laid out at first once it is, at the next key in one of its cells', async () => {
		const { editor } = openTestEditor(tableNote(FIXED_LAYOUT_ROWS));
		const table = () => editor.view.dom.querySelector('table')!;
		await frame();
		// Nothing laid out yet (the editor hidden, say): no widths to keep.
		expect(table().hasAttribute('data-pl-fixed-layout')).toBe(false);
		vi.spyOn(HTMLTableCellElement.prototype, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 120, 20));
		let at = -1;
		editor.state.doc.descendants((node, pos) => {
			if (at < 0 && node.isText && node.text === 'row 7') at = pos + node.nodeSize;
		});
		editor.view.dispatch(editor.state.tr.insertText('x', at));
		await frame();
		expect(table().hasAttribute('data-pl-fixed-layout')).toBe(true);
		const rules = document.querySelector('style[data-pl-table-layout]')?.textContent ?? '';
		expect(rules).toContain('table-layout: fixed');
		expect(rules).toContain('col:nth-child(2) { width: 120px; }');
	});
});
