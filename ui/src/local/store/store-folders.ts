import type { StoreContext } from './store-context';
import { readCurrentBuffer } from './editor-buffer';
import { flushSave } from './store-save';
import { errorText } from './store-core';
import { initialLocalFilesState } from './store-context';
import type { FileRecord } from '../types';

// ---- Folders ------------------------------------------------------------------
/**
 * Saves the open document when it must be saved before `affected` goes
 * away; false (with the reason logged) when it could not be saved.
 */
export async function saveBeforeDropping(c: StoreContext, affected: (file: FileRecord | undefined) => boolean, what: string): Promise<boolean> {
	const id = c.state().currentFileId;
	if (id === null || !affected(c.fileOf(id))) return true;
	if (readCurrentBuffer(c, true) === null) {
		c.log(`${what}: the open document's edits could not be read from the editor — nothing removed`);
		c.notify('Could not save the open file, so nothing was closed. Copy your text and try again.');
		return false;
	}
	if (!c.state().hasUnsavedChanges) return true;
	let saved = false;
	try {
		saved = await flushSave(c);
	} catch (error) {
		c.log(`${what}: flush threw:`, errorText(error));
	}
	if (saved && !c.state().hasUnsavedChanges) return true;
	c.log(`${what}: the open document could not be saved first — nothing removed`);
	c.notify('Could not save the open file, so nothing was closed. Copy your text and try again.');
	return false;
}

export function dropOpenDocument(c: StoreContext): void {
	c.autosave.cancel();
	c.flusher?.discard();
	c.write({
		currentFileId: null,
		currentContent: '',
		currentContentOrigin: null,
		currentRecoverySource: null,
		recoveredContentEdited: false,
		editorBufferPending: false,
		lastKnownModified: 0,
		hasUnsavedChanges: false,
		syncStatus: 'synced'
	});
}

export async function removeFolder(c: StoreContext, folderId: string): Promise<boolean> {
	if (c.folderRemovals.has(folderId)) return false;
	const folder = c.state().folders.find((entry) => entry.id === folderId);
	if (folder === undefined) {
		c.log('removeFolder: no tracked folder for id — confirmed removal became a no-op:', folderId);
		c.notify('Could not remove folder — it is no longer tracked');
		return false;
	}
	c.folderRemovals.add(folderId);
	try {
		const inside = (file: FileRecord | undefined) => file?.folderId === folderId;
		if (!(await saveBeforeDropping(c, inside, 'removeFolder'))) return false;
		try {
			// Kept for a later re-add of the same folder.
			if (!c.deps.rules.save(folder, c.deps.rules.rulesOf(folder))) throw new Error('Could not preserve excluded paths for folder repair');
			await c.unwatch(folderId);
			c.parts.folderWatch.forget(folderId);
			await c.backend.removeFolder(folderId);
		} catch (error) {
			c.log('Failed to remove folder:', errorText(error));
			c.watch(folder);
			c.notify(`Failed to remove folder: ${folder.name}`);
			return false;
		}
		c.parts.refresh.fullRescanSeq.delete(folderId);
		c.deps.history.invalidate();
		const files = c.state().files.filter((file) => file.folderId === folderId);
		for (const file of files) {
			c.deps.contentIndex.remove(file.id);
			c.deps.mirror.markFileUntracked(file.id);
			c.pipeline.accepted.delete(file.id);
		}
		if (inside(c.fileOf(c.state().currentFileId))) dropOpenDocument(c);
		const expandedFolders = new Set([...c.state().expandedFolders].filter((key) => key !== folderId && !key.startsWith(`${folderId}:`)));
		c.parts.tree.persistExpanded(expandedFolders);
		const excludedPathsByFolder = { ...c.state().excludedPathsByFolder };
		delete excludedPathsByFolder[folderId];
		const missingRootFolderIds = new Set(c.state().missingRootFolderIds);
		missingRootFolderIds.delete(folderId);
		c.write({
			folders: c.state().folders.filter((entry) => entry.id !== folderId),
			files: c.state().files.filter((file) => file.folderId !== folderId),
			folderFavorites: c.state().folderFavorites.filter((favorite) => favorite.folderId !== folderId),
			expandedFolders,
			excludedPathsByFolder,
			missingRootFolderIds,
			justAddedFolderId: c.state().justAddedFolderId === folderId ? null : c.state().justAddedFolderId
		});
		return true;
	} finally {
		c.folderRemovals.delete(folderId);
	}
}

export async function closeAllFolders(c: StoreContext): Promise<boolean> {
	if (c.initPromise !== null) await c.initPromise;
	if (c.initFailed) return false;
	if (!(await saveBeforeDropping(c, () => true, 'closeAllFolders'))) return false;
	c.autosave.cancel();
	for (const folder of c.state().folders) {
		await c.unwatch(folder.id);
		c.parts.folderWatch.forget(folder.id);
	}
	await c.backend.closeAllFolders();
	c.parts.refresh.fullRescanSeq.clear();
	c.flusher?.discard();
	c.pipeline.accepted.clear();
	c.pipeline.conflicts.clear();
	c.userTyped.clear();
	c.cleanBaseline = null;
	c.reset(initialLocalFilesState());
	c.deps.contentIndex.clear();
	c.deps.history.invalidate();
	c.parts.tree.persistExpanded(new Set());
	return true;
}
