/**
 * Vault paths (relative, "/"-separated) and absolute paths as the interface
 * shows them.
 */

function folderAndName(path: string): { folders: string[]; name: string } {
	const parts = path.split('/');
	const name = parts.pop() ?? '';
	return { folders: parts, name };
}

/** The relative link from one vault file to another. */
export function relativeLinkPath(fromFile: string, toFile: string): string {
	const from = folderAndName(fromFile).folders;
	const { folders: to, name } = folderAndName(toFile);
	let common = 0;
	while (common < from.length && common < to.length && from[common] === to[common]) common++;
	if (common === from.length && common === to.length) return `./${name}`;
	const up = from.length - common;
	const prefix = up > 0 ? '../'.repeat(up) : './';
	return prefix + to.slice(common).map((folder) => `${folder}/`).join('') + name;
}

/** The vault path a relative link in `baseFile` points to; null when it climbs above the vault. */
export function resolveRelativeLink(baseFile: string, link: string): string | null {
	const out: string[] = [];
	for (const segment of [...folderAndName(baseFile).folders, ...link.split('/')]) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') {
			if (out.length === 0) return null;
			out.pop();
		} else {
			out.push(segment);
		}
	}
	return out.join('/');
}

function segmentsOf(path: string): string[] {
	return path.split(/[/\\]/).filter((segment) => segment !== '');
}

const isDrive = (segment: string | undefined) => segment !== undefined && /^[A-Za-z]:$/.test(segment);

/** How many leading segments name the user's home: /Users/name, /home/name or X:/Users/name. */
function homePrefixLength(segments: readonly string[]): number {
	if (segments.length >= 2 && (segments[0] === 'Users' || segments[0] === 'home')) return 2;
	if (segments.length >= 3 && isDrive(segments[0]) && segments[1]?.toLowerCase() === 'users') return 3;
	return 0;
}

const SEPARATOR = ' › ';

/** The folders above the file, below the home folder, for display. */
export function displayFolderPath(path: string): string {
	const segments = segmentsOf(path);
	return segments.slice(homePrefixLength(segments), -1).join(SEPARATOR);
}

/** The whole path below the home folder, for display. */
export function displayFilePath(path: string): string {
	const segments = segmentsOf(path);
	return segments.slice(homePrefixLength(segments)).join(SEPARATOR);
}

export function keepLastSegments<T>(items: readonly T[], n = 2): { visible: T[]; truncated: boolean } {
	return { visible: items.slice(Math.max(0, items.length - n)), truncated: items.length > n };
}

export interface BreadcrumbSegment {
	label: string;
	/** The folder's absolute path. */
	path: string;
}

/** The folders above a file outside any tracked folder (or below `root`), each with its own path. */
export function standaloneBreadcrumbSegments(filePath: string, root?: string): BreadcrumbSegment[] {
	const segments = segmentsOf(filePath);
	const folders = segments.slice(0, -1);
	let skip = 0;
	const rootSegments = root === undefined ? [] : segmentsOf(root);
	if (rootSegments.length > 0 && rootSegments.length <= folders.length && rootSegments.every((s, i) => s === folders[i])) {
		skip = rootSegments.length;
	} else if (homePrefixLength(segments) > 0 && homePrefixLength(segments) <= folders.length) {
		skip = homePrefixLength(segments);
	} else if (folders[0] === 'Volumes' && folders.length >= 2) {
		skip = 1;
	}
	const lead = isDrive(segments[0]) ? '' : '/';
	return folders.slice(skip).map((label, i) => ({
		label,
		path: lead + folders.slice(0, skip + i + 1).join('/')
	}));
}

/** Windows paths in the forward-slash form the page compares; anything else unchanged. */
export function normalizeWindowsPath(path: string): string {
	if (/^\\\\\?\\[A-Za-z]:/.test(path)) return path.slice(4).replace(/\\/g, '/');
	if (path.startsWith('\\\\')) return path;
	if (/^[A-Za-z]:[/\\]/.test(path)) return path.replace(/\\/g, '/');
	return path;
}

/** The folder holding `path`, in "/" form; null for a bare name. */
export function parentDirectory(path: string): string | null {
	const normal = path.replace(/\\/g, '/');
	const slash = normal.lastIndexOf('/');
	if (slash < 0) return null;
	if (slash === 0) return '/';
	const head = normal.slice(0, slash);
	return isDrive(head) ? `${head}/` : head;
}

export function joinPath(folder: string, name: string): string {
	return /[/\\]$/.test(folder) ? folder + name : `${folder}/${name}`;
}
