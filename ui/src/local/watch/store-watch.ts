/**
 * The store's end of folder watching: the one listener of the backend's
 * watch batches, registered once, feeding the intake that turns batches into
 * silent refreshes (scoped to the changed paths, or of the whole folder).
 */
import type { Clock } from '../clock';
import type { FileSystemBackend } from '../backend/backend-types';
import type { RefreshOptions } from '../store/store-types';
import type { WatchBatch } from './desktop-watch';
import { createAssetNotices, type AssetChangeListener } from './asset-notices';
import { createWatchIntake, type RefreshFallback, type WatchIntake } from './watch-intake';

export interface StoreWatchDeps {
	backend: Pick<FileSystemBackend, 'onWatchEvent'>;
	clock: Clock;
	refreshFolder(folderId: string, options: RefreshOptions): Promise<void>;
	/** The folder is tracked and not being removed. */
	tracked(folderId: string): boolean;
	log(message: string, ...details: unknown[]): void;
}

export interface StoreWatch {
	/** Starts listening; later calls do nothing. */
	start(): void;
	requestFull(folderId: string, fallback: RefreshFallback): void;
	/** Called with the folder whose images changed on disk (gathered, at most every 500 ms per folder). */
	onAssetChange(listener: AssetChangeListener): () => void;
	/** The folder's images changed (found by other means than a batch). */
	announceAssetChange(folderId: string): void;
	forget(folderId: string): void;
	dispose(): void;
}

export function createStoreWatch(deps: StoreWatchDeps): StoreWatch {
	let stop: (() => void) | null = null;
	let started = false;
	let disposed = false;
	const assets = createAssetNotices({ clock: deps.clock, watched: (folderId) => deps.tracked(folderId), log: deps.log });
	const intake: WatchIntake = createWatchIntake({
		clock: deps.clock,
		ready: (folderId) => deps.tracked(folderId),
		log: deps.log,
		refresh: (folderId, request) =>
			deps.tracked(folderId)
				? deps.refreshFolder(folderId, {
						silent: true,
						// A refresh of a few paths gives way to a full rescan already running.
						...(request.fallback === undefined ? { yielding: true } : {}),
						...request
					})
				: Promise.resolve()
	});
	return {
		start() {
			if (started || deps.backend.onWatchEvent === undefined) return;
			started = true;
			void Promise.resolve(deps.backend.onWatchEvent((batch) => {
					assets.consider(batch as WatchBatch);
					intake.take(batch as WatchBatch);
				}))
				.then((unlisten) => {
					if (disposed) unlisten();
					else stop = unlisten;
				})
				.catch((error: unknown) => deps.log('watch intake could not start:', error));
		},
		requestFull: (folderId, fallback) => {
			// Whatever changed in the gap may have been images too.
			assets.schedule(folderId);
			intake.requestFull(folderId, fallback);
		},
		onAssetChange: (listener) => assets.onAssetChange(listener),
		announceAssetChange: (folderId) => assets.schedule(folderId),
		forget: (folderId) => {
			intake.forget(folderId);
			assets.forget(folderId);
		},
		dispose() {
			disposed = true;
			intake.dispose();
			assets.dispose();
			stop?.();
			stop = null;
		}
	};
}
