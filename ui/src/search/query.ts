/**
 * The search box's query language: leading kind prefixes ("@yaml"), then
 * front-matter filters (`key:value`, `key:<value`, quoted values) anywhere in
 * the rest, and whatever is left over as the free text that names and
 * contents are matched against.
 */

export type SearchKindId = 'shared' | 'html' | 'yaml' | 'json';

export interface SearchKindFilter {
	id: SearchKindId;
	label: string;
	prefix: string;
	description: string;
}

/** The kind filters the box offers, in the order it shows them. */
export const SEARCH_KIND_FILTERS: readonly SearchKindFilter[] = [
	{ id: 'shared', label: 'Shared', prefix: '@shared', description: 'Files with an active Share-to-cloud link' },
	{ id: 'html', label: 'HTML', prefix: '@html', description: 'HTML files (.html, .htm)' },
	{ id: 'yaml', label: 'YAML', prefix: '@yaml', description: 'YAML data files (.yaml, .yml)' },
	{ id: 'json', label: 'JSON', prefix: '@json', description: 'JSON files (.json)' }
];

export interface FrontmatterFilter {
	key: string;
	op: 'eq' | 'lt';
	value: string;
}

export interface FilterToken {
	filter: FrontmatterFilter;
	/** Offsets (UTF-16 units) into the text the filters were parsed from. */
	start: number;
	end: number;
}

export interface ParsedFrontmatterFilters {
	filters: FrontmatterFilter[];
	freeText: string;
	tokens: FilterToken[];
}

/** The box's whitespace: the same set the host's content scan splits terms at. */
const WHITESPACE = /[\t-\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]/;
const WHITESPACE_RUN = /[\t-\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]+/g;
const KIND_PREFIX = /^@(shared|html|yaml|json)(?![\p{L}\p{N}_])[\t-\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]*/iu;
const KEY_START = /[A-Za-z_]/;
const KEY_PART = /[A-Za-z0-9_-]/;

export function isSearchWhitespace(char: string | undefined): boolean {
	return char !== undefined && WHITESPACE.test(char);
}

/** Trims with the box's whitespace set (which `String.trim` does not match exactly). */
export function trimSearchText(text: string): string {
	let start = 0;
	let end = text.length;
	while (start < end && isSearchWhitespace(text[start])) start++;
	while (end > start && isSearchWhitespace(text[end - 1])) end--;
	return text.slice(start, end);
}

/** Splits at the box's whitespace, dropping empty pieces. */
export function searchWords(text: string): string[] {
	return text.split(WHITESPACE_RUN).filter((word) => word !== '');
}

export function codePointCount(text: string): number {
	let count = 0;
	for (let i = 0; i < text.length; i++) {
		const unit = text.charCodeAt(i);
		if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
			const next = text.charCodeAt(i + 1);
			if (next >= 0xdc00 && next <= 0xdfff) i++;
		}
		count++;
	}
	return count;
}

/** Strips the leading kind prefixes; each kind is recorded once. Later prefixes are free text. */
export function parseKindFilters(query: string): { filters: SearchKindId[]; query: string } {
	let rest = trimSearchText(query);
	const filters: SearchKindId[] = [];
	for (let match = KIND_PREFIX.exec(rest); match !== null; match = KIND_PREFIX.exec(rest)) {
		const id = (match[1] ?? '').toLowerCase() as SearchKindId;
		if (!filters.includes(id)) filters.push(id);
		rest = rest.slice(match[0].length);
	}
	return { filters, query: rest };
}

/** A quoted value starting at `at` (the opening quote): its text and the offset after the closing quote, or null. */
function readQuoted(text: string, at: number): { value: string; end: number } | null {
	let value = '';
	for (let i = at + 1; i < text.length; i++) {
		const char = text[i] as string;
		if (char === '\\') {
			const next = text[i + 1];
			if (next !== '"' && next !== '\\') return null;
			value += next;
			i++;
			continue;
		}
		if (char === '"') {
			const after = text[i + 1];
			if (value === '' || (after !== undefined && !isSearchWhitespace(after))) return null;
			return { value, end: i + 1 };
		}
		value += char;
	}
	return null;
}

/** A filter token starting at `at`, or null when the text there is not one. */
function readToken(text: string, at: number): FilterToken | null {
	if (!KEY_START.test(text[at] ?? '')) return null;
	let i = at + 1;
	while (i < text.length && KEY_PART.test(text[i] as string)) i++;
	if (text[i] !== ':') return null;
	const key = text.slice(at, i);
	i++;
	let op: FrontmatterFilter['op'] = 'eq';
	if (text[i] === '<') {
		op = 'lt';
		i++;
	}
	if (text[i] === '"') {
		const quoted = readQuoted(text, i);
		if (quoted === null) return null;
		return { filter: { key, op, value: quoted.value }, start: at, end: quoted.end };
	}
	let end = i;
	while (end < text.length && !isSearchWhitespace(text[end])) end++;
	if (end === i) return null;
	return { filter: { key, op, value: text.slice(i, end) }, start: at, end };
}

