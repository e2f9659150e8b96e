/**
 * The retention pass over missing file records of one tracked folder: a
 * record missing for 30 days is deleted, so the sidebar does not keep dead
 * rows for ever. Nothing is deleted while the folder's root is unreachable,
 * and a record whose directory is gone waits out the same 30 days: a folder
 * renamed outside the program, a checkout or a briefly unmounted disk must
 * not wipe a file's history.
 */
import { localFilesDb } from './local-files-db';
import type { FileRecord, MissingRecordRef } from '../types';

/** 720 hours. The store keeps missing folder favourites for the same span. */
export const MISSING_RECORD_RETENTION_MS = 2_592_000_000;
/** Records deleted per database call, so one transaction never grows without bound. */
export const MISSING_RECORD_DELETE_CHUNK = 200;

const TAG = '[MissingRecordsGc]';

// Written by older versions; nothing reads it any more.
try {
	globalThis.localStorage?.removeItem('localFiles_emptyDirs');
} catch {
	// Storage may be unavailable; the key is harmless.
}

/** The database calls the pass makes. */
export interface MissingRecordsDb {
	getFilesForFolder(folderId: string): Promise<FileRecord[]>;
	stampMissingSinceIfAbsent(id: string): Promise<boolean>;
	removeFilesIfUnbound(list: readonly MissingRecordRef[], predicate?: (record: FileRecord) => boolean): Promise<string[]>;
}

export interface MissingRecordsRetentionOptions {
	/** Whether a directory of the folder exists; the empty path is the folder root. */
	dirExists: (relativeDir: string) => boolean | Promise<boolean>;
	/** Records never deleted, such as the open document. */
	isProtected?: (id: string) => boolean;
	/** Limits the pass to records no exclusion rule hides. */
	isInScope?: (record: FileRecord) => boolean;
	now?: number;
	db?: MissingRecordsDb;
}

export interface MissingRecordsRetentionResult {
	/** Missing records the pass looked at. */
	inspected: number;
	deleted: string[];
	/** Deletion candidates that were not deleted. */
	spared: number;
	/** Records missing for less than the retention span. */
	keptRecent: number;
	failedChunks?: number;
	skipped?: 'no-missing-records' | 'folder-unreachable';
}

/** A record is due once it has been missing for the whole retention span. */
export function isMissingRecordDue(record: Pick<FileRecord, 'missingSince'>, now: number): boolean {
	return typeof record.missingSince === 'number' && now - record.missingSince >= MISSING_RECORD_RETENTION_MS;
}

export function chunked<T>(items: readonly T[], size: number): T[][] {
	const chunks: T[][] = [];
	for (let i = 0; i < items.length; i += size) chunks.push(items.slice(i, i + size));
	return chunks;
}

async function rootReachable(options: MissingRecordsRetentionOptions): Promise<boolean> {
	try {
		return (await options.dirExists('')) === true;
	} catch (error) {
		console.warn(`${TAG} folder anchor could not be verified, skipping the pass:`, error);
		return false;
	}
}

export async function runMissingRecordsRetention(
	folderId: string,
	options: MissingRecordsRetentionOptions
): Promise<MissingRecordsRetentionResult> {
	const db = options.db ?? localFilesDb;
	const now = options.now ?? Date.now();
	const eligible = (record: FileRecord): boolean =>
		options.isProtected?.(record.id) !== true && (options.isInScope?.(record) ?? true);
	const nothing = { inspected: 0, deleted: [], spared: 0, keptRecent: 0 };

	const missing = (await db.getFilesForFolder(folderId)).filter(
		(record) => record.status === 'missing' && eligible(record)
	);
	if (missing.length === 0) return { ...nothing, skipped: 'no-missing-records' };
	if (!(await rootReachable(options))) return { ...nothing, skipped: 'folder-unreachable' };

	const candidates: MissingRecordRef[] = [];
	const unstamped: FileRecord[] = [];
	let keptRecent = 0;
	for (const record of missing) {
		if (isMissingRecordDue(record, now)) candidates.push({ id: record.id, missingSince: record.missingSince });
		else {
			keptRecent += 1;
			if (typeof record.missingSince !== 'number') unstamped.push(record);
		}
	}
	// Their span starts now.
	for (const record of unstamped) {
		if (eligible(record)) await db.stampMissingSinceIfAbsent(record.id);
	}

	const inspected = missing.length;
	if (candidates.length === 0) return { inspected, deleted: [], spared: 0, keptRecent };
	if (!(await rootReachable(options))) {
		return { inspected, deleted: [], spared: 0, keptRecent, skipped: 'folder-unreachable' };
	}

	const deleted: string[] = [];
	let failedChunks = 0;
	const deletable = candidates.filter((candidate) => options.isProtected?.(candidate.id) !== true);
	for (const chunk of chunked(deletable, MISSING_RECORD_DELETE_CHUNK)) {
		try {
			deleted.push(...(await db.removeFilesIfUnbound(chunk, eligible)));
		} catch (error) {
			console.warn(`${TAG} delete chunk failed, continuing:`, error);
			failedChunks += 1;
		}
	}
	if (deleted.length > 0) {
		console.debug(`${TAG} folder ${folderId}: removed ${deleted.length} stale missing record(s) of ${inspected}`);
	}
	const result: MissingRecordsRetentionResult = {
		inspected,
		deleted,
		spared: candidates.length - deleted.length,
		keptRecent
	};
	if (failedChunks > 0) result.failedChunks = failedChunks;
	return result;
}
