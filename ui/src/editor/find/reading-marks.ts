/**
 * Find matches in the reading view: the text of each block is searched as
 * one string (so a match may run across a line break or a formatting tag),
 * and every matched piece of a text node is wrapped in a `mark` with the
 * highlight class. Clearing unwraps them and joins the text back.
 */
import { findMatches } from '../find-matches';

export const READING_MARK_CLASS = 'search-highlight';
const BLOCK = 'p,li,h1,h2,h3,h4,h5,h6,td,th,pre,dt,dd,figcaption,summary,blockquote,div';
// Diagram sources and rendered SVG text are not the note's prose.
const SKIP = 'svg,script,style,.mermaid-diagram-frame,[aria-hidden="true"]';

interface Piece {
	node: Text;
	start: number;
}

function blockOf(node: Node, root: HTMLElement): Element | null {
	const el = node.parentElement?.closest(BLOCK) ?? null;
	return el && root.contains(el) ? el : null;
}

/** Wraps every match; answers the marks in document order, one list entry per match (its first piece). */
export function markReadingMatches(root: HTMLElement, query: string): HTMLElement[][] {
	clearReadingMatches(root);
	const doc = root.ownerDocument;
	const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
		acceptNode: (node) => (node.parentElement?.closest(SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT)
	});
	const groups: { pieces: Piece[]; text: string }[] = [];
	let current: { block: Element | null; pieces: Piece[]; text: string } | null = null;
	for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
		const block = blockOf(node, root);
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
	for (const group of groups) {
		for (const m of findMatches(group.text, query)) {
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
