/**
 * Where each top-level block of a note came from. Saving writes a block the
 * user did not touch back from these ranges, byte for byte, so only edited
 * blocks ever go through the converter.
 */
import type { Token } from 'markdown-it';

/** One top-level block: its range in the lifted text and the token that opened it. */
export interface BlockSource {
	start: number;
	end: number;
	kind: string;
}

/**
 * The body with preserved blocks as placeholders (the text the editing HTML was
 * rendered from) and its top-level blocks in document order. Between two
 * blocks lies their authored gap; before the first and after the last, the
 * note's leading and trailing text.
 */
export interface BlockSourceTable {
	text: string;
	blocks: BlockSource[];
}

function lineStarts(text: string): number[] {
	const starts = [0];
	for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) starts.push(at + 1);
	return starts;
}

/**
 * Records the blocks from the lexer's top-level tokens. `origin` maps each
 * lexed line to its line in `text` (-1 for a line the render text added).
 * Gives nothing when a block cannot be placed exactly; saving then converts
 * the whole note as before.
 */
export function recordBlockSources(tokens: Token[], renderLines: string[], origin: number[], text: string): BlockSourceTable | undefined {
	const starts = lineStarts(text);
	// Where a line ends: before the next one's break, or at the end of the text.
	const lineEnd = (line: number) => (line + 1 < starts.length ? (starts[line + 1] as number) - 1 : text.length);
	const blocks: BlockSource[] = [];
	let last = 0;
	for (const token of tokens) {
		if (token.level !== 0 || token.nesting < 0) continue;
		const map = token.map;
		if (!map) return undefined;
		let end = map[1] - 1;
		while (end > map[0] && !(renderLines[end] ?? '').trim()) end--;
		const first = origin[map[0]];
		const lastLine = origin[end];
		if (first === undefined || lastLine === undefined || first < 0 || lastLine < first) return undefined;
		const start = starts[first] ?? -1;
		const stop = lastLine < starts.length ? lineEnd(lastLine) : -1;
		if (start < last || stop < start) return undefined;
		blocks.push({ start, end: stop, kind: token.type });
		last = stop;
	}
	return { text, blocks };
}

/** The authored text before block `i` (after block `i - 1`, or from the start). */
export function gapBefore(table: BlockSourceTable, i: number): string {
	const from = i === 0 ? 0 : (table.blocks[i - 1]?.end ?? 0);
	const to = table.blocks[i]?.start ?? table.text.length;
	return table.text.slice(from, to);
}

/** The authored text after the last block. */
export function trailingText(table: BlockSourceTable): string {
	const lastBlock = table.blocks[table.blocks.length - 1];
	return table.text.slice(lastBlock ? lastBlock.end : 0);
}

/** The source of block `i`, placeholders in place. */
export function blockSourceText(table: BlockSourceTable, i: number): string {
	const block = table.blocks[i];
	return block ? table.text.slice(block.start, block.end) : '';
}
