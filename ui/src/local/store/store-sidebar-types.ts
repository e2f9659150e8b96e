/**
 * The store's methods behind the sidebar: changes to files and folders,
 * favourites, and the path actions.
 */
import type { Readable } from 'svelte/store';

export interface SidebarStoreOps {
	/** Known empty directories per folder id (they have no records). */
	emptyDirs: Readable<ReadonlyMap<string, ReadonlySet<string>>>;
	/** The new file's id (the caller opens it), or null. */
	createFileInFolder(folderId: string, relativeName: string): Promise<string | null>;
	/** A new note in a directory outside the tracked folders; its id (the caller opens it), or null. */
	createStandaloneFile(directory: string, relativeName: string): Promise<string | null>;
	/** The system's folder picker: the chosen directory, or null. */
	pickDirectory(): Promise<string | null>;
	createSubfolder(folderId: string, parentPath: string, name: string): Promise<boolean>;
	/** Notes dropped from the desktop, copied into the folder; the number imported. */
	importDroppedFiles(folderId: string, targetDir: string, files: readonly { path: string; content: string }[]): Promise<number>;
	flushBeforeUntracking(fileId: string): Promise<'ok' | 'deferred' | 'failed'>;
	trashTrackedFile(fileId: string): Promise<boolean>;
	trashStandaloneFile(fileId: string): Promise<boolean>;
	/** "Remove from Recents": the record goes, the file stays. */
	removeStandaloneFile(fileId: string, options?: { skipFlush?: boolean }): Promise<boolean>;
	trashFolder(folderId: string, dirPath: string): Promise<boolean>;
	renameFile(fileId: string, newName: string, options?: { onDiskRenameSettled?: () => void }): Promise<boolean>;
	moveFile(fileId: string, targetFolderId: string, targetDir: string): Promise<boolean>;
	renameFolder(folderId: string, dirPath: string, newName: string): Promise<boolean>;
	moveFolder(folderId: string, dirPath: string, targetFolderId: string, targetDir: string): Promise<boolean>;
	copyFilePath(fileId: string): Promise<boolean>;
	copyFolderPath(folderId: string, dirPath?: string): Promise<boolean>;
	revealFile(fileId: string): Promise<boolean>;
	toggleFavorite(fileId: string): Promise<void>;
	/** The favourite ids in their new order, or null when nothing moved. */
	reorderFavorite(fileId: string, beforeId: string | null, visibleIds: readonly string[]): Promise<string[] | null>;
	setFolderFavorite(folderId: string, relativePath: string, wanted: boolean): Promise<void>;
}
