/**
 * A rescan of only the directories a watch batch named: each changed file's
 * directory is listed again, each changed directory walked as a subtree, and
 * the folder's records in those directories brought in line. Whatever this
 * cannot prove from the listings alone — a move from elsewhere, a directory
 * replaced by a link, too many directories, an unreadable listing — answers
 * a reason instead, and the caller rescans the whole folder.
 */
import type { DesktopCore } from '../backend/desktop-core';
import { SCOPED_SCAN_DIR_CAP } from '../backend/desktop-core';
import { matchesExclusionRule } from '../rules/exclusion-rules';
import { emptyRescanResult, takeListedFile, type RescanResult } from '../backend/folder-rescan';
import { isGitignored } from '../rules/gitignore';
import type { StagedFile } from '../database/local-files-db';
import { comparablePath, joinSegments, relativeBelow, samePlace } from '../backend/path-forms';
import { scannedFileRecord } from '../database/records';
import { isIgnoredTreePath, isTrackedFileName } from '../rules/scan-filter';
import type { FileRecord } from '../types';

export type ScopedFallback = 'outside' | 'subtree' | 'cap' | 'unreadable' | 'symlink' | 'identity';

export interface ScopedRequest {
	changedPaths: readonly string[];
	contentParentPaths: readonly string[];
}

export type ScopedOutcome = { kind: 'done'; result: RescanResult } | { kind: 'fallback'; reason: ScopedFallback };

const parentOf = (rel: string) => (rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '');
const join = (dir: string, name: string) => (dir === '' ? name : `${dir}/${name}`);

class Fallback extends Error {
	constructor(readonly reason: ScopedFallback) {
		super(reason);
	}
}

export async function scopedRescan(
	core: DesktopCore,
	folderId: string,
	rules: readonly string[],
	request: ScopedRequest,
	isCurrent: () => boolean
): Promise<ScopedOutcome | null> {
	try {
		return await rescanListed(core, folderId, rules, request, isCurrent);
	} catch (error) {
		if (error instanceof Fallback) return { kind: 'fallback', reason: error.reason };
		throw error;
	}
}

type Args = Parameters<typeof scopedRescan>;

