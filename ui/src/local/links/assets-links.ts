/**
 * A note's links into its `.assets` folder: whether it has any, and the text
 * with them pointed at the folder's new name after a rename. A rewrite is
 * only offered when the re-read text proves it changed exactly those links;
 * anything the parser and the text scan disagree about is left alone.
 */
import MarkdownIt from 'markdown-it';
import type { Token } from 'markdown-it';
import { baseName, comparablePath, joinNativePath } from '../backend/path-forms';

export interface AssetsRewriteLocation {
	/** The note's directory. */
	dir: string;
	oldAssetsDir: string;
	newAssetsDir: string;
}

export type AssetsRewriteResult =
	| { kind: 'rewrite'; content: string; changed: number; unsafe?: number }
	| { kind: 'none'; unsafe?: number }
	| { kind: 'html-reference' }
	| { kind: 'unverified' };

export interface NoteLocation {
	dir: string;
	assetsDir: string;
}

const parser = new MarkdownIt({ html: true, linkify: false });

function safeDecode(text: string): string {
	try {
		return decodeURIComponent(text);
	} catch {
		return text;
	}
}

function fold(text: string): string {
	return text.normalize('NFC').toLowerCase();
}

function isRemote(destination: string): boolean {
	if (/^[A-Za-z]:[/\\]/.test(destination)) return false;
	return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(destination) || /^(\/\/|\\\\|#)/.test(destination);
}

/** The absolute place a local destination names from `dir`, dot segments resolved. */
function resolveFrom(dir: string, destination: string): string {
	const path = destination.replace(/[?#].*$/, '');
	const absolute = /^([/\\]|[A-Za-z]:[/\\])/.test(path) ? path : joinNativePath(dir, path);
	const key = comparablePath(absolute);
	const lead = key.startsWith('/') ? '/' : '';
	const out: string[] = [];
	for (const segment of key.split('/')) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') out.pop();
		else out.push(segment);
	}
	return lead + out.join('/');
}

function within(path: string, directory: string): string | null {
	const p = fold(path);
	const d = fold(comparablePath(directory));
	if (p === d) return '';
	return p.startsWith(`${d}/`) ? p.slice(d.length + 1) : null;
}

interface Collected {
	destinations: string[];
	html: string[];
	definitions: string[];
}

function collect(text: string): Collected {
	const env: Record<string, unknown> = {};
	const tokens = parser.parse(text, env);
	const references = (env.references ?? {}) as Record<string, { href: string }>;
	const out: Collected = { destinations: [], html: [], definitions: [] };
	const visit = (list: readonly Token[]): void => {
		for (const token of list) {
			if (token.type === 'link_open') out.destinations.push(safeDecode(String(token.attrGet('href') ?? '')));
			else if (token.type === 'image') out.destinations.push(safeDecode(String(token.attrGet('src') ?? '')));
			else if (token.type === 'html_block' || token.type === 'html_inline') out.html.push(token.content);
			if (token.children) visit(token.children);
		}
	};
	visit(tokens);
	for (const reference of Object.values(references)) out.definitions.push(safeDecode(reference.href));
	return out;
}

function mentions(text: string, name: string): boolean {
	const wanted = fold(name);
	return fold(text).includes(wanted) || fold(safeDecode(text)).includes(wanted);
}

interface RawDestination {
	start: number;
	end: number;
	raw: string;
}

/** Every inline destination written as "](…)" in the text, with its place. */
function rawDestinations(text: string): RawDestination[] {
	const out: RawDestination[] = [];
	for (let at = text.indexOf(']('); at !== -1; at = text.indexOf('](', at + 2)) {
		let i = at + 2;
		while (text[i] === ' ' || text[i] === '\t') i++;
		if (text[i] === '<') {
			const close = text.indexOf('>', i + 1);
			const newline = text.indexOf('\n', i + 1);
			if (close === -1 || (newline !== -1 && newline < close)) continue;
			out.push({ start: i + 1, end: close, raw: text.slice(i + 1, close) });
			continue;
		}
		let depth = 0;
		let j = i;
		for (; j < text.length; j++) {
			const char = text[j] as string;
			if (char === '\\') {
				j++;
				continue;
			}
			if (/\s/.test(char)) break;
			if (char === '(') depth++;
			else if (char === ')') {
				if (depth === 0) break;
				depth--;
			}
		}
		if (j > i) out.push({ start: i, end: j, raw: text.slice(i, j) });
	}
	return out;
}

function decodeRaw(raw: string): string {
	return safeDecode(raw.replace(/\\([!-/:-@[-`{-~])/g, '$1'));
}

function encodeName(name: string): string {
	return name.replace(/[\s<>()]/g, (char) =>
		char === '(' ? '%28' : char === ')' ? '%29' : encodeURIComponent(char)
	);
}

/** The text with every link into the old assets folder pointed at the new one. */
export function rewriteAssetsLinks(text: string, location: AssetsRewriteLocation, windowsPaths = false): AssetsRewriteResult {
	const oldName = baseName(location.oldAssetsDir);
	const newName = baseName(location.newAssetsDir);
	const before = collect(text);
	if (before.html.some((html) => mentions(html, oldName))) return { kind: 'html-reference' };
	if (before.definitions.some((definition) => mentions(definition, oldName))) return { kind: 'unverified' };

	const counts = (destination: string): boolean =>
		!isRemote(destination) && within(resolveFrom(location.dir, destination), location.oldAssetsDir) !== null;
	const counted = before.destinations.filter(counts);
	if (counted.length === 0) return { kind: 'none' };

	const spans = rawDestinations(text).filter((span) => counts(decodeRaw(span.raw)));
	// Fewer or more spans than links: a "](" in code, or a form the scan misread.
	if (spans.length !== counted.length) return { kind: 'unverified' };

	const edits: { start: number; end: number; replacement: string }[] = [];
	for (const span of spans) {
		const segments = span.raw.split(windowsPaths ? /([/\\])/ : /(\/)/);
		const hits = segments
			.map((segment, index) => ({ segment, index }))
			.filter(({ segment }) => fold(decodeRaw(segment)) === fold(oldName));
		if (hits.length !== 1) return { kind: 'unverified' };
		segments[(hits[0] as { index: number }).index] = encodeName(newName);
		edits.push({ start: span.start, end: span.end, replacement: segments.join('') });
	}
	let content = text;
	for (const edit of [...edits].reverse()) {
		content = content.slice(0, edit.start) + edit.replacement + content.slice(edit.end);
	}

	const after = collect(content);
	if (after.destinations.length !== before.destinations.length) return { kind: 'unverified' };
	for (let i = 0; i < before.destinations.length; i++) {
		const was = before.destinations[i] as string;
		const now = after.destinations[i] as string;
		if (!counts(was)) {
			if (now !== was) return { kind: 'unverified' };
			continue;
		}
		const below = within(resolveFrom(location.dir, was), location.oldAssetsDir);
		if (isRemote(now) || within(resolveFrom(location.dir, now), location.newAssetsDir) !== below) {
			return { kind: 'unverified' };
		}
	}
	return { kind: 'rewrite', content, changed: edits.length };
}

/**
 * Whether some link of the note leads into its assets folder both from where
 * the note was and from where it is now (for a trash, the same place twice).
 */
export function referencesAssetsDir(text: string, from: NoteLocation, to: NoteLocation): boolean {
	const { destinations, definitions } = collect(text);
	return [...destinations, ...definitions].some(
		(destination) =>
			!isRemote(destination) &&
			destination !== '' &&
			within(resolveFrom(from.dir, destination), from.assetsDir) !== null &&
			within(resolveFrom(to.dir, destination), to.assetsDir) !== null
	);
}

export interface MovedDirLocation {
	/** The linking note's directory (where it was, when it moved too). */
	dir: string;
	oldDir: string;
	newDir: string;
	/** Where the linking note is now, when it moved with the folder (its other relative links follow it). */
	newNoteDir?: string;
	/** Targets whose links are someone else's to rewrite (notes, which the link repair resolves itself). */
	skip?: (target: string) => boolean;
	/** The note's tracked folder: a link that would newly reach outside it is left as it was and counted. */
	root?: string;
	/** The tracked folder the note was in, when that was another one. */
	oldRoot?: string;
}

/** The relative destination from a directory to a path, both absolute with "/" separators. */
function relativeFrom(dir: string, target: string): string {
	const from = comparablePath(dir).split('/').filter((segment) => segment !== '');
	const to = comparablePath(target).split('/').filter((segment) => segment !== '');
	let common = 0;
	while (common < from.length && common < to.length - 1 && fold(from[common] as string) === fold(to[common] as string)) common++;
	return '../'.repeat(from.length - common) + to.slice(common).map(encodeName).join('/');
}

/**
 * A note's links into a folder that moved (a note's `.assets` folder that
 * went along with its note, or a renamed or moved subfolder), and, when the
 * note moved with it, its other relative links: each is pointed at the same
 * file as before, relative to where the note is now, its "?…" or "#…" kept.
 * The same checks as for the note's own links: the re-read text must show
 * exactly those links changed, each reaching the same file as before.
 */
export function rewriteLinksIntoMovedDir(text: string, location: MovedDirLocation): AssetsRewriteResult {
	const oldName = baseName(location.oldDir);
	const before = collect(text);
	if (before.html.some((html) => mentions(html, oldName))) return { kind: 'html-reference' };
	if (before.definitions.some((definition) => mentions(definition, oldName))) return { kind: 'unverified' };

	const noteDir = location.newNoteDir ?? location.dir;
	/** Where a destination led, as it is named now; null when the link needs no change. */
	const placeOf = (destination: string): { old: string; target: string } | null => {
		if (destination === '' || isRemote(destination)) return null;
		const old = resolveFrom(location.dir, destination);
		const rest = within(old, location.oldDir);
		const target = rest === null ? old : rest === '' ? comparablePath(location.newDir) : resolveFrom(location.newDir, rest);
		if (fold(resolveFrom(noteDir, destination)) === fold(target)) return null;
		return location.skip?.(target) ? null : { old, target };
	};
	const targetOf = (destination: string) => placeOf(destination)?.target ?? null;
	// A link that led outside already keeps leading there; one that led inside must not start to leave.
	const escapes = (destination: string) => {
		const place = placeOf(destination);
		const root = location.root;
		if (place === null || root === undefined) return false;
		return within(place.target, root) === null && within(place.old, location.oldRoot ?? root) !== null;
	};
	const counted = before.destinations.filter((destination) => targetOf(destination) !== null);
	if (counted.length === 0) return { kind: 'none' };
	const spans = rawDestinations(text).filter((span) => targetOf(decodeRaw(span.raw)) !== null);
	if (spans.length !== counted.length) return { kind: 'unverified' };

	let content = text;
	let unsafe = 0;
	for (const span of [...spans].reverse()) {
		const raw = span.raw;
		const cut = raw.search(/[?#]/);
		const path = cut < 0 ? raw : raw.slice(0, cut);
		const target = targetOf(decodeRaw(raw)) as string;
		if (escapes(decodeRaw(raw))) {
			unsafe += 1;
			continue;
		}
		const next = (path.startsWith('./') ? './' : '') + relativeFrom(noteDir, target) + (cut < 0 ? '' : raw.slice(cut));
		content = content.slice(0, span.start) + next.replace(/^\.\/\.\.\//, '../') + content.slice(span.end);
	}

	const after = collect(content);
	if (after.destinations.length !== before.destinations.length) return { kind: 'unverified' };
	for (let i = 0; i < before.destinations.length; i++) {
		const was = before.destinations[i] as string;
		const now = after.destinations[i] as string;
		const target = targetOf(was);
		if (target === null || escapes(was)) {
			if (now !== was) return { kind: 'unverified' };
		} else if (isRemote(now) || fold(resolveFrom(noteDir, now)) !== fold(target)) return { kind: 'unverified' };
	}
	const changed = spans.length - unsafe;
	const counts = unsafe > 0 ? { unsafe } : {};
	if (changed === 0) return { kind: 'none', ...counts };
	return { kind: 'rewrite', content, changed, ...counts };
}
