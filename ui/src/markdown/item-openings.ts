/**
 * The editor's list items open on a paragraph. An item that opens on another
 * block (`* * a`, a fence, a quote or a table on the item's first line) comes
 * apart in the editor into lists and blocks of their own, and a save would then
 * write that shape. The top-level blocks holding such items are kept as written.
 */
import type { Token } from 'markdown-it';

/** The line ranges `[start, end)` of the top-level blocks that hold an item opening on a block other than a paragraph. */
export function blocksWithItemsOpeningOnBlock(tokens: readonly Token[]): [number, number][] {
	const held: [number, number][] = [];
	let top: Token | null = null;
	let holds = false;
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i] as Token;
		if (token.level === 0 && token.nesting === 1) {
			top = token;
			holds = false;
		}
		if (holds || token.type !== 'list_item_open' || !top?.map) continue;
		const next = tokens[i + 1]?.type;
		if (next === 'paragraph_open' || next === 'list_item_close') continue;
		holds = true;
		held.push([top.map[0], top.map[1]]);
	}
	return held;
}
