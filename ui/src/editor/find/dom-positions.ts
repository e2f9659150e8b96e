/**
 * Document positions onto the page, fast in a long note. The editor's own
 * mapping walks the note's top-level blocks one by one (about 5 ms per call
 * in a 1 MB note in the web view), and find asks for hundreds of positions:
 * every rail marker, the current match, each step. Here the top-level block
 * is found by halving over the block starts (kept per document), and only
 * that block's view is asked for the point inside it. Where the editor's
 * views are not reachable the editor's own mapping answers.
 */
import type { Node as PmNode } from '@tiptap/pm/model';
import type { EditorView } from '@tiptap/pm/view';
import { estimatedTop } from '../extensions/block-window';

interface BlockView {
	node: PmNode;
	dom: Node;
	border: number;
	domFromPos(pos: number, side: number): { node: Node; offset: number };
}

const startsByDoc = new WeakMap<PmNode, number[]>();

function blockStarts(doc: PmNode): number[] {
	let starts = startsByDoc.get(doc);
	if (!starts) {
		const list: number[] = [];
		doc.forEach((_child, offset) => list.push(offset));
		starts = list;
		startsByDoc.set(doc, starts);
	}
	return starts;
}

/** The top-level block holding `pos`: its index and start. */
function blockAt(doc: PmNode, pos: number): { index: number; start: number } | null {
	const starts = blockStarts(doc);
	let lo = 0;
	let hi = starts.length - 1;
	if (hi < 0) return null;
	while (lo < hi) {
		const mid = (lo + hi + 1) >> 1;
		if (starts[mid]! <= pos) lo = mid;
		else hi = mid - 1;
	}
	return { index: lo, start: starts[lo]! };
}

/**
 * The view of top-level child `at`: from the editor's own list of views when
 * it can be reached (an array; indexing the page's live list of children is
 * not constant time in a long note), else from the child element.
 */
function viewAt(view: EditorView, at: number): BlockView | undefined {
	const own = (view as unknown as { docView?: { children?: BlockView[] } }).docView?.children;
	if (Array.isArray(own)) return own[at];
	return (view.dom.children[at] as (Element & { pmViewDesc?: BlockView }) | undefined)?.pmViewDesc;
}

/** The view of top-level block `index` (widgets may come between the blocks). */
function blockView(view: EditorView, index: number, node: PmNode): BlockView | null {
	for (const at of [index, index + 1, index - 1]) {
		const desc = viewAt(view, at);
		if (desc && desc.node === node && typeof desc.domFromPos === 'function') return desc;
	}
	return null;
}

/** The DOM point of `pos`, as `view.domAtPos` gives it. */
export function domPointAt(view: EditorView, pos: number, side = 1): { node: Node; offset: number } {
	const doc = view.state.doc;
	const block = blockAt(doc, pos);
	if (block) {
		const node = doc.child(block.index);
		const inside = pos - block.start - 1;
		const desc = inside >= 0 && inside <= node.content.size ? blockView(view, block.index, node) : null;
		if (desc) {
			try {
				return desc.domFromPos(pos - block.start - desc.border, side);
			} catch {
				// The editor's own mapping below.
			}
		}
	}
	return view.domAtPos(pos, side);
}

/** The top and bottom on screen of the character at `pos` (of the line it is on). */
export function verticalAt(view: EditorView, pos: number): { top: number; bottom: number } | null {
	try {
		const { node, offset } = domPointAt(view, pos);
		let rect: DOMRect | undefined;
		if (node.nodeType === Node.TEXT_NODE) {
			const text = node as Text;
			const range = text.ownerDocument.createRange();
			const at = Math.min(offset, text.length);
			range.setStart(text, at < text.length ? at : Math.max(0, at - 1));
			range.setEnd(text, at < text.length ? at + 1 : at);
			rect = range.getClientRects()[0] ?? range.getBoundingClientRect();
		} else {
			const element = ((node as Element).childNodes[offset] ?? node) as Element;
			rect = (element.nodeType === Node.ELEMENT_NODE ? element : (node as Element)).getBoundingClientRect();
		}
		if (!rect || (rect.top === 0 && rect.bottom === 0)) {
			// A block far off screen is not drawn: its place is estimated from its measured height.
			const element = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
			const estimate = element ? estimatedTop(element) : null;
			if (estimate !== null) return { top: estimate, bottom: estimate + 1 };
			const coords = view.coordsAtPos(pos, 1);
			return { top: coords.top, bottom: coords.bottom };
		}
		return { top: rect.top, bottom: rect.bottom };
	} catch {
		return null;
	}
}

/**
 * The screen extent of the top-level block holding `pos`, and the height
 * inside it at `pos`'s share of the block: one box read, no text measured.
 * Null when the block cannot be matched with its view.
 */
export function blockBoxAt(view: EditorView, pos: number): { top: number; bottom: number; estimate: number } | null {
	const doc = view.state.doc;
	const block = blockAt(doc, pos);
	if (!block) return null;
	const node = doc.child(block.index);
	const dom = blockView(view, block.index, node)?.dom;
	if (!(dom instanceof Element)) return null;
	const hidden = estimatedTop(dom);
	const rect = hidden === null ? dom.getBoundingClientRect() : { top: hidden, bottom: hidden + 1, height: 1 };
	const share = Math.min(1, Math.max(0, (pos - block.start) / node.nodeSize));
	return { top: rect.top, bottom: rect.bottom, estimate: rect.top + share * rect.height };
}

/**
 * A document position on the line at screen height `y`, to the block: the
 * start (or end) of the top-level block there (the first or last block
 * beyond the note's ends). Null when the blocks cannot be matched with
 * their views.
 */
export function blockEdgeNearY(view: EditorView, y: number, edge: 'start' | 'end'): number | null {
	const doc = view.state.doc;
	const count = doc.childCount;
	if (count === 0) return null;
	// Widgets between the blocks would shift the pairing: then the editor's own answer is needed.
	if (viewAt(view, 0)?.node !== doc.child(0) || viewAt(view, count - 1)?.node !== doc.child(count - 1)) return null;
	const topOf = (i: number) => {
		const dom = viewAt(view, i)?.dom;
		if (!(dom instanceof Element)) return -Infinity;
		return estimatedTop(dom) ?? dom.getBoundingClientRect().top;
	};
	let lo = 0;
	let hi = count - 1;
	while (lo < hi) {
		const mid = (lo + hi + 1) >> 1;
		if (topOf(mid) <= y) lo = mid;
		else hi = mid - 1;
	}
	const start = blockStarts(doc)[lo]!;
	return edge === 'start' ? start : start + doc.child(lo).nodeSize;
}
