/**
 * A key in a table's cell makes a new table node, and the view then walks
 * every row of the table to match it to the row it drew: in a 5,000-row
 * table 3-5 ms of script a key, beside well under a millisecond for the
 * cell's own row. The rows are found as unchanged by identity alone, so when
 * an update changed one row and nothing else (as many rows as before, every
 * other row the very same node and not touched in the page, no decorations
 * on the table, no composition under way), only that row's view is updated,
 * which is all the walk would have done. Every other update takes the view's
 * own walk.
 *
 * The view's per-node drawing state is not part of its public interface, so
 * this reads it defensively: a view that does not look as expected is left
 * to itself.
 */
import type { Node as PmNode } from '@tiptap/pm/model';
import { DecorationSet, type Decoration, type DecorationSource, type EditorView } from '@tiptap/pm/view';

/** The view's damage flags: a child changed (the walk's usual case), the child list, the node's own DOM. */
const CHILD_DAMAGE = 1;
const CHILD_LIST_DAMAGE = 2;
const STRUCTURE_DAMAGE = 4;

interface NodeDesc {
	node: PmNode;
	dom: Node;
	damage: number;
	update(node: PmNode, outerDeco: readonly Decoration[], innerDeco: DecorationSource, view: EditorView, pos: number): boolean;
}

interface TableDesc extends NodeDesc {
	children: NodeDesc[];
	innerDeco: DecorationSource;
	updateInner(node: PmNode, outerDeco: readonly Decoration[], innerDeco: DecorationSource, view: EditorView, pos: number): void;
	updateOuterDeco(outerDeco: readonly Decoration[]): void;
	updateChildren(view: EditorView, pos: number): void;
}

const NO_DECORATIONS: readonly Decoration[] = [];
const confined = new WeakSet<object>();

function looksLikeTableDesc(desc: unknown): desc is TableDesc {
	const d = desc as Partial<TableDesc> | null;
	return (
		!!d &&
		typeof d.updateInner === 'function' &&
		typeof d.updateOuterDeco === 'function' &&
		typeof d.updateChildren === 'function' &&
		typeof d.damage === 'number' &&
		Array.isArray(d.children) &&
		d.node?.type.spec.tableRole === 'table'
	);
}

/** Updates `desc` to `node` through its one changed row; false (nothing done) when the update is anything else. */
function updateOneRow(desc: TableDesc, node: PmNode, outerDeco: readonly Decoration[], innerDeco: DecorationSource, view: EditorView, pos: number): boolean {
	const old = desc.node;
	const rows = desc.children;
	const count = node.childCount;
	if (view.composing || desc.damage & ~CHILD_DAMAGE || innerDeco !== DecorationSet.empty || desc.innerDeco !== DecorationSet.empty) return false;
	if (count !== old.childCount || rows.length !== count || !node.sameMarkup(old)) return false;
	let changed = -1;
	for (let i = 0; i < count; i++) {
		const row = rows[i]!;
		const was = old.child(i);
		if (row.node !== was || typeof row.update !== 'function') return false;
		if (node.child(i) === was) {
			if (row.damage) return false;
		} else {
			if (changed >= 0 || row.damage & STRUCTURE_DAMAGE) return false;
			changed = i;
		}
	}
	desc.updateOuterDeco(outerDeco);
	desc.node = node;
	desc.innerDeco = innerDeco;
	if (changed >= 0) {
		const row = rows[changed]!;
		let at = pos + 1;
		for (let i = 0; i < changed; i++) at += node.child(i).nodeSize;
		const dom = row.dom;
		if (!row.update(node.child(changed), NO_DECORATIONS, DecorationSet.empty, view, at) || row.dom !== dom) {
			// The row could not be updated in place: the walk draws it anew and puts its DOM in the table.
			desc.damage |= CHILD_LIST_DAMAGE;
			desc.updateChildren(view, pos + 1);
		}
	}
	desc.damage = 0;
	return true;
}

/**
 * Makes the view of the table drawn as `tableElement` update a single changed
 * row by itself; true when it does (now or already).
 */
export function confineRowUpdates(view: EditorView, tableElement: HTMLElement): boolean {
	let desc: unknown = null;
	for (let el: HTMLElement | null = tableElement; el && el !== view.dom; el = el.parentElement) {
		const candidate = (el as HTMLElement & { pmViewDesc?: unknown }).pmViewDesc;
		if (looksLikeTableDesc(candidate)) {
			desc = candidate;
			break;
		}
	}
	if (!looksLikeTableDesc(desc)) return false;
	if (confined.has(desc)) return true;
	confined.add(desc);
	const own = desc.updateInner;
	desc.updateInner = function (this: TableDesc, node, outerDeco, innerDeco, v, pos) {
		if (!updateOneRow(this, node, outerDeco, innerDeco, v, pos)) own.call(this, node, outerDeco, innerDeco, v, pos);
	};
	return true;
}
