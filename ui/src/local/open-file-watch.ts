/**
 * Hears at once when another program changes the open file: a batch of the
 * folder watch of the open note's folder that names the file, or asks for a
 * rescan, triggers the store's check of the open document right away,
 * without waiting for the folder's debounced refresh. The folder-wide
 * intake of the same batches is the store's business.
 */
import { listen } from '../desktop/bridge';
import { comparablePath } from './backend/path-forms';
import type { LocalFilesState } from './store/store-types';
import type { Readable } from 'svelte/store';

interface WatchBatch {
	folderId?: unknown;
	kind?: unknown;
	paths?: unknown;
}

export interface OpenFileWatchDeps {
	store: Readable<LocalFilesState>;
	/** Runs the store's check of the open document. */
	check: () => void;
	listen?: (handler: (payload: unknown) => void) => () => void;
}

/** Whether a change batch concerns the open file (a rescan request concerns every file of its folder). */
export function batchTouchesFile(batch: WatchBatch, file: { folderId: string | null; absolutePath?: string; relativePath: string }): boolean {
	if (file.folderId === null || batch.folderId !== file.folderId) return false;
	if (batch.kind === 'rescan') return true;
	if (!Array.isArray(batch.paths)) return false;
	const absolute = file.absolutePath === undefined ? null : comparablePath(file.absolutePath);
	const tail = `/${file.relativePath}`;
	return batch.paths.some((path) => typeof path === 'string' && (comparablePath(path) === absolute || comparablePath(path).endsWith(tail)));
}

export function watchOpenFile(deps: OpenFileWatchDeps): () => void {
	let state: LocalFilesState | null = null;
	const stopStore = deps.store.subscribe((next) => (state = next));
	const stopListening = (deps.listen ?? ((handler) => listen('fs:change', handler)))((payload) => {
		const file = state?.files.find((entry) => entry.id === state?.currentFileId);
		if (file !== undefined && batchTouchesFile((payload ?? {}) as WatchBatch, file)) deps.check();
	});
	return () => {
		stopStore();
		stopListening();
	};
}
