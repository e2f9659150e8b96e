/**
 * Refreshing a tracked folder: a full rescan brought into the state, the
 * open document followed when the rescan changed or removed it, and the
 * gitignored-files setting, which refreshes every folder.
 */
import { writable, type Writable } from 'svelte/store';
import { FolderRootNotFoundError, FolderScopeUnavailableError, StaleFolderScanError } from '../backend/folder-errors';
import type { RescanResult } from '../backend/folder-rescan';
import { SHOW_GITIGNORED_KEY } from '../rules/folder-rules';
import { errorText, type StoreCore } from './store-core';
import { applyRescanToState } from './store-transitions';
import type { LocalFilesState, RefreshOptions } from './store-types';

export interface RefreshCalls {
	readCurrentBuffer(): LocalFilesState | null;
	reloadCurrentFile(): Promise<boolean>;
	reportRefusedExternalChange(fileId: string, diskModified: number): void;
	cancelAutosave(): void;
	/** Folders being removed: their refreshes are skipped. */
	folderRemovals: ReadonlySet<string>;
	/** The folder's scope could not be settled (the refresh did nothing), or a refresh went through. */
	scope?: { unknown(folderId: string): void; known(folderId: string): void };
	/** The program's own renames and moves: a rescan that overlapped one is dropped and run again after them. */
	own?: { mark(): number; since(mark: number): boolean; settled(): Promise<unknown> };
}

interface RefreshState extends RefreshCalls {
	core: StoreCore;
	/** Per folder, the number of the newest full rescan: an older one that finishes late changes nothing. */
	fullRescanSeq: Map<string, number>;
	/** Per folder, the refresh running or last queued: the next one starts after it. */
	running: Map<string, Promise<void>>;
	gitignoreUnreadable: Set<string>;
	showGitignoredFiles: Writable<boolean>;
	gitignoreToggle: Promise<void>;
}

export function createFolderRefresh(core: StoreCore, calls: RefreshCalls) {
	const r: RefreshState = {
		...calls,
		core,
		fullRescanSeq: new Map(),
		running: new Map(),
		gitignoreUnreadable: new Set(),
		showGitignoredFiles: writable(core.deps.rules.showGitignored()),
		gitignoreToggle: Promise.resolve()
	};
	return {
		refreshFolder: refreshFolder.bind(null, r),
		setShowGitignored: setShowGitignored.bind(null, r),
		showGitignoredFiles: r.showGitignoredFiles,
		fullRescanSeq: r.fullRescanSeq
	};
}

async function refreshFolder(r: RefreshState, folderId: string, options: RefreshOptions = {}): Promise<void> {
	const folder = r.core.state().folders.find((entry) => entry.id === folderId);
	if (folder === undefined || r.folderRemovals.has(folderId) || r.core.deps.rescan === null) return;
	const silent = options.silent === true;
	if (!silent) {
		if (r.readCurrentBuffer() === null) return;
		r.core.write({ loading: true });
	}
	const sequence = (r.fullRescanSeq.get(folderId) ?? 0) + (options.yielding ? 0 : 1);
	r.fullRescanSeq.set(folderId, sequence);
	// Two rescans of one folder at once would each take a new file for one
	// nobody has recorded and store it twice. A newer one has already made an
	// older one stale, so that one stops at its next check and this waits little.
	const before = r.running.get(folderId) ?? Promise.resolve();
	const run = before.then(() => refreshInTurn(r, folderId, options, sequence));
	const turn = run.catch(() => {});
	r.running.set(folderId, turn);
	void turn.then(() => {
		if (r.running.get(folderId) === turn) r.running.delete(folderId);
	});
	return run;
}

