/** Which recent images the sidebar lists, and how a row names its place. */
import type { ListRow } from '../sidebar/sidebar-lists';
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

/**
 * Recent with its images: both lists come newest first, and an image goes
 * before the first document whose recency is older than the image's change.
 */
export function interleaveImages(rows: readonly ListRow[], images: readonly ImageRecord[]): ListRow[] {
	if (images.length === 0) return rows as ListRow[];
	const out: ListRow[] = [];
	let next = 0;
	for (const row of rows) {
		for (; next < images.length && (images[next] as ImageRecord).mtimeMs > row.time; next++) out.push(imageListRow(images[next] as ImageRecord));
		out.push(row);
	}
	for (; next < images.length; next++) out.push(imageListRow(images[next] as ImageRecord));
	return out;
}

function imageListRow(image: ImageRecord): ListRow {
	return { id: `image\u0000${image.folderId}\u0000${image.relativePath}`, file: null, title: image.name, time: image.mtimeMs, image };
}
