/**
 * Whether a running folder watch reports the changes of a file: then the
 * open file's periodic check has nothing to add. Files outside the tracked
 * folders, the web edition and a watch that cannot be asked about count as
 * unwatched, so the check goes on.
 */
import { fileSystemBackend } from '../../local/backend/file-system-backend';
import type { FileRecord } from '../../local/types';

type WatchAsker = { hasActiveWatch?: (folderId: string) => Promise<boolean> };

export async function watchedByFolder(file: FileRecord | null, backend: WatchAsker = fileSystemBackend): Promise<boolean> {
	if (file === null || file.folderId === null || backend.hasActiveWatch === undefined) return false;
	try {
		return (await backend.hasActiveWatch(file.folderId)) === true;
	} catch {
		return false;
	}
}
