/**
 * Search marks in a read-only text block: every match of the needle, case
 * insensitive and with any run of whitespace matching any other, wrapped in
 * `mark.search-highlight` elements, split across text nodes where a match
 * spans several (a coloured block is many nodes). The first mark of each
 * match carries its ordinal, so the page can scroll from match to match.
 */

export const SEARCH_DELAY_MS = 120;
const MARK_CLASS = 'search-highlight';

export interface SearchMarks {
	matchCount: number;
	/** The first mark of each match, in order. */
	anchors: HTMLElement[];
}

/** The needle as a pattern: its words in order with any whitespace between them; null for a blank needle. */
export function needlePattern(needle: string): RegExp | null {
	const words = needle.trim().split(/\s+/).filter(Boolean);
	if (words.length === 0) return null;
	return new RegExp(words.map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('\\s+'), 'giu');
}

/** Removes the marks and joins the text nodes they split. */
export function clearSearchMarks(container: Element): void {
	const marks = container.querySelectorAll(`mark.${MARK_CLASS}`);
	if (marks.length === 0) return;
	const parents = new Set<Node>();
	for (const mark of marks) {
		if (mark.parentNode) parents.add(mark.parentNode);
		mark.replaceWith(...mark.childNodes);
	}
	for (const parent of parents) parent.normalize();
}

export function markSearchMatches(container: Element, needle: string): SearchMarks {
	clearSearchMarks(container);
	const pattern = needlePattern(needle);
	if (pattern === null) return { matchCount: 0, anchors: [] };
	const doc = container.ownerDocument;
	const nodes: Text[] = [];
	const starts: number[] = [];
	let text = '';
	const walker = doc.createTreeWalker(container, NodeFilter.SHOW_TEXT);
	for (let node = walker.nextNode(); node; node = walker.nextNode()) {
		nodes.push(node as Text);
		starts.push(text.length);
		text += (node as Text).data;
	}
	const matches: Array<[number, number]> = [];
	for (const found of text.matchAll(pattern)) if (found[0].length > 0) matches.push([found.index ?? 0, (found.index ?? 0) + found[0].length]);
	const anchors: HTMLElement[] = new Array(matches.length);
	// From the last match back, so that splitting a node never moves a match still to come.
	let nodeAt = nodes.length - 1;
	for (let m = matches.length - 1; m >= 0; m--) {
		const [from, to] = matches[m] as [number, number];
		while (nodeAt > 0 && (starts[nodeAt] as number) >= to) nodeAt--;
		for (let n = nodeAt; n >= 0 && (starts[n] as number) + (nodes[n] as Text).data.length > from; n--) {
			const node = nodes[n] as Text;
			const start = starts[n] as number;
			const local = Math.max(0, from - start);
			const end = Math.min(node.data.length, to - start);
			if (end <= local) continue;
			const piece = local > 0 ? node.splitText(local) : node;
			if (end - local < piece.data.length) piece.splitText(end - local);
			const mark = doc.createElement('mark');
			mark.className = MARK_CLASS;
			piece.replaceWith(mark);
			mark.append(piece);
			if (start <= from) {
				mark.setAttribute('data-search-match', String(m));
				anchors[m] = mark;
			}
		}
	}
	return { matchCount: matches.length, anchors };
}
