/**
 * Notes and folders to the Trash, and notes off the list: the open
 * document is saved first (or the step refused), the records and the
 * content index let go of what went, and a note's images stay when another
 * note links into them.
 */
import { trashName } from '../../shell/platform';
import { treeKey } from '../file-tree';
import { errorText } from './store-core';
import { linkNeedles } from './file-ops-link-repair';
import { isBelow, lastSegment, openInside, parentDir, recheckEmpty, replaceRecords, type FileOpsContext } from './file-ops-context';
import type { FileRecord } from '../types';

export type UntrackCheck = 'ok' | 'deferred' | 'failed';

export async function flushBeforeUntracking(o: FileOpsContext, fileId: string): Promise<UntrackCheck> {
	const state = () => o.core.state();
	if (state().currentFileId !== fileId || state().syncStatus === 'missing') return 'ok';
	if (o.hooks.readCurrentBuffer(true) === null) return 'failed';
	if (!state().hasUnsavedChanges) return 'ok';
	if (o.hooks.renaming.has(fileId)) return 'deferred';
	const saved = await o.hooks.flushSave().catch(() => false);
	return saved && !state().hasUnsavedChanges ? 'ok' : 'failed';
}

/** Takes a record off the list (its file stays where it is). */
export async function dropRecord(o: FileOpsContext, fileId: string): Promise<void> {
	await o.deps.db.removeFile(fileId);
	o.deps.contentIndex.remove(fileId);
	if (o.core.state().currentFileId === fileId) o.hooks.dropOpenDocument();
	replaceRecords(o, [], new Set([fileId]));
}

async function trashFileToOS(o: FileOpsContext, fileId: string, cleanup: (record: FileRecord) => Promise<void>): Promise<boolean> {
	const { core } = o;
	const record = core.fileOf(fileId);
	if (record === undefined) return false;
	if (core.state().currentFileId === fileId && core.state().syncStatus === 'missing') {
		core.notify('File no longer exists on disk');
		return false;
	}
	const check = await flushBeforeUntracking(o, fileId);
	const moveLabel = `Move to ${trashName()}`;
	if (check === 'deferred') {
		core.notify(`Still renaming this file — try ${moveLabel} again in a moment`);
		return false;
	}
	if (check === 'failed') return false;
	if (core.state().currentFileId === fileId) o.hooks.cancelAutosave();
	const keepAssets = await sharedAssetsLinked(o, record);
	const result = await o.backend.trashFile(fileId, { keepAssets }).catch(() => ({ ok: false as const, reason: 'error' as const }));
	if (!result.ok) {
		core.notify(result.reason === 'unsupported' ? `${moveLabel} is only available in the desktop app` : `Failed to move file to ${trashName()}`);
		return false;
	}
	o.deps.mirror.markFileUntracked(fileId);
	try {
		await cleanup(record);
	} catch (error) {
		core.log('trash: record cleanup failed:', errorText(error));
		core.notify(`File moved to the ${trashName()}, but the app could not update its list — reload to refresh`);
	}
	return true;
}

export function trashTrackedFile(o: FileOpsContext, fileId: string): Promise<boolean> {
	const record = o.core.fileOf(fileId);
	if (record === undefined || record.folderId === null) return Promise.resolve(false);
	return trashFileToOS(o, fileId, async (gone) => {
		await dropRecord(o, gone.id);
		await recheckEmpty(o, gone.folderId as string, parentDir(gone.relativePath));
	});
}

export function trashStandaloneFile(o: FileOpsContext, fileId: string): Promise<boolean> {
	if (o.core.fileOf(fileId)?.folderId !== null) return Promise.resolve(false);
	return trashFileToOS(o, fileId, (gone) => dropRecord(o, gone.id));
}

export async function removeStandaloneFile(o: FileOpsContext, fileId: string, options: { skipFlush?: boolean } = {}): Promise<boolean> {
	const record = o.core.fileOf(fileId);
	if (record === undefined || record.folderId !== null) return false;
	if (!options.skipFlush && (await flushBeforeUntracking(o, fileId)) !== 'ok') return false;
	try {
		await dropRecord(o, fileId);
		return true;
	} catch (error) {
		o.core.log('Remove from Recents failed:', errorText(error));
		o.core.notify('Could not remove the file from the list');
		return false;
	}
}

/**
 * True when another note links into this note's assets folder: trashing
 * it with the note would break that note's images.
 */
