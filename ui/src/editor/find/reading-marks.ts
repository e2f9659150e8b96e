/**
 * Find matches in the reading view: the text of each block is searched as
 * one string (so a match may run across a line break or a formatting tag),
 * and every matched piece of a text node is wrapped in a `mark` with the
 * highlight class. Clearing unwraps them and joins the text back.
 */
import { compileFindQuery } from '../find-matches';

export const READING_MARK_CLASS = 'search-highlight';
const BLOCK = 'p,li,h1,h2,h3,h4,h5,h6,td,th,pre,dt,dd,figcaption,summary,blockquote,div';
// Diagram sources and rendered SVG text are not the note's prose.
const SKIP = 'svg,script,style,.mermaid-diagram-frame,[aria-hidden="true"]';

interface Piece {
	node: Text;
	start: number;
}

/**
 * The block each element belongs to (itself, or its nearest block
 * ancestor below `root`; null above any), worked out once per element: a
 * long note has a hundred thousand text nodes, and asking each for its
 * nearest block and skipped ancestor on its own took most of the marking.
 */
function blockFinder(root: HTMLElement): (el: Element) => Element | null {
	const known = new Map<Element, Element | null>();
	const find = (el: Element): Element | null => {
		if (el === root) return null;
		let block = known.get(el);
		if (block === undefined) {
			block = el.matches(BLOCK) ? el : el.parentElement ? find(el.parentElement) : null;
			known.set(el, block);
		}
		return block;
	};
	return find;
}

/** Wraps every match; answers the marks in document order, one list entry per match (its first piece). */
export function markReadingMatches(root: HTMLElement, query: string): HTMLElement[][] {
	clearReadingMatches(root);
	const doc = root.ownerDocument;
	// Skipped elements are rejected with everything inside them; the walk hands on text only.
	const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
		acceptNode: (node) =>
			node.nodeType === Node.TEXT_NODE ? NodeFilter.FILTER_ACCEPT : (node as Element).matches(SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP
	});
	const blockOf = blockFinder(root);
	const groups: { pieces: Piece[]; text: string }[] = [];
	let current: { block: Element | null; pieces: Piece[]; text: string } | null = null;
	for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
		const block = node.parentElement ? blockOf(node.parentElement) : null;
		if (!current || current.block !== block) {
			if (current) groups.push(current);
			current = { block, pieces: [], text: '' };
		}
		current.pieces.push({ node, start: current.text.length });
		current.text += node.data;
	}
	if (current) groups.push(current);

	const found: { node: Text; from: number; to: number; match: number }[] = [];
	let matchNo = 0;
	const findIn = compileFindQuery(query);
	for (const group of groups) {
		for (const m of findIn(group.text)) {
			const end = m.index + m.length;
			for (const piece of group.pieces) {
				const pieceEnd = piece.start + piece.node.data.length;
				if (pieceEnd <= m.index || piece.start >= end) continue;
				found.push({ node: piece.node, from: Math.max(0, m.index - piece.start), to: Math.min(piece.node.data.length, end - piece.start), match: matchNo });
			}
			matchNo++;
		}
	}
	const matches: HTMLElement[][] = Array.from({ length: matchNo }, () => []);
	// From the end of each node backwards, so earlier offsets stay valid while splitting.
	for (let i = found.length - 1; i >= 0; i--) {
		const f = found[i]!;
		let target = f.node;
		if (f.to < target.data.length) target.splitText(f.to);
		if (f.from > 0) target = target.splitText(f.from);
		const mark = doc.createElement('mark');
		mark.className = READING_MARK_CLASS;
		mark.dataset.plMatch = String(f.match);
		target.replaceWith(mark);
		mark.append(target);
		matches[f.match]!.unshift(mark);
	}
	return matches;
}

export function clearReadingMatches(root: HTMLElement): void {
	const marks = root.querySelectorAll(`mark.${READING_MARK_CLASS}`);
	if (!marks.length) return;
	const parents = new Set<Node>();
	for (const mark of marks) {
		const parent = mark.parentNode;
		if (!parent) continue;
		parents.add(parent);
		mark.replaceWith(...mark.childNodes);
	}
	for (const parent of parents) parent.normalize();
}
