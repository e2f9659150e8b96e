/**
 * How well a bare file name matches a query, for ordering pickers: 0 the
 * name itself, 1 a prefix, 2 at a word start, 3 anywhere, 3.5 every word
 * but not the phrase, 4 no match.
 */
export interface NameMatch {
	tier: number;
	index: number;
}

function isBoundary(name: string, i: number): boolean {
	if (i === 0) return true;
	const prev = name[i - 1] ?? '';
	const cur = name[i] ?? '';
	if ('-_ .'.includes(prev)) return true;
	return prev !== prev.toUpperCase() && cur !== cur.toLowerCase();
}

function occursAtBoundary(name: string, lower: string, q: string): number {
	for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + 1)) if (isBoundary(name, at)) return at;
	return -1;
}

export function bareNameMatch(name: string, query: string): NameMatch {
	const lower = name.toLowerCase();
	const trimmed = query.trim().toLowerCase();
	if (!trimmed) return { tier: 4, index: -1 };
	const stem = lower.replace(/\.[^.]*$/, '');
	const words = trimmed.split(/\s+/);
	let q = trimmed;
	let r = lower.indexOf(q);
	if (r < 0 && words.length > 1) {
		q = words.join(' ');
		r = lower.indexOf(q);
	}
	if (r < 0) {
		if (words.length > 1) {
			let first = -1;
			for (const [i, word] of words.entries()) {
				const at = word.length === 1 ? occursAtBoundary(name, lower, word) : lower.indexOf(word);
				if (at < 0) return { tier: 4, index: -1 };
				if (i === 0) first = at;
			}
			return { tier: 3.5, index: first };
		}
		return { tier: 4, index: -1 };
	}
	if (q.length === 1) {
		const at = occursAtBoundary(name, lower, q);
		if (at < 0) return { tier: 4, index: -1 };
		r = at;
	}
	if (lower === q || stem === q) return { tier: 0, index: r };
	if (r === 0) return { tier: 1, index: 0 };
	if (occursAtBoundary(name, lower, q) >= 0) return { tier: 2, index: r };
	return { tier: 3, index: r };
}

/** Items whose name or path contains the query, best name match first, ties in list order. */
export function rankByName<T>(items: readonly T[], query: string, name: (item: T) => string, path: (item: T) => string): T[] {
	const q = query.trim().toLowerCase();
	if (!q) return [...items];
	const scored = items
		.map((item, order) => ({ item, order, match: bareNameMatch(name(item), q) }))
		.filter(({ item }) => name(item).toLowerCase().includes(q) || path(item).toLowerCase().includes(q));
	scored.sort((a, b) => a.match.tier - b.match.tier || (a.match.index < 0 ? 1 : 0) - (b.match.index < 0 ? 1 : 0) || a.match.index - b.match.index || a.order - b.order);
	return scored.map((s) => s.item);
}
