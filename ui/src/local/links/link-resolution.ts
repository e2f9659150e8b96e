/**
 * Which note a link reaches: wikilinks by path suffix, then by name, then by
 * name with dashes read as blanks; relative Markdown links by their path
 * from the linking note. Only notes of tracked folders are link targets.
 */
import type { FileRecord } from '../types';

export type LinkTarget = Pick<FileRecord, 'id' | 'folderId' | 'relativePath' | 'name'>;

/** How names and paths compare: composed form, lower case. */
export function normalizeLinkText(text: string): string {
	return text.normalize('NFC').toLowerCase();
}

function stripMd(name: string): string {
	return name.toLowerCase().endsWith('.md') ? name.slice(0, -3) : name;
}

function compareCodeUnits(a: string, b: string): number {
	return a < b ? -1 : a > b ? 1 : 0;
}

function tieBreak(preferred: string | null) {
	return (a: LinkTarget, b: LinkTarget): number => {
		if (preferred !== null) {
			const ap = a.folderId === preferred;
			if (ap !== (b.folderId === preferred)) return ap ? -1 : 1;
		}
		return (
			a.relativePath.length - b.relativePath.length ||
			compareCodeUnits(a.relativePath, b.relativePath) ||
			compareCodeUnits(a.folderId ?? '', b.folderId ?? '') ||
			compareCodeUnits(a.id, b.id)
		);
	};
}

/** The target of a wikilink as written: before any label, trimmed, without a heading. */
export function wikilinkTargetOf(text: string): string {
	let target = text;
	const bar = target.indexOf('|');
	if (bar >= 0) target = target.slice(0, bar);
	const hash = target.indexOf('#');
	if (hash >= 0) target = target.slice(0, hash);
	return normalizeLinkText(target.trim());
}

interface Indexed<F extends LinkTarget> {
	file: F;
	path: string;
	name: string;
	dashed: string;
}

function indexOf<F extends LinkTarget>(files: readonly F[]): Indexed<F>[] {
	const out: Indexed<F>[] = [];
	for (const file of files) {
		if (file.folderId === null) continue;
		const name = normalizeLinkText(stripMd(file.name));
		out.push({ file, path: '/' + normalizeLinkText(file.relativePath), name, dashed: name.replace(/-/g, ' ') });
	}
	return out;
}

function matchIn<F extends LinkTarget>(entries: readonly Indexed<F>[], target: string): F[] {
	const withMd = '/' + target + '.md';
	const plain = '/' + target;
	const steps: ((entry: Indexed<F>) => boolean)[] = [
		(entry) => entry.path.endsWith(withMd) || entry.path.endsWith(plain),
		(entry) => entry.name === target,
		(entry) => entry.dashed === target.replace(/-/g, ' ')
	];
	for (const step of steps) {
		const hits = entries.filter(step).map((entry) => entry.file);
		if (hits.length > 0) return hits;
	}
	return [];
}

function resolveIn<F extends LinkTarget>(entries: readonly Indexed<F>[], target: string, folderId: string | null): F | null {
	if (target === '') return null;
	const order = tieBreak(folderId);
	if (folderId !== null) {
		const local = matchIn(
			entries.filter((entry) => entry.file.folderId === folderId),
			target
		);
		if (local.length > 0) return [...local].sort(order)[0] ?? null;
	}
	const all = matchIn(entries, target);
	return all.length > 0 ? ([...all].sort(order)[0] ?? null) : null;
}

export function resolveWikilink<F extends LinkTarget>(
	target: string,
	files: readonly F[],
	folderId: string | null = null
): { file: F | null; broken: boolean } {
	const file = resolveIn(indexOf(files), wikilinkTargetOf(target), folderId);
	return { file, broken: file === null };
}

function shortestIn<F extends LinkTarget>(
	file: LinkTarget,
	resolve: (target: string) => F | null
): string | null {
	if (file.folderId === null) return null;
	const segments = stripMd(file.relativePath).split('/');
	for (let n = 1; n <= segments.length; n++) {
		const text = segments.slice(segments.length - n).join('/');
		if (resolve(text)?.id === file.id) return text;
	}
	return null;
}

export function shortestWikilink<F extends LinkTarget>(file: LinkTarget, files: readonly F[], folderId: string | null): string | null {
	const entries = indexOf(files);
	return shortestIn(file, (text) => resolveIn(entries, wikilinkTargetOf(text), folderId));
}

