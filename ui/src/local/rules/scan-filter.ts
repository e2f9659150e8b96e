/**
 * Which files of a tracked folder are documents and which directories are
 * never entered: the lists the host's scan and watcher receive, and the same
 * tests applied on the page. Both sides must agree, so the values live here once.
 */
import type { FolderRecord } from '../types';

export const IGNORED_DIRS: readonly string[] = [
	'.git',
	'node_modules',
	'.next',
	'.nuxt',
	'dist',
	'build',
	'coverage',
	'.svelte-kit',
	'.venv',
	'venv',
	'__pycache__',
	'.pytest_cache',
	'.mypy_cache',
	'.ruff_cache',
	'.idea',
	'.vscode',
	'.DS_Store',
	'target',
	'.cargo',
	'.gradle'
];
export const IGNORED_DIR_PATHS: readonly string[] = ['.claude/worktrees'];
export const TRACKED_EXTENSIONS: readonly string[] = ['.md', '.yaml', '.yml', '.json', '.html', '.htm'];
/** Extensions of images a note may store, sent with a dot. */
export const ASSET_EXTENSIONS: readonly string[] = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'svg', 'ico'];
/** Images listed in the tree, the viewer and Recent. */
export const SCAN_IMAGE_EXTENSIONS: readonly string[] = ['.png', '.jpg', '.jpeg', '.svg', '.gif'];
export const EXCLUDED_SUFFIXES: readonly string[] = ['-lock.json', '.tsbuildinfo'];
export const DOTTED_EXCLUDED_EXTENSIONS: readonly string[] = ['.json'];
/** The only top-level directories a scan of the home folder enters. */
export const HOME_DIRECTORIES: readonly string[] = ['.claude', '.cursor', '.gemini', '.copilot', '.aider'];

/** The filter fields of a scan or watch request. */
export interface ScanFilter {
	ignoredDirs: string[];
	ignoredDirPaths: string[];
	trackedExtensions: string[];
	assetExtensions: string[];
	excludedSuffixes: string[];
	dottedExcludedExtensions: string[];
	excludedPaths: string[];
	homeDirectories?: string[];
}

export function buildScanFilter(rules: readonly string[], folder: Pick<FolderRecord, 'isHome'>): ScanFilter {
	const filter: ScanFilter = {
		ignoredDirs: [...IGNORED_DIRS],
		ignoredDirPaths: [...IGNORED_DIR_PATHS],
		trackedExtensions: [...TRACKED_EXTENSIONS],
		assetExtensions: ASSET_EXTENSIONS.map((extension) => `.${extension}`),
		excludedSuffixes: [...EXCLUDED_SUFFIXES],
		dottedExcludedExtensions: [...DOTTED_EXCLUDED_EXTENSIONS],
		excludedPaths: [...rules]
	};
	if (folder.isHome === true) filter.homeDirectories = [...HOME_DIRECTORIES];
	return filter;
}

export function isTrackedFileName(name: string): boolean {
	const lower = name.toLowerCase();
	if (EXCLUDED_SUFFIXES.some((suffix) => lower.endsWith(suffix))) return false;
	if (lower.startsWith('.') && DOTTED_EXCLUDED_EXTENSIONS.some((suffix) => lower.endsWith(suffix))) return false;
	return TRACKED_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

/** The text after the last dot, lower-cased, unless that dot starts the name. */
export function extensionOf(name: string): string {
	const dot = name.lastIndexOf('.');
	return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function isImageFileName(name: string): boolean {
	const extension = extensionOf(name);
	return extension !== '' && SCAN_IMAGE_EXTENSIONS.includes(`.${extension}`);
}

/**
 * Whether a relative path lies in (or, with `lastSegmentIsDir`, is) a
 * directory that is never entered.
 */
export function isIgnoredTreePath(path: string, { lastSegmentIsDir = false } = {}): boolean {
	const segments = path.split(/[/\\]/).filter((segment) => segment !== '');
	const dirs = lastSegmentIsDir ? segments : segments.slice(0, -1);
	if (dirs.some((segment) => IGNORED_DIRS.includes(segment))) return true;
	return IGNORED_DIR_PATHS.some((ignored) => {
		const pieces = ignored.split('/');
		for (let i = 0; i + pieces.length <= dirs.length; i++) {
			if (pieces.every((piece, j) => dirs[i + j] === piece)) return true;
		}
		return false;
	});
}
