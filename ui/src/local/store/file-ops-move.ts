/**
 * Renames and moves of notes and folders, one at a time through the
 * queue: the open document's autosave waits meanwhile, the records, the
 * tree's expanded folders and the empty-directory list follow the disk,
 * and the link repair runs after each.
 */
import { rewriteAssetsLinks } from '../links/assets-links';
import type { AssetsOutcome, FolderMoveResult } from '../backend/backend-types';
import { isReadOnlyKind } from '../file-kinds';
import { treeKey } from '../file-tree';
import type { LinkMove } from '../links/link-repair';
import { validateFileName, withMarkdownExtension } from '../name-validation';
import { errorText } from './store-core';
import { runLinkRepair } from './file-ops-link-repair';
import {
	inQueue,
	isBelow,
	lastSegment,
	openInside,
	parentDir,
	recheckEmpty,
	replaceRecords,
	type FileOpsContext,
	type FolderMove
} from './file-ops-context';
import type { FileRecord } from '../types';

/** The performance mark set when the backend has answered a rename. */
export const RENAME_ANSWERED_MARK = 'pellimar-rename-answered';

type MovedFolder = Extract<FolderMoveResult, { files: FileRecord[] }>;

function reRegister(o: FileOpsContext, records: readonly FileRecord[]): void {
	for (const record of records) {
		if (/\.html?$/i.test(record.name)) o.deps.contentIndex.remove(record.id);
	}
}

/** Second records of a moved file, folded into it by the backend, leave the content index. */
function dropSuperseded(o: FileOpsContext, ids: readonly string[] | undefined): void {
	for (const id of ids ?? []) o.deps.contentIndex.remove(id);
}

function settleOpen(o: FileOpsContext, fileId: string): void {
	const state = o.core.state();
	if (state.currentFileId !== fileId) return;
	if (state.hasUnsavedChanges && state.syncStatus !== 'missing') o.hooks.scheduleAutosave();
}

async function applyAssetsRename(o: FileOpsContext, fileId: string, assets: AssetsOutcome, lastModified: number | null) {
	const { core, hooks } = o;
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
	o.deps.contentIndex.set(fileId, assets.content, lastModified ?? 0);
	if (lastModified !== null) hooks.acceptText(fileId, assets.content, lastModified);
	if (core.state().currentFileId !== fileId) return;
	const buffer = hooks.readCurrentBuffer();
	if (buffer === null) return;
	if (!core.state().hasUnsavedChanges) {
		await hooks.reloadCurrentFile({ announce: false });
		return;
	}
	const rewrite = rewriteAssetsLinks(core.state().currentContent, { dir: assets.dir, oldAssetsDir: assets.oldAssetsDir, newAssetsDir: assets.newAssetsDir });
	if (rewrite.kind === 'rewrite') core.write({ currentContent: rewrite.content });
}

function renameRefusal(record: FileRecord, newName: string, reason: string): string {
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
	return messages[reason] ?? 'Failed to rename file';
}

export function renameFile(o: FileOpsContext, fileId: string, newName: string, options: { onDiskRenameSettled?: () => void } = {}): Promise<boolean> {
	const { core, hooks } = o;
	return inQueue(o, async () => {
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
		const before = core.state().files;
		if (core.state().currentFileId === fileId) hooks.cancelAutosave();
		hooks.renaming.add(fileId);
		let renamed: FileRecord | null = null;
		let movedAssets: FolderMove[] = [];
		try {
			const result = await o.backend.renameFile(fileId, newName);
			// Benches time the tree's update from here.
			globalThis.performance?.mark?.(RENAME_ANSWERED_MARK);
			if (!result.ok) {
				core.notify(renameRefusal(record, newName, result.reason));
				if (result.reason === 'record-desync' && result.assets !== undefined) await applyAssetsRename(o, fileId, result.assets, null);
				return false;
			}
			renamed = result.file;
			reRegister(o, [renamed]);
			dropSuperseded(o, result.supersededIds);
			if (result.assets !== undefined) await applyAssetsRename(o, fileId, result.assets, result.lastModified);
			// The images folder has its new name also when the note's own links could not follow: other notes' links still can.
			if ((result.assets?.outcome === 'renamed' || result.assets?.outcome === 'broken') && record.folderId !== null) {
				movedAssets = [{ folderId: record.folderId, oldDir: result.assets.oldAssetsDir, newDir: result.assets.newAssetsDir }];
			}
			replaceRecords(o, [renamed], new Set(result.supersededIds));
			if (core.state().currentFileId === fileId) core.write({ lastKnownModified: result.lastModified });
		} catch (error) {
			core.log('renameFile failed:', errorText(error));
			core.notify('Failed to rename file');
			return false;
		} finally {
			hooks.renaming.delete(fileId);
			settleOpen(o, fileId);
			options.onDiskRenameSettled?.();
		}
		await runLinkRepair(o, [{ oldFile: record, newFile: renamed }], before, 'rename', movedAssets);
		return true;
	});
}

