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

const BLOCK_SEPARATOR = '\u0000';

/** Where an element's text belongs: its block (null above any), or nowhere when it lies in a skipped element. */
type Place = { block: Element | null } | null;

/**
 * Each element's place below `root`, worked out once per element: a long
 * note has a hundred thousand text nodes, and asking each for its nearest
 * block and skipped ancestor (or filtering the walk in script) took most of
 * the search.
 */
function placeFinder(root: HTMLElement): (el: Element) => Place {
	const known = new Map<Element, Place>();
	const find = (el: Element): Place => {
		if (el === root) return { block: null };
		let place = known.get(el);
		if (place === undefined) {
			const parent = el.parentElement ? find(el.parentElement) : { block: null };
			place = parent === null || el.matches(SKIP) ? null : el.matches(BLOCK) ? { block: el } : parent;
			known.set(el, place);
		}
		return place;
	};
	return find;
}

/** A matched piece of one text node: the characters [from, to). */
export interface MatchPiece {
	node: Text;
	from: number;
	to: number;
}

/** Wraps every match; answers the marks in document order, one list entry per match (its first piece). */
export function markReadingMatches(root: HTMLElement, query: string): HTMLElement[][] {
	clearReadingMatches(root);
	return wrapReadingMatches(findReadingMatches(root, query));
}

/** Every match of `query` in the text under `root`, in document order, each as its pieces; the page is left as it is. */
export function findReadingMatches(root: HTMLElement, query: string): MatchPiece[][] {
	const { nodes, starts, text } = flatText(root);
	const matches: MatchPiece[][] = [];
	let first = 0;
	for (const m of compileFindQuery(query)(text)) {
		const end = m.index + m.length;
		// Matches come in order: the first node a match touches only moves forward.
		while (first < nodes.length && starts[first]! + nodes[first]!.data.length <= m.index) first++;
		const pieces: MatchPiece[] = [];
		for (let j = first; j < nodes.length && starts[j]! < end; j++) {
			const at = starts[j]!;
			pieces.push({ node: nodes[j]!, from: Math.max(0, m.index - at), to: Math.min(nodes[j]!.data.length, end - at) });
		}
		if (pieces.length) matches.push(pieces);
	}
	return matches;
}

/** Reads the text under `root` for searching ahead of the first query (kept until the page changes). */
export function prepareReadingText(root: HTMLElement): void {
	flatText(root);
}

/** The text under a root as one string, with the text node behind each stretch of it. */
interface FlatText {
	nodes: Text[];
	starts: number[];
	text: string;
}

const flatTexts = new WeakMap<HTMLElement, { flat: FlatText; observer: MutationObserver; changed: boolean }>();

/**
 * The text of every block in one string, blocks apart by a character no
 * query matches. Kept until the page under `root` changes, so each key of a
 * query typed into the bar searches the string again without walking a long
 * note's hundred thousand text nodes.
 */
function flatText(root: HTMLElement): FlatText {
	const kept = flatTexts.get(root);
	if (kept && !kept.changed && kept.observer.takeRecords().length === 0) return kept.flat;
	kept?.observer.disconnect();
	const flat = readFlatText(root);
	if (typeof MutationObserver !== 'undefined') {
		const entry = { flat, observer: new MutationObserver(() => (entry.changed = true)), changed: false };
		entry.observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class', 'aria-hidden'] });
		flatTexts.set(root, entry);
	}
	return flat;
}

function readFlatText(root: HTMLElement): FlatText {
	const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
	const placeOf = placeFinder(root);
	const nodes: Text[] = [];
	const starts: number[] = [];
	const parts: string[] = [];
	let length = 0;
	let block: Element | null | undefined;
	for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
		const place = node.parentElement ? placeOf(node.parentElement) : { block: null };
		if (!place || !node.data.length) continue;
		if (place.block !== block) {
			if (block !== undefined) {
				parts.push(BLOCK_SEPARATOR);
				length += BLOCK_SEPARATOR.length;
			}
			block = place.block;
		}
		nodes.push(node);
		starts.push(length);
		parts.push(node.data);
		length += node.data.length;
	}
	return { nodes, starts, text: parts.join('') };
}

/** The page's range over a match, from its first piece to its last. */
export function matchRange(pieces: readonly MatchPiece[]): Range | null {
	const first = pieces[0];
	const last = pieces[pieces.length - 1];
	if (!first || !last || !first.node.isConnected || !last.node.isConnected) return null;
	const range = first.node.ownerDocument.createRange();
	range.setStart(first.node, first.from);
	range.setEnd(last.node, last.to);
	return range;
}

/** Wraps each piece in a mark; answers the marks of each match. */
export function wrapReadingMatches(pieceLists: readonly MatchPiece[][]): HTMLElement[][] {
	const found: (MatchPiece & { match: number })[] = [];
	pieceLists.forEach((pieces, match) => {
		for (const piece of pieces) found.push({ ...piece, match });
	});
	const matches: HTMLElement[][] = pieceLists.map(() => []);
	// From the end of each node backwards, so earlier offsets stay valid while splitting.
	for (let i = found.length - 1; i >= 0; i--) {
		const f = found[i]!;
		let target = f.node;
		if (f.to < target.data.length) target.splitText(f.to);
		if (f.from > 0) target = target.splitText(f.from);
		const mark = target.ownerDocument.createElement('mark');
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
