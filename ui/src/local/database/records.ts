/**
 * How records are shaped on their way into and out of the database. The
 * `standalone` index needs a key on standalone records (IndexedDB cannot index
 * a null `folderId`), and that key must never leak to callers.
 */
import type { FileRecord, FolderRecord, PathHandle } from '../types';

export type StoredFileRecord = FileRecord & { standaloneKey?: 1 };

export function fileHandleId(fileId: string): string {
	return `file-${fileId}`;
}

export function folderHandleId(folderId: string): string {
	return `folder-${folderId}`;
}

export function isPathHandle(handle: unknown): handle is PathHandle {
	return (
		typeof handle === 'object' &&
		handle !== null &&
		(handle as { kind?: unknown }).kind === 'path' &&
		typeof (handle as { path?: unknown }).path === 'string'
	);
}

export function breaksStandaloneRule(record: StoredFileRecord): boolean {
	return record.folderId === null ? record.standaloneKey !== 1 : 'standaloneKey' in record;
}

/** A copy ready to store: standalone key set or removed as the folder demands. */
export function toStoredFile(record: FileRecord | StoredFileRecord): StoredFileRecord {
	const stored: StoredFileRecord = { ...record };
	if (stored.folderId === null) stored.standaloneKey = 1;
	else delete stored.standaloneKey;
	return stored;
}

export function fromStoredFile(stored: StoredFileRecord): FileRecord {
	const record: StoredFileRecord = { ...stored };
	delete record.standaloneKey;
	return record;
}

/** `isHome` is settled afresh on every start, so it never reaches the disk. */
export function withoutIsHome(folder: FolderRecord): FolderRecord {
	const copy = { ...folder };
	delete copy.isHome;
	return copy;
}

/** When a file's content last changed, with the fall-backs readers use. */
export function contentTime(record: Pick<FileRecord, 'contentModifiedAt' | 'lastModified'>): number {
	return record.contentModifiedAt ?? record.lastModified ?? 0;
}

/** The record of a file a folder scan found that the database does not know yet. */
export function scannedFileRecord(
	id: string,
	folderId: string,
	file: { name: string; path: string; absPath: string; lastModified: number },
	now: number
): FileRecord {
	return {
		id,
		folderId,
		name: file.name,
		relativePath: file.path,
		absolutePath: file.absPath,
		lastSynced: now,
		lastModified: file.lastModified,
		contentModifiedAt: file.lastModified,
		status: 'synced'
	};
}
