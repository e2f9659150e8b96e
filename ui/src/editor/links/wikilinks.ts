/**
 * How a note's links reach other notes of its tracked folder: wikilinks by
 * path suffix or name, relative Markdown links by path, and the shortest
 * wikilink that leads back to a given note.
 */
import type { FileRecord } from '../../local/types';

type LinkFile = Pick<FileRecord, 'id' | 'folderId' | 'name' | 'relativePath'>;

function norm(text: string): string {
	return text.normalize('NFC').toLowerCase();
}

function stripMd(name: string): string {
	return name.replace(/\.md$/i, '');
}

function isNote(file: LinkFile): boolean {
	return /\.(md|markdown)$/i.test(file.name);
}

function matchIn(files: readonly LinkFile[], target: string): LinkFile[] {
	const t = norm(target);
	const byPath = files.filter((f) => {
		const path = '/' + norm(f.relativePath);
		return path.endsWith('/' + t + '.md') || path.endsWith('/' + t);
	});
	if (byPath.length) return byPath;
	const byName = files.filter((f) => norm(stripMd(f.name)) === t);
	if (byName.length) return byName;
	const blank = (s: string) => s.replace(/-/g, ' ');
	return files.filter((f) => blank(norm(stripMd(f.name))) === blank(t));
}

function better(preferred: string | null) {
	return (a: LinkFile, b: LinkFile): number => {
		const pa = a.folderId === preferred ? 0 : 1;
		const pb = b.folderId === preferred ? 0 : 1;
		if (pa !== pb) return pa - pb;
		if (a.relativePath.length !== b.relativePath.length) return a.relativePath.length - b.relativePath.length;
		if (a.relativePath !== b.relativePath) return a.relativePath < b.relativePath ? -1 : 1;
		const fa = a.folderId ?? '';
		const fb = b.folderId ?? '';
		if (fa !== fb) return fa < fb ? -1 : 1;
		return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
	};
}

/** The note a wikilink target names, looked for first in `folderId`'s files, then in every tracked folder. */
export function resolveWikilink<F extends LinkFile>(target: string, files: readonly F[], folderId: string | null = null): { file: F | null; broken: boolean } {
	const wanted = (target.split('|')[0] ?? '').trim();
	if (!wanted) return { file: null, broken: true };
	const tracked = files.filter((f) => f.folderId !== null && isNote(f));
	const sets = folderId !== null ? [tracked.filter((f) => f.folderId === folderId), tracked] : [tracked];
	for (const set of sets) {
		const found = matchIn(set, wanted);
		if (found.length) return { file: [...found].sort(better(folderId))[0] as F, broken: false };
	}
	return { file: null, broken: true };
}

/** The shortest path suffix that, as a wikilink from `folderId`, leads back to `file`; null when none does. */
export function shortestWikilink(file: LinkFile, files: readonly LinkFile[], folderId: string | null): string | null {
	if (file.folderId === null) return null;
	const segments = stripMd(file.relativePath).split('/');
	for (let n = 1; n <= segments.length; n++) {
		const candidate = segments.slice(-n).join('/');
		if (resolveWikilink(candidate, files, folderId).file?.id === file.id) return candidate;
	}
	return null;
}

/**
 * The path below the folder root that a relative link of `source` names,
 * decoded; null for absolute paths and paths that climb above the folder.
 */
export function folderPathOfLink(source: Pick<FileRecord, 'relativePath'>, href: string): string | null {
	let path = href.replace(/[?#].*$/, '');
	try {
		path = decodeURIComponent(path);
	} catch {
		// Kept as written.
	}
	if (!path || path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path)) return null;
	const parts = source.relativePath.split('/').slice(0, -1);
	for (const segment of path.split('/')) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') {
			if (!parts.length) return null;
			parts.pop();
		} else parts.push(segment);
	}
	return parts.join('/');
}

/** The record a relative Markdown link of `source` names, inside the same folder. */
export function resolveRelativeMarkdownLink<F extends LinkFile>(source: LinkFile, href: string, files: readonly F[]): F | null {
	const path = folderPathOfLink(source, href);
	if (path === null) return null;
	const wanted = norm(path);
	return files.find((f) => f.folderId === source.folderId && norm(f.relativePath) === wanted) ?? null;
}

/** True when a relative link from `source` climbs above its folder's root. */
export function climbsOutOfFolder(source: Pick<FileRecord, 'relativePath'>, href: string): boolean {
	let path = href.replace(/[?#].*$/, '');
	try {
		path = decodeURIComponent(path);
	} catch {
		// Kept as written.
	}
	let depth = source.relativePath.split('/').length - 1;
	for (const segment of path.split('/')) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') {
			if (--depth < 0) return true;
		} else depth++;
	}
	return false;
}

/** The relative link from `from`'s directory to `to` ("./name" beside it, "../" per level up). */
export function relativeLinkBetween(from: string, to: string): string {
	const fromDir = from.split('/').slice(0, -1);
	const toParts = to.split('/');
	let common = 0;
	while (common < fromDir.length && common < toParts.length - 1 && fromDir[common] === toParts[common]) common++;
	const ups = fromDir.length - common;
	const rest = toParts.slice(common).join('/');
	return ups === 0 ? `./${rest}` : '../'.repeat(ups) + rest;
}
