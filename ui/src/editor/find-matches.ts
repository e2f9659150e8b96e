/** Finding a query in a document's text, across any whitespace. */

export interface TextMatch {
	index: number;
	length: number;
}

const MIN_QUERY = 2;
const MAX_QUERY = 10000;

/** The trimmed query when it is worth searching for, else "". */
export function normalizeFindQuery(query: string): string {
	const trimmed = query.trim();
	return trimmed.length >= MIN_QUERY && trimmed.length <= MAX_QUERY ? trimmed : '';
}

function escapeRegExp(text: string): string {
	return text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

/** Every case-insensitive occurrence; a blank in the query matches any run of whitespace. */
export function findMatches(text: string, query: string): TextMatch[] {
	return compileFindQuery(query)(text);
}

/**
 * The matcher of `findMatches` for one query, built once: a caller that
 * searches many texts (every block of a note) pays for the pattern once.
 */
export function compileFindQuery(query: string): (text: string) => TextMatch[] {
	const trimmed = query.trim();
	if (!trimmed) return () => [];
	let pattern: RegExp | null = null;
	try {
		pattern = new RegExp(trimmed.split(/\s+/).map(escapeRegExp).join('\\s+'), 'giu');
	} catch {
		pattern = null;
	}
	if (pattern) {
		const regex = pattern;
		return (text) => {
			const matches: TextMatch[] = [];
			regex.lastIndex = 0;
			for (let m = regex.exec(text); m; m = regex.exec(text)) {
				if (m[0].length) matches.push({ index: m.index, length: m[0].length });
				else regex.lastIndex++;
			}
			return matches;
		};
	}
	const needle = trimmed.toLowerCase();
	const step = Math.max(1, needle.length);
	return (text) => {
		const matches: TextMatch[] = [];
		const haystack = text.toLowerCase();
		for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + step)) matches.push({ index: at, length: needle.length });
		return matches;
	};
}
