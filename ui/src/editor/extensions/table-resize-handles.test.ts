import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { columnResizingPluginKey } from '@tiptap/pm/tables';
import { closeTestEditors, openTestEditor } from '../test-editor';
import { HANDLE_ROWS_AROUND } from './table-resize-handles';

afterEach(closeTestEditors);

function tableNote(rows: number): string {
	let text = 'Before.\n\n| Name | Count | Note |\n|---|---:|---|\n';
	for (let r = 1; r <= rows; r++) text += `| row ${r} | ${r} | note ${r} |\n`;
	return `${text}\nAfter.\n`;
}

/** Position of the cell in table row `row` (the header is 0) and column `col`. */
function cellPos(editor: Editor, row: number, col: number): number {
	let found = -1;
	editor.state.doc.descendants((node, pos) => {
		if (found >= 0) return false;
		if (node.type.name !== 'table') return true;
		let at = pos + 1;
		for (let r = 0; r < row; r++) at += node.child(r).nodeSize;
		at += 1;
		for (let c = 0; c < col; c++) at += node.child(row).child(c).nodeSize;
		found = at;
		return false;
	});
	return found;
}

const pointAt = (editor: Editor, cell: number) => editor.view.dispatch(editor.state.tr.setMeta(columnResizingPluginKey, { setHandle: cell }));

/** Each handle in the page as [its row's index, its cell's index]. */
function handles(editor: Editor): { elements: Element[]; places: [number, number][] } {
	const elements = [...editor.view.dom.querySelectorAll('.column-resize-handle')];
	return {
		elements,
		places: elements.map((h) => {
			const cell = h.closest('td, th') as HTMLTableCellElement;
			return [(cell.parentElement as HTMLTableRowElement).rowIndex, cell.cellIndex];
		})
	};
}

describe('column resize handles of a long table', () => {
	it('mark the column in the rows around the pointer only, and stay put while a cell is typed in', () => {
		const { editor, save } = openTestEditor(tableNote(300));
		pointAt(editor, cellPos(editor, 150, 1));
		const shown = handles(editor);
		const rows = Array.from({ length: 2 * HANDLE_ROWS_AROUND + 1 }, (_, i) => 150 - HANDLE_ROWS_AROUND + i);
		expect(shown.places).toEqual(rows.map((r) => [r, 1]));
		// A key in a cell near the pointer (the handle's own row, before its handle) keeps every handle element.
		const caret = cellPos(editor, 150, 0) + 1 + 'row 150'.length + 1;
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, caret)));
		editor.view.dispatch(editor.state.tr.insertText('x'));
		editor.view.dispatch(editor.state.tr.insertText('y', cellPos(editor, 150, 1) + 2));
		const typed = handles(editor);
		expect(typed.places).toEqual(shown.places);
		expect(typed.elements.every((h, i) => h === shown.elements[i])).toBe(true);
		expect(save()).toContain('| row 150x | y150 | note 150 |\n');
		// A new row changes the table's shape: the handles are worked out again around the pointer's row.
		editor.commands.addRowBefore();
		const grown = handles(editor);
		expect(grown.places).toEqual(rows.map((r) => [r + 1, 1]));
		expect(grown.elements[0]).not.toBe(shown.elements[0]);
		// Dragging marks the column's cells in those rows too; leaving the edge takes everything away.
		editor.view.dispatch(editor.state.tr.setMeta(columnResizingPluginKey, { setDragging: { startX: 0, startWidth: 100 } }));
		expect(editor.view.dom.querySelectorAll('.column-resize-dragging')).toHaveLength(rows.length);
		pointAt(editor, -1);
		expect(handles(editor).elements).toHaveLength(0);
		expect(editor.view.dom.querySelectorAll('.column-resize-dragging')).toHaveLength(0);
	});

	it('mark every row of a short table, as the table library does', () => {
		const { editor } = openTestEditor(tableNote(3));
		pointAt(editor, cellPos(editor, 2, 2));
		expect(handles(editor).places).toEqual([[0, 2], [1, 2], [2, 2], [3, 2]]);
	});
});