function safeDecode(text: string): string {
	try {
		return decodeURIComponent(text);
	} catch {
		return text;
	}
}

export function isAbsoluteHref(href: string): boolean {
	return href.startsWith('/') || href.startsWith('\\') || /^[A-Za-z]:/.test(href);
}

function dirOf(relativePath: string): string[] {
	const parts = relativePath.split('/');
	parts.pop();
	return parts;
}

/**
 * The root-relative path a relative href names from a note, or null when it
 * is absolute or climbs above the folder root.
 */
export function resolveHrefPath(sourceRelativePath: string, href: string): string | null {
	const decoded = safeDecode(href);
	if (isAbsoluteHref(decoded)) return null;
	const parts = dirOf(sourceRelativePath);
	for (const segment of decoded.split(/[/\\]/)) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') {
			if (parts.length === 0) return null;
			parts.pop();
		} else parts.push(segment);
	}
	return parts.join('/');
}

/** True when a relative href climbs above the folder root from this note. */
export function hrefClimbsOut(sourceRelativePath: string, href: string): boolean {
	const decoded = safeDecode(href);
	if (isAbsoluteHref(decoded)) return false;
	let depth = dirOf(sourceRelativePath).length;
	for (const segment of decoded.split(/[/\\]/)) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') {
			if (depth === 0) return true;
			depth -= 1;
		} else depth += 1;
	}
	return false;
}

export function resolveRelativeMarkdownLink<F extends LinkTarget>(
	source: Pick<FileRecord, 'folderId' | 'relativePath'>,
	href: string,
	files: readonly F[]
): F | null {
	if (source.folderId === null) return null;
	const path = resolveHrefPath(source.relativePath, href);
	if (path === null) return null;
	const wanted = normalizeLinkText(path);
	return files.find((file) => file.folderId === source.folderId && normalizeLinkText(file.relativePath) === wanted) ?? null;
}

export interface LinkResolver<F extends LinkTarget> {
	wikilink(target: string, folderId: string | null): F | null;
	relativeMarkdown(source: Pick<FileRecord, 'folderId' | 'relativePath'>, href: string): F | null;
	shortestWikilink(file: LinkTarget, folderId: string | null): string | null;
}

/** Resolution over one set of records, remembered per folder (and per source directory for relative links). */
export function createLinkResolver<F extends LinkTarget>(files: readonly F[]): LinkResolver<F> {
	const entries = indexOf(files);
	const byFolder = new Map<string, Indexed<F>[]>();
	for (const entry of entries) {
		const id = entry.file.folderId as string;
		const list = byFolder.get(id);
		if (list === undefined) byFolder.set(id, [entry]);
		else list.push(entry);
	}
	const byPath = new Map<string, F>();
	for (const entry of entries) byPath.set(`${entry.file.folderId}\u0000${entry.path.slice(1)}`, entry.file);
	const wikiMemo = new Map<string, F | null>();
	const relMemo = new Map<string, F | null>();

	function wikilink(target: string, folderId: string | null): F | null {
		const normalized = wikilinkTargetOf(target);
		const key = `${folderId ?? ''}\u0000${normalized}`;
		const hit = wikiMemo.get(key);
		if (hit !== undefined) return hit;
		let found: F | null = null;
		if (normalized !== '') {
			const order = tieBreak(folderId);
			const local = folderId === null ? [] : matchIn(byFolder.get(folderId) ?? [], normalized);
			const hits = local.length > 0 ? local : matchIn(entries, normalized);
			found = hits.length > 0 ? ([...hits].sort(order)[0] ?? null) : null;
		}
		wikiMemo.set(key, found);
		return found;
	}

	return {
		wikilink,
		relativeMarkdown(source, href) {
			if (source.folderId === null) return null;
			const key = `${source.folderId}\u0000${dirOf(source.relativePath).join('/')}\u0000${href}`;
			const hit = relMemo.get(key);
			if (hit !== undefined) return hit;
			const path = resolveHrefPath(source.relativePath, href);
			const found = path === null ? null : (byPath.get(`${source.folderId}\u0000${normalizeLinkText(path)}`) ?? null);
			relMemo.set(key, found);
			return found;
		},
		shortestWikilink: (file, folderId) => shortestIn(file, (text) => wikilink(text, folderId))
	};
}
