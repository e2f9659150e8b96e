/**
 * The entries of the sidebar's row menus, in the order the user meets them,
 * and which ones apply to a row.
 */
import { fileManagerName, trashName } from '../../shell/platform';
import { isReadOnlyKind } from '../file-kinds';
import type { FileRecord } from '../types';

/** Drags that reorder rows (tracked folders, favourites) carry this type. */
export const REORDER_MIME = 'application/x-pellimar-reorder';

export interface MenuEntry {
	label: string;
	run: () => void;
	dangerous?: boolean;
	disabled?: boolean;
}

export type FileAction =
	| 'open'
	| 'open-new-tab'
	| 'favorite'
	| 'rename'
	| 'reveal'
	| 'copy-path'
	| 'trash'
	| 'remove-recent'
	| 'move-up'
	| 'move-down';

export function revealLabel(): string {
	return `Show in ${fileManagerName()}`;
}

export function moveToTrashLabel(): string {
	return `Move to ${trashName()}`;
}

/** The file menu: which actions apply to this record, in order, with their labels. */
export function fileMenu(
	file: Pick<FileRecord, 'name' | 'status' | 'absolutePath' | 'favoritedAt' | 'folderId'>,
	options: { inFavorites?: boolean } = {}
): { action: FileAction; label: string; dangerous?: boolean }[] {
	const present = file.status !== 'missing';
	const entries: { action: FileAction; label: string; dangerous?: boolean }[] = [
		{ action: 'open', label: 'Open' },
		{ action: 'open-new-tab', label: 'Open in New Tab' },
		{ action: 'favorite', label: file.favoritedAt !== undefined ? 'Remove from Favorites' : 'Add to Favorites' }
	];
	if (present && !isReadOnlyKind(file.name)) entries.push({ action: 'rename', label: 'Rename…' });
	if (present) entries.push({ action: 'reveal', label: revealLabel() });
	if (file.absolutePath !== undefined) entries.push({ action: 'copy-path', label: 'Copy File Path' });
	if (present) entries.push({ action: 'trash', label: moveToTrashLabel(), dangerous: true });
	if (file.folderId === null) entries.push({ action: 'remove-recent', label: 'Remove from Recents' });
	if (options.inFavorites) entries.push({ action: 'move-up', label: 'Move up' }, { action: 'move-down', label: 'Move down' });
	return entries;
}

export type FolderAction = 'new-file' | 'new-subfolder' | 'rename' | 'copy-path' | 'move-up' | 'move-down' | 'remove' | 'delete';

/** The folder menu of a tracked root (`path` empty) or a subfolder. */
export function folderMenu(path: string): { action: FolderAction; label: string; dangerous?: boolean }[] {
	const root = path === '';
	const entries: { action: FolderAction; label: string; dangerous?: boolean }[] = [
		{ action: 'new-file', label: 'New File' },
		{ action: 'new-subfolder', label: 'New Subfolder' }
	];
	if (!root) entries.push({ action: 'rename', label: 'Rename' });
	entries.push({ action: 'copy-path', label: 'Copy folder path' });
	if (root) {
		entries.push(
			{ action: 'move-up', label: 'Move up' },
			{ action: 'move-down', label: 'Move down' },
			{ action: 'remove', label: 'Remove folder', dangerous: true }
		);
	} else {
		entries.push({ action: 'delete', label: 'Delete folder', dangerous: true });
	}
	return entries;
}

/** The Remove Folder question; a folder sharing its name with another tracked one is told apart by its parent. */
export function removeFolderMessage(name: string, parentName: string | null, nameShared: boolean): string {
	const shown = nameShared && parentName !== null ? `${name} · ${parentName}` : name;
	return `Remove "${shown}" from local files? This only removes it from this view - your files on disk are not affected.`;
}

export function fileCountLabel(count: number): string {
	return `${count.toLocaleString()} ${count === 1 ? 'file' : 'files'}`;
}
