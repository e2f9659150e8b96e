/**
 * The sidebar's tree of one tracked folder, built from its file records:
 * directories first, then files, each sorted by name as people read them.
 * Row keys are those of the store's expansion set: the folder id for the
 * root, the folder id, a colon and the directory path for a subfolder.
 */
import { filesChangeSince, insertSorted, type FilesChange } from './store/files-delta';
import type { FileRecord } from './types';

export interface TreeDirectory {
	kind: 'dir';
	key: string;
	name: string;
	path: string;
	children: TreeNode[];
}

export interface TreeFile {
	kind: 'file';
	file: FileRecord;
}

export type TreeNode = TreeDirectory | TreeFile;

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function treeKey(folderId: string, dir: string): string {
	return dir === '' ? folderId : `${folderId}:${dir}`;
}

export function buildFolderTree(folderId: string, files: readonly FileRecord[], showGitignored = true): TreeNode[] {
	return createFolderTreeCache(folderId).update(files, showGitignored);
}

function dirOf(relativePath: string): string {
	const slash = relativePath.lastIndexOf('/');
	return slash < 0 ? '' : relativePath.slice(0, slash);
}

function parentOf(dir: string): string {
	const slash = dir.lastIndexOf('/');
	return slash < 0 ? '' : dir.slice(0, slash);
}

/** What a row shows of a file: a record that changed only in its times draws the same row; a missing one is marked. */
function sameRow(a: FileRecord, b: FileRecord): boolean {
	return a === b || (a.id === b.id && a.name === b.name && a.relativePath === b.relativePath && a.status === b.status);
}

function sameRows(a: readonly FileRecord[] | undefined, b: readonly FileRecord[]): boolean {
	if (a === undefined || a.length !== b.length) return false;
	for (let i = 0; i < b.length; i++) if (!sameRow(a[i] as FileRecord, b[i] as FileRecord)) return false;
	return true;
}

function byName(a: TreeNode, b: TreeNode): number {
	if (a.kind !== b.kind) return a.kind === 'dir' ? -1 : 1;
	return collator.compare(a.kind === 'dir' ? a.name : a.file.name, b.kind === 'dir' ? b.name : b.file.name);
}

export interface FolderTreeCache {
	/**
	 * The folder's tree for these records. A directory whose rows and
	 * subdirectories did not change keeps its node object (and so its drawn
	 * rows); only changed directories are sorted again.
	 */
	update(files: readonly FileRecord[], showGitignored?: boolean, hidden?: (file: FileRecord) => boolean): TreeNode[];
}

