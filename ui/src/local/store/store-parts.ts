/**
 * The store's parts with a state of their own, built once per store and
 * wired to the store's functions: the save pipeline and autosave timer, the
 * tree state, snapshots, folder refresh and watch, exclusions, Add folder,
 * favourites and the sidebar's file operations.
 */
import { createExclusionEdits } from '../watch/exclusion-edits';
import { createStoreWatch } from '../watch/store-watch';
import { createWatchLifecycle } from '../watch/watch-lifecycle';
import { readCurrentBuffer } from './editor-buffer';
import { createAutosave, createSavePipeline } from './save-pipeline';
import { createAddFolder } from './store-add-folder';
import type { StoreContext } from './store-context';
import { errorText } from './store-core';
import { reloadCurrentFile, reportRefusedExternalChange } from './store-external';
import { createFavorites } from './store-favorites';
import { createFileOps } from './store-file-ops';
import { dropOpenDocument } from './store-folders';
import { waitForInit } from './store-init';
import { closeCurrentFile, markManuallyOpened, openFile } from './store-open';
import { createFolderRefresh } from './store-refresh';
import { flushSave, markEditedInApp, saveCurrentFile } from './store-save';
import { createSnapshotAccess } from './store-snapshots';
import { createTreeState } from './store-tree';

export type StoreParts = ReturnType<typeof folderParts> & ReturnType<typeof editingParts>;

/** Builds every part into the context; the save pipeline first, since the others lean on it. */
export function assembleParts(c: StoreContext): void {
	c.pipeline = createSavePipeline({
		backend: c.backend,
		db: c.db,
		clock: c.clock,
		desktop: c.deps.desktop,
		history: c.deps.history,
		contentIndex: c.deps.contentIndex,
		log: c.log,
		fileOf: (id) => c.fileOf(id),
		renaming: c.renaming,
		onAccepted: (id) => c.deps.conflicts.clear(id)
	});
	c.autosave = createAutosave({
		clock: c.clock,
		save: () => saveCurrentFile(c),
		shouldResume: () => c.state().hasUnsavedChanges && c.state().syncStatus !== 'missing'
	});
	const folders = folderParts(c);
	c.parts = { ...folders, ...editingParts(c, folders.tree.persistExpanded) };
}

function folderParts(c: StoreContext) {
	const tree = createTreeState(c);
	const refresh = createFolderRefresh(c, {
		readCurrentBuffer: () => readCurrentBuffer(c),
		reloadCurrentFile: () => reloadCurrentFile(c),
		reportRefusedExternalChange: (fileId, diskModified) => reportRefusedExternalChange(c, fileId, diskModified),
		cancelAutosave: () => c.autosave.cancel(),
		folderRemovals: c.folderRemovals,
		scope: { unknown: (folderId) => watches.scope.unknown(folderId), known: (folderId) => watches.scope.known(folderId) },
		own: {
			mark: () => c.parts.fileOps.ownChanges.mark(),
			since: (mark) => c.parts.fileOps.ownChanges.since(mark),
			settled: () => c.parts.fileOps.settled()
		}
	});
	const folderWatch = createStoreWatch({
		backend: c.backend,
		clock: c.clock,
		// A rename or move changes the disk before its record: a refresh between the
		// two would take the renamed file for a new one and the old for gone.
		refreshFolder: (folderId, options) => c.parts.fileOps.settled().then(() => refresh.refreshFolder(folderId, options)),
		tracked: (folderId) => c.state().folders.some((folder) => folder.id === folderId) && !c.folderRemovals.has(folderId),
		log: c.log
	});
	const exclusions = createExclusionEdits({
		state: () => c.state(),
		write: (patch) => c.write(patch),
		rules: c.deps.rules,
		notify: (message) => c.notify(message),
		log: c.log,
		flushSave: () => flushSave(c),
		closeCurrentFile: () => closeCurrentFile(c),
		restartWatch: (folder) => watches.restart(folder),
		refresh: (folderId) => refresh.refreshFolder(folderId, { silent: true }),
		dropEmptyDirs: (folderId, excluded) => {
			const { emptyDirs } = c.parts.fileOps;
			for (const dir of emptyDirs.of(folderId)) if (excluded(dir)) emptyDirs.removeUnder(folderId, dir);
		}
	});
	const watches = createWatchLifecycle({
		clock: c.clock,
		backend: c.backend,
		folders: () => c.state().folders,
		removing: (folderId) => c.folderRemovals.has(folderId),
		rulesOf: (folder) => c.deps.rules.rulesOf(folder),
		emptyDirs: { subscribe: (run) => c.parts.fileOps.emptyDirs.subscribe(run) },
		refreshSilently: (folderId) => refresh.refreshFolder(folderId, { silent: true }),
		requestFull: (folderId, fallback) => folderWatch.requestFull(folderId, fallback),
		log: (message, ...details) => c.log(message, ...details.map((detail) => errorText(detail)))
	});
	const onStorage = (event: StorageEvent) => void exclusions.storageChanged(event.key);
	return { tree, refresh, folderWatch, watches, exclusions, onStorage, snapshots: createSnapshotAccess(c) };
}

function editingParts(c: StoreContext, persistExpanded: (keys: Set<string>) => void) {
	const addFolder = createAddFolder(c, {
		waitForInit: () => waitForInit(c),
		readCurrentBuffer: () => readCurrentBuffer(c),
		openFile: (id, options) => openFile(c, id, options),
		refreshFolder: (folderId, options) => c.parts.refresh.refreshFolder(folderId, options),
		watch: (folder) => c.watch(folder)
	});
	const favorites = createFavorites(c, c.deps.storage);
	const fileOps = createFileOps(c, {
		readCurrentBuffer: (explicit) => readCurrentBuffer(c, explicit),
		cancelAutosave: () => c.autosave.cancel(),
		scheduleAutosave: () => c.autosave.schedule(),
		flushSave: () => flushSave(c),
		dropOpenDocument: () => dropOpenDocument(c),
		renaming: c.renaming,
		writeWithSnapshot: (id, text, source, options) => c.pipeline.writeWithSnapshot(id, text, source, options),
		writeSnapshot: (id, content, source) => c.pipeline.writeSnapshot(id, content, source),
		acceptText: (id, text, mtime) => c.pipeline.acceptText(id, text, mtime),
		markEditedInApp: (id) => markEditedInApp(c, id),
		markManuallyOpened: (id) => markManuallyOpened(c, id),
		reloadCurrentFile: (options) => reloadCurrentFile(c, options),
		persistExpanded,
		linkHolders: (candidates, needles) => c.deps.linkHolders(candidates, needles),
		copyText: (text) => c.deps.copyText(text)
	});
	return { addFolder, favorites, fileOps, stopFavoriteNotices: favorites.listen() };
}
