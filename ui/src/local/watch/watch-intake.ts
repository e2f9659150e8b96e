/**
 * The store's intake of folder watch batches: changes are gathered per
 * folder and turned into one refresh after a quiet spell (750 ms after the
 * latest change, never later than 2000 ms after the first, so a long burst
 * is still refreshed every two seconds). A refresh is scoped to the changed
 * paths unless the batch asks for the whole folder: the root `.gitignore`
 * changed ("rules"), the watcher lost events ("kernel-rescan"), or too many
 * paths arrived at once ("cap").
 */
import type { Clock, TimerHandle } from '../clock';
import { relativeBelow } from '../backend/path-forms';
import { isIgnoredTreePath, isImageFileName, isTrackedFileName } from '../rules/scan-filter';
import type { WatchBatch } from './desktop-watch';

export const WATCH_DEBOUNCE_MS = 750;
export const WATCH_MAX_DELAY_MS = 2000;
export const WATCH_PATH_CAP = 4096;
/** A watch that took longer than this to start may have missed changes made meanwhile. */
export const LATE_WATCH_MS = 750;

export type RefreshFallback = 'rules' | 'kernel-rescan' | 'cap' | 'late-watch';

export interface WatchRefreshRequest {
	changedPaths?: string[];
	contentParentPaths?: string[];
	fallback?: RefreshFallback;
}

export interface WatchIntakeDeps {
	clock: Clock;
	/** Runs one silent refresh of the folder. */
	refresh(folderId: string, request: WatchRefreshRequest): Promise<void>;
	/** Whether the folder is still tracked and its first load is over. */
	ready(folderId: string): boolean;
	log(message: string, ...details: unknown[]): void;
}

interface Pending {
	timer: TimerHandle | null;
	firstEventAt: number;
	paths: Set<string>;
	contentParents: Set<string>;
	fallback: RefreshFallback | undefined;
}

function baseNameOf(path: string): string {
	const slash = path.lastIndexOf('/');
	return slash < 0 ? path : path.slice(slash + 1);
}

export interface WatchIntake {
	take(batch: WatchBatch): void;
	/** Asks for a refresh of the whole folder (a watch that started late). */
	requestFull(folderId: string, fallback: RefreshFallback): void;
	/** Runs what was kept while the folder was loading. */
	flush(folderId: string): void;
	forget(folderId: string): void;
	dispose(): void;
}

export function createWatchIntake(deps: WatchIntakeDeps): WatchIntake {
	const pending = new Map<string, Pending>();
	const inFlight = new Set<string>();

	const relative = (path: string, root: string | undefined) => (root === undefined ? path : (relativeBelow(path, root) ?? path));
	const insideIgnored = (path: string, root: string | undefined, isDirectory: boolean) =>
		isIgnoredTreePath(relative(path, root), { lastSegmentIsDir: isDirectory });

	function open(folderId: string): Pending {
		let entry = pending.get(folderId);
		if (entry === undefined) {
			entry = { timer: null, firstEventAt: deps.clock.now(), paths: new Set(), contentParents: new Set(), fallback: undefined };
			pending.set(folderId, entry);
		}
		if (entry.timer !== null) deps.clock.clearTimeout(entry.timer);
		entry.timer = null;
		return entry;
	}

	function arm(folderId: string, entry: Pending): void {
		const delay = Math.max(0, Math.min(WATCH_DEBOUNCE_MS, entry.firstEventAt + WATCH_MAX_DELAY_MS - deps.clock.now()));
		entry.timer = deps.clock.setTimeout(() => {
			entry.timer = null;
			flush(folderId);
		}, delay);
	}

	function flush(folderId: string): void {
		const entry = pending.get(folderId);
		if (entry === undefined || entry.timer !== null || inFlight.has(folderId)) return;
		if (!deps.ready(folderId)) return;
		pending.delete(folderId);
		inFlight.add(folderId);
		const request: WatchRefreshRequest =
			entry.fallback !== undefined
				? { fallback: entry.fallback }
				: { changedPaths: [...entry.paths], contentParentPaths: [...entry.contentParents] };
		void deps
			.refresh(folderId, request)
			.catch((error: unknown) => deps.log('watcher-triggered refresh failed:', error))
			.finally(() => {
				inFlight.delete(folderId);
				flush(folderId);
			});
	}

	function take(batch: WatchBatch): void {
		const { folderId, kind, root } = batch;
		const whole = kind === 'rules' || kind === 'rescan';
		const dirs = batch.directoryPaths.filter((path) => !insideIgnored(path, root, true));
		const parents = batch.contentParentPaths.filter((path) => !insideIgnored(path, root, true));
		const relevant = batch.paths.some((path) => {
			const name = baseNameOf(path);
			return !insideIgnored(path, root, false) && (isTrackedFileName(name) || !name.includes('.'));
		});
		if (!whole && !relevant && dirs.length === 0 && parents.length === 0) return;

		const entry = open(folderId);
		if (kind === 'rules' || entry.fallback === 'rules') entry.fallback = 'rules';
		else if (kind === 'rescan') entry.fallback = 'kernel-rescan';
		if (entry.fallback === undefined) {
			for (const parent of parents) entry.contentParents.add(parent);
			const listedDirs = new Set(dirs);
			for (const path of [...batch.paths, ...dirs]) {
				if (insideIgnored(path, root, listedDirs.has(path))) continue;
				// An image counts only as a directory change; its own refresh is the image list's.
				if (!listedDirs.has(path) && isImageFileName(baseNameOf(path))) continue;
				entry.paths.add(path);
			}
			if (entry.paths.size + entry.contentParents.size > WATCH_PATH_CAP) entry.fallback = 'cap';
		}
		if (entry.fallback !== undefined) {
			entry.paths.clear();
			entry.contentParents.clear();
		}
		arm(folderId, entry);
	}

	return {
		take,
		requestFull(folderId, fallback) {
			const entry = open(folderId);
			if (entry.fallback !== 'rules' && entry.fallback !== 'kernel-rescan') entry.fallback = fallback;
			entry.paths.clear();
			entry.contentParents.clear();
			arm(folderId, entry);
		},
		flush,
		forget(folderId) {
			const entry = pending.get(folderId);
			if (entry?.timer != null) deps.clock.clearTimeout(entry.timer);
			pending.delete(folderId);
		},
		dispose() {
			for (const entry of pending.values()) if (entry.timer !== null) deps.clock.clearTimeout(entry.timer);
			pending.clear();
		}
	};
}
