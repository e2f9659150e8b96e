/**
 * Where New File puts a note: the anchor it starts from (the open note, else
 * the most recent one, else a directory the user picks), the folders and
 * subfolders the dialog offers, and the line that says where the note goes.
 */
import type { FileRecord } from '../types';

/** A tracked folder and a directory in it, or a directory outside every tracked folder. */
export type NewFileTarget = { kind: 'folder'; folderId: string; dir: string } | { kind: 'standalone'; directory: string };

export interface NewFileAnchor {
	/** The absolute directory of the anchor note, or null when it has none. */
	directory: string | null;
	folder: { folderId: string; dir: string } | null;
}

export const STANDALONE_LABEL = 'Standalone (outside any tracked folder)';
export const FOLDER_ROOT_LABEL = '(Folder root)';

function parentOf(path: string, separator = '/'): string {
	const at = path.lastIndexOf(separator);
	return at < 0 ? '' : at === 0 ? separator : path.slice(0, at);
}

export function anchorOf(file: FileRecord): NewFileAnchor {
	return {
		directory: file.absolutePath === undefined ? null : parentOf(file.absolutePath),
		folder: file.folderId === null ? null : { folderId: file.folderId, dir: parentOf(file.relativePath) }
	};
}

/** The open note, else the most recent one, else none (the caller asks for a directory). */
export function newFileAnchor(open: FileRecord | null, recent: readonly FileRecord[]): NewFileAnchor | null {
	const file = open ?? recent[0] ?? null;
	return file === null ? null : anchorOf(file);
}

/**
 * A directory the user picked, placed: inside a tracked root it is that
 * folder and its relative directory, else a standalone directory.
 */
export function placePickedDirectory(directory: string, roots: readonly { folderId: string; path: string | null }[]): NewFileAnchor {
	const clean = directory.length > 1 ? directory.replace(/\/+$/, '') : directory;
	for (const root of roots) {
		if (root.path === null) continue;
		const base = root.path.length > 1 ? root.path.replace(/\/+$/, '') : root.path;
		if (clean === base) return { directory: clean, folder: { folderId: root.folderId, dir: '' } };
		if (clean.startsWith(`${base}/`)) return { directory: clean, folder: { folderId: root.folderId, dir: clean.slice(base.length + 1) } };
	}
	return { directory: clean, folder: null };
}

/** Every directory of the folder the records and the known empty directories show, sorted; the root is left out. */
export function knownDirectories(files: readonly FileRecord[], folderId: string, emptyDirs: ReadonlySet<string>): string[] {
	const out = new Set<string>();
	const addWithParents = (dir: string) => {
		for (let path = dir; path !== '' && !out.has(path); path = parentOf(path)) out.add(path);
	};
	for (const file of files) if (file.folderId === folderId) addWithParents(parentOf(file.relativePath));
	for (const dir of emptyDirs) addWithParents(dir);
	return [...out].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' }) || (a < b ? -1 : a > b ? 1 : 0));
}

export function newFileHeader(target: NewFileTarget, folderName: string): string {
	if (target.kind === 'standalone') return `Standalone file (not in a tracked folder) in ${target.directory}`;
	return `Creating in ${folderName} / ${target.dir === '' ? FOLDER_ROOT_LABEL : target.dir}`;
}
