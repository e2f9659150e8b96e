/**
 * The command palette's searches: 350 ms after the last change of the query,
 * cloud folders and cloud notes are searched with a fresh abort signal; a
 * newer query, a blank one or closing the palette drops the older search.
 */

export const PALETTE_DEBOUNCE_MS = 350;
export const FOLDERS_SHOWN = 5;
export const NOTES_SHOWN = 7;

export type SearchOutcome<T> =
	| { outcome: 'success'; results: T[]; offline?: boolean }
	| { outcome: 'superseded' }
	| { outcome: 'cancelled' }
	| { outcome: 'error'; message: string };

export interface PaletteFolder {
	id: string;
	name: string;
}

export interface PaletteNote {
	id: string;
	title: string | null;
	approximate?: boolean;
	/** Organisation or space name, and folder name, where known. */
	place?: string | null;
	folder?: string | null;
}

export interface PaletteSearchState {
	notes: PaletteNote[];
	folders: PaletteFolder[];
	searched: boolean;
	error: string | null;
	offline: boolean;
}

export interface PaletteSearchDeps {
	searchFolders(query: string, signal: AbortSignal): Promise<SearchOutcome<PaletteFolder>>;
	searchNotes(query: string, signal: AbortSignal): Promise<SearchOutcome<PaletteNote>>;
	after(run: () => void, ms: number): () => void;
	onChange(state: PaletteSearchState): void;
}

const EMPTY: PaletteSearchState = { notes: [], folders: [], searched: false, error: null, offline: false };

export function createPaletteSearch(deps: PaletteSearchDeps) {
	let state: PaletteSearchState = EMPTY;
	let cancelTimer: (() => void) | null = null;
	let controller: AbortController | null = null;
	let generation = 0;

	const publish = (next: PaletteSearchState) => {
		state = next;
		deps.onChange(state);
	};

	function stop(): void {
		cancelTimer?.();
		cancelTimer = null;
		controller?.abort();
		controller = null;
		generation++;
	}

	async function run(query: string): Promise<void> {
		const mine = ++generation;
		controller = new AbortController();
		const { signal } = controller;
		const [folders, notes] = await Promise.all([
			deps.searchFolders(query, signal).catch((error: unknown): SearchOutcome<PaletteFolder> => ({ outcome: 'error', message: String(error) })),
			deps.searchNotes(query, signal).catch((error: unknown): SearchOutcome<PaletteNote> => ({ outcome: 'error', message: String(error) }))
		]);
		if (mine !== generation || signal.aborted) return;
		let next: PaletteSearchState = { ...state, error: null };
		for (const [kind, answer] of [
			['folders', folders],
			['notes', notes]
		] as const) {
			if (answer.outcome === 'cancelled') continue;
			next.searched = true;
			if (answer.outcome === 'error') next.error = answer.message;
			else if (answer.outcome === 'success') {
				if (kind === 'folders') next.folders = (answer.results as PaletteFolder[]).slice(0, FOLDERS_SHOWN);
				else {
					next.notes = (answer.results as PaletteNote[]).slice(0, NOTES_SHOWN);
					next.offline = answer.offline === true;
				}
			}
		}
		publish(next);
	}

	return {
		/** A changed query: a blank one clears at once, any other searches after the pause. */
		setQuery(query: string): void {
			stop();
			if (query.trim() === '') {
				publish(EMPTY);
				return;
			}
			cancelTimer = deps.after(() => {
				cancelTimer = null;
				void run(query.trim());
			}, PALETTE_DEBOUNCE_MS);
		},
		/** Closing or reopening: nothing pending survives, the results start empty. */
		reset(): void {
			stop();
			publish(EMPTY);
		},
		state: () => state
	};
}

/** Folders whose name holds the query, ignoring case. */
export function matchFolders(folders: readonly PaletteFolder[], query: string): PaletteFolder[] {
	const needle = query.toLowerCase();
	return folders.filter((folder) => folder.name.toLowerCase().includes(needle)).slice(0, FOLDERS_SHOWN);
}
