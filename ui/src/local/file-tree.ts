/**
 * The sidebar's tree of one tracked folder, built from its file records:
 * directories first, then files, each sorted by name as people read them.
 * Row keys are those of the store's expansion set: the folder id for the
 * root, the folder id, a colon and the directory path for a subfolder.
 */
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
	const root: TreeDirectory = { kind: 'dir', key: folderId, name: '', path: '', children: [] };
	const dirs = new Map<string, TreeDirectory>([['', root]]);
	const dirFor = (path: string): TreeDirectory => {
		const known = dirs.get(path);
		if (known !== undefined) return known;
		const slash = path.lastIndexOf('/');
		const parent = dirFor(slash < 0 ? '' : path.slice(0, slash));
		const node: TreeDirectory = { kind: 'dir', key: treeKey(folderId, path), name: path.slice(slash + 1), path, children: [] };
		parent.children.push(node);
		dirs.set(path, node);
		return node;
	};
	for (const file of files) {
		if (file.folderId !== folderId || file.status === 'missing') continue;
		if (!showGitignored && file.hiddenByGitignore === true) continue;
		const slash = file.relativePath.lastIndexOf('/');
		dirFor(slash < 0 ? '' : file.relativePath.slice(0, slash)).children.push({ kind: 'file', file });
	}
	const sort = (nodes: TreeNode[]) => {
		nodes.sort((a, b) => {
			if (a.kind !== b.kind) return a.kind === 'dir' ? -1 : 1;
			return collator.compare(a.kind === 'dir' ? a.name : a.file.name, b.kind === 'dir' ? b.name : b.file.name);
		});
		for (const node of nodes) if (node.kind === 'dir') sort(node.children);
	};
	sort(root.children);
	return root.children;
}

/** The keys to expand so that a file's row is visible: its folder and every directory above it. */
export function ancestorKeys(file: Pick<FileRecord, 'folderId' | 'relativePath'>): string[] {
	if (file.folderId === null) return [];
	const keys = [file.folderId];
	const parts = file.relativePath.split('/').slice(0, -1);
	for (let i = 1; i <= parts.length; i++) keys.push(treeKey(file.folderId, parts.slice(0, i).join('/')));
	return keys;
}
