/**
 * The desktop backend's side of folder watching: one host watch per tracked
 * folder (the folder's id is the watch id), and the intake of "fs:change"
 * batches with the echoes of this page's own writes taken out. A save of
 * the page comes back from the watcher like anyone else's; it is dropped
 * when the file still holds exactly the text the page wrote.
 */
import { invokeCommand, listen } from '../../desktop/bridge';
import type { Clock } from '../clock';
import type { KnownText } from '../backend/backend-types';
import type { HostFs } from '../backend/host-fs';
import { OWN_WRITE_TTL_MS, type OwnWriteRegistry } from '../backend/own-write-registry';
import { buildScanFilter } from '../rules/scan-filter';
import type { FolderRecord } from '../types';

/** What the watcher sends, with the root the watch was started on. */
export interface WatchBatch {
	folderId: string;
	kind: string;
	paths: string[];
	assetPaths: string[];
	directoryPaths: string[];
	contentParentPaths: string[];
	/** The canonical root of the folder's watch, when this page started one. */
	root?: string | undefined;
}

/** Echo reads must be done this long before the own-write entries expire. */
const ECHO_MARGIN_MS = 750;

export interface DesktopWatchDeps {
	clock: Clock;
	ownWrites: OwnWriteRegistry;
	/** With `known`, a file still holding that text (by the host's hash) answers with it, not sent again. */
	readTextFile(path: string, known?: KnownText): ReturnType<HostFs['readTextFile']>;
	/** The folder's record and canonical root; null when it cannot be resolved. */
	resolve(folderId: string): Promise<{ folder: Pick<FolderRecord, 'isHome'>; canonicalRoot: string } | null>;
	invoke?: (command: string, args: object) => Promise<{ ok: boolean; error?: unknown }>;
	listen?: (handler: (payload: unknown) => void) => () => void;
	log(message: string, ...details: unknown[]): void;
}

function strings(value: unknown): string[] {
	return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

export function parseBatch(payload: unknown): WatchBatch | null {
	const raw = (payload ?? {}) as Record<string, unknown>;
	if (typeof raw.folderId !== 'string' || typeof raw.kind !== 'string') return null;
	return {
		folderId: raw.folderId,
		kind: raw.kind,
		paths: strings(raw.paths),
		assetPaths: strings(raw.assetPaths),
		directoryPaths: strings(raw.directoryPaths),
		contentParentPaths: strings(raw.contentParentPaths)
	};
}

export class DesktopWatch {
	/** Folder id → canonical root of its running watch. */
	private readonly active = new Map<string, string>();
	private readonly invoke: NonNullable<DesktopWatchDeps['invoke']>;

	constructor(private readonly deps: DesktopWatchDeps) {
		this.invoke = deps.invoke ?? ((command, args) => invokeCommand(command, args));
	}

	hasWatch(folderId: string): boolean {
		return this.active.has(folderId);
	}

	async watchFolder(folderId: string, rules: readonly string[] = [], canonicalRoot?: string, isHome?: boolean): Promise<boolean> {
		try {
			let root = canonicalRoot;
			let folder: Pick<FolderRecord, 'isHome'> = { isHome: isHome === true };
			if (root === undefined) {
				const scope = await this.deps.resolve(folderId);
				if (scope === null) return false;
				root = scope.canonicalRoot;
				folder = isHome === undefined ? scope.folder : folder;
			}
			const filter = { ...buildScanFilter(rules, folder), emptyDirs: [] };
			const answer = await this.invoke('fs_watch_folder', { folderId, path: root, filter });
			if (!answer.ok) {
				this.deps.log('Native watcher startup failed:', answer.error);
				return false;
			}
			this.active.set(folderId, root);
			return true;
		} catch (error) {
			this.deps.log('Native watcher startup failed:', error);
			return false;
		}
	}

	async updateEmptyDirs(folderId: string, dirs: readonly string[]): Promise<void> {
		if (!this.active.has(folderId)) return;
		const answer = await this.invoke('fs_update_watch_empty_dirs', { folderId, dirs });
		if (!answer.ok) throw new Error(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error));
	}

	async unwatchFolder(folderId: string): Promise<void> {
		this.active.delete(folderId);
		try {
			const answer = await this.invoke('fs_unwatch_folder', { folderId });
			if (!answer.ok) this.deps.log('Stopping the folder watch failed:', answer.error);
		} catch (error) {
			this.deps.log('Stopping the folder watch failed:', error);
		}
	}

	onWatchEvent(callback: (batch: WatchBatch) => void): () => void {
		const subscribe = this.deps.listen ?? ((handler: (payload: unknown) => void) => listen('fs:change', handler));
		return subscribe((payload) => {
			const batch = parseBatch(payload);
			// Only the folders' own watches: other watches (such as the open note's) share the event.
			if (batch === null || !this.active.has(batch.folderId)) return;
			void this.withoutEchoes(batch)
				.then((filtered) => {
					if (filtered !== null) callback({ ...filtered, root: this.active.get(batch.folderId) });
				})
				.catch((error: unknown) => this.deps.log('watch intake failed:', error));
		});
	}

	/** The batch without the page's own writes; null when nothing is left to report. */
	async withoutEchoes(batch: WatchBatch): Promise<WatchBatch | null> {
		const { ownWrites, clock } = this.deps;
		const withContent = new Map<string, { content: string; hash: string | undefined; recordedAt: number; entry: object }>();
		for (const path of [...batch.paths, ...batch.directoryPaths]) {
			const entry = ownWrites.lookup(path);
			if (entry?.content !== undefined) withContent.set(path, { content: entry.content, hash: entry.hash, recordedAt: entry.recordedAt, entry });
		}
		const confirmed = new Set<string>();
		if (withContent.size > 0) {
			let left = Infinity;
			for (const own of withContent.values()) left = Math.min(left, own.recordedAt + OWN_WRITE_TTL_MS - clock.now());
			const budget = Math.max(0, Math.floor((left - ECHO_MARGIN_MS) / 2));
			if (budget > 0) {
				const reads = Promise.all(
					[...withContent].map(async ([path, own]) => {
						try {
							const read = await this.deps.readTextFile(path, own.hash === undefined ? undefined : { content: own.content, hash: own.hash });
							const unchanged = !ownWrites.superseded(path, own.entry as never);
							if (unchanged && read.stable && !read.lossy && read.content === own.content) confirmed.add(path);
						} catch {
							// Unreadable: not proven to be an echo.
						}
					})
				);
				let timer: ReturnType<Clock['setTimeout']> | null = null;
				const late = new Promise<'late'>((resolve) => (timer = clock.setTimeout(() => resolve('late'), budget)));
				const outcome = await Promise.race([reads.then(() => 'done' as const), late]);
				if (timer !== null) clock.clearTimeout(timer);
				if (outcome === 'late') confirmed.clear();
			}
		}
		const keep = (path: string) => {
			if (confirmed.has(path)) return false;
			const entry = ownWrites.lookup(path);
			// A byte write of the page (a pasted image) has no text to compare: it is the page's own.
			return entry === undefined || entry.content !== undefined;
		};
		const filtered: WatchBatch = {
			...batch,
			paths: batch.paths.filter(keep),
			assetPaths: batch.assetPaths.filter(keep),
			directoryPaths: batch.directoryPaths.filter(keep),
			contentParentPaths: batch.contentParentPaths
		};
		const whole = filtered.kind === 'rules' || filtered.kind === 'rescan';
		const any = filtered.paths.length + filtered.assetPaths.length + filtered.directoryPaths.length + filtered.contentParentPaths.length > 0;
		return whole || any ? filtered : null;
	}
}
