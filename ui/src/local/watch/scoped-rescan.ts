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

/** The folder as its stored records know it, and which paths the rescan may look at. */
interface RescanScope {
	root: string;
	inScope(rel: string, isDirectory: boolean): boolean;
	/** The records in or below the directories the rescan may list, and the missing ones. */
	records: FileRecord[];
	/** Every directory that holds one of those records in scope, at any depth. */
	knownDirs: Set<string>;
}

type ListedFile = { name: string; path: string; absPath: string; lastModified: number };

async function rescanListed(...[core, folderId, rules, request, isCurrent]: Args): Promise<ScopedOutcome | null> {
	const scope = await rescanScope(core, folderId, rules, request);
	if (scope === null) return null;
	const listings = listingsOf(scope, request);
	const changedSet = new Set(request.changedPaths.map((path) => comparablePath(path)));
	const { found, listed } = await listDirectories(core, scope, listings, changedSet);
	if (!isCurrent()) return null;
	return takeListing(core, folderId, scope, found, listed, isCurrent);
}

/**
 * Every directory the rescan lists is a changed path's parent, a content
 * parent, or below one of them: the records there (and the missing ones,
 * which a new file may be) are all it compares with.
 */
function readDirs(root: string, request: ScopedRequest): string[] {
	const dirs: string[] = [];
	const add = (path: string, parent: boolean) => {
		if (samePlace(path, root)) {
			dirs.push('');
			return;
		}
		const rel = relativeBelow(path, root);
		// Outside the root: the listing answers "outside" and no records are compared.
		if (rel === null || rel.split('/').includes('..')) return;
		dirs.push(parent ? parentOf(rel) : rel);
	};
	for (const path of request.changedPaths) add(path, true);
	for (const path of request.contentParentPaths) add(path, false);
	return dirs;
}

async function rescanScope(core: DesktopCore, folderId: string, rules: readonly string[], request: ScopedRequest): Promise<RescanScope | null> {
	const scope = await core.resolveFolderScope(folderId);
	if (scope === null) return null;
	const windows = core.deps.windowsPaths();
	const inScope = (rel: string, isDirectory: boolean) =>
		!isIgnoredTreePath(rel, { lastSegmentIsDir: isDirectory }) &&
		!matchesExclusionRule(rel, [...rules], windows, scope.folder, isDirectory);

	const records = await core.db.getFilesBelowDirs(folderId, readDirs(scope.canonicalRoot, request));
	const knownDirs = new Set<string>();
	for (const record of records) {
		if (!inScope(record.relativePath, false)) continue;
		for (let dir = parentOf(record.relativePath); dir !== ''; dir = parentOf(dir)) knownDirs.add(dir);
	}
	return { root: scope.canonicalRoot, inScope, records, knownDirs };
}

/** Directory → walk its subdirectories too. */
function listingsOf({ root, inScope, knownDirs }: RescanScope, request: ScopedRequest): Map<string, boolean> {
	const toRel = (path: string): string => {
		if (samePlace(path, root)) return '';
		const rel = relativeBelow(path, root);
		if (rel === null || rel.split('/').includes('..')) throw new Fallback('outside');
		return rel;
	};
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
	return listings;
}

// Listing: every directory to rescan, subtrees walked; a changed path that is a new directory is walked too.
async function listDirectories(
	core: DesktopCore,
	scope: RescanScope,
	listings: ReadonlyMap<string, boolean>,
	changedSet: ReadonlySet<string>
): Promise<{ found: Map<string, ListedFile>; listed: Set<string> }> {
	const { root, inScope } = scope;
	const found = new Map<string, ListedFile>();
	const listed = new Set<string>();
	const queue = [...listings].map(([dir, subtree]) => ({ dir, subtree }));
	while (queue.length > 0) {
		const { dir, subtree } = queue.shift() as { dir: string; subtree: boolean };
		if (listed.has(dir)) continue;
		listed.add(dir);
		if (listed.size > SCOPED_SCAN_DIR_CAP) throw new Fallback('cap');
		const entries = await readListing(core, root, dir, subtree);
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
		checkKnownDirs(scope, dir, childDirs);
	}
	return { found, listed };
}

/** One directory's entries, when it is still the directory it was (not a link to another place). */
async function readListing(core: DesktopCore, root: string, dir: string, subtree: boolean) {
	const absolute = dir === '' ? root : joinSegments(root, dir);
	const canonical = await core.canonicalize(absolute, null, true);
	if (canonical === null) throw new Fallback(subtree ? 'subtree' : 'unreadable');
	if (!samePlace(canonical, absolute)) throw new Fallback('symlink');
	try {
		return await core.host.readDir(absolute, { trackedRoot: root });
	} catch {
		throw new Fallback('unreadable');
	}
}

// A directory the records know must still be one; else the structure changed beyond this listing.
function checkKnownDirs({ knownDirs, records }: RescanScope, dir: string, childDirs: ReadonlySet<string>): void {
	for (const known of knownDirs) {
		if (parentOf(known) === dir && !childDirs.has(known) && records.some((r) => r.relativePath.startsWith(`${known}/`) && r.status !== 'missing')) {
			throw new Fallback('subtree');
		}
	}
}

/** The listed files set against the records: changed ones saved, new ones added, vanished ones marked missing. */
async function takeListing(
	core: DesktopCore,
	folderId: string,
	{ root, inScope, records }: RescanScope,
	found: ReadonlyMap<string, ListedFile>,
	listed: ReadonlySet<string>,
	isCurrent: () => boolean
): Promise<ScopedOutcome | null> {
	const byPath = new Map(records.map((record) => [record.relativePath, record]));
	const result = emptyRescanResult();
	const now = core.now();
	const saves: StagedFile[] = [];
	const fresh: ListedFile[] = [];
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
	checkIdentity(records, fresh, gone);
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

// A file that vanished while another appeared may be one file moved: only the full rescan can tell.
function checkIdentity(records: readonly FileRecord[], fresh: readonly ListedFile[], gone: readonly FileRecord[]): void {
	if (fresh.length > 0 && gone.length > 0) throw new Fallback('identity');
	const freshNames = new Set(fresh.map((file) => file.name.toLowerCase()));
	if (freshNames.size > 0 && records.some((record) => record.status === 'missing' && freshNames.has(record.name.toLowerCase()))) {
		throw new Fallback('identity');
	}
}
