/**
 * The store's pure steps: given the state and what the backend answered,
 * the next state. No disk, no database, no timers; the store applies the
 * result in one write.
 */
import type { FolderRefusal, PickFolderResult } from '../backend/backend-types';
import { isHtmlPath } from '../file-kinds';
import type { RescanResult } from '../backend/folder-rescan';
import type { LocalFilesState } from './store-types';
import type { FileRecord, FolderRecord } from '../types';

/** A re-spelling that changes more of the text than this is treated as a real edit. */
export const FORMAT_ONLY_LIMIT_PERCENT = 15;

/** Picks the document an added folder opens: a root README, else the newest non-HTML file. */
export function firstDocumentOf(records: readonly FileRecord[]): FileRecord | null {
	const readme = records.find((file) => !file.relativePath.includes('/') && file.name.toLowerCase() === 'readme.md');
	if (readme !== undefined) return readme;
	let best: FileRecord | null = null;
	for (const file of records) {
		if (isHtmlPath(file.relativePath)) continue;
		if (best === null || file.lastModified > best.lastModified) best = file;
	}
	return best;
}

export function refusalMessage(refusal: FolderRefusal): string {
	if (refusal.kind === 'inside-watched') return `This folder is already watched as part of ${refusal.folderName}.`;
	if (refusal.count === 1) return `This folder contains ${refusal.folderName}, which is already watched. Remove it first.`;
	return `This folder contains ${refusal.count} watched folders, including ${refusal.folderName}. Remove them first.`;
}

/**
 * The state after Add folder answered: a new folder goes first with its
 * records appended; a folder taken up again replaces its own. Records the
 * answer names are merged over the old ones, keeping a known gitignore mark
 * where folder and path did not change.
 */
export function mergeAddedFolder(
	state: Pick<LocalFilesState, 'folders' | 'files' | 'justAddedFolderId' | 'excludedPathsByFolder'>,
	result: Pick<PickFolderResult, 'folder' | 'files'>,
	rules: string[]
): Pick<LocalFilesState, 'folders' | 'files' | 'justAddedFolderId' | 'excludedPathsByFolder'> {
	const { folder } = result;
	const known = state.folders.some((entry) => entry.id === folder.id);
	const incoming = new Set(result.files.map((file) => file.id));
	const others = state.files.filter((file) => file.folderId !== folder.id && !incoming.has(file.id));
	const old = new Map<string, FileRecord>();
	for (const file of state.files) if (file.folderId === folder.id || incoming.has(file.id)) old.set(file.id, file);
	const merged = result.files.map((file) => {
		const before = old.get(file.id);
		if (before === undefined) return file;
		const hidden = before.hiddenByGitignore;
		const keepHidden = hidden !== undefined && before.folderId === file.folderId && before.relativePath === file.relativePath;
		return keepHidden && file.hiddenByGitignore === undefined ? { ...file, hiddenByGitignore: hidden } : file;
	});
	return {
		folders: known ? state.folders.map((entry) => (entry.id === folder.id ? folder : entry)) : [folder, ...state.folders],
		files: [...others, ...merged],
		justAddedFolderId: known ? state.justAddedFolderId : folder.id,
		excludedPathsByFolder: { ...state.excludedPathsByFolder, [folder.id]: rules }
	};
}

/** The sidebar's own marks live only in the page's records; a rescan never resets them. */
function keepPageMarks(old: FileRecord, next: FileRecord): FileRecord {
	const merged: FileRecord = { ...next };
	for (const key of ['favoritedAt', 'favoriteRank', 'editedInAppAt', 'lastOpenedAt', 'manuallyOpenedAt'] as const) {
		const value = old[key];
		if (value !== undefined && merged[key] === undefined) merged[key] = value;
	}
	if (merged.hiddenByGitignore === undefined && old.hiddenByGitignore !== undefined) merged.hiddenByGitignore = old.hiddenByGitignore;
	return merged;
}

function rescanChanged(result: RescanResult): boolean {
	const { added, removed, moved, modified, healed, gitignoreChanged } = result;
	return added.length + removed.length + moved.length + modified.length + healed.length + gitignoreChanged.length > 0;
}

/**
 * The state after a folder's rescan: records it changed replaced (page marks
 * kept), new ones appended, the folder's scan outcome noted and its missing
 * root cleared. `files` and `folders` are absent when no record changed.
 */
