/**
 * The store's changes to the vault made from the sidebar: new files and
 * subfolders, renames and moves (one at a time, each followed by the repair
 * of the links that reached the moved notes), the Trash, and the small
 * path actions. The backend changes the disk and the records; this part
 * guards the open document, keeps the tree state, the content index and
 * the empty-directory list in step, and tells the user what it left alone.
 */
import { writable, type Readable } from 'svelte/store';
import { invokeCommand } from '../../desktop/bridge';
import { trashName } from '../../shell/platform';
import { rewriteAssetsLinks, rewriteLinksIntoMovedDir } from '../links/assets-links';
import type { FolderMoveResult } from '../backend/backend-types';
import { isReadOnlyKind } from '../file-kinds';
import { treeKey } from '../file-tree';
import { clearLinkExtractionCache } from '../links/link-extraction';
import { planLinkRepair, type LinkMove, type RepairPlan } from '../links/link-repair';
import { baseName, nativeParent } from '../backend/path-forms';
import { joinRelativePath, validateFileName, withMarkdownExtension } from '../name-validation';
import type { WriteOutcome } from './save-pipeline';
import { errorText, type StoreCore } from './store-core';
import type { LocalFilesState } from './store-types';
import type { FileRecord, SnapshotSource } from '../types';

export const LINK_REPAIR_INDEX_WAIT_MS = 3000;
/** How long a rename or move waits for a just-added folder's records to reach the database. */
export const RECORDS_STORED_WAIT_MS = 10_000;
const REPAIR_READERS = 8;

/**
 * Which of these notes may hold links; the rest need no reading. With
 * needles (in `linkNeedleForm`), only notes that also name one of them.
 */
export type LinkHolderFilter = (candidates: readonly { id: string; path: string }[], needles?: readonly string[] | null) => Promise<Set<string>>;

const MAX_NEEDLES = 400;

/** Names as the host compares them: lower case, "-" as a blank. */
export function linkNeedleForm(name: string): string {
	return name.toLowerCase().replace(/-/g, ' ');
}

/**
 * What a link to or from these notes must contain: their names without the
 * extension, before and after. Null (every note is read) when a name would
 * be written escaped or folded beyond what the host compares, or when there
 * are too many names for a substring test to pay.
 */
