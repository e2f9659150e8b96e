/**
 * Hears at once when another program changes the open file: the host's
 * folder watcher is pointed at the tracked folder that holds the open note
 * (under a watch id of its own), and a change batch that names the file, or
 * asks for a rescan, triggers the store's check of the open document. The
 * folder-wide intake of watch events is not this module's business; it only
 * keeps the open note from going stale between focus and poll checks.
 */
import { invokeCommand, listen } from '../desktop/bridge';
import { HOME_DIRECTORIES, buildScanFilter } from './scan-filter';
import { comparablePath } from './path-forms';
import type { LocalFilesState } from './store-types';
import type { Readable } from 'svelte/store';

export const OPEN_FILE_WATCH_ID = 'pl-open-document';

interface WatchBatch {
	folderId?: unknown;
	kind?: unknown;
	paths?: unknown;
}

export interface OpenFileWatchDeps {
	store: Readable<LocalFilesState>;
	folderPath: (folderId: string) => Promise<string | null>;
	/** Runs the store's check of the open document. */
	check: () => void;
	watch?: (root: string, filter: object) => Promise<boolean>;
	unwatch?: () => Promise<void>;
	listen?: (handler: (payload: unknown) => void) => () => void;
}

/** Whether a change batch concerns the open file (a rescan request concerns every file). */
export function batchTouchesFile(batch: WatchBatch, file: { absolutePath?: string; relativePath: string }): boolean {
	if (batch.folderId !== OPEN_FILE_WATCH_ID) return false;
	if (batch.kind === 'rescan') return true;
	if (!Array.isArray(batch.paths)) return false;
	const absolute = file.absolutePath === undefined ? null : comparablePath(file.absolutePath);
	const tail = `/${file.relativePath}`;
	return batch.paths.some((path) => typeof path === 'string' && (comparablePath(path) === absolute || comparablePath(path).endsWith(tail)));
}

export function watchOpenFile(deps: OpenFileWatchDeps): () => void {
	const watch =
		deps.watch ??
		(async (root: string, filter: object) => (await invokeCommand('fs_watch_folder', { folderId: OPEN_FILE_WATCH_ID, path: root, filter })).ok);
	const unwatch = deps.unwatch ?? (async () => void (await invokeCommand('fs_unwatch_folder', { folderId: OPEN_FILE_WATCH_ID })));
	let state: LocalFilesState | null = null;
	let watchedKey: string | null = null;
	let generation = 0;

	const stopListening = (deps.listen ?? ((handler) => listen('fs:change', handler)))((payload) => {
		const file = state?.files.find((entry) => entry.id === state?.currentFileId);
		if (file !== undefined && batchTouchesFile((payload ?? {}) as WatchBatch, file)) deps.check();
	});

	const stopStore = deps.store.subscribe((next) => {
		const previous = state;
		state = next;
		// Typing writes the state on every key; only a change of the open file or its folder matters here.
		if (
			previous !== null &&
			previous.currentFileId === next.currentFileId &&
			previous.folders === next.folders &&
			previous.excludedPathsByFolder === next.excludedPathsByFolder &&
			watchedKey !== null
		) {
			return;
		}
		const file = next.files.find((entry) => entry.id === next.currentFileId);
		const folder = file === undefined ? undefined : next.folders.find((entry) => entry.id === file.folderId);
		const rules = folder === undefined ? [] : (next.excludedPathsByFolder[folder.id] ?? []);
		const key = folder === undefined ? null : JSON.stringify([folder.id, folder.isHome === true, rules]);
		if (key === watchedKey) return;
		watchedKey = key;
		const mine = ++generation;
		void (async () => {
			if (folder === undefined) return unwatch();
			const root = await deps.folderPath(folder.id);
			if (root === null || mine !== generation) return;
			const filter = { ...buildScanFilter(rules, folder), homeDirectories: folder.isHome === true ? [...HOME_DIRECTORIES] : null, emptyDirs: [] };
			if (!(await watch(root, filter))) console.warn('[LocalFilesStore] Could not watch the open note’s folder');
		})().catch((error: unknown) => console.warn('[LocalFilesStore] Open note watch failed:', error));
	});

	return () => {
		generation += 1;
		stopStore();
		stopListening();
		void unwatch().catch(() => {});
	};
}
