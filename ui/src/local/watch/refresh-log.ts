/**
 * The last refreshes the folder watch caused, newest last, for diagnostics:
 * which folder, scoped or full, how many paths, and why a full one ran.
 */
export interface WatchRefreshEntry {
	folderId: string;
	kind: 'scoped' | 'full';
	paths: number;
	reason?: string;
	at: number;
}

const LIMIT = 50;
const entries: WatchRefreshEntry[] = [];

export function noteWatchRefresh(folderId: string, kind: WatchRefreshEntry['kind'], paths: number, reason?: string): void {
	entries.push({ folderId, kind, paths, ...(reason !== undefined ? { reason } : {}), at: Date.now() });
	if (entries.length > LIMIT) entries.splice(0, entries.length - LIMIT);
}

export function watchRefreshes(): readonly WatchRefreshEntry[] {
	return entries;
}

// Readable from the window for support and the end-to-end tests.
if (typeof globalThis !== 'undefined') {
	Object.defineProperty(globalThis, '__plWatchRefreshes', { configurable: true, get: () => entries.map((entry) => ({ ...entry })) });
}