/** Finds the front-matter filters of a text, left to right, and the free text between them. */
export function parseFrontmatterFilters(text: string): ParsedFrontmatterFilters {
	const tokens: FilterToken[] = [];
	let free = '';
	let i = 0;
	while (i < text.length) {
		const token = i === 0 || isSearchWhitespace(text[i - 1]) ? readToken(text, i) : null;
		if (token !== null) {
			tokens.push(token);
			i = token.end;
			continue;
		}
		free += text[i];
		i++;
	}
	const freeText = tokens.length > 0 ? trimSearchText(free.replace(WHITESPACE_RUN, ' ')) : trimSearchText(free);
	return { filters: tokens.map((token) => token.filter), freeText, tokens };
}

/** The parts of a whole query: kind filters, front-matter filters and the free text. */
export interface ParsedQuery {
	kinds: SearchKindId[];
	filters: FrontmatterFilter[];
	tokens: FilterToken[];
	freeText: string;
}

export function parseSearchQuery(query: string): ParsedQuery {
	const kinds = parseKindFilters(query);
	const rest = parseFrontmatterFilters(kinds.query);
	return { kinds: kinds.filters, filters: rest.filters, tokens: rest.tokens, freeText: rest.freeText };
}

export function hasAnyFilter(query: string): boolean {
	const parsed = parseSearchQuery(query);
	return parsed.kinds.length > 0 || parsed.filters.length > 0;
}

/** The query without its n-th front-matter filter token (kind prefixes kept as typed). */
export function removeFilterToken(query: string, n: number): string {
	const kinds = parseKindFilters(query);
	const head = trimSearchText(query).slice(0, trimSearchText(query).length - kinds.query.length);
	const token = parseFrontmatterFilters(kinds.query).tokens[n];
	if (token === undefined) return query;
	const before = trimSearchText(kinds.query.slice(0, token.start));
	const after = trimSearchText(kinds.query.slice(token.end));
	const rest = before !== '' && after !== '' ? `${before} ${after}` : before !== '' ? before : after;
	if (head === '') return rest;
	return rest === '' ? trimSearchText(head) : `${head}${rest}`;
}

/** The filter chip's label: "key: value", "key: < value" for a less-than filter. */
export function filterChipLabel(filter: FrontmatterFilter): string {
	return `${filter.key}: ${filter.op === 'lt' ? '< ' : ''}${filter.value}`;
}

export interface SuggestionContext {
	key: string;
	/** What is typed of the value so far. */
	value: string;
	/** Offsets of the value (a quoted value from its opening quote through its closing one). */
	start: number;
	end: number;
	quoted: boolean;
}

/** The `key:` value being typed at the caret, for the list of known values; null when there is none. */
export function suggestionContext(text: string, caret: number): SuggestionContext | null {
	const before = text.slice(0, caret);
	const pattern = /(^|[\t-\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF])([A-Za-z_][A-Za-z0-9_-]*):(<?)("?)/g;
	let last: RegExpExecArray | null = null;
	for (let match = pattern.exec(before); match !== null; match = pattern.exec(before)) last = match;
	if (last === null) return null;
	const key = last[2] as string;
	const quoted = last[4] === '"';
	const start = last.index + (last[1] as string).length + key.length + 1 + (last[3] as string).length;
	const valueStart = quoted ? start + 1 : start;
	const typed = before.slice(valueStart);
	if (typed.includes('"')) return null;
	if (!quoted && [...typed].some((char) => isSearchWhitespace(char))) return null;
	let end = valueStart;
	if (quoted) {
		while (end < text.length && text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
		end = Math.min(text.length, end + 1);
	} else {
		while (end < text.length && !isSearchWhitespace(text[end])) end++;
	}
	return { key, value: typed, start, end, quoted };
}

/** A chosen value as it goes into the query: bare when it can be, else quoted with escapes. */
export function quoteSuggestedValue(value: string, quotedContext: boolean): string {
	if (!quotedContext && !/[\s"\\]/.test(value) && ![...value].some((char) => isSearchWhitespace(char))) return value;
	return `"${value.replace(/[\\"]/g, '\\$&')}"`;
}

/** The text after a value was picked, and where the caret goes. */
export function applySuggestion(text: string, context: SuggestionContext, value: string): { text: string; caret: number } {
	const inserted = quoteSuggestedValue(value, context.quoted);
	const next = text.slice(0, context.start) + inserted + text.slice(context.end);
	return { text: next, caret: context.start + inserted.length };
}
