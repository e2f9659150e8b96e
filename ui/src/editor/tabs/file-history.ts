/**
 * One tab's back/forward history of visited files (and image views). Kept in
 * memory only. A history step marks itself pending, so that the visit the
 * page then records moves the index instead of cutting the forward part.
 */

export const HISTORY_LIMIT = 50;

export type HistoryDirection = 'back' | 'forward';
export type VisitOutcome = HistoryDirection | 'same' | 'visit';

export interface FileHistory {
	stack: string[];
	index: number;
	pending: { direction: HistoryDirection; targetId: string } | null;
	generation: number;
}

export function emptyHistory(): FileHistory {
	return { stack: [], index: -1, pending: null, generation: 0 };
}

export function recordVisit(history: FileHistory, entry: string, limit = HISTORY_LIMIT): VisitOutcome {
	const pending = history.pending;
	history.pending = null;
	if (pending && pending.targetId === entry) {
		// lastIndexOf with a negative start would search from the end.
		const at =
			pending.direction === 'back'
				? history.index > 0
					? history.stack.lastIndexOf(entry, history.index - 1)
					: -1
				: history.stack.indexOf(entry, history.index + 1);
		if (at !== -1) {
			history.index = at;
			return pending.direction;
		}
	}
	if (history.stack[history.index] === entry) return 'same';
	history.stack = history.stack.slice(0, history.index + 1);
	history.stack.push(entry);
	while (history.stack.length > limit) history.stack.shift();
	history.index = history.stack.length - 1;
	return 'visit';
}

/** The entry a step in `direction` lands on: the next one not open in another tab and not the current one. */
export function stepTarget(history: FileHistory, direction: HistoryDirection, openElsewhere: ReadonlySet<string>): string | null {
	const current = history.stack[history.index];
	const delta = direction === 'back' ? -1 : 1;
	for (let i = history.index + delta; i >= 0 && i < history.stack.length; i += delta) {
		const entry = history.stack[i] as string;
		if (entry !== current && !openElsewhere.has(entry)) return entry;
	}
	return null;
}

/**
 * Removes every occurrence of an entry that no longer exists; never the one
 * shown now. Answers whether it dropped anything.
 */
export function dropEntry(history: FileHistory, entry: string): boolean {
	if (history.stack[history.index] === entry) {
		console.warn('[editorHistory] refused to drop the entry the window is currently showing:', entry);
		return false;
	}
	if (!history.stack.includes(entry)) return false;
	const kept: string[] = [];
	let index = -1;
	history.stack.forEach((item, i) => {
		if (item === entry) return;
		if (kept[kept.length - 1] === item) {
			if (i <= history.index) index = kept.length - 1;
			return;
		}
		kept.push(item);
		if (i <= history.index) index = kept.length - 1;
	});
	history.stack = kept;
	history.index = kept.length === 0 ? -1 : Math.max(index, 0);
	return true;
}

/** A record id changed: the history follows, with adjacent repeats collapsed. */
export function renameEntry(history: FileHistory, oldId: string, newId: string): void {
	if (!history.stack.includes(oldId)) return;
	const kept: string[] = [];
	let index = -1;
	history.stack.forEach((item, i) => {
		const name = item === oldId ? newId : item;
		if (kept[kept.length - 1] !== name) kept.push(name);
		if (i <= history.index) index = kept.length - 1;
	});
	history.stack = kept;
	history.index = index;
	if (history.pending?.targetId === oldId) history.pending = { ...history.pending, targetId: newId };
}

// ---- Image entries -------------------------------------------------------------------------

const IMAGE_PREFIX = 'image:';

/** The history entry of an image shown by the viewer: its address query (folder id and relative path). */
export function imageHistoryEntry(query: string): string {
	return IMAGE_PREFIX + (query.startsWith('?') ? query.slice(1) : query);
}

/** The viewer's query parameters of an image entry, or null for a file id. */
export function imageEntryQuery(entry: string): URLSearchParams | null {
	return entry.startsWith(IMAGE_PREFIX) ? new URLSearchParams(entry.slice(IMAGE_PREFIX.length)) : null;
}

/** The viewer moved to a neighbouring image: the shown image entry is replaced instead of a visit added. */
export function replaceShownEntry(history: FileHistory, entry: string): VisitOutcome {
	const shown = history.stack[history.index];
	if (shown === undefined || imageEntryQuery(shown) === null) return recordVisit(history, entry);
	history.pending = null;
	if (shown === entry) return 'same';
	history.stack[history.index] = entry;
	// A replacement may make two neighbours equal: they collapse into one.
	if (history.stack[history.index + 1] === entry) history.stack.splice(history.index + 1, 1);
	if (history.index > 0 && history.stack[history.index - 1] === entry) history.stack.splice(history.index--, 1);
	return 'visit';
}
