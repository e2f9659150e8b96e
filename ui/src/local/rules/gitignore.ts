/**
 * The root `.gitignore` of a tracked folder as the page applies it: a small
 * subset of git's rules (anchoring, directory-only patterns, "*." suffixes,
 * negation), evaluated for the path and each of its ancestors.
 */
import { isIgnoredTreePath } from './scan-filter';

export function parseGitignore(text: string): string[] {
	return text
		.split(/\r?\n/)
		.map((line) => line.trim())
		.filter((line) => line !== '' && !line.startsWith('#'));
}

function testPatterns(path: string, name: string, patterns: readonly string[], isDirectory: boolean): boolean {
	let ignored = false;
	for (const raw of patterns) {
		let pattern = raw;
		const negated = pattern.startsWith('!');
		if (negated) pattern = pattern.slice(1);
		const dirOnly = pattern.endsWith('/');
		if (dirOnly) {
			if (!isDirectory) continue;
			pattern = pattern.slice(0, -1);
		}
		const anchored = pattern.includes('/');
		if (anchored && pattern.startsWith('/')) pattern = pattern.slice(1);
		if (pattern === '') continue;
		const lower = pattern.toLowerCase();
		let matches: boolean;
		if (!anchored && !dirOnly && lower.startsWith('*.')) matches = name.endsWith(lower.slice(1));
		else matches = anchored ? path === lower : name === lower;
		if (matches) ignored = !negated;
	}
	return ignored;
}

/** Whether the patterns hide the path or one of its ancestor directories. */
export function isGitignored(relativePath: string, patterns: readonly string[], isDirectory = false): boolean {
	const segments = relativePath.split(/[/\\]/).filter((segment) => segment !== '');
	if (segments.length === 0) return false;
	if (isIgnoredTreePath(segments.join('/'), { lastSegmentIsDir: isDirectory })) return true;
	const lower = segments.map((segment) => segment.toLowerCase());
	for (let i = 1; i < lower.length; i++) {
		if (testPatterns(lower.slice(0, i).join('/'), lower[i - 1] ?? '', patterns, true)) return true;
	}
	return testPatterns(lower.join('/'), lower.at(-1) ?? '', patterns, isDirectory);
}
