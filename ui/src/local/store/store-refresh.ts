/**
 * Refreshing a tracked folder: a full rescan brought into the state, the
 * open document followed when the rescan changed or removed it, and the
 * gitignored-files setting, which refreshes every folder.
 */
import { writable } from 'svelte/store';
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
}

export function createFolderRefresh(core: StoreCore, calls: RefreshCalls) {
	const { readCurrentBuffer, reloadCurrentFile, reportRefusedExternalChange, cancelAutosave, folderRemovals } = calls;
	/** Per folder, the number of the newest full rescan: an older one that finishes late changes nothing. */
	const fullRescanSeq = new Map<string, number>();
	const gitignoreUnreadable = new Set<string>();
	const showGitignoredFiles = writable(core.deps.rules.showGitignored());
	let gitignoreToggle: Promise<void> = Promise.resolve();

	async function refreshFolder(folderId: string, options: RefreshOptions = {}): Promise<void> {
		const folder = core.state().folders.find((entry) => entry.id === folderId);
		if (folder === undefined || folderRemovals.has(folderId) || core.deps.rescan === null) return;
		const silent = options.silent === true;
		if (!silent) {
			if (readCurrentBuffer() === null) return;
			core.write({ loading: true });
		}
		const sequence = (fullRescanSeq.get(folderId) ?? 0) + (options.yielding ? 0 : 1);
		fullRescanSeq.set(folderId, sequence);
		const isCurrent = () => fullRescanSeq.get(folderId) === sequence && !folderRemovals.has(folderId);
		let result: RescanResult | null;
		try {
			const watched =
				options.changedPaths !== undefined || options.fallback !== undefined
					? { changedPaths: options.changedPaths, contentParentPaths: options.contentParentPaths, fallback: options.fallback }
					: undefined;
			result = await core.deps.rescan(folderId, core.deps.rules.rulesOf(folder), isCurrent, watched);
			if (result !== null && !result.isCurrentTarget) throw new StaleFolderScanError();
		} catch (error) {
			if (error instanceof StaleFolderScanError) {
				if (!silent) core.write({ loading: false });
				return;
			}
			if (error instanceof FolderRootNotFoundError && isCurrent()) {
				core.write({ missingRootFolderIds: new Set([...core.state().missingRootFolderIds, folderId]) });
			} else if (!(error instanceof FolderScopeUnavailableError)) {
				core.log('Failed to refresh folder:', errorText(error));
			}
			if (!silent) {
				core.notify('Failed to refresh folder');
				core.write({ loading: false });
			}
			return;
		}
		if (result === null || !isCurrent()) {
			if (!silent) core.write({ loading: false });
			return;
		}
		if (result.gitignoreUnreadable) gitignoreUnreadable.add(folderId);
		else gitignoreUnreadable.delete(folderId);
		applyRescan(folderId, result, silent);
		await followOpenDocument(result);
	}

	function applyRescan(folderId: string, result: RescanResult, silent: boolean): void {
		const patch = applyRescanToState(core.state(), folderId, result);
		for (const record of result.removed) core.deps.contentIndex.remove(record.id);
		if (patch.files === undefined && silent && patch.missingRootFolderIds?.size === core.state().missingRootFolderIds.size) return;
		core.write({ ...patch, ...(silent ? {} : { loading: false }) });
	}

	async function followOpenDocument(result: RescanResult): Promise<void> {
		const id = core.state().currentFileId;
		if (id === null) return;
		if (result.removed.some((record) => record.id === id)) {
			cancelAutosave();
			core.write({ syncStatus: 'missing' });
			core.deps.mirror.markFileMissing(id);
			return;
		}
		const touched = [...result.modified, ...result.moved, ...result.healed].find((record) => record.id === id);
		if (touched === undefined || touched.lastModified === core.state().lastKnownModified) return;
		if (readCurrentBuffer() === null) {
			reportRefusedExternalChange(id, touched.lastModified);
			return;
		}
		await reloadCurrentFile();
	}

	function setShowGitignored(show: boolean): Promise<void> {
		const run = gitignoreToggle.then(async () => {
			try {
				core.deps.storage()?.setItem(SHOW_GITIGNORED_KEY, show ? 'true' : 'false');
			} catch (error) {
				core.log('Failed to save the gitignored-files setting:', errorText(error));
			}
			showGitignoredFiles.set(show);
			const unreadable: string[] = [];
			for (const folder of [...core.state().folders]) {
				await refreshFolder(folder.id, { silent: true });
				if (!show && gitignoreUnreadable.has(folder.id)) unreadable.push(folder.name);
			}
			if (unreadable.length > 0) {
				core.notify(`Could not read .gitignore in ${unreadable.join(', ')} — gitignored files there are still shown`);
			}
		});
		gitignoreToggle = run.catch(() => {});
		return run;
	}

	return { refreshFolder, setShowGitignored, showGitignoredFiles, fullRescanSeq };
}
