/**
 * The record that survives when several records of one physical file are
 * folded into one. Pure: the database computes it inside the fold's
 * transaction from the records it just read.
 */
import { contentTime } from '../database/records';
import type { FileRecord } from '../types';

function largest(values: readonly (number | undefined)[]): number | undefined {
	let best: number | undefined;
	for (const value of values) {
		if (typeof value === 'number' && Number.isFinite(value) && (best === undefined || value > best)) best = value;
	}
	return best;
}

function setOrDelete<K extends 'favoritedAt' | 'editedInAppAt' | 'favoriteRank' | 'manuallyOpenedAt' | 'lastOpenedAt'>(
	record: FileRecord,
	key: K,
	value: number | undefined
): void {
	if (value === undefined) delete record[key];
	else record[key] = value;
}

function isRanked(record: FileRecord): boolean {
	return typeof record.favoriteRank === 'number' && Number.isFinite(record.favoriteRank);
}

export interface IdentityMergeOptions {
	/** Take the freshest times and status of all records, not only the favourite marks. */
	strict: boolean;
	/** The file is known to exist, whatever the records say. */
	forceSynced: boolean;
	now: number;
}

/**
 * `kept` is the caller's survivor, `keptStored` its stored copy (absent for a
 * survivor that is new), `dropped` the stored records folded into it.
 */
export function mergeIdentityRecord(
	kept: FileRecord,
	keptStored: FileRecord | undefined,
	dropped: readonly FileRecord[],
	options: IdentityMergeOptions
): FileRecord {
	const stored = keptStored === undefined ? [...dropped] : [keptStored, ...dropped];
	const merged: FileRecord = { ...kept };

	const favoritedAt = largest(stored.map((record) => record.favoritedAt));
	setOrDelete(merged, 'favoritedAt', favoritedAt);
	setOrDelete(merged, 'editedInAppAt', largest(stored.map((record) => record.editedInAppAt)));
	let rank: number | undefined;
	if (favoritedAt !== undefined) {
		if (keptStored !== undefined && isRanked(keptStored)) rank = keptStored.favoriteRank;
		else {
			const ranks = stored
				.filter((record) => typeof record.favoritedAt === 'number' && isRanked(record))
				.map((record) => record.favoriteRank as number);
			rank = ranks.length > 0 ? Math.min(...ranks) : undefined;
		}
	}
	setOrDelete(merged, 'favoriteRank', rank);

	if (options.strict) {
		const all = [kept, ...stored];
		merged.lastModified = largest(all.map((record) => record.lastModified)) ?? kept.lastModified;
		merged.lastSynced = largest(all.map((record) => record.lastSynced)) ?? kept.lastSynced;
		setOrDelete(merged, 'manuallyOpenedAt', largest(all.map((record) => record.manuallyOpenedAt)));
		merged.contentModifiedAt = largest(all.map(contentTime)) ?? 0;
		if (all.some((record) => record.lastOpenedAt !== undefined)) {
			setOrDelete(
				merged,
				'lastOpenedAt',
				largest(all.map((record) => record.lastOpenedAt ?? record.lastSynced ?? record.lastModified))
			);
		}
		if (options.forceSynced || all.some((record) => record.status === 'synced')) {
			merged.status = 'synced';
		} else {
			merged.status = 'missing';
			merged.missingSince = Math.min(...all.map((record) => record.missingSince ?? options.now));
		}
	}
	if (merged.status !== 'missing') delete merged.missingSince;

	// The stored gitignore flag is the one that was evaluated for this location.
	if (
		keptStored !== undefined &&
		keptStored.folderId === merged.folderId &&
		keptStored.relativePath === merged.relativePath
	) {
		if (keptStored.hiddenByGitignore === undefined) delete merged.hiddenByGitignore;
		else merged.hiddenByGitignore = keptStored.hiddenByGitignore;
	}
	return merged;
}
