/**
 * "Exclude from watching" on a file row: the file's relative path becomes a
 * rule of its folder. Offered only where that path is itself a literal rule
 * that would cover exactly this file.
 */
import type { FileRecord } from '../types';
import { normaliseRule } from './exclusion-edits';

export function canExcludeFromWatching(
	file: Pick<FileRecord, 'folderId' | 'relativePath'>,
	tracked: (folderId: string) => boolean,
	excluded: (file: Pick<FileRecord, 'folderId' | 'relativePath'>) => boolean
): boolean {
	if (file.folderId === null || !tracked(file.folderId)) return false;
	const path = file.relativePath;
	return path !== '' && !/[*?]/.test(path) && normaliseRule(path) === path && !excluded(file);
}

export function excludeFromWatchingMessage(name: string, open: boolean): string {
	const message = `"${name}" will be hidden from the app and no longer watched or indexed. Nothing on disk changes; you can bring it back in Exclude Settings.`;
	return open ? `${message} It will close.` : message;
}

/**
 * The row menu with "Exclude from watching" when it applies: third, or fourth
 * when the third is the favourite entry, in a menu of more than two entries.
 */
export function excludeEntry<T extends { label: string; run: () => void; dangerous?: boolean }>(
	entries: T[],
	file: Pick<FileRecord, 'folderId' | 'relativePath'>,
	store: {
		getState(): { folders: readonly { id: string }[] };
		isFileExcluded(file: Pick<FileRecord, 'folderId' | 'relativePath'>): boolean;
	},
	run: () => void
): (T | { label: string; run: () => void })[] {
	const tracked = (id: string) => store.getState().folders.some((folder) => folder.id === id);
	if (!canExcludeFromWatching(file, tracked, (entry) => store.isFileExcluded(entry))) return entries;
	if (entries.length <= 2) return entries;
	const third = entries[2]?.label;
	const at = third === 'Add to Favorites' || third === 'Remove from Favorites' ? 3 : 2;
	return [...entries.slice(0, at), { label: 'Exclude from watching', run }, ...entries.slice(at)];
}
