/**
 * Brings the tracked folders in line with the disk at times the folder
 * watchers cannot cover: at start-up (notes written while the program was
 * closed) and when the window gains focus (notes written while it was in the
 * background, wherever no watch reported them). Start-up rescans every
 * folder; a focus check first asks the host for the folder's scan fingerprint
 * and rescans only a folder whose fingerprint moved since its last rescan.
 */
import { systemClock, type Clock } from '../clock';
import type { LocalFilesStore } from '../store/store-types';

/** Focus checks closer together than this (from the start or end of the last) are skipped. */
export const FOCUS_RECONCILE_GAP_MS = 5000;

export interface FolderReconcileDeps {
	store: Pick<LocalFilesStore, 'getState' | 'refreshFolder'> & Partial<Pick<LocalFilesStore, 'ensureWatch'>>;
	/**
	 * The folder's scan fingerprint under its rules; null when the host offers
	 * none. It may come with the fingerprint of the folder's images.
	 */
	fingerprint: (folderId: string, rules: readonly string[]) => Promise<string | null | FolderFingerprints>;
	/** The folder's images changed while its notes did not. */
	imagesChanged?: (folderId: string) => void;
	clock?: Clock;
	log?: (message: string, ...details: unknown[]) => void;
}

export interface FolderFingerprints {
	documents: string | null;
	images: string | null;
}

export interface FolderReconcile {
	/** Rescans every folder (on focus: every folder whose fingerprint moved). Single-flight. */
	reconcileAll(onFocus: boolean): Promise<void>;
	/** The window gained focus: reconcile unless the last run is too recent. */
	focused(): Promise<void>;
}

export function createFolderReconcile(deps: FolderReconcileDeps): FolderReconcile {
	const clock = deps.clock ?? systemClock;
	const log = deps.log ?? ((message: string, ...details: unknown[]) => console.warn(`[LocalFilesStore] ${message}`, ...details));
	/** Folder id → rules and fingerprint as of its last completed rescan. */
	const known = new Map<string, string>();
	/** Folder id → the fingerprint of its images as last seen. */
	const knownImages = new Map<string, string>();
	let running: Promise<void> | null = null;
	let lastStart = Number.NEGATIVE_INFINITY;
	let lastEnd = Number.NEGATIVE_INFINITY;

	async function reconcileFolder(folderId: string, onFocus: boolean): Promise<void> {
		const rules = deps.store.getState().excludedPathsByFolder[folderId] ?? [];
		// A watch that failed to start, or stopped, is tried again: changes from now on arrive without focus.
		if (onFocus) await deps.store.ensureWatch?.(folderId);
		let fingerprint: string | null = null;
		let images: string | null = null;
		try {
			// Taken before the rescan: whatever changes during it moves the fingerprint again.
			const answer = await deps.fingerprint(folderId, rules);
			if (answer !== null && typeof answer === 'object') ({ documents: fingerprint, images } = answer);
			else fingerprint = answer;
		} catch (error) {
			log('folder fingerprint failed:', error instanceof Error ? error.message : String(error));
		}
		const key = fingerprint === null ? null : `${JSON.stringify(rules)}\u0000${fingerprint}`;
		const imagesBefore = knownImages.get(folderId);
		if (images === null) knownImages.delete(folderId);
		else knownImages.set(folderId, images);
		if (onFocus && key !== null && known.get(folderId) === key) {
			// Only images changed: the notes need no rescan, the views showing images a fresh look.
			if (images !== null && imagesBefore !== undefined && imagesBefore !== images) deps.imagesChanged?.(folderId);
			return;
		}
		known.delete(folderId);
		await deps.store.refreshFolder(folderId, { silent: true });
		const state = deps.store.getState();
		const stillTracked = state.folders.some((folder) => folder.id === folderId) && !state.missingRootFolderIds.has(folderId);
		if (key !== null && stillTracked) known.set(folderId, key);
	}

	function reconcileAll(onFocus: boolean): Promise<void> {
		if (running !== null) return running;
		lastStart = clock.now();
		const ids = deps.store.getState().folders.map((folder) => folder.id);
		running = Promise.all(
			ids.map((id) =>
				reconcileFolder(id, onFocus).catch((error: unknown) =>
					log(`${onFocus ? 'Focus' : 'Startup'} reconcile failed for folder:`, id, error instanceof Error ? error.message : String(error))
				)
			)
		)
			.then(() => {})
			.finally(() => {
				running = null;
				lastEnd = clock.now();
			});
		return running;
	}

	return {
		reconcileAll,
		focused() {
			const now = clock.now();
			if (running !== null || now - lastStart < FOCUS_RECONCILE_GAP_MS || now - lastEnd < FOCUS_RECONCILE_GAP_MS) {
				return running ?? Promise.resolve();
			}
			return reconcileAll(true);
		}
	};
}

/**
 * Runs the start-up reconcile now and a focus reconcile whenever the window
 * gains focus or the page becomes visible again; returns the stop function.
 */
export function startFolderReconcile(
	store: FolderReconcileDeps['store'],
	fingerprint: FolderReconcileDeps['fingerprint'],
	imagesChanged?: FolderReconcileDeps['imagesChanged']
): () => void {
	const reconcile = createFolderReconcile({ store, fingerprint, ...(imagesChanged ? { imagesChanged } : {}) });
	void reconcile.reconcileAll(false);
	const onFocus = () => void reconcile.focused();
	const onVisible = () => {
		if (document.visibilityState === 'visible') onFocus();
	};
	window.addEventListener('focus', onFocus);
	document.addEventListener('visibilitychange', onVisible);
	return () => {
		window.removeEventListener('focus', onFocus);
		document.removeEventListener('visibilitychange', onVisible);
	};
}
