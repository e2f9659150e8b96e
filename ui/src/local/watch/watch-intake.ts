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

/** The batches kept per folder until their refresh, and the folders whose refresh runs. */
interface IntakeState {
	deps: WatchIntakeDeps;
	pending: Map<string, Pending>;
	inFlight: Set<string>;
}

export function createWatchIntake(deps: WatchIntakeDeps): WatchIntake {
	const s: IntakeState = { deps, pending: new Map(), inFlight: new Set() };
	return {
		take: take.bind(null, s),
		requestFull: requestFull.bind(null, s),
		flush: flush.bind(null, s),
		forget: forget.bind(null, s),
		dispose: dispose.bind(null, s)
	};
}

const relative = (path: string, root: string | undefined) => (root === undefined ? path : (relativeBelow(path, root) ?? path));
const insideIgnored = (path: string, root: string | undefined, isDirectory: boolean) =>
	isIgnoredTreePath(relative(path, root), { lastSegmentIsDir: isDirectory });

function open(s: IntakeState, folderId: string): Pending {
	let entry = s.pending.get(folderId);
	if (entry === undefined) {
		entry = { timer: null, firstEventAt: s.deps.clock.now(), paths: new Set(), contentParents: new Set(), fallback: undefined };
		s.pending.set(folderId, entry);
	}
	if (entry.timer !== null) s.deps.clock.clearTimeout(entry.timer);
	entry.timer = null;
	return entry;
}

function arm(s: IntakeState, folderId: string, entry: Pending): void {
	const { clock } = s.deps;
	const delay = Math.max(0, Math.min(WATCH_DEBOUNCE_MS, entry.firstEventAt + WATCH_MAX_DELAY_MS - clock.now()));
	entry.timer = clock.setTimeout(() => {
		entry.timer = null;
		flush(s, folderId);
	}, delay);
}

function flush(s: IntakeState, folderId: string): void {
	const { deps, pending, inFlight } = s;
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
			flush(s, folderId);
		});
}

function take(s: IntakeState, batch: WatchBatch): void {
	const { folderId, kind, root } = batch;
	const whole = kind === 'rules' || kind === 'rescan';
	const dirs = batch.directoryPaths.filter((path) => !insideIgnored(path, root, true));
	const parents = batch.contentParentPaths.filter((path) => !insideIgnored(path, root, true));
	const relevant = batch.paths.some((path) => {
		const name = baseNameOf(path);
		return !insideIgnored(path, root, false) && (isTrackedFileName(name) || !name.includes('.'));
	});
	if (!whole && !relevant && dirs.length === 0 && parents.length === 0) return;

	const entry = open(s, folderId);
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
	arm(s, folderId, entry);
}

function requestFull(s: IntakeState, folderId: string, fallback: RefreshFallback): void {
	const entry = open(s, folderId);
	if (entry.fallback !== 'rules' && entry.fallback !== 'kernel-rescan') entry.fallback = fallback;
	entry.paths.clear();
	entry.contentParents.clear();
	arm(s, folderId, entry);
}

function forget(s: IntakeState, folderId: string): void {
	const entry = s.pending.get(folderId);
	if (entry?.timer != null) s.deps.clock.clearTimeout(entry.timer);
	s.pending.delete(folderId);
}

function dispose(s: IntakeState): void {
	for (const entry of s.pending.values()) if (entry.timer !== null) s.deps.clock.clearTimeout(entry.timer);
	s.pending.clear();
}
