/**
 * The string forms in which the desktop backend writes, keys and compares
 * absolute paths. Pure functions: no disk, no host.
 *
 * Three forms matter. The native form is what the host takes and answers
 * (drive paths with "/", shares with their backslashes). The key form turns
 * every share backslash into "/" so maps agree however a path was spelled.
 * The comparable form also folds the long UNC prefix and drops trailing
 * slashes: two paths name one place exactly when their comparable forms match.
 */

const LONG_DRIVE_PREFIX = /^\\\\\?\\[A-Za-z]:/;
const DRIVE_PATH = /^[A-Za-z]:/;

function isSharePath(path: string): boolean {
	return path.startsWith('\\\\');
}

/** The native form of a path the host answered or the user gave. */
export function normalizeNativePath(path: string): string {
	if (LONG_DRIVE_PREFIX.test(path)) return path.slice(4).replace(/\\/g, '/');
	if (isSharePath(path)) return path;
	if (DRIVE_PATH.test(path)) return path.replace(/\\/g, '/');
	return path;
}

/** The key of a path in the own-write registry and the probe maps. */
export function pathKey(path: string): string {
	const native = normalizeNativePath(path);
	if (isSharePath(native) || DRIVE_PATH.test(native)) return native.replace(/\\/g, '/');
	return native;
}

/** The form in which two paths are compared for naming the same place. */
export function comparablePath(path: string): string {
	let key = pathKey(path);
	if (/^\/\/\?\/UNC\//i.test(key)) key = `//${key.slice('//?/UNC/'.length)}`;
	// The root "/" itself stays; every other trailing separator goes.
	return key.length > 1 ? key.replace(/\/+$/, '') || '/' : key;
}

/** `base` joined with a relative path that uses "/" separators. */
export function joinNativePath(base: string, relative: string): string {
	if (isSharePath(base)) {
		const rest = relative.replace(/\//g, '\\');
		return base.endsWith('\\') ? base + rest : `${base}\\${rest}`;
	}
	return base.endsWith('/') ? base + relative : `${base}/${relative}`;
}

/** `base` joined with each non-empty segment of a relative path. */
export function joinSegments(base: string, relative: string): string {
	const segments = relative.split('/').filter((segment) => segment !== '');
	return segments.length === 0 ? base : joinNativePath(base, segments.join('/'));
}

/** The last non-empty segment, splitting on both separators. */
export function baseName(path: string): string {
	const segments = path.split(/[/\\]/).filter((segment) => segment !== '');
	return segments.at(-1) ?? '';
}

/**
 * The directory holding `path` in native form: "/" for a file at the root,
 * "X:/" at a drive root, null for a bare name.
 */
export function nativeParent(path: string): string | null {
	const native = normalizeNativePath(path);
	const slash = Math.max(native.lastIndexOf('/'), isSharePath(native) ? native.lastIndexOf('\\') : -1);
	if (slash < 0) return null;
	if (slash === 0) return '/';
	const head = native.slice(0, slash);
	return /^[A-Za-z]:$/.test(head) ? `${head}/` : head;
}

/** Whether `child` lies strictly below `parent`, in comparable forms. */
export function isBelow(child: string, parent: string): boolean {
	const c = comparablePath(child);
	const p = comparablePath(parent);
	return p === '/' ? c.length > 1 && c.startsWith('/') : c.startsWith(`${p}/`);
}

/** Whether the two paths name the same place. */
export function samePlace(a: string, b: string): boolean {
	return comparablePath(a) === comparablePath(b);
}

/** The part of `path` below `root` with "/" separators, or null when it is not below. */
export function relativeBelow(path: string, root: string): string | null {
	if (!isBelow(path, root)) return null;
	const c = comparablePath(path);
	const p = comparablePath(root);
	return c.slice(p === '/' ? 1 : p.length + 1);
}

export interface AssetsLocation {
	/** The note's directory. */
	dir: string;
	/** The note's assets folder: the file name without its last extension, plus ".assets". */
	assetsDir: string;
}

/** Where the assets folder of a note lives; null without a directory or a stem. */
export function noteAssetsLocation(notePath: string): AssetsLocation | null {
	const dir = nativeParent(notePath);
	if (dir === null) return null;
	const name = baseName(notePath);
	const dot = name.lastIndexOf('.');
	const stem = dot <= 0 ? (dot === 0 ? '' : name) : name.slice(0, dot);
	if (stem === '') return null;
	return { dir, assetsDir: joinNativePath(dir, `${stem}.assets`) };
}

/** Names that do not make a directory non-empty. */
export const JUNK_ENTRY_NAMES: readonly string[] = ['.DS_Store', 'Thumbs.db', 'desktop.ini', 'Icon\r', '.localized'];
const JUNK_LOWER = new Set(JUNK_ENTRY_NAMES.map((name) => name.toLowerCase()));
const STAGING_NAME = /^\.pellimarsyncd-tmp-pl-[0-9a-fA-F]{16}\.pltmp$/;

export function isStagingFileName(name: string): boolean {
	return STAGING_NAME.test(name);
}

/** True when every name is platform clutter or a staging file; an empty listing is junk-only. */
export function isJunkOnlyListing(names: readonly string[]): boolean {
	return names.every(
		(name) => isStagingFileName(name) || name.startsWith('._') || JUNK_LOWER.has(name.toLowerCase())
	);
}

/**
 * Roots of drives, shares and mounts. Such a root is never judged gone: an
 * unmounted volume looks exactly like a vanished folder.
 */
export function isMountRoot(path: string): boolean {
	const key = pathKey(path).replace(/\/+$/, '');
	if (key === '' || /^[A-Za-z]:$/.test(key)) return true;
	if (/^\/\/\?\/UNC\/[^/]+\/[^/]+$/i.test(key) || /^\/\/(?!\?\/)[^/]+\/[^/]+$/.test(key)) return true;
	return (
		/^\/(Volumes|mnt)\/[^/]+$/.test(key) ||
		/^\/media\/[^/]+(\/[^/]+)?$/.test(key) ||
		/^\/run\/media\/[^/]+\/[^/]+$/.test(key)
	);
}

/** The `asset` address of a granted path, with its version so a changed file gets a new one. */
export function assetUrl(path: string, version: string): string {
	const base = `asset://localhost/${encodeURIComponent(path)}`;
	return `${base}${base.includes('?') ? '&' : '?'}v=${encodeURIComponent(version)}`;
}
