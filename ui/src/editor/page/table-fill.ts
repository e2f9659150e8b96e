/**
 * A long table is one top-level block, so showing a note by its first
 * screens would still build and lay out every row of it at once (seconds for
 * a few thousand rows). Such a table is shown by its first rows; the rest are
 * appended to it in steps, like the note's later blocks.
 *
 * The rows appended are the very row nodes of the table as loaded. The table
 * node holding them is a new one, though, so once every row is in and the
 * table still equals the loaded one, it takes the loaded table's place in the
 * document the note is bound to: an untouched table is then written back
 * from its source, as if it had been built whole.
 */
import { Fragment, type Node as PmNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';
import type { BlockSource } from './document-fill';

/** A table shown by its first rows, with the rest still to come. */
export interface TableCut {
	/** The table as loaded. */
	readonly loaded: PmNode;
	/** How many of its rows are in the document. */
	shown: number;
}


const isTable = (node: PmNode): boolean => node.type.spec.tableRole === 'table';

/**
 * The table `node` cut to its first rows, about `room` of them, or null when
 * it is no table or not long enough to be worth cutting: one that fills its
 * part beyond a quarter of a later step. At least a tenth of a step of it is
 * shown, even when the part is nearly full before it.
 */
export function cutTable(node: PmNode, room: number, step: number): { node: PmNode; cut: TableCut } | null {
	if (!isTable(node) || !(node.nodeSize > room + step / 4)) return null;
	const limit = Math.max(room, step / 10);
	const rows: PmNode[] = [];
	let size = 2;
	for (let i = 0; i < node.childCount && (rows.length < 2 || size < limit); i++) {
		const row = node.child(i);
		rows.push(row);
		size += row.nodeSize;
	}
	if (rows.length >= node.childCount) return null;
	return { node: node.copy(Fragment.fromArray(rows)), cut: { loaded: node, shown: rows.length } };
}

const columns = (table: PmNode): number => table.firstChild?.childCount ?? 0;

/**
 * Where the table being grown stands: the last top-level table (nothing of
 * the note comes after it until all its rows are in, though the user may
 * have added blocks below it). One of another width is not it.
 */
function growingTable(doc: PmNode, cut: TableCut): { pos: number; node: PmNode } | null {
	let pos = doc.content.size;
	for (let i = doc.childCount - 1; i >= 0; i--) {
		const child = doc.child(i);
		pos -= child.nodeSize;
		if (child.type === cut.loaded.type) return columns(child) === columns(cut.loaded) ? { pos, node: child } : null;
	}
	return null;
}

export interface RowStep {
	/** The size of the rows appended. */
	size: number;
	/** Once all rows are in: the table now in the document when it still equals the loaded one, else null. */
	grown: PmNode | null;
}

/** Appends about `size` more rows of the cut table to it in `tr`; `cut.shown` moves on. */
export function appendRows(tr: Transaction, cut: TableCut, size: number): RowStep {
	const { loaded } = cut;
	const rows: PmNode[] = [];
	let taken = 0;
	while (cut.shown < loaded.childCount && taken < size) {
		const row = loaded.child(cut.shown++);
		rows.push(row);
		taken += row.nodeSize;
	}
	const at = growingTable(tr.doc, cut);
	if (!at) {
		// The rows shown were deleted with their table; those the user never saw
		// are not theirs to lose: they come in at the end under the table's header.
		while (cut.shown < loaded.childCount) rows.push(loaded.child(cut.shown++));
		tr.insert(tr.doc.content.size, loaded.copy(Fragment.fromArray([loaded.child(0), ...rows])));
		return { size: taken, grown: null };
	}
	if (rows.length) tr.insert(at.pos + at.node.nodeSize - 1, Fragment.fromArray(rows));
	if (cut.shown < loaded.childCount) return { size: taken, grown: null };
	const grown = tr.doc.nodeAt(at.pos);
	return { size: taken, grown: grown && grown.eq(loaded) ? grown : null };
}

/**
 * Every row of the cut table still to come appended in `tr` (`cut` stays as
 * it is). A table that then equals the loaded one is the loaded node itself,
 * as the note as loaded holds it until the view's own table is whole.
 */
export function appendAllRows(tr: Transaction, cut: TableCut): void {
	const probe: TableCut = { loaded: cut.loaded, shown: cut.shown };
	const at = growingTable(tr.doc, probe);
	const { grown } = appendRows(tr, probe, Infinity);
	if (grown && at) tr.replaceWith(at.pos, at.pos + grown.nodeSize, cut.loaded);
}

/** True once every row of the cut table is in. */
export function rowsDone(cut: TableCut): boolean {
	return cut.shown >= cut.loaded.childCount;
}

/**
 * `source` itself, its whole document from now on holding the grown tables
 * in place of the loaded ones (the object stays the same, for those that
 * know it by identity).
 */
export function makeGrowable(source: BlockSource): BlockSource {
	const adopted = new Map<PmNode, PmNode>();
	const loadedWhole = source.whole.bind(source);
	let built: { from: PmNode; doc: PmNode } | null = null;
	source.whole = () => {
		const doc = loadedWhole();
		if (!adopted.size) return doc;
		if (built?.from === doc) return built.doc;
		const children: PmNode[] = [];
		doc.forEach((child) => children.push(adopted.get(child) ?? child));
		built = { from: doc, doc: doc.copy(Fragment.fromArray(children)) };
		return built.doc;
	};
	source.adopt = (loaded, grown) => {
		adopted.set(loaded, grown);
		built = null;
	};
	return source;
}
