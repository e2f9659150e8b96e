/** Splitting a row's text into plain and highlighted parts. */
import { mergeRanges } from './name-match';
import { searchWords, trimSearchText } from './query';

export interface TextPart {
	text: string;
	hit: boolean;
}

/** The text cut at the given ranges (clamped, merged). */
export function highlightParts(text: string, ranges: readonly (readonly [number, number])[]): TextPart[] {
	const parts: TextPart[] = [];
	let at = 0;
	for (const [a, b] of mergeRanges(ranges.map(([s, e]) => [Math.max(0, s), Math.min(text.length, e)] as [number, number]))) {
		if (a > at) parts.push({ text: text.slice(at, a), hit: false });
		parts.push({ text: text.slice(a, b), hit: true });
		at = b;
	}
	if (at < text.length) parts.push({ text: text.slice(at), hit: false });
	return parts;
}

/** Every case-insensitive occurrence of each word of the query. */
export function wordRanges(text: string, query: string): [number, number][] {
	const lower = text.toLowerCase();
	const ranges: [number, number][] = [];
	for (const word of searchWords(trimSearchText(query).toLowerCase())) {
		for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + word.length)) ranges.push([at, at + word.length]);
	}
	return ranges;
}
