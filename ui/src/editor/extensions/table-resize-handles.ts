/**
 * While the pointer rests on a column's edge, the table library marks that
 * column with a resize handle in every row, built again from a fresh map of
 * the whole table on every view update. In a 5,000-row table a key then cost
 * three quarters of a second: 5,000 new elements put into the page, and the
 * view's walk over the rows looking each one up. Here the handles go only into
 * the rows around the pointer's (the rest are off screen), are built once per
 * handle, and follow edits that keep the table's shape instead of being built
 * again; dragging, and any edit that may change a shape, builds them anew.
 */
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { TableMap, columnResizingPluginKey } from '@tiptap/pm/tables';
import { keepsTableShapes } from './table-structure';

/** Rows on each side of the pointer's row that get a handle: more than a screen holds. */
export const HANDLE_ROWS_AROUND = 100;

interface Handles {
	handle: number;
	dragging: boolean;
	set: DecorationSet;
}

const handlesKey = new PluginKey<Handles | null>('nearbyResizeHandles');

/** The column's handles (and, while dragging, its cells' class) in the rows around the cell at `cell`. */
export function handleDecorations(state: EditorState, cell: number, dragging: boolean): DecorationSet {
	const $cell = state.doc.resolve(cell);
	const table = $cell.node(-1);
	const after = $cell.nodeAfter;
	if (!table || !after) return DecorationSet.empty;
	const map = TableMap.get(table);
	const start = $cell.start(-1);
	const col = map.colCount($cell.pos - start) + (after.attrs.colspan as number) - 1;
	const at = map.findCell($cell.pos - start).top;
	const decorations: Decoration[] = [];
	const last = Math.min(map.height - 1, at + HANDLE_ROWS_AROUND);
	for (let row = Math.max(0, at - HANDLE_ROWS_AROUND); row <= last; row++) {
		const index = col + row * map.width;
		// A cell spanning this column's right edge, counted once in the row it starts.
		if ((col === map.width - 1 || map.map[index] !== map.map[index + 1]) && (row === 0 || map.map[index] !== map.map[index - map.width])) {
			const cellPos = map.map[index]!;
			const size = table.nodeAt(cellPos)!.nodeSize;
			if (dragging) decorations.push(Decoration.node(start + cellPos, start + cellPos + size, { class: 'column-resize-dragging' }));
			const dom = document.createElement('div');
			dom.className = 'column-resize-handle';
			decorations.push(Decoration.widget(start + cellPos + size - 1, dom));
		}
	}
	return DecorationSet.create(state.doc, decorations);
}

function next(tr: Transaction, value: Handles | null, state: EditorState): Handles | null {
	const resize = columnResizingPluginKey.getState(state);
	if (!resize || resize.activeHandle < 0) return null;
	const { activeHandle: handle, dragging } = resize;
	const isDragging = Boolean(dragging);
	if (value && value.dragging === isDragging) {
		if (!tr.docChanged && value.handle === handle) return value;
		if (tr.docChanged && keepsTableShapes([tr]) && tr.mapping.map(value.handle, -1) === handle) {
			return { handle, dragging: isDragging, set: value.set.map(tr.mapping, tr.doc) };
		}
	}
	return { handle, dragging: isDragging, set: handleDecorations(state, handle, isDragging) };
}

/**
 * The library's column-resizing plugin drawing its handles from the plugin
 * this returns (which must come after it: it reads the handle's new place).
 */
export function nearbyResizeHandles(resizing: Plugin): Plugin {
	const props = resizing.props as { decorations?: (state: EditorState) => DecorationSet | undefined };
	props.decorations = (state) => handlesKey.getState(state)?.set;
	return new Plugin<Handles | null>({
		key: handlesKey,
		state: {
			init: () => null,
			apply: (tr, value, _old, state) => next(tr, value, state)
		}
	});
}
