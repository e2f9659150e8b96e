/**
 * Starting and stopping the folder watches for the store: a running watch
 * follows the folder's known empty directories, a watch that started late
 * catches up with a full refresh, a folder whose scope cannot be settled yet
 * is retried, and a watch that stopped is started again on request.
 */
import type { Readable } from 'svelte/store';
import type { Clock } from '../clock';
import type { FileSystemBackend } from '../backend/backend-types';
import type { FolderRecord } from '../types';
import { createEmptyDirSync } from './empty-dir-sync';
import { createScopeRetry } from './scope-retry';
import { LATE_WATCH_MS, type RefreshFallback } from './watch-intake';

export interface WatchLifecycleDeps {
	clock: Clock;
	backend: Pick<FileSystemBackend, 'watchFolder' | 'unwatchFolder' | 'hasActiveWatch' | 'updateWatchEmptyDirs'>;
	folders(): readonly FolderRecord[];
	removing(folderId: string): boolean;
	rulesOf(folder: FolderRecord): string[];
	emptyDirs: Readable<ReadonlyMap<string, ReadonlySet<string>>>;
	refreshSilently(folderId: string): Promise<void>;
	requestFull(folderId: string, fallback: RefreshFallback): void;
	log(message: string, ...details: unknown[]): void;
}

export function createWatchLifecycle(deps: WatchLifecycleDeps) {
	const tracked = (folderId: string) => deps.folders().some((folder) => folder.id === folderId);
	const emptyDirSync = createEmptyDirSync({
		emptyDirs: deps.emptyDirs,
		send: (folderId, dirs) => deps.backend.updateWatchEmptyDirs?.(folderId, dirs) ?? Promise.resolve(),
		log: deps.log
	});
	const scopeRetry = createScopeRetry({
		clock: deps.clock,
		// Once the scope settles, the watch that could not start without it starts too.
		retry: (folderId) => deps.refreshSilently(folderId).then(() => ensureWatch(folderId)),
		log: deps.log
	});

	function running(folderId: string, tookMs: number): void {
		if (!tracked(folderId)) return;
		emptyDirSync.start(folderId);
		if (tookMs > LATE_WATCH_MS) deps.requestFull(folderId, 'late-watch');
	}

	// Until a backend offers watching, a folder simply goes unwatched and a focus or manual refresh catches up.
	function watch(folder: FolderRecord): void {
		const rules = deps.rulesOf(folder);
		const asked = deps.clock.now();
		void Promise.resolve()
			.then(() => deps.backend.watchFolder?.(folder.id, rules))
			.then((started) => {
				if (started === true) running(folder.id, deps.clock.now() - asked);
			})
			.catch((error: unknown) => deps.log('Native watcher startup failed:', error));
	}

	async function unwatch(folderId: string): Promise<void> {
		await emptyDirSync.stop(folderId);
		try {
			await deps.backend.unwatchFolder?.(folderId);
		} catch (error) {
			deps.log('Stopping the folder watch failed:', error);
		}
	}

	/** New rules: the watch starts again with them, at once (no gap to catch up on). */
	async function restart(folder: FolderRecord): Promise<void> {
		await unwatch(folder.id);
		try {
			if ((await deps.backend.watchFolder?.(folder.id, deps.rulesOf(folder))) === true) running(folder.id, 0);
		} catch (error) {
			deps.log('Native watcher startup failed:', error);
		}
	}

	async function ensureWatch(folderId: string): Promise<void> {
		const folder = deps.folders().find((entry) => entry.id === folderId);
		if (folder === undefined || deps.backend.hasActiveWatch === undefined || deps.removing(folderId)) return;
		if (!(await deps.backend.hasActiveWatch(folderId).catch(() => true))) watch(folder);
	}

	const onPageHide = (event: PageTransitionEvent) => {
		if (!event.persisted) scopeRetry.stop();
	};

	return {
		watch,
		unwatch,
		restart,
		ensureWatch,
		scope: { unknown: (folderId: string) => scopeRetry.unknown(folderId), known: (folderId: string) => scopeRetry.known(folderId) },
		/** Listens for the page going away for good, which ends the scope retries. */
		listen(): void {
			globalThis.addEventListener?.('pagehide', onPageHide);
		},
		dispose(): void {
			globalThis.removeEventListener?.('pagehide', onPageHide);
			scopeRetry.stop();
			emptyDirSync.dispose();
		}
	};
}
