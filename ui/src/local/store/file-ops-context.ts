/**
 * What the sidebar's file operations share: the store core and the few
 * store calls they need, the list of known empty directories, and the queue
 * that runs renames and moves one at a time. Creating, the Trash, renames
 * and moves, and the link repair are functions over this one context.
 */
import { writable, type Readable } from 'svelte/store';
import { patchFiles } from './files-delta';
import type { FileSystemBackend } from '../backend/backend-types';
import type { WriteOutcome } from './save-pipeline';
import type { StoreCore } from './store-core';
import type { LocalFilesState } from './store-types';
import type { LocalFilesStoreDeps } from './local-files-store';
import type { LinkHolderFilter } from './file-ops-link-repair';
import type { FileRecord, SnapshotSource } from '../types';
import { createOwnChanges, type OwnChanges } from './own-changes';

/** How long a rename or move waits for a just-added folder's records to reach the database. */
export const RECORDS_STORED_WAIT_MS = 10_000;

export interface FileOpsHooks {
	readCurrentBuffer(explicit?: boolean): LocalFilesState | null;
	cancelAutosave(): void;
	scheduleAutosave(): void;
	flushSave(): Promise<boolean>;
	/** The open document is dropped from the editor (its file went away). */
	dropOpenDocument(): void;
	/** Ids under `renameFile`: their saves are deferred meanwhile. */
	renaming: Set<string>;
	writeWithSnapshot(
		fileId: string,
		text: string,
		source: SnapshotSource,
		options?: { expected?: string; strict?: boolean }
	): Promise<WriteOutcome>;
	writeSnapshot(fileId: string, content: string, source: SnapshotSource): Promise<boolean>;
	acceptText(fileId: string, content: string, mtime: number): void;
	markEditedInApp(fileId: string): void;
	markManuallyOpened(fileId: string): Promise<void>;
	reloadCurrentFile(options: { announce?: boolean }): Promise<boolean>;
	persistExpanded(keys: Set<string>): void;
	linkHolders: LinkHolderFilter;
	copyText(text: string): Promise<boolean>;
}

export interface FileOpsContext {
	readonly core: StoreCore;
	readonly hooks: FileOpsHooks;
	readonly deps: LocalFilesStoreDeps;
	readonly backend: FileSystemBackend;
	readonly emptyDirs: EmptyDirs;
	/** The last rename or move queued, settled or not. */
	queue: Promise<unknown>;
	/** The queued operations as the rescans see them. */
	readonly own: OwnChanges;
}

/** A folder of the disk that moved inside a tracked folder (absolute directories). */
export interface FolderMove {
	/** The tracked folder it was in. */
	folderId: string;
	oldDir: string;
	newDir: string;
	/**
	 * A subfolder with its notes (not a note's images folder): the notes'
	 * own relative links follow them, and links to notes are left to the
	 * note link repair.
	 */
	withNotes?: boolean;
}

export function createFileOpsContext(core: StoreCore, hooks: FileOpsHooks): FileOpsContext {
	const { deps } = core;
	return { core, hooks, deps, backend: deps.backend, emptyDirs: createEmptyDirs(), queue: Promise.resolve(), own: createOwnChanges() };
}

