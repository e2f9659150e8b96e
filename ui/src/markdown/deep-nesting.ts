/**
 * The lexer stops at its nesting limit and drops the rest of the text. The
 * block that goes too deep is kept as a preserved block instead, written back
 * as it was, so nothing after it is lost or shown truncated.
 */
import type { Token } from 'markdown-it';
import { durableToken, expandPlaceholders } from './durable-token';

const LIST_OR_QUOTE_START = /^(?:[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|>)/;

/**
 * The lines `[start, end)` of the render text that hold the too-deep block:
 * from the top-level block in which the lexer stopped to the first unindented
 * line after a blank line that neither a list nor a quote can continue into.
 */
export function deepBlockLines(tokens: Token[], lines: string[], deepLine: number, limit: number): { start: number; end: number } | null {
	let start = -1;
	for (const token of tokens) {
		if (token.level === 0 && token.nesting >= 0 && token.map && token.map[0] <= deepLine) start = token.map[0];
	}
	if (start < 0) return null;
	let end = Math.min(limit, lines.length);
	for (let k = deepLine + 1; k < end; k++) {
		const line = lines[k] ?? '';
		if (!(lines[k - 1] ?? '').trim() && line.trim() && !/^[ \t]/.test(line) && !LIST_OR_QUOTE_START.test(line)) {
			end = k;
			break;
		}
	}
	while (end > start && !(lines[end - 1] ?? '').trim()) end--;
	return end > start ? { start, end } : null;
}

/**
 * The prepared text with lines `[start, end)` replaced by the placeholder of a
 * new preserved block `id`; inner placeholders go back into its source, so it
 * holds the text exactly as written.
 */
export function keepDeepBlock(text: string, start: number, end: number, id: number, blocks: Map<number, string>, word: string): string {
	const lines = text.split('\n');
	blocks.set(id, expandPlaceholders(lines.slice(start, end).join('\n'), blocks, word));
	lines.splice(start, end - start, durableToken(id, word));
	return lines.join('\n');
}