export function createFolderTreeCache(folderId: string): FolderTreeCache {
	let previousFiles = new Map<string, FileRecord[]>();
	let previousNodes = new Map<string, TreeDirectory>();
	let last: { files: readonly FileRecord[]; show: boolean; hidden: ((file: FileRecord) => boolean) | undefined } | null = null;

	function full(files: readonly FileRecord[], showGitignored: boolean, hidden?: (file: FileRecord) => boolean): TreeNode[] {
		const byDir = new Map<string, FileRecord[]>([['', []]]);
		for (const file of files) {
			// A missing file keeps its row, marked, until it comes back or its record is removed.
			if (file.folderId !== folderId) continue;
			if (!showGitignored && file.hiddenByGitignore === true) continue;
			if (hidden !== undefined && hidden(file)) continue;
			const dir = dirOf(file.relativePath);
			const list = byDir.get(dir);
			if (list === undefined) byDir.set(dir, [file]);
			else list.push(file);
		}
		const subdirs = new Map<string, string[]>();
		for (const dir of [...byDir.keys()]) {
			for (let child = dir; child !== ''; child = parentOf(child)) {
				const parent = parentOf(child);
				if (!byDir.has(parent)) byDir.set(parent, []);
				const siblings = subdirs.get(parent);
				if (siblings === undefined) subdirs.set(parent, [child]);
				else if (siblings.includes(child)) break;
				else siblings.push(child);
			}
		}
		// Deepest first, so every directory's children are settled before it.
		const depth = (dir: string) => (dir === '' ? 0 : dir.split('/').length);
		const dirs = [...byDir.keys()].sort((a, b) => depth(b) - depth(a));
		const nodes = new Map<string, TreeDirectory>();
		for (const dir of dirs) {
			const rows = byDir.get(dir) as FileRecord[];
			const children = (subdirs.get(dir) ?? []).map((child) => nodes.get(child) as TreeDirectory);
			const old = previousNodes.get(dir);
			const oldDirs = old?.children.filter((node): node is TreeDirectory => node.kind === 'dir');
			const unchanged =
				old !== undefined &&
				sameRows(previousFiles.get(dir), rows) &&
				oldDirs !== undefined &&
				oldDirs.length === children.length &&
				children.every((child) => oldDirs.includes(child));
			if (unchanged) {
				nodes.set(dir, old);
				continue;
			}
			const slash = dir.lastIndexOf('/');
			const entries: TreeNode[] = [...children, ...rows.map((file): TreeFile => ({ kind: 'file', file }))];
			entries.sort(byName);
			nodes.set(dir, { kind: 'dir', key: treeKey(folderId, dir), name: dir.slice(slash + 1), path: dir, children: entries });
		}
		previousFiles = byDir;
		previousNodes = nodes;
		return (nodes.get('') as TreeDirectory).children;
	}

	/**
	 * One record's change needs only its directories: their row lists, the
	 * node of each (its entries patched at their sorted place, not sorted
	 * again) and the nodes above them. Null when a directory appears or
	 * empties, which changes the shape of the tree.
	 */
	function patch(change: FilesChange, visible: (file: FileRecord) => boolean): TreeNode[] | null {
		const files = new Map(previousFiles);
		const nodes = new Map(previousNodes);
		const touched = new Map<string, { gone: Set<string>; added: FileRecord[] }>();
		const at = (dir: string) => {
			let entry = touched.get(dir);
			if (entry === undefined) touched.set(dir, (entry = { gone: new Set(), added: [] }));
			return entry;
		};
		const leave = (record: FileRecord) => at(dirOf(record.relativePath)).gone.add(record.id);
		for (const { before, after } of change.changed.values()) {
			const was = before !== undefined && before.folderId === folderId && visible(before) ? before : undefined;
			const now = after.folderId === folderId && visible(after) ? after : undefined;
			if (was !== undefined && now !== undefined && sameRow(was, now)) {
				// Only its times changed: the row stays, the list holds the new record.
				const dir = dirOf(now.relativePath);
				files.set(dir, (files.get(dir) ?? []).map((file) => (file.id === now.id ? now : file)));
				continue;
			}
			if (was !== undefined) leave(was);
			if (now !== undefined) at(dirOf(now.relativePath)).added.push(now);
		}
		for (const record of change.removed.values()) if (record.folderId === folderId && visible(record)) leave(record);
		for (const [dir, { gone, added }] of touched) {
			const old = files.get(dir);
			const node = nodes.get(dir);
			if (old === undefined || node === undefined) return null;
			const rows = [...old.filter((file) => !gone.has(file.id)), ...added];
			if (rows.length === 0 && !node.children.some((child) => child.kind === 'dir')) return null;
			files.set(dir, rows);
			const entries = node.children.filter((child) => child.kind === 'dir' || !gone.has(child.file.id));
			for (const file of added) insertSorted<TreeNode>(entries, { kind: 'file', file }, byName);
			nodes.set(dir, { ...node, children: entries });
		}
		// The directories above hold the changed nodes: same names, so the same places.
		const dirs = [...touched.keys()].sort((a, b) => b.split('/').length - a.split('/').length);
		for (const start of dirs) {
			for (let dir = start; dir !== ''; dir = parentOf(dir)) {
				const parent = nodes.get(parentOf(dir));
				const child = nodes.get(dir);
				if (parent === undefined || child === undefined) return null;
				const index = parent.children.findIndex((node) => node.kind === 'dir' && node.path === dir);
				if (index < 0) return null;
				if (parent.children[index] === child) break;
				const children = [...parent.children];
				children[index] = child;
				nodes.set(parentOf(dir), { ...parent, children });
			}
		}
		previousFiles = files;
		previousNodes = nodes;
		return (nodes.get('') as TreeDirectory).children;
	}

	return {
		update(files, showGitignored = true, hidden?: (file: FileRecord) => boolean) {
			const change = last !== null && last.show === showGitignored && last.hidden === hidden ? filesChangeSince(last.files, files) : null;
			const visible = (file: FileRecord) => (showGitignored || file.hiddenByGitignore !== true) && (hidden === undefined || !hidden(file));
			const patched = change === null ? null : patch(change, visible);
			last = { files, show: showGitignored, hidden };
			return patched ?? full(files, showGitignored, hidden);
		}
	};
}

/** The keys to expand so that a file's row is visible: its folder and every directory above it. */
export function ancestorKeys(file: Pick<FileRecord, 'folderId' | 'relativePath'>): string[] {
	if (file.folderId === null) return [];
	const keys = [file.folderId];
	const parts = file.relativePath.split('/').slice(0, -1);
	for (let i = 1; i <= parts.length; i++) keys.push(treeKey(file.folderId, parts.slice(0, i).join('/')));
	return keys;
}