/** One refresh, run when no other refresh of the folder is running. */
async function refreshInTurn(r: RefreshState, folderId: string, options: RefreshOptions, sequence: number): Promise<void> {
	const silent = options.silent === true;
	const folder = r.core.state().folders.find((entry) => entry.id === folderId);
	const rescan = r.core.deps.rescan;
	if (folder === undefined || rescan === null || r.fullRescanSeq.get(folderId) !== sequence || r.folderRemovals.has(folderId)) {
		// Superseded or removed while it waited.
		if (!silent) r.core.write({ loading: false });
		return;
	}
	const mark = r.own?.mark();
	const overlapped = () => mark !== undefined && r.own?.since(mark) === true;
	const ours = () => r.fullRescanSeq.get(folderId) === sequence && !r.folderRemovals.has(folderId);
	const isCurrent = () => ours() && !overlapped();
	// Its listing and its records may stand on either side of our rename: the disk is read again once the queue is done.
	const again = async () => {
		if (!ours() || !overlapped() || r.own === undefined) return;
		await r.own.settled();
		// Still this folder's turn: run again in it rather than queue behind itself.
		if (!ours()) return;
		const next = sequence + (options.yielding ? 0 : 1);
		r.fullRescanSeq.set(folderId, next);
		await refreshInTurn(r, folderId, options, next);
	};
	let result: RescanResult | null;
	try {
		const watched =
			options.changedPaths !== undefined || options.fallback !== undefined
				? { changedPaths: options.changedPaths, contentParentPaths: options.contentParentPaths, fallback: options.fallback }
				: undefined;
		result = await rescan(folderId, r.core.deps.rules.rulesOf(folder), isCurrent, watched);
		if (result !== null && !result.isCurrentTarget) throw new StaleFolderScanError();
	} catch (error) {
		if (error instanceof StaleFolderScanError) {
			if (!silent) r.core.write({ loading: false });
			await again();
			return;
		}
		if (error instanceof FolderRootNotFoundError && ours()) {
			r.core.write({ missingRootFolderIds: new Set([...r.core.state().missingRootFolderIds, folderId]) });
		} else if (error instanceof FolderScopeUnavailableError) {
			r.scope?.unknown(folderId);
		} else {
			r.core.log('Failed to refresh folder:', errorText(error));
		}
		if (!silent) {
			r.core.notify('Failed to refresh folder');
			r.core.write({ loading: false });
		}
		return;
	}
	// A rescan that returns has stored what it found: one superseded since
	// still brings that into the state, or the newer one, which starts from
	// the stored records, finds nothing left to report and the state never
	// hears of it (a file deleted on disk would stay listed).
	if (result === null || overlapped() || r.folderRemovals.has(folderId)) {
		if (!silent) r.core.write({ loading: false });
		await again();
		return;
	}
	r.scope?.known(folderId);
	if (result.gitignoreUnreadable) r.gitignoreUnreadable.add(folderId);
	else r.gitignoreUnreadable.delete(folderId);
	applyRescan(r, folderId, result, silent);
	await followOpenDocument(r, result);
}

function applyRescan(r: RefreshState, folderId: string, result: RescanResult, silent: boolean): void {
	const patch = applyRescanToState(r.core.state(), folderId, result);
	for (const record of result.removed) r.core.deps.contentIndex.remove(record.id);
	if (patch.files === undefined && silent && patch.missingRootFolderIds?.size === r.core.state().missingRootFolderIds.size) return;
	r.core.write({ ...patch, ...(silent ? {} : { loading: false }) });
}

async function followOpenDocument(r: RefreshState, result: RescanResult): Promise<void> {
	const id = r.core.state().currentFileId;
	if (id === null) return;
	if (result.removed.some((record) => record.id === id)) {
		r.cancelAutosave();
		r.core.write({ syncStatus: 'missing' });
		r.core.deps.mirror.markFileMissing(id);
		return;
	}
	const touched = [...result.modified, ...result.moved, ...result.healed].find((record) => record.id === id);
	if (touched === undefined || touched.lastModified === r.core.state().lastKnownModified) return;
	if (r.readCurrentBuffer() === null) {
		r.reportRefusedExternalChange(id, touched.lastModified);
		return;
	}
	await r.reloadCurrentFile();
}

function setShowGitignored(r: RefreshState, show: boolean): Promise<void> {
	const run = r.gitignoreToggle.then(async () => {
		try {
			r.core.deps.storage()?.setItem(SHOW_GITIGNORED_KEY, show ? 'true' : 'false');
		} catch (error) {
			r.core.log('Failed to save the gitignored-files setting:', errorText(error));
		}
		r.showGitignoredFiles.set(show);
		const unreadable: string[] = [];
		for (const folder of [...r.core.state().folders]) {
			await refreshFolder(r, folder.id, { silent: true });
			if (!show && r.gitignoreUnreadable.has(folder.id)) unreadable.push(folder.name);
		}
		if (unreadable.length > 0) {
			r.core.notify(`Could not read .gitignore in ${unreadable.join(', ')} — gitignored files there are still shown`);
		}
	});
	r.gitignoreToggle = run.catch(() => {});
	return run;
}