/** Known empty directories per folder: they have no records, so the tree learns of them here. */
export function createEmptyDirs() {
	const store = writable<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
	let value: Map<string, Set<string>> = new Map();
	const publish = () => store.set(new Map(value));
	const edit = (folderId: string, change: (dirs: Set<string>) => void) => {
		const dirs = new Set(value.get(folderId) ?? []);
		change(dirs);
		value = new Map(value);
		if (dirs.size === 0) value.delete(folderId);
		else value.set(folderId, dirs);
		publish();
	};
	const ancestors = (path: string) => {
		const parts = path.split('/');
		const out: string[] = [];
		for (let i = 1; i < parts.length; i++) out.push(parts.slice(0, i).join('/'));
		return out;
	};
	return {
		subscribe: store.subscribe as Readable<ReadonlyMap<string, ReadonlySet<string>>>['subscribe'],
		of: (folderId: string): ReadonlySet<string> => value.get(folderId) ?? new Set(),
		add: (folderId: string, path: string) => edit(folderId, (dirs) => dirs.add(path)),
		/** Something appeared at the path: no directory above it is empty. */
		touch: (folderId: string, path: string) =>
			edit(folderId, (dirs) => {
				for (const dir of ancestors(path)) dirs.delete(dir);
			}),
		removeUnder: (folderId: string, path: string) =>
			edit(folderId, (dirs) => {
				for (const dir of [...dirs]) if (dir === path || dir.startsWith(`${path}/`)) dirs.delete(dir);
			}),
		rename: (fromFolder: string, from: string, toFolder: string, to: string) => {
			const moved = [...(value.get(fromFolder) ?? [])].filter((dir) => dir === from || dir.startsWith(`${from}/`));
			edit(fromFolder, (dirs) => moved.forEach((dir) => dirs.delete(dir)));
			edit(toFolder, (dirs) => moved.forEach((dir) => dirs.add(to + dir.slice(from.length))));
		},
		clear: (folderId: string) => edit(folderId, (dirs) => dirs.clear())
	};
}

export type EmptyDirs = ReturnType<typeof createEmptyDirs>;

export function parentDir(relativePath: string): string {
	const slash = relativePath.lastIndexOf('/');
	return slash < 0 ? '' : relativePath.slice(0, slash);
}

export function lastSegment(path: string): string {
	return path.slice(path.lastIndexOf('/') + 1);
}

export const isBelow = (path: string, dir: string) => path.startsWith(`${dir}/`);

/**
 * A just-added folder shows its records before they are all stored; the
 * backend reads and writes notes through the stored records, so a rename
 * and its link repair wait (bounded) until the folders' records are in.
 */
async function recordsStored(o: FileOpsContext): Promise<void> {
	const { deps } = o;
	const deadline = deps.clock.now() + RECORDS_STORED_WAIT_MS;
	for (;;) {
		const folders = await Promise.all(o.core.state().folders.map((folder) => deps.db.getFolder(folder.id).catch(() => null)));
		if (!folders.some((folder) => folder?.recordsIncomplete === true) || deps.clock.now() >= deadline) return;
		await new Promise<void>((resolve) => deps.clock.setTimeout(resolve, 100));
	}
}

/** Renames and moves run one at a time, each after the one before settled (its link repair included). */
export function inQueue<T>(o: FileOpsContext, work: () => Promise<T>): Promise<T> {
	const run = o.queue
		.then(() => recordsStored(o))
		.then(async () => {
			const end = o.own.begin();
			try {
				return await work();
			} finally {
				end();
			}
		});
	o.queue = run.catch(() => undefined);
	return run;
}

export function replaceRecords(o: FileOpsContext, records: readonly FileRecord[], removeIds: ReadonlySet<string> = new Set()): void {
	o.core.write({ files: patchFiles(o.core.state().files, records, removeIds) });
}

export async function recheckEmpty(o: FileOpsContext, folderId: string, dir: string): Promise<void> {
	if (dir === '') return;
	o.emptyDirs.removeUnder(folderId, dir);
	try {
		const hasRecords = o.core.state().files.some((file) => file.folderId === folderId && isBelow(file.relativePath, dir));
		if (!hasRecords && (await o.backend.directoryIsEmpty(folderId, dir))) o.emptyDirs.add(folderId, dir);
	} catch {
		// Not known: it is simply not listed as empty.
	}
}

export function openInside(o: FileOpsContext, test: (file: FileRecord) => boolean): FileRecord | undefined {
	const open = o.core.fileOf(o.core.state().currentFileId);
	return open !== undefined && test(open) ? open : undefined;
}
