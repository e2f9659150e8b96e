import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { DOMSerializer, type Node as PmNode } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { columnResizingPluginKey } from '@tiptap/pm/tables';
import { closeTestEditors, nextFrame as frame, openTestEditor, tableNote } from '../test-editor';
import { FIXED_LAYOUT_ROWS } from './block-nodes';

afterEach(() => {
	vi.restoreAllMocks();
	closeTestEditors();
});

/** Position at the end of the text `text` (a whole text node). */
function endOf(doc: PmNode, text: string): number {
	let at = -1;
	doc.descendants((node, pos) => {
		if (at < 0 && node.isText && node.text === text) at = pos + node.nodeSize;
	});
	if (at < 0) throw new Error(`no "${text}"`);
	return at;
}

function tableOf(editor: Editor): { node: PmNode; pos: number } {
	let found: { node: PmNode; pos: number } | null = null;
	editor.state.doc.forEach((node, pos) => {
		if (node.type.name === 'table') found = { node, pos };
	});
	if (!found) throw new Error('no table');
	return found;
}

/** The first row the view draws otherwise than the document holds it (its index and both forms), or null. */
function misdrawnRow(editor: Editor): { index: number; drawn: string | undefined; held: string | undefined } | null {
	const body = editor.view.dom.querySelector('tbody')!;
	const holder = document.createElement('tbody');
	holder.append(DOMSerializer.fromSchema(editor.schema).serializeFragment(tableOf(editor).node.content));
	// An empty paragraph holds the view's line-keeping break.
	const drawn = [...body.children].map((row) => row.outerHTML.replaceAll('<br class="ProseMirror-trailingBreak">', ''));
	const held = [...holder.children].map((row) => row.outerHTML);
	for (let i = 0; i < Math.max(drawn.length, held.length); i++) if (drawn[i] !== held[i]) return { index: i, drawn: drawn[i], held: held[i] };
	return null;
}

async function longTable(rows = FIXED_LAYOUT_ROWS + 50) {
	const opened = openTestEditor(tableNote(rows));
	// The long table is seen once a frame has passed.
	await frame();
	const wrapper = opened.editor.view.dom.querySelector('.tableWrapper') as HTMLElement & { pmViewDesc: { updateChildren(...a: unknown[]): void } };
	const walk = vi.spyOn(wrapper.pmViewDesc, 'updateChildren');
	return { ...opened, walk };
}

describe('a long table updating a changed row by itself', () => {
	it('types into a cell without walking the rows, drawing what the document holds', async () => {
		const { editor, walk, save } = await longTable();
		for (const text of ['row 3', 'row 120', 'row 249']) editor.view.dispatch(editor.state.tr.insertText('x', endOf(editor.state.doc, text)));
		editor.view.dispatch(editor.state.tr.insertText('y', endOf(editor.state.doc, 'row 120x')));
		expect(walk).not.toHaveBeenCalled();
		expect(misdrawnRow(editor)).toBeNull();
		expect(save()).toContain('| row 120xy | 120 |');
		expect(save()).toContain('| row 249x | 249 |');
	});

	const edits: [string, boolean, (editor: Editor) => void][] = [
		['a row added', true, (editor) => {
			editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, endOf(editor.state.doc, 'row 10'))));
			editor.commands.addRowAfter();
		}],
		['a row deleted', true, (editor) => {
			editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, endOf(editor.state.doc, 'row 10'))));
			editor.commands.deleteRow();
		}],
		['two rows typed into in one step', true, (editor) => {
			const tr = editor.state.tr.insertText('a', endOf(editor.state.doc, 'row 40'));
			tr.insertText('b', tr.mapping.map(endOf(editor.state.doc, 'row 41')));
			editor.view.dispatch(tr);
		}],
		['a cell emptied', false, (editor) => {
			const end = endOf(editor.state.doc, 'row 50');
			editor.view.dispatch(editor.state.tr.delete(end - 'row 50'.length, end));
		}],
		['a cell aligned', false, (editor) => {
			const $cell = editor.state.doc.resolve(endOf(editor.state.doc, 'row 60'));
			editor.view.dispatch(editor.state.tr.setNodeAttribute($cell.before($cell.depth - 1), 'align', 'center'));
		}],
		['typing undone', false, (editor) => {
			editor.view.dispatch(editor.state.tr.insertText('z', endOf(editor.state.doc, 'row 70')));
			editor.commands.undo();
		}]
	];
	it.each(edits)('draws what the document holds after %s', async (_name, walks, edit) => {
		const { editor, walk } = await longTable();
		edit(editor);
		// Then a key in a row the edit did not touch.
		editor.view.dispatch(editor.state.tr.insertText('k', endOf(editor.state.doc, 'row 200')));
		expect(misdrawnRow(editor)).toBeNull();
		if (walks) expect(walk).toHaveBeenCalled();
	});

	it('walks the rows while the column resize handles are shown, and types right after they go', async () => {
		const { editor, walk } = await longTable();
		const $cell = editor.state.doc.resolve(endOf(editor.state.doc, 'row 30'));
		editor.view.dispatch(editor.state.tr.setMeta(columnResizingPluginKey, { setHandle: $cell.before($cell.depth - 1) }));
		editor.view.dispatch(editor.state.tr.insertText('h', endOf(editor.state.doc, 'row 30')));
		expect(walk).toHaveBeenCalled();
		expect(editor.view.dom.querySelectorAll('.column-resize-handle').length).toBeGreaterThan(0);
		editor.view.dispatch(editor.state.tr.setMeta(columnResizingPluginKey, { setHandle: -1 }));
		walk.mockClear();
		editor.view.dispatch(editor.state.tr.insertText('i', endOf(editor.state.doc, 'row 30h')));
		expect(walk).not.toHaveBeenCalled();
		expect(misdrawnRow(editor)).toBeNull();
	});
});
