/** Which recent images the sidebar lists, and how a row names its place. */
import type { FolderRecord } from '../types';
import { parentDirectory, type ImageRecord } from './folder-images-store';

/** Tracked folders only (only the pinned one while a pin is set), and nothing the folder's `.gitignore` hides or might hide. */
export function visibleRecentImages(images: readonly ImageRecord[], folders: readonly FolderRecord[], pinned: string | null): ImageRecord[] {
	const tracked = new Set(folders.map((folder) => folder.id));
	return images.filter((image) => tracked.has(image.folderId) && (pinned === null || image.folderId === pinned) && !image.gitignored);
}

/** "<folder> › <directory>" (the folder alone for its root). */
export function imageLocation(image: Pick<ImageRecord, 'relativePath'>, folderName: string): string {
	const dir = parentDirectory(image.relativePath);
	return dir ? `${folderName} › ${dir.split('/').join(' › ')}` : folderName;
}