export function linkNeedles(names: readonly string[]): string[] | null {
	const out = new Set<string>();
	for (const name of names) {
		const stem = name.replace(/\.md$/i, '');
		if (stem.trim() === '' || /[^\x20-\x7e]|[%#<>()]/.test(stem)) return null;
		out.add(linkNeedleForm(stem).replace(/\s+/g, ' ').trim());
		if (out.size > MAX_NEEDLES) return null;
	}
	return [...out];
}

/** Asks the host's content registry, which reads the files itself; every note when it cannot answer. */
export const hostLinkHolders: LinkHolderFilter = async (candidates, needles) => {
	const all = new Set(candidates.map((entry) => entry.id));
	if (candidates.length === 0) return all;
	// Notes the search index already holds keep their entries (and the baselines search relies on).
	const known = await invokeCommand<{ id: string }[]>('local_search_baselines', { ids: [...all] });
	const indexed = new Set(known.ok && Array.isArray(known.value) ? known.value.map((entry) => entry.id) : []);
	const entries = candidates
		.filter((entry) => !indexed.has(entry.id))
		.map((entry) => ({ id: entry.id, path: entry.path, content: null, mtime: null, deferBaseline: true }));
	if (entries.length > 0) {
		const registered = await invokeCommand<number>('local_search_register', { entries });
		if (!registered.ok) return all;
	}
	const holders = await invokeCommand<string[]>('local_search_links', needles ? { ids: [...all], needles } : { ids: [...all] });
	return holders.ok && Array.isArray(holders.value) ? new Set(holders.value) : all;
};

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

export type UntrackCheck = 'ok' | 'deferred' | 'failed';

/** A folder of the disk that moved inside a tracked folder (absolute directories). */
interface FolderMove {
	folderId: string;
	oldDir: string;
	newDir: string;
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

function parentDir(relativePath: string): string {
	const slash = relativePath.lastIndexOf('/');
	return slash < 0 ? '' : relativePath.slice(0, slash);
}

function lastSegment(path: string): string {
	return path.slice(path.lastIndexOf('/') + 1);
}

const isBelow = (path: string, dir: string) => path.startsWith(`${dir}/`);

/** The first three paths, and how many more. */
function listOf(paths: readonly string[]): string {
	const shown = paths.slice(0, 3).join(', ');
	return paths.length > 3 ? `${shown}, +${paths.length - 3} more` : shown;
}

function plural(n: number, one: string, many = `${one}s`): string {
	return n === 1 ? one : many;
}

/** "“a.md”" or "“a.md” and 2 more notes". */
function namedNotes(names: readonly string[]): string {
	const [first, ...rest] = names;
	if (first === undefined) return '';
	return rest.length === 0 ? `"${first}"` : `"${first}" and ${rest.length} more ${plural(rest.length, 'note')}`;
}

export function createFileOps(core: StoreCore, hooks: FileOpsHooks) {
	const { deps } = core;
	const { backend } = deps;
	const state = () => core.state();
	const emptyDirs = createEmptyDirs();
	let queue: Promise<unknown> = Promise.resolve();

	/**
	 * A just-added folder shows its records before they are all stored; the
	 * backend reads and writes notes through the stored records, so a rename
	 * and its link repair wait (bounded) until the folders' records are in.
	 */
	async function recordsStored(): Promise<void> {
		const deadline = deps.clock.now() + RECORDS_STORED_WAIT_MS;
		for (;;) {
			const folders = await Promise.all(state().folders.map((folder) => deps.db.getFolder(folder.id).catch(() => null)));
			if (!folders.some((folder) => folder?.recordsIncomplete === true) || deps.clock.now() >= deadline) return;
			await new Promise<void>((resolve) => deps.clock.setTimeout(resolve, 100));
		}
	}

	/** Renames and moves run one at a time, each after the one before settled (its link repair included). */
	function inQueue<T>(work: () => Promise<T>): Promise<T> {
		const run = queue.then(recordsStored).then(work);
		queue = run.catch(() => undefined);
		return run;
	}

	function replaceRecords(records: readonly FileRecord[], removeIds: ReadonlySet<string> = new Set()): void {
		const byId = new Map(records.map((record) => [record.id, record]));
		const files = state()
			.files.filter((file) => !removeIds.has(file.id))
			.map((file) => {
				const next = byId.get(file.id);
				if (next === undefined) return file;
				byId.delete(file.id);
				return { ...file, ...next };
			});
		core.write({ files: [...files, ...byId.values()] });
	}

	async function recheckEmpty(folderId: string, dir: string): Promise<void> {
		if (dir === '') return;
		emptyDirs.removeUnder(folderId, dir);
		try {
			const hasRecords = state().files.some((file) => file.folderId === folderId && isBelow(file.relativePath, dir));
			if (!hasRecords && (await backend.directoryIsEmpty(folderId, dir))) emptyDirs.add(folderId, dir);
		} catch {
			// Not known: it is simply not listed as empty.
		}
	}

	function openInside(test: (file: FileRecord) => boolean): FileRecord | undefined {
		const open = core.fileOf(state().currentFileId);
		return open !== undefined && test(open) ? open : undefined;
	}

	// ---- Creating -------------------------------------------------------------------

	async function createFileInFolder(folderId: string, relativeName: string): Promise<string | null> {
		const folder = state().folders.find((entry) => entry.id === folderId);
		if (folder === undefined) {
			core.notify('Folder not found');
			return null;
		}
		const segments = relativeName.split(/[/\\]/).map((part) => part.trim()).filter((part) => part !== '');
		if (segments.length === 0) {
			core.notify('File name is required');
			return null;
		}
		segments[segments.length - 1] = withMarkdownExtension(segments.at(-1) as string);
		const name = segments.join('/');
		const clash = state().files.some((file) => file.folderId === folderId && file.relativePath.toLowerCase() === name.toLowerCase());
		if (clash) {
			core.notify(`File "${name}" already exists`);
			return null;
		}
		let record: FileRecord | null;
		try {
			record = await backend.createFileInFolder(folderId, name, '');
		} catch (error) {
			if (errorText(error).includes('path escapes the tracked folder')) core.notify('That destination is outside the tracked folder');
			else {
				core.log('createFileInFolder failed:', errorText(error));
				core.notify('Failed to create file');
			}
			return null;
		}
		if (record === null) {
			core.notify('Failed to create file');
			return null;
		}
		emptyDirs.touch(folderId, record.relativePath);
		replaceRecords([record]);
		hooks.markEditedInApp(record.id);
		deps.contentIndex.set(record.id, '', record.lastModified);
		deps.editorModes.setEditorMode(record.id, 'editing');
		await hooks.markManuallyOpened(record.id);
		return record.id;
	}

	/** A new note outside every tracked folder, in a directory of the user's disk; its id (the caller opens it) or null. */
	async function createStandaloneFile(directory: string, relativeName: string): Promise<string | null> {
		const segments = relativeName.split(/[/\\]/).map((part) => part.trim()).filter((part) => part !== '');
		const name = withMarkdownExtension(segments.at(-1) ?? relativeName.trim());
		let result;
		try {
			result = await backend.createStandaloneFile(directory, segments.join('/'), '');
		} catch (error) {
			core.log('Failed to create file:', errorText(error));
			core.notify('Failed to create file');
			return null;
		}
		if (!result.ok) {
			const messages: Partial<Record<string, string>> = {
				exists: `File "${name}" already exists`,
				'invalid-path': 'Invalid file name',
				'escapes-root': 'That destination is outside the tracked folder'
			};
			core.notify(messages[result.reason] ?? 'Failed to create file');
			return null;
		}
		const record = result.file;
		const known = core.fileOf(record.id) !== undefined;
		replaceRecords([record]);
		hooks.markEditedInApp(record.id);
		if (!known) deps.contentIndex.set(record.id, '', record.lastModified);
		deps.editorModes.setEditorMode(record.id, 'editing');
		await hooks.markManuallyOpened(record.id);
		return record.id;
	}

	/** The system's folder picker; the chosen directory or null. */
	const pickDirectory = () => backend.pickDirectory().catch(() => null);

	async function createSubfolder(folderId: string, parentPath: string, name: string): Promise<boolean> {
		const message = validateFileName(name);
		if (message !== '') {
			core.notify(message.replace('File name', 'Folder name'));
			return false;
		}
		if (!state().folders.some((entry) => entry.id === folderId)) {
			core.notify('Folder not found');
			return false;
		}
		const path = parentPath === '' ? name.trim() : `${parentPath}/${name.trim()}`;
		const result = await backend.createSubfolder(folderId, path).catch(() => ({ ok: false as const, reason: 'error' as const }));
		if (result.ok) {
			emptyDirs.touch(folderId, path);
			emptyDirs.add(folderId, path);
			return true;
		}
		const messages: Partial<Record<string, string>> = {
			'outside-scope': "That destination is outside the tracked folder's scan scope.",
			exists: `A folder named "${name.trim()}" already exists`,
			'escapes-root': 'That destination is outside the tracked folder',
			unsupported: 'Creating a folder is only available in the desktop app'
		};
		core.notify(messages[result.reason] ?? 'Failed to create folder');
		return false;
	}

	/** Copies dropped notes into a folder; the number imported. A name that exists is skipped. */
	async function importDroppedFiles(folderId: string, targetDir: string, files: readonly { path: string; content: string }[]): Promise<number> {
		if (!state().folders.some((entry) => entry.id === folderId)) {
			core.notify('Folder not found');
			return 0;
		}
		if (files.length === 0) return 0;
		let results;
		try {
			results = await backend.importDroppedFiles(folderId, targetDir, files.map((file) => ({ relativePath: file.path, content: file.content })));
		} catch (error) {
			core.log('importDroppedFiles failed:', errorText(error));
			core.notify('Failed to import files');
			return 0;
		}
		const imported: FileRecord[] = [];
		const existing: string[] = [];
		const failed: { path: string; reason: string }[] = [];
		results.forEach((result, i) => {
			if (result.ok) {
				imported.push(result.file);
				emptyDirs.touch(folderId, result.file.relativePath);
				const dropped = files[i];
				const same = dropped !== undefined && result.file.relativePath === joinRelativePath(targetDir, dropped.path);
				deps.contentIndex.set(result.file.id, same ? dropped.content : '', result.file.lastModified);
			} else if (result.reason === 'exists') existing.push(result.relativePath);
			else failed.push({ path: result.relativePath, reason: result.reason });
		});
		if (imported.length > 0) replaceRecords(imported);
		if (existing.length > 0) core.notify(`Skipped (already exists): ${listOf(existing)}`, 'info');
		if (failed.length > 0) {
			core.notify(
				failed.every((entry) => entry.reason === 'unsupported')
					? 'Importing files is only available in the desktop app'
					: `Failed to import: ${listOf(failed.map((entry) => entry.path))}`
			);
		}
		return imported.length;
	}

	// ---- Trash ----------------------------------------------------------------------

	async function flushBeforeUntracking(fileId: string): Promise<UntrackCheck> {
		if (state().currentFileId !== fileId || state().syncStatus === 'missing') return 'ok';
		if (hooks.readCurrentBuffer(true) === null) return 'failed';
		if (!state().hasUnsavedChanges) return 'ok';
		if (hooks.renaming.has(fileId)) return 'deferred';
		const saved = await hooks.flushSave().catch(() => false);
		return saved && !state().hasUnsavedChanges ? 'ok' : 'failed';
	}

	/** Takes a record off the list (its file stays where it is). */
	async function dropRecord(fileId: string): Promise<void> {
		await deps.db.removeFile(fileId);
		deps.contentIndex.remove(fileId);
		if (state().currentFileId === fileId) hooks.dropOpenDocument();
		replaceRecords([], new Set([fileId]));
	}

	async function trashFileToOS(fileId: string, cleanup: (record: FileRecord) => Promise<void>): Promise<boolean> {
		const record = core.fileOf(fileId);
		if (record === undefined) return false;
		if (state().currentFileId === fileId && state().syncStatus === 'missing') {
			core.notify('File no longer exists on disk');
			return false;
		}
		const check = await flushBeforeUntracking(fileId);
		const moveLabel = `Move to ${trashName()}`;
		if (check === 'deferred') {
			core.notify(`Still renaming this file — try ${moveLabel} again in a moment`);
			return false;
		}
		if (check === 'failed') return false;
		if (state().currentFileId === fileId) hooks.cancelAutosave();
		const keepAssets = await sharedAssetsLinked(record);
		const result = await backend.trashFile(fileId, { keepAssets }).catch(() => ({ ok: false as const, reason: 'error' as const }));
		if (!result.ok) {
			core.notify(result.reason === 'unsupported' ? `${moveLabel} is only available in the desktop app` : `Failed to move file to ${trashName()}`);
			return false;
		}
		deps.mirror.markFileUntracked(fileId);
		try {
			await cleanup(record);
		} catch (error) {
			core.log('trash: record cleanup failed:', errorText(error));
			core.notify(`File moved to the ${trashName()}, but the app could not update its list — reload to refresh`);
		}
		return true;
	}

	function trashTrackedFile(fileId: string): Promise<boolean> {
		const record = core.fileOf(fileId);
		if (record === undefined || record.folderId === null) return Promise.resolve(false);
		return trashFileToOS(fileId, async (gone) => {
			await dropRecord(gone.id);
			await recheckEmpty(gone.folderId as string, parentDir(gone.relativePath));
		});
	}

	function trashStandaloneFile(fileId: string): Promise<boolean> {
		if (core.fileOf(fileId)?.folderId !== null) return Promise.resolve(false);
		return trashFileToOS(fileId, (gone) => dropRecord(gone.id));
	}

	async function removeStandaloneFile(fileId: string, options: { skipFlush?: boolean } = {}): Promise<boolean> {
		const record = core.fileOf(fileId);
		if (record === undefined || record.folderId !== null) return false;
		if (!options.skipFlush && (await flushBeforeUntracking(fileId)) !== 'ok') return false;
		try {
			await dropRecord(fileId);
			return true;
		} catch (error) {
			core.log('Remove from Recents failed:', errorText(error));
			core.notify('Could not remove the file from the list');
			return false;
		}
	}

	/**
	 * True when another note links into this note's assets folder: trashing
	 * it with the note would break that note's images.
	 */
	async function sharedAssetsLinked(record: FileRecord): Promise<boolean> {
		if (!record.name.toLowerCase().endsWith('.md') || record.folderId === null) return false;
		const assets = `${record.name.replace(/\.md$/i, '')}.assets`;
		const dir = parentDir(record.relativePath);
		const present = await backend.directoryExists(record.folderId, dir === '' ? assets : `${dir}/${assets}`).catch(() => false);
		if (!present) return false;
		const others = state().files.filter(
			(file) => file.folderId === record.folderId && file.id !== record.id && file.name.toLowerCase().endsWith('.md') && file.status !== 'missing'
		);
		const paths = new Map<string, string>();
		for (const file of others) if (file.absolutePath !== undefined) paths.set(file.id, file.absolutePath);
		const holders = await hooks
			.linkHolders(
				[...paths].map(([id, path]) => ({ id, path })),
				linkNeedles([assets])
			)
			.catch(() => new Set(paths.keys()));
		for (const file of others) {
			if (!holders.has(file.id) && paths.has(file.id)) continue;
			const text = await backend.readFile(file.id).catch(() => null);
			if (text === null) continue;
			if (!text.content.includes(assets)) continue;
			// A link into the folder from the other note's place.
			const from = parentDir(file.relativePath);
			const up = from === '' ? [] : from.split('/');
			const target = dir === '' ? assets : `${dir}/${assets}`;
			const targetParts = target.split('/');
			let common = 0;
			while (common < up.length && up[common] === targetParts[common]) common++;
			const relative = '../'.repeat(up.length - common) + targetParts.slice(common).join('/');
			if (text.content.includes(`${relative}/`) || text.content.includes(`${encodeURI(relative)}/`)) return true;
		}
		return false;
	}

	async function trashFolder(folderId: string, dirPath: string): Promise<boolean> {
		if (dirPath === '') {
			core.notify('Root folders cannot be deleted — use Remove folder instead');
			return false;
		}
		const folder = state().folders.find((entry) => entry.id === folderId);
		if (folder === undefined) return false;
		const inside = (file: FileRecord) => file.folderId === folderId && isBelow(file.relativePath, dirPath);
		const open = openInside(inside);
		if (open !== undefined) {
			if (state().syncStatus === 'missing' && state().hasUnsavedChanges) {
				core.notify('File no longer exists on disk');
				return false;
			}
			const check = await flushBeforeUntracking(open.id);
			if (check === 'deferred') {
				core.notify(`Still renaming "${open.name}" — try deleting the folder again in a moment`);
				return false;
			}
			if (check === 'failed') return false;
			hooks.cancelAutosave();
		}
		const result = await backend.trashFolder(folderId, dirPath).catch(() => ({ ok: false as const, reason: 'error' as const }));
		const name = lastSegment(dirPath);
		if (!result.ok) {
			core.notify(result.reason === 'unsupported' ? 'Delete folder is only available in the desktop app' : `Failed to delete folder: ${name}`);
			return false;
		}
		emptyDirs.touch(folderId, dirPath);
		emptyDirs.removeUnder(folderId, dirPath);
		const records = state().files.filter(inside);
		const removed = new Set<string>();
		for (const record of records) {
			deps.mirror.markFileUntracked(record.id);
			try {
				await deps.db.removeFile(record.id);
				deps.contentIndex.remove(record.id);
				removed.add(record.id);
			} catch (error) {
				core.log('trashFolder: record cleanup failed:', record.id, errorText(error));
			}
		}
		if (open !== undefined) hooks.dropOpenDocument();
		const key = treeKey(folderId, dirPath);
		const expandedFolders = new Set([...state().expandedFolders].filter((entry) => entry !== key && !entry.startsWith(`${key}/`)));
		hooks.persistExpanded(expandedFolders);
		core.write({ expandedFolders, files: state().files.filter((file) => !removed.has(file.id)) });
		await recheckEmpty(folderId, parentDir(dirPath));
		const kept = records.length - removed.size;
		if (kept > 0) core.notify(`Deleted folder: ${name}, but the app could not update its list for ${kept} file(s) — reload to refresh`);
		else core.notify(`Deleted folder: ${name}`, 'success');
		return true;
	}

	// ---- Renames and moves --------------------------------------------------------

	function reRegister(records: readonly FileRecord[]): void {
		for (const record of records) {
			if (/\.html?$/i.test(record.name)) deps.contentIndex.remove(record.id);
		}
	}

	/** Second records of a moved file, folded into it by the backend, leave the content index. */
	function dropSuperseded(ids: readonly string[] | undefined): void {
		for (const id of ids ?? []) deps.contentIndex.remove(id);
	}

	function settleOpen(fileId: string): void {
		if (state().currentFileId !== fileId) return;
		if (state().hasUnsavedChanges && state().syncStatus !== 'missing') hooks.scheduleAutosave();
	}

	async function applyAssetsRename(fileId: string, assets: NonNullable<Extract<Awaited<ReturnType<typeof backend.renameFile>>, { assets?: unknown }>['assets']>, lastModified: number | null) {
		if (assets.outcome === 'collision') {
			core.notify(`Note renamed, but the images folder kept its old name "${assets.oldAssetsName}" — "${assets.newAssetsName}" already exists.`);
			return;
		}
		if (assets.outcome === 'failed') {
			core.notify(`Note renamed, but the images folder kept its old name "${assets.oldAssetsName}". Images still work.`);
			return;
		}
		await hooks.writeSnapshot(fileId, assets.previousContent, 'assets-rename');
		if (assets.outcome === 'broken') {
			core.notify(
				`Note renamed, but writing its image references failed — the images folder is now "${assets.newAssetsName}" and the note's image links may be wrong.`
			);
			return;
		}
		deps.contentIndex.set(fileId, assets.content, lastModified ?? 0);
		if (lastModified !== null) hooks.acceptText(fileId, assets.content, lastModified);
		if (state().currentFileId !== fileId) return;
		const buffer = hooks.readCurrentBuffer();
		if (buffer === null) return;
		if (!state().hasUnsavedChanges) {
			await hooks.reloadCurrentFile({ announce: false });
			return;
		}
		const rewrite = rewriteAssetsLinks(state().currentContent, { dir: assets.dir, oldAssetsDir: assets.oldAssetsDir, newAssetsDir: assets.newAssetsDir });
		if (rewrite.kind === 'rewrite') core.write({ currentContent: rewrite.content });
	}

	function renameFile(fileId: string, newName: string, options: { onDiskRenameSettled?: () => void } = {}): Promise<boolean> {
		return inQueue(async () => {
			if (hooks.readCurrentBuffer(true) === null) return false;
			const record = core.fileOf(fileId);
			if (record === undefined) return false;
			if (isReadOnlyKind(record.name)) {
				core.log('renameFile refused for a read-only record (YAML/JSON/HTML) — read-only by design');
				return false;
			}
			if (record.status === 'missing') {
				core.notify('File no longer exists on disk');
				return false;
			}
			const before = state().files;
			if (state().currentFileId === fileId) hooks.cancelAutosave();
			hooks.renaming.add(fileId);
			let renamed: FileRecord | null = null;
			let movedAssets: FolderMove[] = [];
			try {
				const result = await backend.renameFile(fileId, newName);
				if (!result.ok) {
					const completed = withMarkdownExtension(newName.trim());
					const messages: Partial<Record<string, string>> = {
						exists: `File "${completed}" already exists`,
						'already-tracked': 'Another note already tracks a file with that name',
						'invalid-name': 'Invalid file name',
						missing: 'File no longer exists on disk',
						'record-desync':
							record.folderId === null
								? "File was renamed on disk but the app's record failed to update — use Locate… to re-link it"
								: "File was renamed on disk but the app's record failed to update — after the next rescan it appears under its new name and the old entry is marked missing",
						unsupported: 'Rename is only available for files opened directly'
					};
					core.notify(messages[result.reason] ?? 'Failed to rename file');
					if (result.reason === 'record-desync' && result.assets !== undefined) await applyAssetsRename(fileId, result.assets, null);
					return false;
				}
				renamed = result.file;
				reRegister([renamed]);
				dropSuperseded(result.supersededIds);
				if (result.assets !== undefined) await applyAssetsRename(fileId, result.assets, result.lastModified);
				if (result.assets?.outcome === 'renamed' && record.folderId !== null) {
					movedAssets = [{ folderId: record.folderId, oldDir: result.assets.oldAssetsDir, newDir: result.assets.newAssetsDir }];
				}
				replaceRecords([renamed], new Set(result.supersededIds));
				if (state().currentFileId === fileId) core.write({ lastKnownModified: result.lastModified });
			} catch (error) {
				core.log('renameFile failed:', errorText(error));
				core.notify('Failed to rename file');
				return false;
			} finally {
				hooks.renaming.delete(fileId);
				settleOpen(fileId);
				options.onDiskRenameSettled?.();
			}
			await runLinkRepair([{ oldFile: record, newFile: renamed }], before, 'rename', movedAssets);
			return true;
		});
	}

	function moveFile(fileId: string, targetFolderId: string, targetDir: string): Promise<boolean> {
		return inQueue(async () => {
			if (hooks.readCurrentBuffer(true) === null) return false;
			const record = core.fileOf(fileId);
			if (record === undefined || record.folderId === null) return false;
			if (record.status === 'missing') {
				core.notify('File no longer exists on disk');
				return false;
			}
			const before = state().files;
			if (state().currentFileId === fileId) hooks.cancelAutosave();
			let moved: FileRecord;
			let movedAssets: FolderMove[] = [];
			try {
				const result = await backend.moveFile(fileId, targetFolderId, targetDir);
				if (!result.ok) {
					const messages: Partial<Record<string, string>> = {
						exists: `A file named "${record.name}" already exists there`,
						'already-tracked': `Another note in that folder already tracks the name "${record.name}"`,
						missing: 'File no longer exists on disk',
						'record-desync': "File was moved on disk but the app's record failed to update — it will reconcile on the next automatic rescan",
						unsupported: 'Moving a file is only available in the desktop app'
					};
					if (result.reason !== 'outside-scope') core.notify(messages[result.reason] ?? 'Failed to move file');
					return false;
				}
				moved = result.file;
				if (result.assetsMoved !== undefined && targetFolderId === record.folderId) {
					movedAssets = [{ folderId: record.folderId, oldDir: result.assetsMoved.oldAssetsDir, newDir: result.assetsMoved.newAssetsDir }];
				}
				reRegister([moved]);
				dropSuperseded(result.supersededIds);
				replaceRecords([moved], new Set(result.supersededIds));
				if (state().currentFileId === fileId) core.write({ lastKnownModified: result.lastModified });
				emptyDirs.touch(targetFolderId, moved.relativePath);
				await recheckEmpty(record.folderId, parentDir(record.relativePath));
				if (result.assetsCollision) {
					core.notify(`Moved "${record.name}" — its images stayed at the old location (a folder already exists at the destination)`, 'warning');
				}
			} catch (error) {
				core.log('moveFile failed:', errorText(error));
				core.notify('Failed to move file');
				return false;
			} finally {
				settleOpen(fileId);
			}
			await runLinkRepair([{ oldFile: record, newFile: moved }], before, 'move', movedAssets);
			return true;
		});
	}

	function remapExpanded(fromFolder: string, fromDir: string, toFolder: string, toDir: string): void {
		const fromKey = treeKey(fromFolder, fromDir);
		const toKey = treeKey(toFolder, toDir);
		const keys = new Set<string>();
		for (const key of state().expandedFolders) {
			if (key === fromKey) keys.add(toKey);
			else if (key.startsWith(`${fromKey}/`)) keys.add(toKey + key.slice(fromKey.length));
			else keys.add(key);
		}
		hooks.persistExpanded(keys);
		core.write({ expandedFolders: keys });
	}

	async function folderMoved(
		verb: 'rename' | 'move',
		folderId: string,
		dirPath: string,
		targetFolderId: string,
		result: Extract<FolderMoveResult, { files: FileRecord[] }>,
		before: readonly FileRecord[]
	): Promise<boolean> {
		const oldById = new Map(before.map((file) => [file.id, file]));
		reRegister(result.files);
		remapExpanded(folderId, dirPath, targetFolderId, result.newPath);
		replaceRecords(result.files);
		emptyDirs.rename(folderId, dirPath, targetFolderId, result.newPath);
		emptyDirs.touch(targetFolderId, result.newPath);
		if (verb === 'move') await recheckEmpty(folderId, parentDir(dirPath));
		if (!result.ok) {
			core.notify(
				verb === 'rename'
					? "Folder renamed on disk, but some file records failed to update — they'll reconcile on the next automatic rescan"
					: "Folder moved on disk, but some file records failed to update — they'll reconcile on the next automatic rescan"
			);
			return false;
		}
		const moves: LinkMove<FileRecord>[] = [];
		for (const file of result.files) {
			const old = oldById.get(file.id);
			if (old !== undefined) moves.push({ oldFile: old, newFile: { ...old, ...file } });
		}
		await runLinkRepair(moves, before, verb);
		return true;
	}

	function renameFolder(folderId: string, dirPath: string, newName: string): Promise<boolean> {
		return inQueue(async () => {
			if (dirPath === '') {
				core.notify('Root folders cannot be renamed');
				return false;
			}
			const message = validateFileName(newName);
			if (message !== '') {
				core.notify(message.replace('File name', 'Folder name'));
				return false;
			}
			if (hooks.readCurrentBuffer(true) === null) return false;
			if (!state().folders.some((entry) => entry.id === folderId)) return false;
			const open = openInside((file) => file.folderId === folderId && isBelow(file.relativePath, dirPath));
			if (open !== undefined) hooks.cancelAutosave();
			const before = state().files;
			try {
				const result = await backend.renameFolder(folderId, dirPath, newName.trim());
				if (!result.ok && result.reason !== 'record-desync') {
					const messages: Partial<Record<string, string>> = {
						'outside-scope': "That destination is outside the tracked folder's scan scope.",
						exists: `A folder named "${newName.trim()}" already exists`,
						missing: 'That folder no longer exists on disk',
						'escapes-root': 'That destination is outside the tracked folder',
						unsupported: 'Renaming a folder is only available in the desktop app'
					};
					core.notify(messages[result.reason] ?? `Failed to rename folder: ${lastSegment(dirPath)}`);
					return false;
				}
				return await folderMoved('rename', folderId, dirPath, folderId, result as Extract<FolderMoveResult, { files: FileRecord[] }>, before);
			} catch (error) {
				core.log('renameFolder failed:', errorText(error));
				core.notify(`Failed to rename folder: ${lastSegment(dirPath)}`);
				return false;
			} finally {
				if (open !== undefined) settleOpen(open.id);
			}
		});
	}

	function moveFolder(folderId: string, dirPath: string, targetFolderId: string, targetDir: string): Promise<boolean> {
		return inQueue(async () => {
			if (dirPath === '') {
				core.notify('Root folders cannot be moved');
				return false;
			}
			const known = (id: string) => state().folders.some((entry) => entry.id === id);
			if (!known(folderId) || !known(targetFolderId)) return false;
			if (hooks.readCurrentBuffer(true) === null) return false;
			const open = openInside((file) => file.folderId === folderId && isBelow(file.relativePath, dirPath));
			if (open !== undefined) hooks.cancelAutosave();
			const before = state().files;
			try {
				const result = await backend.moveFolder(folderId, dirPath, targetFolderId, targetDir);
				if (!result.ok && result.reason !== 'record-desync') {
					const messages: Partial<Record<string, string>> = {
						exists: `A folder named "${lastSegment(dirPath)}" already exists there`,
						missing: 'That folder no longer exists on disk',
						descendant: 'Cannot move a folder into its own subfolder',
						root: 'Root folders cannot be moved',
						'escapes-root': 'That destination is outside the tracked folder',
						unsupported: 'Moving a folder is only available in the desktop app'
					};
					if (result.reason !== 'outside-scope') core.notify(messages[result.reason] ?? `Failed to move folder: ${lastSegment(dirPath)}`);
					return false;
				}
				return await folderMoved('move', folderId, dirPath, targetFolderId, result as Extract<FolderMoveResult, { files: FileRecord[] }>, before);
			} catch (error) {
				core.log('moveFolder failed:', errorText(error));
				core.notify('Failed to move folder');
				return false;
			} finally {
				if (open !== undefined) settleOpen(open.id);
			}
		});
	}

	// ---- Link repair ----------------------------------------------------------------

	/**
	 * Other notes' links into a folder that moved with its note (the note's
	 * images): added to the plan's rewrite of each such note, so that a note
	 * gets one write and one snapshot. A link that cannot be rewritten safely
	 * is counted with the links left as they were.
	 */
	function addFolderMoveRewrites(plan: RepairPlan, folderMoves: readonly FolderMove[], notes: readonly FileRecord[], texts: ReadonlyMap<string, string>): void {
		for (const note of notes) {
			const dir = note.absolutePath === undefined ? null : nativeParent(note.absolutePath);
			const base = texts.get(note.id);
			if (dir === null || base === undefined) continue;
			let change = plan.changes.find((entry) => entry.fileId === note.id);
			for (const move of folderMoves) {
				if (move.folderId !== note.folderId) continue;
				const rewrite = rewriteLinksIntoMovedDir(change?.newContent ?? base, { dir, oldDir: move.oldDir, newDir: move.newDir });
				if (rewrite.kind === 'html-reference' || rewrite.kind === 'unverified') plan.failures.push({ sourceFileId: note.id, line: 0, reason: 'verification-failed' });
				if (rewrite.kind !== 'rewrite') continue;
				if (change === undefined) {
					change = { fileId: note.id, isRenamedSource: false, baseContent: base, newContent: rewrite.content, rewriteCount: rewrite.changed };
					plan.changes.push(change);
				} else {
					change.newContent = rewrite.content;
					change.rewriteCount += rewrite.changed;
				}
			}
		}
	}

	async function readTexts(ids: readonly string[]): Promise<{ texts: Map<string, string>; failed: number }> {
		const texts = new Map<string, string>();
		let failed = 0;
		let next = 0;
		const reader = async () => {
			while (next < ids.length) {
				const id = ids[next++] as string;
				const read = await backend.readFile(id).catch(() => null);
				if (read === null || !read.stable) failed += 1;
				else texts.set(id, read.content);
			}
		};
		await Promise.all(Array.from({ length: Math.min(REPAIR_READERS, ids.length) }, reader));
		return { texts, failed };
	}

	async function runLinkRepair(
		moves: readonly LinkMove<FileRecord>[],
		before: readonly FileRecord[],
		verb: 'rename' | 'move',
		folderMoves: readonly FolderMove[] = []
	): Promise<void> {
		if (moves.length === 0) return;
		try {
			const buffer = hooks.readCurrentBuffer();
			const openId = state().currentFileId;
			const openDirty = openId !== null && (buffer === null || state().hasUnsavedChanges);
			const movedIds = new Set(moves.map((move) => move.oldFile.id));
			const after = state().files;
			const candidates = before.filter(
				(file) =>
					file.folderId !== null &&
					file.name.toLowerCase().endsWith('.md') &&
					file.status !== 'missing' &&
					!(openDirty && file.id === openId)
			);
			// Moved notes are read at their new place.
			const afterById = new Map(after.map((file) => [file.id, file]));
			const located = candidates
				.map((file) => ({ id: file.id, path: (movedIds.has(file.id) ? afterById.get(file.id)?.absolutePath : file.absolutePath) ?? '' }))
				.filter((entry) => entry.path !== '');
			const needles = linkNeedles([...moves.flatMap((move) => [move.oldFile.name, move.newFile.name]), ...folderMoves.map((move) => baseName(move.oldDir))]);
			const holders = await hooks.linkHolders(located, needles).catch(() => new Set(located.map((entry) => entry.id)));
			// A note without a known path was not asked about, and a moved note's own
			// relative links change with it: both are read.
			const asked = new Set(located.map((entry) => entry.id));
			const toRead = candidates.filter((file) => holders.has(file.id) || !asked.has(file.id) || movedIds.has(file.id));
			const { texts, failed } = await readTexts(toRead.map((file) => file.id));
			if (openDirty && openId !== null && buffer !== null) texts.set(openId, state().currentContent);
			const plan = await planLinkRepair(moves, before, after, { getContent: (id) => texts.get(id) }, {
				now: () => deps.clock.now(),
				yieldToPage: () => new Promise((resolve) => globalThis.setTimeout(resolve, 0))
			});
			addFolderMoveRewrites(plan, folderMoves, toRead.filter((file) => !movedIds.has(file.id)), texts);

			const skipped = new Map<string, number>();
			const nameOf = (id: string) => (afterById.get(id) ?? before.find((file) => file.id === id))?.name ?? id;
			const skip = (id: string, count: number) => skipped.set(nameOf(id), (skipped.get(nameOf(id)) ?? 0) + count);
			for (const failure of plan.failures) skip(failure.sourceFileId, 1);
			for (const change of plan.changes) {
				const isOpen = change.fileId === state().currentFileId;
				if ((isOpen && openDirty) || change.baseContent.includes('\uFFFD')) {
					skip(change.fileId, change.rewriteCount);
					continue;
				}
				const written = await hooks.writeWithSnapshot(change.fileId, change.newContent, 'link-repair', { expected: change.baseContent, strict: true });
				if (!written.success) {
					skip(change.fileId, change.rewriteCount);
					continue;
				}
				const record = core.fileOf(change.fileId);
				if (record !== undefined) {
					replaceRecords([{ ...record, lastModified: written.lastModified, contentModifiedAt: written.lastModified, lastSynced: deps.clock.now() }]);
				}
				try {
					await deps.mirror.pushFileChange(change.fileId, change.newContent);
				} catch (error) {
					core.log('mirror link-repair push failed:', errorText(error));
				}
				if (isOpen) {
					await hooks.reloadCurrentFile({ announce: false });
					if (state().currentContent !== change.newContent) skip(change.fileId, change.rewriteCount);
				}
			}

			const parts: string[] = [];
			const skippedCount = [...skipped.values()].reduce((sum, n) => sum + n, 0);
			if (skippedCount > 0) {
				parts.push(`${skippedCount} ${plural(skippedCount, 'link')} could not be updated automatically after the ${verb} — check ${namedNotes([...skipped.keys()])}`);
			}
			if (plan.retargeted.length > 0) {
				const names = [...new Set(plan.retargeted.map((entry) => nameOf(entry.sourceFileId)))];
				parts.push(`${plan.retargeted.length} ${plural(plan.retargeted.length, 'link')} may now point to a different note — check ${namedNotes(names)}`);
			}
			if (failed > 0) parts.push(`${failed} ${plural(failed, 'note')} could not be checked`);
			if (parts.length > 0) core.notify(parts.join('; '));
		} catch (error) {
			core.log('runLinkRepair failed:', errorText(error));
			core.notify(`Links could not be checked after the ${verb} — the ${verb} itself still succeeded`);
		} finally {
			clearLinkExtractionCache();
		}
	}

	// ---- Paths ------------------------------------------------------------------------

	async function copyFilePath(fileId: string): Promise<boolean> {
		const path = core.fileOf(fileId)?.absolutePath ?? (await backend.getFilePath(fileId).catch(() => null));
		if (path === null || path === undefined) return false;
		return hooks.copyText(path);
	}

	async function copyFolderPath(folderId: string, dirPath = ''): Promise<boolean> {
		const path = await backend.getFolderPath(folderId, dirPath).catch(() => null);
		if (path === null) return false;
		return hooks.copyText(path);
	}

	const revealFile = (fileId: string) => backend.revealFile(fileId).catch(() => false);

	return {
		emptyDirs,
		/** Resolves when the renames, moves and other file operations queued so far are done. */
		settled: () => queue,
		createFileInFolder,
		createStandaloneFile,
		pickDirectory,
		createSubfolder,
		importDroppedFiles,
		flushBeforeUntracking,
		trashTrackedFile,
		trashStandaloneFile,
		removeStandaloneFile,
		trashFolder,
		renameFile,
		moveFile,
		renameFolder,
		moveFolder,
		copyFilePath,
		removeFileFromList: dropRecord,
		copyFolderPath,
		revealFile
	};
}

export type FileOps = ReturnType<typeof createFileOps>;
