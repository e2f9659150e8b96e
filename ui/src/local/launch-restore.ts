/**
 * Which document a fresh launch shows: the Markdown note opened last, as
 * long as it is still listed and present on disk. Restoring happens once per
 * page session, so returning to the files home later shows the home.
 */
import { isMarkdownPath } from './file-kinds';
import type { FileRecord } from './types';

export function launchDocumentOf(files: readonly FileRecord[]): FileRecord | null {
	let best: FileRecord | null = null;
	for (const file of files) {
		if (file.status === 'missing' || file.lastOpenedAt === undefined || !isMarkdownPath(file.name)) continue;
		if (best === null || file.lastOpenedAt > (best.lastOpenedAt ?? 0)) best = file;
	}
	return best;
}

let restored = false;

/** True the first time it is asked in this page session. */
export function takeLaunchRestore(): boolean {
	if (restored) return false;
	restored = true;
	return true;
}
