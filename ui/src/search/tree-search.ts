/**
 * The folder tree while a search is shown: which roots, subfolders and files
 * stay, which are opened so that every match can be seen, and which names
 * are marked. A file stays when its name matched; a subfolder whose own
 * name matches the free text is marked and shows everything inside it (a
 * root that matched as a folder counts as such a subfolder); the folders on
 * the way to a match are opened. Content-only hits are listed apart by the
 * search box unless they sit inside such a matching folder.
 */
import { treeKey } from '../local/file-tree';
import type { FileRecord } from '../local/types';
import { matchName, nameHighlightRanges, prepareNameQuery } from './name-match';
import { codePointCount, parseSearchQuery } from './query';
import type { SearchResult } from './search-engine';

/** The parts of a tree row the search looks at. */
export type TreeSearchRow =
	| { kind: 'root'; key: string }
	| { kind: 'dir'; key: string; folderId: string; path: string }
	| { kind: 'file'; key: string; folderId: string; file: FileRecord }
	| { kind: 'empty'; key: string };

export interface TreeSearch {
	/** The free text whose matches the tree shows. */
	readonly query: string;
	/** Roots and subfolders opened to show the matches. */
	readonly opened: ReadonlySet<string>;
	/** Subfolders (tree keys) whose own name matches. */
	readonly matchedDirs: ReadonlySet<string>;
	/** Whether the tree has anything to show for the search. */
	readonly hasMatches: boolean;
	showsRow(row: TreeSearchRow): boolean;
	/** `showsRow` for a file of directory `dir` (the tree asks for every file it walks). */
	showsFile(file: FileRecord, folderId: string, dir: string): boolean;
	/** A file that the tree shows inside a matching folder (so the content group leaves it out). */
	insideMatchedFolder(file: FileRecord): boolean;
	/** Ranges of a tree name to mark: files matched by name, matching subfolders. */
	markedRanges(name: string, key: string): [number, number][];
}

function parentOf(path: string): string {
	const slash = path.lastIndexOf('/');
	return slash < 0 ? '' : path.slice(0, slash);
}

/** Every directory below each folder's root, by folder, from the records' paths. */
export type FolderDirs = ReadonlyMap<string, ReadonlySet<string>>;

export function foldersOfRecords(files: readonly FileRecord[]): FolderDirs {
	const out = new Map<string, Set<string>>();
	for (const file of files) {
		if (file.folderId === null || file.status === 'missing') continue;
		let dirs = out.get(file.folderId);
		if (dirs === undefined) out.set(file.folderId, (dirs = new Set()));
		for (let dir = parentOf(file.relativePath); dir !== '' && !dirs.has(dir); dir = parentOf(dir)) dirs.add(dir);
	}
	return out;
}

export function buildTreeSearch(query: string, rows: readonly SearchResult[], dirs: FolderDirs): TreeSearch {
	const parsed = parseSearchQuery(query);
	const free = parsed.freeText;
	const single = codePointCount(free) === 1;
	const matchedRoots = new Set<string>();
	const named = new Set<string>();
	const matchedDirs = new Set<string>();
	const opened = new Set<string>();

	// Thousands of matches share a few hundred directories: a directory already opened has its way opened too.
	const openTo = (folderId: string, dir: string) => {
		opened.add(folderId);
		for (let at = dir; at !== ''; at = parentOf(at)) {
			const key = treeKey(folderId, at);
			if (opened.has(key)) return;
			opened.add(key);
		}
	};

	if (free !== '' && parsed.filters.length === 0) {
		const nameQuery = prepareNameQuery(free);
		for (const [folderId, paths] of dirs) {
			for (const path of paths) {
				const tier = matchName(path.slice(path.lastIndexOf('/') + 1), nameQuery, { bare: true }).tier;
				if (single ? tier > 2 : tier === 4) continue;
				matchedDirs.add(treeKey(folderId, path));
				openTo(folderId, parentOf(path));
			}
		}
	}
	for (const row of rows) {
		if (row.type === 'folder') matchedRoots.add(row.folder.id);
		else if (row.fileNameMatch && row.file.folderId !== null) {
			named.add(row.file.id);
			openTo(row.file.folderId, parentOf(row.file.relativePath));
		}
	}

	// Asked for every file of every folder the tree walks: answered once per directory.
	const insideByFolder = new Map<string, Map<string, boolean>>();
	const inside = (folderId: string, dir: string): boolean => {
		if (matchedRoots.has(folderId)) return true;
		if (matchedDirs.size === 0) return false;
		let known = insideByFolder.get(folderId);
		if (known === undefined) insideByFolder.set(folderId, (known = new Map()));
		let answer = known.get(dir);
		if (answer === undefined) {
			answer = false;
			for (let at = dir; at !== ''; at = parentOf(at)) if (matchedDirs.has(treeKey(folderId, at))) answer = true;
			known.set(dir, answer);
		}
		return answer;
	};

	return {
		query: free,
		opened,
		matchedDirs,
		hasMatches: named.size > 0 || matchedDirs.size > 0 || matchedRoots.size > 0,
		showsRow(row) {
			if (row.kind === 'root') return opened.has(row.key) || matchedRoots.has(row.key);
			if (row.kind === 'dir') return opened.has(row.key) || matchedDirs.has(row.key) || inside(row.folderId, parentOf(row.path));
			if (row.kind === 'file') return named.has(row.file.id) || inside(row.folderId, parentOf(row.file.relativePath));
			return false;
		},
		showsFile: (file, folderId, dir) => named.has(file.id) || inside(folderId, dir),
		insideMatchedFolder: (file) => file.folderId !== null && inside(file.folderId, parentOf(file.relativePath)),
		markedRanges(name, key) {
			if (!named.has(key) && !matchedDirs.has(key) && !matchedRoots.has(key)) return [];
			return nameHighlightRanges(name, free);
		}
	};
}
