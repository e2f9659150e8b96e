/**
 * What the folder tree reads from the records, kept across changes: the
 * records of each folder and the count on each root row. After a rename or
 * a save (one record of many changed) both are patched for that record;
 * anything the store wrote in one go is grouped and counted again.
 */
import { applyFilesChange, filesChangeSince, keptChange, recordFilesStep, type FilesChange } from '../store/files-delta';
import type { FileRecord } from '../types';

function group(files: readonly FileRecord[]): Map<string, FileRecord[]> {
	const groups = new Map<string, FileRecord[]>();
	for (const file of files) {
		if (file.folderId === null) continue;
		const list = groups.get(file.folderId);
		if (list === undefined) groups.set(file.folderId, [file]);
		else list.push(file);
	}
	return groups;
}

function folderIdsOf(change: FilesChange): Set<string> {
	const ids = new Set<string>();
	for (const { before, after } of change.changed.values()) {
		if (before?.folderId) ids.add(before.folderId);
		if (after.folderId) ids.add(after.folderId);
	}
	for (const record of change.removed.values()) if (record.folderId) ids.add(record.folderId);
	return ids;
}

/**
 * The records by folder, in the order of the list. A folder's group is a
 * new array only when one of its records changed, and that step is recorded
 * so the folder's tree can patch itself too.
 */
export function createFolderGroups(): (files: readonly FileRecord[]) => ReadonlyMap<string, readonly FileRecord[]> {
	let last: { files: readonly FileRecord[]; groups: Map<string, FileRecord[]> } | null = null;
	return (files) => {
		if (last !== null && last.files === files) return last.groups;
		const change = last === null ? null : filesChangeSince(last.files, files);
		if (last === null || change === null) {
			last = { files, groups: group(files) };
			return last.groups;
		}
		const groups = new Map(last.groups);
		for (const folderId of folderIdsOf(change)) {
			const kept = keptChange(change, (file) => file.folderId === folderId);
			const previous = groups.get(folderId) ?? [];
			const next = applyFilesChange(previous, kept);
			if (next.length === 0) groups.delete(folderId);
			else groups.set(folderId, next);
			recordFilesStep(previous, next, kept);
		}
		last = { files, groups };
		return groups;
	};
}

/** The count of a root row: the folder's present files, gitignored ones only while they are shown. */
export function createFolderCounts(): (groups: ReadonlyMap<string, readonly FileRecord[]>, showGitignored: boolean) => ReadonlyMap<string, number> {
	let last: { groups: ReadonlyMap<string, readonly FileRecord[]>; show: boolean; counts: Map<string, number> } | null = null;
	return (groups, show) => {
		if (last !== null && last.groups === groups && last.show === show) return last.counts;
		const counted = (file: FileRecord | undefined) => file !== undefined && file.status !== 'missing' && (show || file.hiddenByGitignore !== true);
		const counts = new Map<string, number>();
		for (const [id, list] of groups) {
			const previous = last?.show === show ? last.groups.get(id) : undefined;
			const change = previous === undefined ? null : filesChangeSince(previous, list);
			const before = last?.counts.get(id);
			if (change !== null && before !== undefined) {
				let n = before;
				for (const entry of change.changed.values()) n += (counted(entry.after) ? 1 : 0) - (counted(entry.before) ? 1 : 0);
				for (const record of change.removed.values()) n -= counted(record) ? 1 : 0;
				counts.set(id, n);
				continue;
			}
			let n = 0;
			for (const file of list) if (counted(file)) n++;
			counts.set(id, n);
		}
		last = { groups, show, counts };
		return counts;
	};
}
