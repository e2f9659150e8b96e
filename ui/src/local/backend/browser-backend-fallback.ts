/**
 * What the web edition answers until its browser backend (folder and file
 * handles of the browser's file-system access interface) is built: nothing
 * to open, every change "unsupported". The shapes are the desktop backend's,
 * so the store's messages apply unchanged.
 */
import type { FileSystemBackend } from './backend-types';
import { localFilesDb } from '../database/local-files-db';

const unsupported = { ok: false, reason: 'unsupported' } as const;

export const browserBackendFallback: FileSystemBackend = {
	isSupported: () => typeof window !== 'undefined' && 'showDirectoryPicker' in window,
	isFilePickerSupported: () => typeof window !== 'undefined' && 'showOpenFilePicker' in window,
	isImportDirectoryPickerSupported: () => typeof window !== 'undefined' && 'showDirectoryPicker' in window,

	readFile: async () => null,
	writeFile: async () => ({ success: false, lastModified: 0 }),
	checkFileModified: async () => ({ status: 'unreadable' }),
	restoreFile: async () => ({ success: false, lastModified: 0 }),
	renameFile: async () => unsupported,
	moveFile: async () => unsupported,
	trashFile: async () => unsupported,
	relocateFile: async () => unsupported,
	revealFile: async () => false,
	getFilePath: async () => null,
	openFileByPath: async () => null,
	pickFile: async () => null,
	saveFileAs: async () => unsupported,
	saveContentToNewFile: async () => 'error',
	createFileInFolder: async () => null,
	createStandaloneFile: async () => unsupported,
	importDroppedFiles: async (_folderId, _targetDir, files) =>
		files.map((file) => ({ relativePath: file.relativePath, ...unsupported })),
	reconcileFileIdentities: async () => ({ merged: [], failed: [], reanchored: 0 }),

	loadTrackedFolders: async () => (await localFilesDb.getAllFolders()).map((folder) => ({ ...folder, isHome: false })),
	pickFolder: async () => null,
	createSubfolder: async () => unsupported,
	renameFolder: async () => unsupported,
	moveFolder: async () => unsupported,
	trashFolder: async () => unsupported,
	directoryIsEmpty: async () => false,
	directoryExists: async () => false,
	getFolderPath: async () => null,
	removeFolder: (folderId) => localFilesDb.removeFolder(folderId),
	closeAllFolders: () => localFilesDb.clearAll(),

	pickDirectory: async () => null,
	pickFileForImport: async () => null,
	scanFolderForImport: async () => null
};
