/**
 * Which note takes the place of one the user closed in the only tab: the
 * newest Markdown note of the sidebar's recent list (the pinned folder's
 * only, while one is pinned) that is still there and was not closed by the
 * user in this session. A closed note is never picked again on its own.
 */
import { isMarkdownPath } from '../../local/file-kinds';
import { recencyBase, visibleRecent } from '../../local/sidebar/sidebar-lists';
import type { FileRecord } from '../../local/types';

const closedByUser = new Set<string>();

export function markClosedByUser(fileId: string): void {
	closedByUser.add(fileId);
}

/** A record id change: the mark follows the file. */
export function renameClosedMark(oldId: string, newId: string): void {
	if (closedByUser.delete(oldId)) closedByUser.add(newId);
}

export function nextFileAfterClosing(
	files: readonly FileRecord[],
	closing: string | null,
	pinned: string | null,
	closed: ReadonlySet<string> = closedByUser
): string | null {
	const recent = visibleRecent(recencyBase(files, null, false), null, pinned);
	const next = recent.find((file) => file.id !== closing && file.status !== 'missing' && !closed.has(file.id) && isMarkdownPath(file.name));
	return next?.id ?? null;
}
