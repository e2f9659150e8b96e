/**
 * The folder tree as one flat list of rows, so the sidebar can draw only
 * the rows in view. Each folder's tree comes from its cache, which re-sorts
 * only the directories that changed; this pass walks the expanded parts and
 * adds the known empty directories, which have no records of their own.
 */
import { treeKey, type TreeDirectory, type TreeNode } from '../file-tree';
import { contentTime } from '../database/records';
import type { FolderImage } from '../links/note-images';
import type { FileRecord, FolderRecord } from '../types';

export type TreeRow =
	| { kind: 'root'; key: string; folder: FolderRecord; depth: 0; expanded: boolean; count: number }
	| { kind: 'dir'; key: string; folderId: string; path: string; name: string; depth: number; expanded: boolean }
	| { kind: 'file'; key: string; folderId: string; file: FileRecord; depth: number }
	| { kind: 'image'; key: string; folderId: string; image: FolderImage; depth: number }
	| { kind: 'empty'; key: string; folderId: string; depth: number };

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function byName(a: string, b: string): number {
	return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

/** The empty directories directly below `dir` that the records do not already show. */
function emptyChildren(folderId: string, dir: string, empty: ReadonlySet<string>, shown: ReadonlySet<string>): TreeDirectory[] {
	const prefix = dir === '' ? '' : `${dir}/`;
	const names = new Set<string>();
	for (const path of empty) {
		if (!path.startsWith(prefix) || path === dir) continue;
		const name = path.slice(prefix.length).split('/')[0] as string;
		if (name !== '' && !shown.has(name)) names.add(name);
	}
	return [...names].map((name) => {
		const path = prefix + name;
		return { kind: 'dir', key: treeKey(folderId, path), name, path, children: [] };
	});
}

export interface TreeInput {
	folders: readonly FolderRecord[];
	nodesOf(folderId: string): readonly TreeNode[];
	countOf(folderId: string): number;
	expanded: ReadonlySet<string>;
	emptyDirs: ReadonlyMap<string, ReadonlySet<string>>;
	byRecency: boolean;
	/**
	 * The record as it is now: the cache keeps a directory's rows while their
	 * names and paths stay, so a row's other fields (a star) come from here.
	 */
	current?: (file: FileRecord) => FileRecord;
	/** Only these rows (a search): a folder left out is not walked into. */
	keep?: (row: Exclude<TreeRow, { kind: 'image' }>) => boolean;
	/** With `keep`: which files of directory `dir` stay (asked for every file, so it gets the directory at hand). */
	keepFile?: (file: FileRecord, folderId: string, dir: string) => boolean;
	/** The images of a directory, shown below its documents (in name order, as given). */
	imagesOf?: (folderId: string, dir: string) => readonly FolderImage[];
}

type WalkInput = Pick<TreeInput, 'expanded' | 'emptyDirs' | 'byRecency' | 'current' | 'keep' | 'keepFile' | 'imagesOf'>;

const NO_IMAGES: readonly FolderImage[] = [];

const NONE: ReadonlySet<string> = new Set();

/**
 * A directory's file rows, kept per directory node: a directory of
 * thousands of notes whose records are all as before gives the same rows
 * without sorting or making them again.
 */
const fileRowsOf = new WeakMap<readonly TreeNode[], { records: FileRecord[]; byRecency: boolean; depth: number; rows: TreeRow[] }>();

function rowsOfFiles(nodes: readonly TreeNode[], files: FileRecord[], byRecency: boolean, folderId: string, depth: number, keepRows: boolean): TreeRow[] {
	const kept = keepRows ? fileRowsOf.get(nodes) : undefined;
	if (kept !== undefined && kept.byRecency === byRecency && kept.depth === depth && kept.records.length === files.length && kept.records.every((file, i) => file === files[i])) {
		return kept.rows;
	}
	const sorted = byRecency && files.length > 1 ? [...files].sort((a, b) => contentTime(b) - contentTime(a) || byName(a.name, b.name)) : files;
	const rows: TreeRow[] = sorted.map((file) => ({ kind: 'file', key: file.id, folderId, file, depth }));
	if (keepRows) fileRowsOf.set(nodes, { records: files, byRecency, depth, rows });
	return rows;
}

/** The rows of one directory's children, expanded directories walked into. */
function walkInto(rows: TreeRow[], input: WalkInput, folderId: string, dir: string, nodes: readonly TreeNode[], depth: number): void {
	const empty = input.emptyDirs.get(folderId) ?? NONE;
	let dirs: TreeDirectory[] = [];
	const files: FileRecord[] = [];
	const keep = input.keep;
	const keepFile = input.keepFile;
	for (const node of nodes) {
		if (node.kind === 'dir') dirs.push(node);
		else if (keepFile ? keepFile(node.file, folderId, dir) : keep === undefined || keep({ kind: 'file', key: node.file.id, folderId, file: node.file, depth }))
			files.push(input.current?.(node.file) ?? node.file);
	}
	if (empty.size > 0) {
		const extra = emptyChildren(folderId, dir, empty, new Set(dirs.map((node) => node.name)));
		if (extra.length > 0) dirs = [...dirs, ...extra].sort((a, b) => byName(a.name, b.name));
	}
	const fileRows = rowsOfFiles(nodes, files, input.byRecency, folderId, depth, keep === undefined && keepFile === undefined);
	const images = input.imagesOf?.(folderId, dir) ?? NO_IMAGES;
	if (dirs.length === 0 && files.length === 0 && images.length === 0) {
		if (keep === undefined) rows.push({ kind: 'empty', key: `${treeKey(folderId, dir)}\u0000empty`, folderId, depth });
		return;
	}
	for (const node of dirs) {
		const expanded = input.expanded.has(node.key);
		const row: TreeRow = { kind: 'dir', key: node.key, folderId, path: node.path, name: node.name, depth, expanded };
		if (keep !== undefined && !keep(row)) continue;
		rows.push(row);
		if (expanded) walkInto(rows, input, folderId, node.path, node.children, depth + 1);
	}
	for (const row of fileRows) rows.push(row);
	for (const image of images) rows.push({ kind: 'image', key: imageRowKey(folderId, image.relativePath), folderId, image, depth });
}

export function imageRowKey(folderId: string, relativePath: string): string {
	return `${folderId}\u0000image\u0000${relativePath}`;
}

export function flattenTree(input: TreeInput): TreeRow[] {
	const rows: TreeRow[] = [];
	for (const folder of input.folders) {
		const expanded = input.expanded.has(folder.id);
		const row: TreeRow = { kind: 'root', key: folder.id, folder, depth: 0, expanded, count: input.countOf(folder.id) };
		if (input.keep !== undefined && !input.keep(row)) continue;
		rows.push(row);
		if (expanded) walkInto(rows, input, folder.id, '', input.nodesOf(folder.id), 1);
	}
	return rows;
}

/**
 * The rows below one directory of a folder, as the tree shows them there
 * (the same expanded state), starting at `depth`; `nodes` is the folder's tree.
 */
export function flattenSubtree(input: WalkInput, folderId: string, dir: string, nodes: readonly TreeNode[], depth: number): TreeRow[] {
	let level: readonly TreeNode[] = nodes;
	if (dir !== '') {
		for (const segment of dir.split('/')) {
			const next = level.find((node): node is TreeDirectory => node.kind === 'dir' && node.name === segment);
			level = next?.children ?? [];
		}
	}
	const rows: TreeRow[] = [];
	walkInto(rows, input, folderId, dir, level, depth);
	return rows;
}

/** The listed folders first in the stored order (unknown and repeated ids skipped), then the rest by name. */
export function orderFolders(folders: readonly FolderRecord[], order: readonly string[]): FolderRecord[] {
	const byId = new Map(folders.map((folder) => [folder.id, folder]));
	const out: FolderRecord[] = [];
	const seen = new Set<string>();
	for (const id of order) {
		const folder = byId.get(id);
		if (folder === undefined || seen.has(id)) continue;
		seen.add(id);
		out.push(folder);
	}
	const rest = folders.filter((folder) => !seen.has(folder.id)).sort((a, b) => byName(a.name, b.name));
	return [...out, ...rest];
}

/** Drop position over a row: the upper half inserts before it, the lower half before the next. */
export function reorderIds(ids: readonly string[], moved: string, before: string | null): string[] {
	const rest = ids.filter((id) => id !== moved);
	const at = before === null ? -1 : rest.indexOf(before);
	if (at < 0) return [...rest, moved];
	return [...rest.slice(0, at), moved, ...rest.slice(at)];
}

export type TreeDropItem =
	| { kind: 'file'; fileId: string; folderId: string; dir: string; name: string }
	| { kind: 'folder'; folderId: string; path: string; name: string }
	| { kind: 'root'; folderId: string; name: string };

function parentOf(path: string): string {
	const slash = path.lastIndexOf('/');
	return slash < 0 ? '' : path.slice(0, slash);
}

/** Whether an item dragged inside the tree may land in this folder row. */
export function canDropInto(item: TreeDropItem, targetFolderId: string, targetDir: string): boolean {
	if (item.kind === 'root') return false;
	if (item.kind === 'file') return !(item.folderId === targetFolderId && item.dir === targetDir);
	if (item.folderId !== targetFolderId) return true;
	if (targetDir === item.path || targetDir.startsWith(`${item.path}/`)) return false;
	return parentOf(item.path) !== targetDir;
}
