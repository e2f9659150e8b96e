/**
 * A full rescan of one tracked folder on the desktop: the folder's records
 * brought in line with a fresh tree scan. A file that vanished from one path
 * while a file appeared in the same directory with the same extension and the
 * same modification time keeps its record (and so its history, tab and
 * favourite) only when the new file's text equals the text the program last
 * accepted for the old one; a name or a time alone never proves a move.
 */
import type { DesktopFileSystemBackend } from './desktop-backend';
import type { DesktopCore } from './desktop-core';
import { FolderRootNotFoundError } from './folder-errors';
import { noteWatchRefresh } from '../watch/refresh-log';
import { scopedRescan } from '../watch/scoped-rescan';
import { matchesExclusionRule } from '../rules/exclusion-rules';
import { isGitignored } from '../rules/gitignore';
import { isTrackedFileName } from '../rules/scan-filter';
import type { StagedFile } from '../database/local-files-db';
import { scannedFileRecord } from '../database/records';
import type { FileRecord } from '../types';

export interface RescanResult {
	added: FileRecord[];
	/** Records whose file is gone; already marked missing in the database. */
	removed: FileRecord[];
	/** Records that kept their id under a new path. */
	moved: FileRecord[];
	/** Records whose file has a new modification time. */
	modified: FileRecord[];
	/** Missing records whose file is back. */
	healed: FileRecord[];
	/** Records whose `hiddenByGitignore` changed with the root `.gitignore`; already persisted. */
	gitignoreChanged: FileRecord[];
	/** The root `.gitignore` could not be read: every mark was left as it was. */
	gitignoreUnreadable: boolean;
	truncated: boolean;
	dirsVisited: number;
	isCurrentTarget: boolean;
}

/** A rescan that changed nothing yet; `overrides` fill in what it found. */
export function emptyRescanResult(overrides: Partial<RescanResult> = {}): RescanResult {
	return {
		added: [],
		removed: [],
		moved: [],
		modified: [],
		healed: [],
		gitignoreChanged: [],
		gitignoreUnreadable: false,
		truncated: false,
		dirsVisited: 0,
		isCurrentTarget: true,
		...overrides
	};
}

/** The paths a watch batch named: the rescan may cover only their directories. */
export interface RescanScope {
	changedPaths?: readonly string[] | undefined;
	contentParentPaths?: readonly string[] | undefined;
	/** Why the whole folder is rescanned (a watch batch that asked for it). */
	fallback?: string | undefined;
}

/**
 * A listed file that matches a record: the record brought up to date (a new
 * time, or back from missing) into `saves` and `result`; a record that is
 * already current is left alone.
 */
export function takeListedFile(
	record: FileRecord,
	file: { absPath: string; lastModified: number },
	now: number,
	saves: StagedFile[],
	result: RescanResult
): void {
	const healed = record.status === 'missing';
	if (!healed && record.lastModified === file.lastModified) return;
	const next: FileRecord = { ...record, status: 'synced', lastModified: file.lastModified, absolutePath: file.absPath, lastSynced: now };
	if (healed) delete next.missingSince;
	if (record.lastModified !== file.lastModified) next.contentModifiedAt = file.lastModified;
	saves.push({ file: next, handle: { kind: 'path', path: file.absPath } });
	(healed ? result.healed : result.modified).push(next);
}

export type FolderRescan = (
	folderId: string,
	rules: readonly string[],
	isCurrent: () => boolean,
	scope?: RescanScope
) => Promise<RescanResult | null>;

function dirOf(relativePath: string): string {
	const slash = relativePath.lastIndexOf('/');
	return slash < 0 ? '' : relativePath.slice(0, slash + 1);
}

type ScannedFile = Awaited<ReturnType<DesktopCore['scan']>>['files'][number];

