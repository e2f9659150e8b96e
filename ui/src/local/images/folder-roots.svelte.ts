/**
 * The tracked folders' roots on disk for the image rows' thumbnails, asked
 * of the store once per folder and shared by every row that shows one.
 */
import { localFilesStore } from '../store/local-files-store';

const roots: Record<string, string | null> = $state({});
const asked = new Set<string>();

/** The folder's root once known, else null (and the store is asked). */
export function folderRoot(folderId: string): string | null {
	if (!asked.has(folderId)) {
		asked.add(folderId);
		void localFilesStore.getTrackedFolderRootPath(folderId).then((root) => {
			if (root === null) asked.delete(folderId);
			else roots[folderId] = root;
		});
	}
	return roots[folderId] ?? null;
}