async function rescanListed(...[core, folderId, rules, request, isCurrent]: Args): Promise<ScopedOutcome | null> {
	const scope = await core.resolveFolderScope(folderId);
	if (scope === null) return null;
	const root = scope.canonicalRoot;
	const windows = core.deps.windowsPaths();
	const inScope = (rel: string, isDirectory: boolean) =>
		!isIgnoredTreePath(rel, { lastSegmentIsDir: isDirectory }) &&
		!matchesExclusionRule(rel, [...rules], windows, scope.folder, isDirectory);

	const records = await core.db.getFilesForFolder(folderId);
	const knownDirs = new Set<string>();
	for (const record of records) {
		if (!inScope(record.relativePath, false)) continue;
		for (let dir = parentOf(record.relativePath); dir !== ''; dir = parentOf(dir)) knownDirs.add(dir);
	}

	const toRel = (path: string): string => {
		if (samePlace(path, root)) return '';
		const rel = relativeBelow(path, root);
		if (rel === null || rel.split('/').includes('..')) throw new Fallback('outside');
		return rel;
	};
	/** Directory → walk its subdirectories too. */
	const listings = new Map<string, boolean>();
	const add = (dir: string, subtree: boolean) => {
		listings.set(dir, subtree || listings.get(dir) === true);
		if (listings.size > SCOPED_SCAN_DIR_CAP) throw new Fallback('cap');
	};
	for (const path of request.changedPaths) {
		const rel = toRel(path);
		if (rel === '') throw new Fallback('subtree');
		if (knownDirs.has(rel)) add(rel, true);
		else if (inScope(rel, false)) add(parentOf(rel), false);
	}
	for (const path of request.contentParentPaths) {
		const rel = toRel(path);
		if (inScope(rel, true)) add(rel, false);
	}
	const changedSet = new Set(request.changedPaths.map((path) => comparablePath(path)));

	// Listing: every directory to rescan, subtrees walked; a changed path that is a new directory is walked too.
	const found = new Map<string, { name: string; path: string; absPath: string; lastModified: number }>();
	const listed = new Set<string>();
	const queue = [...listings].map(([dir, subtree]) => ({ dir, subtree }));
	while (queue.length > 0) {
		const { dir, subtree } = queue.shift() as { dir: string; subtree: boolean };
		if (listed.has(dir)) continue;
		listed.add(dir);
		if (listed.size > SCOPED_SCAN_DIR_CAP) throw new Fallback('cap');
		const absolute = dir === '' ? root : joinSegments(root, dir);
		const canonical = await core.canonicalize(absolute, null, true);
		if (canonical === null) throw new Fallback(subtree ? 'subtree' : 'unreadable');
		if (!samePlace(canonical, absolute)) throw new Fallback('symlink');
		let entries;
		try {
			entries = await core.host.readDir(absolute, { trackedRoot: root });
		} catch {
			throw new Fallback('unreadable');
		}
		const childDirs = new Set<string>();
		for (const entry of entries) {
			const rel = join(dir, entry.name);
			if (entry.is_dir) {
				childDirs.add(rel);
				if (!inScope(rel, true)) continue;
				if (subtree || changedSet.has(comparablePath(joinSegments(root, rel)))) queue.push({ dir: rel, subtree: true });
				continue;
			}
			if (!entry.is_file || !isTrackedFileName(entry.name) || !inScope(rel, false)) continue;
			found.set(rel, { name: entry.name, path: rel, absPath: joinSegments(root, rel), lastModified: entry.mtime_ms ?? 0 });
		}
		// A directory the records know must still be one; else the structure changed beyond this listing.
		for (const known of knownDirs) {
			if (parentOf(known) === dir && !childDirs.has(known) && records.some((r) => r.relativePath.startsWith(`${known}/`) && r.status !== 'missing')) {
				throw new Fallback('subtree');
			}
		}
	}
	if (!isCurrent()) return null;

	const byPath = new Map(records.map((record) => [record.relativePath, record]));
	const result = emptyRescanResult();
	const now = core.now();
	const saves: StagedFile[] = [];
	const fresh: { name: string; path: string; absPath: string; lastModified: number }[] = [];
	for (const file of found.values()) {
		const record = byPath.get(file.path);
		if (record === undefined) {
			fresh.push(file);
			continue;
		}
		takeListedFile(record, file, now, saves, result);
	}
	const gone = records.filter(
		(record) =>
			record.status !== 'missing' &&
			listed.has(parentOf(record.relativePath)) &&
			inScope(record.relativePath, false) &&
			!found.has(record.relativePath)
	);
	// A file that vanished while another appeared may be one file moved: only the full rescan can tell.
	if (fresh.length > 0 && gone.length > 0) throw new Fallback('identity');
	const freshNames = new Set(fresh.map((file) => file.name.toLowerCase()));
	if (freshNames.size > 0 && records.some((record) => record.status === 'missing' && freshNames.has(record.name.toLowerCase()))) {
		throw new Fallback('identity');
	}
	const patterns = fresh.length > 0 ? await core.readRootGitignore(root) : null;
	const added: StagedFile[] = [];
	for (const file of fresh) {
		const record = scannedFileRecord(core.deps.newId(), folderId, file, now);
		if (patterns !== null && patterns.length > 0) record.hiddenByGitignore = isGitignored(record.relativePath, patterns);
		added.push({ file: record, handle: { kind: 'path', path: file.absPath } });
		result.added.push(record);
	}
	if (!isCurrent()) return null;
	await core.db.saveFiles(saves);
	await core.db.saveNewFiles(added);
	await core.db.markFilesMissing(gone.map((record) => record.id));
	for (const record of gone) result.removed.push({ ...record, status: 'missing' });
	result.dirsVisited = listed.size;
	return { kind: 'done', result };
}
