/**
 * The local snapshot history of a file as the version rail reads it: list,
 * read and delete, with the notices a user sees when a version went away.
 */
import { errorText, type StoreCore } from './store-core';
import type { SnapshotSummary } from '../types';

export function createSnapshotAccess(core: StoreCore) {
	async function listFileSnapshots(fileId: string): Promise<SnapshotSummary[]> {
		try {
			return await core.deps.db.listSnapshots(fileId);
		} catch (error) {
			core.log('listSnapshots failed:', errorText(error));
			return [];
		}
	}

	async function getFileSnapshotContent(fileId: string, snapshotId: number): Promise<string | null> {
		try {
			const snapshot = await core.deps.db.getSnapshot(snapshotId);
			return snapshot !== null && snapshot.fileId === fileId ? snapshot.content : null;
		} catch (error) {
			core.log('getSnapshot failed:', errorText(error));
			return null;
		}
	}

	async function deleteFileSnapshot(fileId: string, snapshotId: number): Promise<boolean> {
		const path = core.fileOf(fileId)?.absolutePath ?? (await core.deps.backend.getFilePath(fileId).catch(() => null));
		if (path === null || path === undefined) {
			core.notify('That version is no longer available');
			return false;
		}
		if (core.deps.desktop && (await core.deps.history.isGitTracked(path))) {
			core.notify('This file now uses Git history. Its versions cannot be deleted here', 'error', 'local-history-git-delete');
			return false;
		}
		try {
			const deleted = await core.deps.db.deleteSnapshot(snapshotId, fileId);
			if (!deleted) core.notify('That version is no longer available');
			return deleted;
		} catch (error) {
			core.log('deleteSnapshot failed:', errorText(error));
			core.notify('Could not delete that version');
			return false;
		}
	}

	return { listFileSnapshots, getFileSnapshotContent, deleteFileSnapshot };
}