export function moveFile(o: FileOpsContext, fileId: string, targetFolderId: string, targetDir: string): Promise<boolean> {
	const { core, hooks } = o;
	return inQueue(o, async () => {
		if (hooks.readCurrentBuffer(true) === null) return false;
		const record = core.fileOf(fileId);
		if (record === undefined || record.folderId === null) return false;
		if (record.status === 'missing') {
			core.notify('File no longer exists on disk');
			return false;
		}
		const before = core.state().files;
		if (core.state().currentFileId === fileId) hooks.cancelAutosave();
		let moved: FileRecord;
		let movedAssets: FolderMove[] = [];
		try {
			const result = await o.backend.moveFile(fileId, targetFolderId, targetDir);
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
			reRegister(o, [moved]);
			dropSuperseded(o, result.supersededIds);
			replaceRecords(o, [moved], new Set(result.supersededIds));
			if (core.state().currentFileId === fileId) core.write({ lastKnownModified: result.lastModified });
			o.emptyDirs.touch(targetFolderId, moved.relativePath);
			await recheckEmpty(o, record.folderId, parentDir(record.relativePath));
			if (result.assetsCollision) {
				core.notify(`Moved "${record.name}" — its images stayed at the old location (a folder already exists at the destination)`, 'warning');
			}
		} catch (error) {
			core.log('moveFile failed:', errorText(error));
			core.notify('Failed to move file');
			return false;
		} finally {
			settleOpen(o, fileId);
		}
		await runLinkRepair(o, [{ oldFile: record, newFile: moved }], before, 'move', movedAssets);
		return true;
	});
}

function remapExpanded(o: FileOpsContext, fromFolder: string, fromDir: string, toFolder: string, toDir: string): void {
	const fromKey = treeKey(fromFolder, fromDir);
	const toKey = treeKey(toFolder, toDir);
	const keys = new Set<string>();
	for (const key of o.core.state().expandedFolders) {
		if (key === fromKey) keys.add(toKey);
		else if (key.startsWith(`${fromKey}/`)) keys.add(toKey + key.slice(fromKey.length));
		else keys.add(key);
	}
	o.hooks.persistExpanded(keys);
	o.core.write({ expandedFolders: keys });
}

async function folderMoved(
	o: FileOpsContext,
	verb: 'rename' | 'move',
	folderId: string,
	dirPath: string,
	targetFolderId: string,
	result: MovedFolder,
	before: readonly FileRecord[]
): Promise<boolean> {
	const oldById = new Map(before.map((file) => [file.id, file]));
	reRegister(o, result.files);
	remapExpanded(o, folderId, dirPath, targetFolderId, result.newPath);
	replaceRecords(o, result.files);
	o.emptyDirs.rename(folderId, dirPath, targetFolderId, result.newPath);
	o.emptyDirs.touch(targetFolderId, result.newPath);
	if (verb === 'move') await recheckEmpty(o, folderId, parentDir(dirPath));
	if (!result.ok) {
		o.core.notify(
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
	await runLinkRepair(o, moves, before, verb, await subfolderMove(o, folderId, dirPath, targetFolderId, result.newPath));
	return true;
}

/** The subfolder's place on disk before and after, for the links into its files; none when a root is not known. */
async function subfolderMove(o: FileOpsContext, folderId: string, dirPath: string, targetFolderId: string, newPath: string): Promise<FolderMove[]> {
	const [oldDir, newDir] = await Promise.all([
		o.backend.getFolderPath(folderId, dirPath).catch(() => null),
		o.backend.getFolderPath(targetFolderId, newPath).catch(() => null)
	]);
	return oldDir === null || newDir === null ? [] : [{ folderId, oldDir, newDir, withNotes: true }];
}

export function renameFolder(o: FileOpsContext, folderId: string, dirPath: string, newName: string): Promise<boolean> {
	const { core, hooks } = o;
	return inQueue(o, async () => {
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
		if (!core.state().folders.some((entry) => entry.id === folderId)) return false;
		const open = openInside(o, (file) => file.folderId === folderId && isBelow(file.relativePath, dirPath));
		if (open !== undefined) hooks.cancelAutosave();
		const before = core.state().files;
		try {
			const result = await o.backend.renameFolder(folderId, dirPath, newName.trim());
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
			return await folderMoved(o, 'rename', folderId, dirPath, folderId, result as MovedFolder, before);
		} catch (error) {
			core.log('renameFolder failed:', errorText(error));
			core.notify(`Failed to rename folder: ${lastSegment(dirPath)}`);
			return false;
		} finally {
			if (open !== undefined) settleOpen(o, open.id);
		}
	});
}

export function moveFolder(o: FileOpsContext, folderId: string, dirPath: string, targetFolderId: string, targetDir: string): Promise<boolean> {
	const { core, hooks } = o;
	return inQueue(o, async () => {
		if (dirPath === '') {
			core.notify('Root folders cannot be moved');
			return false;
		}
		const known = (id: string) => core.state().folders.some((entry) => entry.id === id);
		if (!known(folderId) || !known(targetFolderId)) return false;
		if (hooks.readCurrentBuffer(true) === null) return false;
		const open = openInside(o, (file) => file.folderId === folderId && isBelow(file.relativePath, dirPath));
		if (open !== undefined) hooks.cancelAutosave();
		const before = core.state().files;
		try {
			const result = await o.backend.moveFolder(folderId, dirPath, targetFolderId, targetDir);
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
			return await folderMoved(o, 'move', folderId, dirPath, targetFolderId, result as MovedFolder, before);
		} catch (error) {
			core.log('moveFolder failed:', errorText(error));
			core.notify('Failed to move folder');
			return false;
		} finally {
			if (open !== undefined) settleOpen(o, open.id);
		}
	});
}
