/**
 * The sidebar's search hands its query to the note it opens through the
 * address (`q`, and `jump` to show the first match). The note marks the
 * query's text like its own find; ending that search in the note ends the
 * sidebar's too: the address loses the query and the search box its text.
 */
import { goto } from '$app/navigation';
import { parseSearchQuery } from '../../search/query';
import type { NoteSearchController } from './note-search';

const HANDOVER_KEYS = ['q', 'jump', 'highlight'];

let clearBox: (() => void) | null = null;

/** The sidebar's search box registers how it empties itself; the disposer removes it if still current. */
export function registerSidebarSearchClear(clear: () => void): () => void {
	clearBox = clear;
	return () => {
		if (clearBox === clear) clearBox = null;
	};
}

/** The query text a note can mark: the free text, without the box's field filters. */
export function handedQuery(url: URL): { text: string; jump: boolean } | null {
	const q = url.searchParams.get('q');
	if (q === null) return null;
	const text = parseSearchQuery(q).freeText;
	return text ? { text, jump: url.searchParams.get('jump') === 'true' } : null;
}

export function clearSidebarQuery(): void {
	clearBox?.();
	const url = new URL(location.href);
	if (!HANDOVER_KEYS.some((key) => url.searchParams.has(key))) return;
	for (const key of HANDOVER_KEYS) url.searchParams.delete(key);
	void goto(url.pathname + url.search + url.hash, { replaceState: true, keepFocus: true, noScroll: true });
}

/** Follows the address: each new handed-over query is taken once. */
export function createHandedQueryFollower(search: NoteSearchController): (url: URL) => void {
	let taken: string | null = null;
	return (url) => {
		const handed = handedQuery(url);
		const key = handed ? `${handed.text}\u0000${url.search}` : null;
		if (key === taken) return;
		taken = key;
		if (handed) search.takeHandedQuery(handed.text, handed.jump);
	};
}
