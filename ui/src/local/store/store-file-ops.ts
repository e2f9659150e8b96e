/**
 * The store's changes to the vault made from the sidebar: new files and
 * subfolders, renames and moves (one at a time, each followed by the repair
 * of the links that reached the moved notes), the Trash, and the small
 * path actions. The backend changes the disk and the records; this part
 * guards the open document, keeps the tree state, the content index and
 * the empty-directory list in step, and tells the user what it left alone.
 * Each step lives in its own module, as a function over the file
 * operations' context.
 */
import type { StoreCore } from './store-core';
import { createFileOpsContext, type FileOpsContext, type FileOpsHooks } from './file-ops-context';
import { createFileInFolder, createStandaloneFile, createSubfolder, importDroppedFiles, pickDirectory } from './file-ops-create';
import { moveFile, moveFolder, renameFile, renameFolder } from './file-ops-move';
import { dropRecord, flushBeforeUntracking, removeStandaloneFile, trashFolder, trashStandaloneFile, trashTrackedFile } from './file-ops-trash';

export function createFileOps(core: StoreCore, hooks: FileOpsHooks) {
	const o = createFileOpsContext(core, hooks);
	return {
		emptyDirs: o.emptyDirs,
		/** Resolves when the renames, moves and other file operations queued so far are done. */
		settled: () => o.queue,
		/** Whether a rename or move ran since a mark: a rescan overlapping one is not taken. */
		ownChanges: o.own,
		createFileInFolder: createFileInFolder.bind(null, o),
		createStandaloneFile: createStandaloneFile.bind(null, o),
		pickDirectory: () => pickDirectory(o),
		createSubfolder: createSubfolder.bind(null, o),
		importDroppedFiles: importDroppedFiles.bind(null, o),
		flushBeforeUntracking: flushBeforeUntracking.bind(null, o),
		trashTrackedFile: trashTrackedFile.bind(null, o),
		trashStandaloneFile: trashStandaloneFile.bind(null, o),
		removeStandaloneFile: removeStandaloneFile.bind(null, o),
		trashFolder: trashFolder.bind(null, o),
		renameFile: renameFile.bind(null, o),
		moveFile: moveFile.bind(null, o),
		renameFolder: renameFolder.bind(null, o),
		moveFolder: moveFolder.bind(null, o),
		copyFilePath: copyFilePath.bind(null, o),
		removeFileFromList: dropRecord.bind(null, o),
		copyFolderPath: copyFolderPath.bind(null, o),
		revealFile: (fileId: string) => o.backend.revealFile(fileId).catch(() => false)
	};
}

export type FileOps = ReturnType<typeof createFileOps>;

async function copyFilePath(o: FileOpsContext, fileId: string): Promise<boolean> {
	const path = o.core.fileOf(fileId)?.absolutePath ?? (await o.backend.getFilePath(fileId).catch(() => null));
	if (path === null || path === undefined) return false;
	return o.hooks.copyText(path);
}

async function copyFolderPath(o: FileOpsContext, folderId: string, dirPath = ''): Promise<boolean> {
	const path = await o.backend.getFolderPath(folderId, dirPath).catch(() => null);
	if (path === null) return false;
	return o.hooks.copyText(path);
}