function extOf(name: string): string {
	const dot = name.lastIndexOf('.');
	return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

function moveKey(relativePath: string, name: string, mtime: number): string {
	return `${dirOf(relativePath)}\u0000${extOf(name)}\u0000${mtime}`;
}

export function createDesktopRescan(backend: DesktopFileSystemBackend): FolderRescan {
	const core = backend.core;
	return async (folderId, rules, isCurrent, watched) => {
		if (watched?.changedPaths !== undefined) {
			const request = { changedPaths: watched.changedPaths, contentParentPaths: watched.contentParentPaths ?? [] };
			const scoped = await scopedRescan(core, folderId, rules, request, isCurrent);
			if (scoped === null) return null;
			if (scoped.kind === 'done') {
				noteWatchRefresh(folderId, 'scoped', request.changedPaths.length);
				return scoped.result;
			}
			noteWatchRefresh(folderId, 'full', request.changedPaths.length, scoped.reason);
		} else if (watched?.fallback !== undefined) {
			noteWatchRefresh(folderId, 'full', 0, watched.fallback);
		}
		return fullRescan(core, folderId, rules, isCurrent);
	};
}

// A record is marked from the root `.gitignore` as it is now; an unreadable
// file changes no mark, so nothing appears or vanishes on a guess.
// The records in hand are the folder's stored ones as the rescan left them
// (read before it, plus what it saved): a second read of every record would
// double the page's memory at the peak of a large rescan. The write checks
// each record's path, so one changed meanwhile keeps its mark.
async function markGitignored(
	core: DesktopCore,
	root: string,
	before: readonly FileRecord[],
	result: RescanResult,
	isCurrent: () => boolean
): Promise<void> {
	const patterns = await core.readRootGitignore(root);
	if (patterns === null) {
		result.gitignoreUnreadable = true;
		return;
	}
	const touched = new Map<string, FileRecord>();
	for (const record of [...result.added, ...result.moved, ...result.modified, ...result.healed]) touched.set(record.id, record);
	const gone = new Set(result.removed.map((record) => record.id));
	const changes: { record: FileRecord; hidden: boolean }[] = [];
	for (const stored of [...before, ...result.added]) {
		const record = touched.get(stored.id) ?? stored;
		if (record.status === 'missing' || gone.has(record.id)) continue;
		const hidden = patterns.length > 0 && isGitignored(record.relativePath, patterns);
		if ((record.hiddenByGitignore ?? false) !== hidden) changes.push({ record, hidden });
	}
	if (changes.length === 0 || !isCurrent()) return;
	const written = await core.db.setFilesHiddenByGitignore(
		changes.map(({ record, hidden }) => ({ expected: record, hidden })),
		isCurrent
	);
	for (const { record, hidden } of changes) {
		if (!written.has(record.id)) continue;
		record.hiddenByGitignore = hidden;
		if (!touched.has(record.id)) result.gitignoreChanged.push({ ...record });
	}
}

/** A full rescan: the whole tree scanned and every record of the folder brought in line with it. */
async function fullRescan(core: DesktopCore, folderId: string, rules: readonly string[], isCurrent: () => boolean): Promise<RescanResult | null> {
	const scope = await core.resolveFolderScope(folderId);
	if (scope === null) throw new FolderRootNotFoundError();
	const scan = await core.scan(scope.canonicalRoot, rules, null, scope.folder);
	if (!isCurrent()) return null;
	const windows = core.deps.windowsPaths();
	const scanned = scan.files.filter(
		(file) => isTrackedFileName(file.name) && !matchesExclusionRule(file.path, [...rules], windows, scope.folder)
	);
	const records = await core.db.getFilesForFolder(folderId);
	const byPath = new Map(records.map((record) => [record.relativePath, record]));
	const seen = new Set<string>();
	const now = core.now();
	const result = emptyRescanResult({ truncated: scan.result.truncated, dirsVisited: scan.result.dirsVisited });
	const fresh: typeof scanned = [];
	// Every record write of the rescan goes into one bulk save.
	const saves: StagedFile[] = [];
	for (const file of scanned) {
		const record = byPath.get(file.path);
		if (record === undefined) {
			fresh.push(file);
			continue;
		}
		seen.add(record.id);
		takeListedFile(record, file, now, saves, result);
	}
	// A truncated scan did not see the whole tree: nothing it missed is gone.
	// A record a rule now hides is not gone: it waits, unchanged, until the rule goes.
	const vanished = scan.result.truncated
		? []
		: records.filter(
				(record) =>
					!seen.has(record.id) &&
					record.status !== 'missing' &&
					!matchesExclusionRule(record.relativePath, [...rules], windows, scope.folder)
			);

	const { movedIds, claimed } = await matchMoves(core, vanished, fresh, now, saves, result);
	const added: StagedFile[] = [];
	for (const file of fresh) {
		if (claimed.has(file.path)) continue;
		const record = scannedFileRecord(core.deps.newId(), folderId, file, now);
		added.push({ file: record, handle: { kind: 'path', path: file.absPath } });
		result.added.push(record);
	}
	if (!isCurrent()) return null;
	await core.db.saveFiles(saves);
	await core.db.saveNewFiles(added);
	const gone = vanished.filter((record) => !movedIds.has(record.id));
	await core.db.markFilesMissing(gone.map((record) => record.id));
	for (const record of gone) result.removed.push({ ...record, status: 'missing' });
	await markGitignored(core, scope.canonicalRoot, records, result, isCurrent);
	// A full rescan saw the whole tree: a folder whose records were cut
	// short by a quit is complete again.
	if (scope.folder.recordsIncomplete === true && !scan.result.truncated && isCurrent()) {
		await core.db.setFolderRecordsComplete(folderId, true);
	}
	return result;
}

/**
 * Pairs vanished records with new files of the same directory, kind and
 * modification time whose text is the record's last accepted one: the file
 * moved, and its record follows it. The moved records' ids, and the paths
 * they took.
 */
async function matchMoves(
	core: DesktopCore,
	vanished: readonly FileRecord[],
	fresh: readonly ScannedFile[],
	now: number,
	saves: StagedFile[],
	result: RescanResult
): Promise<{ movedIds: Set<string>; claimed: Set<string> }> {
	const vanishedByKey = new Map<string, FileRecord[]>();
	for (const record of vanished) {
		if (record.lastModified === 0) continue;
		const key = moveKey(record.relativePath, record.name, record.lastModified);
		vanishedByKey.set(key, [...(vanishedByKey.get(key) ?? []), record]);
	}
	const freshByKey = new Map<string, ScannedFile[]>();
	for (const file of fresh) {
		const key = moveKey(file.path, file.name, file.lastModified);
		freshByKey.set(key, [...(freshByKey.get(key) ?? []), file]);
	}
	const movedIds = new Set<string>();
	const claimed = new Set<string>();
	for (const [key, sources] of vanishedByKey) {
		const targets = freshByKey.get(key);
		const source = sources.length === 1 ? sources[0] : undefined;
		const target = targets?.length === 1 ? targets[0] : undefined;
		if (source === undefined || target === undefined) continue;
		const accepted = await core.db.getLastAccepted(source.id);
		if (accepted === null) continue;
		let read;
		try {
			read = await core.host.readTextFile(target.absPath);
		} catch {
			continue;
		}
		if (!read.stable || read.lossy || read.mtime_ms !== target.lastModified || read.content !== accepted.content) continue;
		const next: FileRecord = {
			...source,
			name: target.name,
			relativePath: target.path,
			absolutePath: target.absPath,
			lastModified: target.lastModified,
			lastSynced: now
		};
		saves.push({ file: next, handle: { kind: 'path', path: target.absPath } });
		result.moved.push(next);
		movedIds.add(source.id);
		claimed.add(target.path);
	}
	return { movedIds, claimed };
}