export function applyRescanToState(
	state: Pick<LocalFilesState, 'files' | 'folders' | 'missingRootFolderIds'>,
	folderId: string,
	result: RescanResult
): Partial<Pick<LocalFilesState, 'files' | 'folders' | 'missingRootFolderIds'>> {
	const missingRootFolderIds = new Set(state.missingRootFolderIds);
	missingRootFolderIds.delete(folderId);
	if (!rescanChanged(result)) return { missingRootFolderIds };
	const replaced = new Map<string, FileRecord>();
	for (const record of [...result.moved, ...result.modified, ...result.healed, ...result.removed, ...result.gitignoreChanged]) {
		replaced.set(record.id, record);
	}
	const known = new Set<string>();
	const files = state.files.map((file) => {
		known.add(file.id);
		const next = replaced.get(file.id);
		return next === undefined ? file : keepPageMarks(file, next);
	});
	for (const record of result.added) if (!known.has(record.id)) files.push(record);
	const folders = state.folders.map((folder): FolderRecord => {
		if (folder.id !== folderId) return folder;
		const next: FolderRecord = { ...folder, scanTruncated: result.truncated, scanDirsVisited: result.dirsVisited };
		if (!result.truncated) delete next.recordsIncomplete;
		return next;
	});
	return { files, folders, missingRootFolderIds };
}

export type FormatDecision = { kind: 'format-only' } | { kind: 'real' } | { kind: 'too-different'; percent: number };

/**
 * Whether a new text that is not a user edit differs from the buffer only in
 * how the program spelled it. Normalised equality alone is not enough: a
 * re-spelling that changes the length by more than the limit is taken as a
 * real change, so no edit can slip through as formatting.
 */
export function formatOnlyDecision(next: string, current: string, normalize: (text: string) => string): FormatDecision {
	if (normalize(next) !== normalize(current)) return { kind: 'real' };
	const longer = Math.max(next.length, current.length);
	const percent = longer === 0 ? 0 : (Math.abs(next.length - current.length) / longer) * 100;
	return percent > FORMAT_ONLY_LIMIT_PERCENT ? { kind: 'too-different', percent } : { kind: 'format-only' };
}

/**
 * The stored expanded tree keys that still mean something: a loaded folder,
 * or a directory of one under which it holds a known file.
 */
export function readExpandedKeys(raw: string | null, folders: readonly FolderRecord[], files: readonly FileRecord[]): Set<string> {
	let keys: unknown = [];
	try {
		keys = JSON.parse(raw ?? '[]');
	} catch {
		keys = [];
	}
	const result = new Set<string>();
	if (!Array.isArray(keys)) return result;
	const folderIds = new Set(folders.map((folder) => folder.id));
	const dirKeys = keys.filter((key): key is string => typeof key === 'string' && key.includes(':'));
	const knownDirs = new Set<string>();
	if (dirKeys.length > 0) {
		for (const file of files) {
			if (file.folderId === null) continue;
			for (let slash = file.relativePath.indexOf('/'); slash >= 0; slash = file.relativePath.indexOf('/', slash + 1)) {
				knownDirs.add(`${file.folderId}:${file.relativePath.slice(0, slash)}`);
			}
		}
	}
	for (const key of keys) {
		if (typeof key !== 'string') continue;
		const colon = key.indexOf(':');
		if (colon < 0) {
			if (folderIds.has(key)) result.add(key);
		} else if (folderIds.has(key.slice(0, colon)) && knownDirs.has(key)) {
			result.add(key);
		}
	}
	return result;
}

export function initFailureMessage(error: unknown, desktop: boolean, schemaError: boolean): { message: string; reload: boolean } {
	if (schemaError) return { message: 'Local files could not load in this version. Update Pellimar and reopen it.', reload: false };
	const text = error instanceof Error ? error.message : String(error);
	if (text.includes('Database blocked by another tab')) {
		return desktop
			? { message: 'Local files could not load because another Pellimar window is using the database. Close the other windows, then reload.', reload: true }
			: { message: 'Local files could not load. Close other Pellimar tabs, then reload.', reload: true };
	}
	return { message: 'Local files could not load. Reload Pellimar to try again.', reload: true };
}