async function sharedAssetsLinked(o: FileOpsContext, record: FileRecord): Promise<boolean> {
	if (!record.name.toLowerCase().endsWith('.md') || record.folderId === null) return false;
	const assets = `${record.name.replace(/\.md$/i, '')}.assets`;
	const dir = parentDir(record.relativePath);
	const present = await o.backend.directoryExists(record.folderId, dir === '' ? assets : `${dir}/${assets}`).catch(() => false);
	if (!present) return false;
	const others = o.core
		.state()
		.files.filter(
			(file) => file.folderId === record.folderId && file.id !== record.id && file.name.toLowerCase().endsWith('.md') && file.status !== 'missing'
		);
	const paths = new Map<string, string>();
	for (const file of others) if (file.absolutePath !== undefined) paths.set(file.id, file.absolutePath);
	const holders = await o.hooks
		.linkHolders(
			[...paths].map(([id, path]) => ({ id, path })),
			linkNeedles([assets])
		)
		.catch(() => new Set(paths.keys()));
	for (const file of others) {
		if (!holders.has(file.id) && paths.has(file.id)) continue;
		const text = await o.backend.readFile(file.id).catch(() => null);
		if (text === null) continue;
		if (!text.content.includes(assets)) continue;
		if (linksInto(text.content, parentDir(file.relativePath), dir === '' ? assets : `${dir}/${assets}`)) return true;
	}
	return false;
}

/** Whether a note in directory `from` holds a relative link into the directory `target` (both relative to the folder). */
function linksInto(content: string, from: string, target: string): boolean {
	const up = from === '' ? [] : from.split('/');
	const targetParts = target.split('/');
	let common = 0;
	while (common < up.length && up[common] === targetParts[common]) common++;
	const relative = '../'.repeat(up.length - common) + targetParts.slice(common).join('/');
	return content.includes(`${relative}/`) || content.includes(`${encodeURI(relative)}/`);
}

/** The open note inside a folder about to go is saved first; false when the folder's delete must stop. */
async function settleOpenInside(o: FileOpsContext, open: FileRecord): Promise<boolean> {
	const { core } = o;
	if (core.state().syncStatus === 'missing' && core.state().hasUnsavedChanges) {
		core.notify('File no longer exists on disk');
		return false;
	}
	const check = await flushBeforeUntracking(o, open.id);
	if (check === 'deferred') {
		core.notify(`Still renaming "${open.name}" — try deleting the folder again in a moment`);
		return false;
	}
	if (check === 'failed') return false;
	o.hooks.cancelAutosave();
	return true;
}

export async function trashFolder(o: FileOpsContext, folderId: string, dirPath: string): Promise<boolean> {
	const { core } = o;
	if (dirPath === '') {
		core.notify('Root folders cannot be deleted — use Remove folder instead');
		return false;
	}
	const folder = core.state().folders.find((entry) => entry.id === folderId);
	if (folder === undefined) return false;
	const inside = (file: FileRecord) => file.folderId === folderId && isBelow(file.relativePath, dirPath);
	const open = openInside(o, inside);
	if (open !== undefined && !(await settleOpenInside(o, open))) return false;
	const result = await o.backend.trashFolder(folderId, dirPath).catch(() => ({ ok: false as const, reason: 'error' as const }));
	const name = lastSegment(dirPath);
	if (!result.ok) {
		core.notify(result.reason === 'unsupported' ? 'Delete folder is only available in the desktop app' : `Failed to delete folder: ${name}`);
		return false;
	}
	o.emptyDirs.touch(folderId, dirPath);
	o.emptyDirs.removeUnder(folderId, dirPath);
	const records = core.state().files.filter(inside);
	const removed = await dropFolderRecords(o, records);
	if (open !== undefined) o.hooks.dropOpenDocument();
	const key = treeKey(folderId, dirPath);
	const expandedFolders = new Set([...core.state().expandedFolders].filter((entry) => entry !== key && !entry.startsWith(`${key}/`)));
	o.hooks.persistExpanded(expandedFolders);
	core.write({ expandedFolders, files: core.state().files.filter((file) => !removed.has(file.id)) });
	await recheckEmpty(o, folderId, parentDir(dirPath));
	const kept = records.length - removed.size;
	if (kept > 0) core.notify(`Deleted folder: ${name}, but the app could not update its list for ${kept} file(s) — reload to refresh`);
	else core.notify(`Deleted folder: ${name}`, 'success');
	return true;
}

/** The records of a trashed folder leave the database and the content index; the ids that did. */
async function dropFolderRecords(o: FileOpsContext, records: readonly FileRecord[]): Promise<Set<string>> {
	const removed = new Set<string>();
	for (const record of records) {
		o.deps.mirror.markFileUntracked(record.id);
		try {
			await o.deps.db.removeFile(record.id);
			o.deps.contentIndex.remove(record.id);
			removed.add(record.id);
		} catch (error) {
			o.core.log('trashFolder: record cleanup failed:', record.id, errorText(error));
		}
	}
	return removed;
}
