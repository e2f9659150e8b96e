/**
 * How well a file or folder name matches the free text, as a tier: 0 the
 * name is the query, 1 it starts with it, 2 it holds it at a word boundary,
 * 3 anywhere, 3.5 every word but not the phrase, 4 not at all.
 */
import { codePointCount, searchWords, trimSearchText } from './query';

export type NameMatchTier = 0 | 1 | 2 | 3 | 3.5 | 4;

export interface NameMatch {
	tier: NameMatchTier;
	/** Where the match starts in the name; -1 when there is none. */
	index: number;
}

export const NO_NAME_MATCH: NameMatch = { tier: 4, index: -1 };

const SEPARATORS = new Set(['-', '_', ' ', '.', '/', '\\']);
const BARE_SEPARATORS = new Set(['-', '_', ' ', '.']);

/**
 * A word starts at `i` of `name`: after a separator, or at a camel-case step
 * (a lower-case letter followed by an upper-case one). `bare` leaves the path
 * separators out, for callers that rank bare names.
 */
export function isNameBoundary(name: string, i: number, bare = false): boolean {
	if (i <= 0) return true;
	const previous = name[i - 1] as string;
	if ((bare ? BARE_SEPARATORS : SEPARATORS).has(previous)) return true;
	const current = name[i] ?? '';
	return previous !== previous.toUpperCase() && current !== current.toLowerCase();
}

function occursAtBoundary(name: string, lower: string, needle: string, bare: boolean): number {
	for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1)) {
		if (isNameBoundary(name, at, bare)) return at;
	}
	return -1;
}

function withoutExtension(lower: string): string {
	const dot = lower.lastIndexOf('.');
	return dot > 0 ? lower.slice(0, dot) : lower;
}

/** The tier of one lower-cased needle (no whitespace handling). */
function tierOf(name: string, lower: string, needle: string, bare: boolean): NameMatch {
	if (needle === '' || lower.indexOf(needle) < 0) return NO_NAME_MATCH;
	if (needle.length <= 2 && codePointCount(needle) === 1) {
		const at = occursAtBoundary(name, lower, needle, bare);
		if (at < 0) return NO_NAME_MATCH;
		if (lower === needle || withoutExtension(lower) === needle) return { tier: 0, index: at };
		return { tier: at === 0 ? 1 : 2, index: at };
	}
	const first = lower.indexOf(needle);
	if (first < 0) return NO_NAME_MATCH;
	if (lower === needle || withoutExtension(lower) === needle) return { tier: 0, index: first };
	if (first === 0) return { tier: 1, index: 0 };
	return { tier: occursAtBoundary(name, lower, needle, bare) >= 0 ? 2 : 3, index: first };
}

/** Free text made ready for matching many names: lower-cased and split once. */
export interface NameQuery {
	trimmed: string;
	words: string[];
	joined: string;
}

export function prepareNameQuery(query: string): NameQuery {
	const trimmed = trimSearchText(query).toLowerCase();
	const words = searchWords(trimmed);
	return { trimmed, words, joined: words.join(' ') };
}

/**
 * The match of a name against free text. `lowerName` may be given when the
 * caller keeps names lower-cased already (the search does, for every file).
 */
export function matchName(name: string, query: string | NameQuery, options: { bare?: boolean; lowerName?: string } = {}): NameMatch {
	const prepared = typeof query === 'string' ? prepareNameQuery(query) : query;
	const bare = options.bare ?? false;
	const lower = options.lowerName ?? name.toLowerCase();
	const { trimmed, words, joined } = prepared;
	if (trimmed === '') return NO_NAME_MATCH;
	if (words.length <= 1) return tierOf(name, lower, trimmed, bare);
	const phrase = tierOf(name, lower, trimmed, bare);
	if (phrase.tier !== 4) return phrase;
	if (joined !== trimmed) {
		const spaced = tierOf(name, lower, joined, bare);
		if (spaced.tier !== 4) return spaced;
	}
	let firstIndex = -1;
	for (const word of words) {
		const at = codePointCount(word) === 1 ? occursAtBoundary(name, lower, word, bare) : lower.indexOf(word);
		if (at < 0) return NO_NAME_MATCH;
		if (firstIndex < 0) firstIndex = at;
	}
	return { tier: 3.5, index: firstIndex };
}

/** Orders two name matches: lower tier, then earlier index (-1 last); 0 leaves it to the caller. */
export function compareNameMatches(a: NameMatch, b: NameMatch): number {
	if (a.tier !== b.tier) return a.tier - b.tier;
	if (a.index === b.index) return 0;
	if (a.index < 0) return 1;
	if (b.index < 0) return -1;
	return a.index - b.index;
}

/** Every range of `name` the name matching accepts for the query's terms, for highlighting. */
export function nameHighlightRanges(name: string, query: string): [number, number][] {
	const lower = name.toLowerCase();
	const ranges: [number, number][] = [];
	for (const word of searchWords(trimSearchText(query).toLowerCase())) {
		const single = codePointCount(word) === 1;
		for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
			if (!single || isNameBoundary(name, at)) ranges.push([at, at + word.length]);
		}
	}
	return mergeRanges(ranges);
}

/** Sorted, non-overlapping ranges. */
export function mergeRanges(ranges: readonly (readonly [number, number])[]): [number, number][] {
	const sorted = [...ranges].filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0] || x[1] - y[1]);
	const out: [number, number][] = [];
	for (const [a, b] of sorted) {
		const last = out.at(-1);
		if (last !== undefined && a <= last[1]) last[1] = Math.max(last[1], b);
		else out.push([a, b]);
	}
	return out;
}
