/**
 * Values offered while the caret stands on a front-matter value: for a key
 * whose few values repeat across the folder's notes (a status, a type), the
 * values the other notes use, most used first. The note being edited does not
 * count, so its half-typed value never suggests itself.
 */
import type { LocatedValue } from './local-frontmatter';

/** What the local search's front-matter index answers. */
export interface FieldValueSource {
	isEnumLikeField(key: string, excludeId?: string): boolean;
	getRankedValues(key: string, excludeId?: string): string[];
	hasExactValue(key: string, value: string, excludeId?: string): boolean;
}

export const MAX_SUGGESTIONS = 8;

export interface ValueSuggestions {
	values: string[];
	/** `New value for "<field>"` while the value is one no other note uses. */
	hint: string | null;
}

function folded(text: string): string {
	return text.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
}

/** Every character of `needle` in order within `hay`. */
function inOrder(hay: string, needle: string): boolean {
	let at = 0;
	for (const c of needle) {
		at = hay.indexOf(c, at);
		if (at < 0) return false;
		at += c.length;
	}
	return true;
}

/** Ranked values kept in rank order: first those holding the typed text, then those holding its letters in order. */
export function filterLeniently(values: readonly string[], typed: string): string[] {
	const needle = folded(typed.trim());
	if (!needle) return [...values];
	const holding: string[] = [];
	const loose: string[] = [];
	for (const value of values) {
		const hay = folded(value);
		if (hay.includes(needle)) holding.push(value);
		else if (inOrder(hay, needle)) loose.push(value);
	}
	return [...holding, ...loose];
}

export function valueSuggestions(source: FieldValueSource | null, located: LocatedValue | null, fileId: string): ValueSuggestions {
	if (!source || !located || !source.isEnumLikeField(located.field, fileId)) return { values: [], hint: null };
	const values = filterLeniently(source.getRankedValues(located.field, fileId), located.raw).slice(0, MAX_SUGGESTIONS);
	const hint = located.raw !== '' && !source.hasExactValue(located.field, located.raw, fileId) ? `New value for "${located.field}"` : null;
	return { values, hint };
}
