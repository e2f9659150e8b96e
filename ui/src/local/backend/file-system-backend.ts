/**
 * `fileSystemBackend`: the one object through which page code reaches tracked
 * files. It forwards every call to the backend active in this page: the
 * desktop backend, loaded on first use when the host bridge is present, or
 * the web edition's browser backend.
 */
import { isDesktop } from '../../desktop/bridge';
import type { FileSystemBackend } from './backend-types';
import { browserBackendFallback } from './browser-backend-fallback';
import { localFilesDb } from '../database/local-files-db';
import type { FolderRecord } from '../types';

/** Methods that only the native backend has; the facade shows them only on the desktop. */
export const DESKTOP_ONLY_METHODS = [
	'readFolderGitignore',
	'watchFolder',
	'unwatchFolder',
	'hasActiveWatch',
	'updateWatchEmptyDirs',
	'onWatchEvent',
	'rescanChangedPaths',
	'saveLocalImage',
	'readImageBytes'
] as const;

type DesktopOnly = (typeof DESKTOP_ONLY_METHODS)[number];
type Method = Exclude<keyof FileSystemBackend, 'isSupported' | 'isFilePickerSupported' | 'isImportDirectoryPickerSupported'>;

export interface FileSystemBackendFacadeOptions {
	desktop: boolean;
	loadDesktop: () => Promise<FileSystemBackend>;
	loadBrowser: () => Promise<FileSystemBackend>;
	allFolders?: () => Promise<FolderRecord[]>;
}

function notImplemented(name: string): Error {
	return new Error(
		`fileSystemBackend: the active backend does not implement ${name} — it is exposed only when the native backend is active`
	);
}

// The arguments up to the last one that is set, so a backend sees the arity its caller meant.
function trimmed(args: readonly unknown[], min: number): unknown[] {
	let end = args.length;
	while (end > min && args[end - 1] === undefined) end--;
	return args.slice(0, end);
}

export function createFileSystemBackend(options: FileSystemBackendFacadeOptions): FileSystemBackend {
	const active = options.desktop ? options.loadDesktop() : options.loadBrowser();
	// Observed here so a failed load raises no unhandled rejection at start;
	// every call that awaits it still sees the failure.
	active.catch(() => {});
	let browser: FileSystemBackend | null = null;
	if (!options.desktop) void active.then((backend) => (browser = backend), () => {});

	const call = async (name: Method, args: readonly unknown[], fallback?: () => unknown): Promise<unknown> => {
		const backend = await active;
		const method = backend[name] as ((...a: unknown[]) => unknown) | undefined;
		if (typeof method !== 'function') {
			if (fallback !== undefined) return fallback();
			throw notImplemented(name);
		}
		return method.apply(backend, [...args]);
	};
	const forward = (name: Method) => (...args: unknown[]) => call(name, args);

	const facade: Record<string, unknown> = {
		isSupported: () => options.desktop || (browser?.isSupported() ?? false),
		isFilePickerSupported: () => options.desktop || (browser?.isFilePickerSupported() ?? false),
		isImportDirectoryPickerSupported: () => options.desktop || (browser?.isImportDirectoryPickerSupported() ?? false)
	};
	const plain: Method[] = [
		'readFile', 'writeFile', 'checkFileModified', 'restoreFile', 'renameFile', 'moveFile', 'trashFile',
		'relocateFile', 'revealFile', 'getFilePath', 'openFileByPath', 'pickFile', 'saveFileAs', 'saveContentToNewFile',
		'createFileInFolder', 'createStandaloneFile', 'importDroppedFiles', 'reconcileFileIdentities', 'pickFolder',
		'createSubfolder', 'renameFolder', 'moveFolder', 'trashFolder', 'directoryIsEmpty', 'directoryExists',
		'getFolderPath', 'removeFolder', 'closeAllFolders', 'pickDirectory', 'pickFileForImport', 'scanFolderForImport',
		'followAssetsDirIfMoved', 'trashNoteAssetsDirIfPresent'
	];
	for (const name of plain) facade[name] = forward(name);
	facade.loadTrackedFolders = () => call('loadTrackedFolders', [], () => (options.allFolders ?? (() => localFilesDb.getAllFolders()))());
	facade.rescanFolder = (...args: unknown[]) => call('rescanFolder', trimmed(args, 2));
	facade.readImageDirectory = (...args: unknown[]) => call('readImageDirectory', args, () => ({ images: [] }));
	facade.readWatchedImages = (...args: unknown[]) => call('readWatchedImages', args, () => []);
	facade.localImageFileExists = (...args: unknown[]) => call('localImageFileExists', args, () => undefined);
	facade.getFolderFingerprint = (...args: unknown[]) => call('getFolderFingerprint', args, () => null);
	if (options.desktop) {
		for (const name of DESKTOP_ONLY_METHODS satisfies readonly DesktopOnly[]) facade[name] = forward(name);
		facade.watchFolder = (...args: unknown[]) => call('watchFolder', args[2] !== undefined ? args.slice(0, 4) : args.slice(0, 2));
	}
	return facade as unknown as FileSystemBackend;
}

/** The page's facade. */
export const fileSystemBackend: FileSystemBackend = createFileSystemBackend({
	desktop: isDesktop(),
	loadDesktop: () => import('./desktop-backend').then((module) => module.desktopFileSystemBackend),
	loadBrowser: async () => browserBackendFallback
});
