/**
 * Tells the open views that a folder's images changed on disk, so a note
 * shows a rewritten image fresh. Batches of one folder are gathered for
 * 500 ms after the latest (never more than 2000 ms after the first), so a
 * burst of image writes redraws the note once.
 */
import type { Clock, TimerHandle } from '../clock';
import { relativeBelow } from '../backend/path-forms';
import { ASSET_EXTENSIONS, extensionOf, isIgnoredTreePath } from '../rules/scan-filter';
import type { WatchBatch } from './desktop-watch';

export const ASSET_DEBOUNCE_MS = 500;
export const ASSET_MAX_DELAY_MS = 2000;

export type AssetChangeListener = (change: { folderId: string }) => void;

export interface AssetNoticeDeps {
	clock: Clock;
	/** Only folders watched right now announce changes. */
	watched(folderId: string): boolean;
	log(message: string, ...details: unknown[]): void;
}

export interface AssetNotices {
	/** Looks at a batch and schedules the folder's notice when it touched images. */
	consider(batch: WatchBatch): void;
	schedule(folderId: string): void;
	onAssetChange(listener: AssetChangeListener): () => void;
	forget(folderId: string): void;
	dispose(): void;
}

/** A batch that may have changed images: a whole-folder change, an image outside ignored directories, or an assets folder. */
export function touchesAssets(batch: Pick<WatchBatch, 'kind' | 'assetPaths' | 'directoryPaths' | 'root'>): boolean {
	if (batch.kind === 'rules' || batch.kind === 'rescan') return true;
	const relative = (path: string) => (batch.root === undefined ? path : (relativeBelow(path, batch.root) ?? path));
	return (
		batch.assetPaths.some((path) => ASSET_EXTENSIONS.includes(extensionOf(path.slice(path.lastIndexOf('/') + 1))) && !isIgnoredTreePath(relative(path))) ||
		batch.directoryPaths.some((path) => path.replace(/\/+$/, '').endsWith('.assets'))
	);
}

export function createAssetNotices(deps: AssetNoticeDeps): AssetNotices {
	const timers = new Map<string, { timer: TimerHandle; firstEventAt: number }>();
	const listeners = new Set<AssetChangeListener>();

	function announce(folderId: string): void {
		timers.delete(folderId);
		for (const listener of [...listeners]) {
			try {
				listener({ folderId });
			} catch (error) {
				deps.log('asset change listener failed:', error);
			}
		}
	}

	function schedule(folderId: string): void {
		if (!deps.watched(folderId)) return;
		const now = deps.clock.now();
		const known = timers.get(folderId);
		if (known !== undefined) deps.clock.clearTimeout(known.timer);
		const firstEventAt = known?.firstEventAt ?? now;
		const delay = Math.max(0, Math.min(ASSET_DEBOUNCE_MS, firstEventAt + ASSET_MAX_DELAY_MS - now));
		timers.set(folderId, { firstEventAt, timer: deps.clock.setTimeout(() => announce(folderId), delay) });
	}

	return {
		consider(batch) {
			if (touchesAssets(batch)) schedule(batch.folderId);
		},
		schedule,
		onAssetChange(listener) {
			listeners.add(listener);
			return () => void listeners.delete(listener);
		},
		forget(folderId) {
			const known = timers.get(folderId);
			if (known !== undefined) deps.clock.clearTimeout(known.timer);
			timers.delete(folderId);
		},
		dispose() {
			for (const known of timers.values()) deps.clock.clearTimeout(known.timer);
			timers.clear();
			listeners.clear();
		}
	};
}
