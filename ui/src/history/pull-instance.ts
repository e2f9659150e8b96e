/** The page's one Pull, over the local files store and the notices. */
import { fileSystemBackend } from '../local/backend/file-system-backend';
import { localFilesStore } from '../local/store/local-files-store';
import { toastStore } from '../shell/toast-store';
import { createFolderPull } from './folder-pull';

const store = localFilesStore;

export const folderPull = createFolderPull(
	{
		getState: () => store.getState(),
		getFolderPath: (folderId, subPath) => fileSystemBackend.getFolderPath(folderId, subPath),
		getTrackedFolderRootPath: (folderId) => store.getTrackedFolderRootPath(folderId),
		async openFile() {
			const file = store.getCurrentFile();
			if (!file?.absolutePath) return null;
			const root = file.folderId === null ? null : await store.getTrackedFolderRootPath(file.folderId).catch(() => null);
			return { fileId: file.id, path: file.absolutePath, name: file.name, root };
		},
		flushSave: () => store.flushSave(),
		holdAutosave: () => store.holdAutosave(),
		readCurrentBuffer: () => store.readCurrentBuffer(),
		reloadCurrentFile: (options) => store.reloadCurrentFile(options),
		checkFileModified: (fileId, lastKnownModified) => fileSystemBackend.checkFileModified(fileId, lastKnownModified)
	},
	{ error: (message) => void toastStore.error(message), warning: (message) => void toastStore.warning(message, 12_000) }
);
