/**
 * The table library repairs every table an edit touched (missing cells,
 * colliding spans) after each transaction, and to find out it builds the map
 * of every cell of that table: on a 5,000-row table that is most of a key's
 * script time. An edit that stays inside one cell's content, or outside every
 * table, cannot change any table's shape, so the repair is told that nothing
 * changed; everything else still goes through it.
 */
import type { Node as PmNode, ResolvedPos, Slice } from '@tiptap/pm/model';
import { Plugin as PluginClass, PluginKey, type EditorState, type Plugin, type Transaction } from '@tiptap/pm/state';
import { AddMarkStep, RemoveMarkStep, ReplaceStep, type Step } from '@tiptap/pm/transform';
import { nodesInRanges, touchedRanges } from './changed-ranges';

function tableRole(node: PmNode): string | undefined {
	return node.type.spec.tableRole as string | undefined;
}

/** The start of the innermost cell around `$pos`, -1 outside tables, null when it stands in a table but between cells. */
function cellAround($pos: ResolvedPos): number | null {
	for (let depth = $pos.depth; depth > 0; depth--) {
		const role = tableRole($pos.node(depth));
		if (role === 'cell' || role === 'header_cell') return $pos.before(depth);
		if (role) return null;
	}
	return -1;
}

function holdsTableParts(slice: Slice): boolean {
	let holds = false;
	slice.content.descendants((node) => {
		if (tableRole(node)) holds = true;
		return !holds;
	});
	return holds;
}

function keepsShape(step: Step, doc: PmNode): boolean {
	if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return true;
	// Replace-around steps wrap, lift and join; their shape is not worth working out here.
	if (!(step instanceof ReplaceStep)) return false;
	const { from, to, slice } = step as ReplaceStep & { from: number; to: number };
	if (holdsTableParts(slice)) return false;
	const start = cellAround(doc.resolve(from));
	if (start === null) return false;
	return start === cellAround(doc.resolve(to));
}

/** True when no step of the transactions can have changed the shape of a table. */
export function keepsTableShapes(transactions: readonly Transaction[]): boolean {
	return transactions.every((tr) => tr.steps.every((step, i) => keepsShape(step, tr.docs[i] ?? tr.before)));
}

/** The library's table editing plugin with its repair skipped for edits that keep every table's shape. */
export function withShapeCheck(plugin: Plugin): Plugin {
	const append = plugin.spec.appendTransaction;
	if (!append) return plugin;
	// The repair compares the old document with the new one; handing it the new state as the old says nothing changed.
	plugin.spec.appendTransaction = (transactions: readonly Transaction[], oldState: EditorState, state: EditorState) =>
		append.call(plugin, transactions, keepsTableShapes(transactions) ? state : oldState, state);
	return plugin;
}

/**
 * A Markdown table aligns whole columns, from its delimiter row; a cell the
 * table commands add (a new row, a split) comes without alignment, and the
 * note would no longer say what the editor shows, so its save would be
 * refused. After an edit that may have changed a table's shape, every cell
 * of the tables it touched takes the alignment of its column's header cell.
 */
export function columnAlignment(): Plugin {
	return new PluginClass({
		key: new PluginKey('columnAlignment'),
		appendTransaction(transactions, _oldState, state) {
			if (!transactions.some((tr) => tr.docChanged) || keepsTableShapes(transactions)) return null;
			const tables = new Map<number, PmNode>();
			// A range inside a table is visited with the table around it.
			nodesInRanges(state.doc, touchedRanges(transactions, state.doc), (node, pos) => {
				if (tableRole(node) !== 'table') return true;
				tables.set(pos, node);
				return false;
			});
			let tr: Transaction | null = null;
			for (const [pos, node] of tables) {
				if (node.childCount < 2) continue;
				const header = node.child(0);
				const aligns: unknown[] = [];
				header.forEach((cell) => aligns.push(cell.attrs.align ?? null));
				let rowPos = pos + 1 + header.nodeSize;
				for (let r = 1; r < node.childCount; r++) {
					const row = node.child(r);
					let cellPos = rowPos + 1;
					row.forEach((cell, _offset, c) => {
						const want = c < aligns.length ? aligns[c] : null;
						if ('align' in cell.attrs && (cell.attrs.align ?? null) !== want) {
							tr ??= state.tr;
							tr.setNodeMarkup(cellPos, undefined, { ...cell.attrs, align: want });
						}
						cellPos += cell.nodeSize;
					});
					rowPos += row.nodeSize;
				}
			}
			return tr;
		}
	});
}
