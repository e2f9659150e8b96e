/**
 * What the file-system backend answers. Expected failures come back as a
 * reason from one closed set; only scope and scan conditions are thrown.
 */
import type { ScanProgress } from '../../desktop/bridge';
import type { ReconcileResult, RelocateResult } from '../identity/file-identity';
import type { FileRecord, FolderRecord } from '../types';

export type BackendReason =
	| 'error'
	| 'unsupported'
	| 'invalid-name'
	| 'invalid-path'
	| 'exists'
	| 'already-tracked'
	| 'missing'
	| 'record-desync'
	| 'outside-scope'
	| 'escapes-root'
	| 'descendant'
	| 'root'
	| 'cancelled';

export type Failure<R extends BackendReason = BackendReason> = { ok: false; reason: R };

export interface FileRead {
	content: string;
	lastModified: number;
	stable: boolean;
	/** The host's hash of the text, when it gave one. */
	hash?: string;
}

/** A text the page holds with the host's hash of it: a read may then leave the text out. */
export interface KnownText {
	content: string;
	hash: string;
}

export interface WriteResult {
	success: boolean;
	lastModified: number;
	missing?: true;
	/** Why the file cannot be saved at all, worded for the user; absent for ordinary failures. */
	notice?: string;
	/** The host's hash of the written text, when it gave one. */
	hash?: string;
}

/** A read refused for a reason the user must be told (the file is too large, its name unusable). */
export class FileRefusedError extends Error {
	constructor(notice: string) {
		super(notice);
		this.name = 'FileRefusedError';
	}
}

/** The user-facing sentence of a refused read, if the failure was one. */
export function refusalNoticeOf(error: unknown): string | undefined {
	return error instanceof FileRefusedError ? error.message : undefined;
}

export type CheckModifiedResult =
	| { status: 'unchanged' }
	| { status: 'modified'; newContent: string; lastModified: number }
	| { status: 'missing' }
	| { status: 'unreadable' };

/** What happened to the assets folder of a renamed note. */
export type AssetsOutcome =
	| { outcome: 'renamed'; content: string; previousContent: string; dir: string; oldAssetsDir: string; newAssetsDir: string }
	| { outcome: 'collision'; oldAssetsName: string; newAssetsName: string }
	| { outcome: 'failed'; oldAssetsName: string }
	| { outcome: 'broken'; oldAssetsName: string; newAssetsName: string; previousContent: string; oldAssetsDir: string; newAssetsDir: string };

export type RenameFileResult =
	| {
			ok: true;
			file: FileRecord;
			lastModified: number;
			assets?: AssetsOutcome;
			/** Records of the same file at its new place, made meanwhile by a scan, folded into this one. */
			supersededIds?: string[];
	  }
	| { ok: false; reason: BackendReason; assets?: AssetsOutcome };

export type MoveFileResult =
	| {
			ok: true;
			file: FileRecord;
			lastModified: number;
			assetsCollision: boolean;
			/** The note's `.assets` folder went along, from and to these directories. */
			assetsMoved?: { oldAssetsDir: string; newAssetsDir: string };
			supersededIds?: string[];
	  }
	| Failure;

export type SaveAsResult =
	| { ok: true; file: FileRecord; content: string; lastModified: number }
	| Failure<'cancelled' | 'error' | 'unsupported'>;

export type FolderMoveResult =
	| { ok: true; newPath: string; files: FileRecord[] }
	| { ok: false; reason: 'record-desync'; newPath: string; files: FileRecord[] }
	| Failure<Exclude<BackendReason, 'record-desync'>>;

export interface ImportInput {
	relativePath: string;
	content: string;
}

export type ImportResult =
	| { relativePath: string; ok: true; file: FileRecord }
	| { relativePath: string; ok: false; reason: BackendReason };

export type FollowAssetsOutcome = 'followed' | 'collision' | 'not-applicable';

export interface RecentImage {
	folderId: string;
	name: string;
	relativePath: string;
	mtimeMs: number;
	version: string;
	gitignored: boolean;
}

export interface PickFolderResult {
	folder: FolderRecord;
	files: FileRecord[];
	dirs?: string[];
	directoriesComplete?: boolean;
	recentImages?: RecentImage[];
	imageDirs?: string[];
	imageTreePolicy?: { gitignore: string[] | null };
	/** Settles once the records are stored (they are usable before that). */
	stored?: Promise<void>;
}

export type FolderRefusal =
	| { kind: 'inside-watched'; folderName: string }
	| { kind: 'contains-watched'; folderName: string; count: number };

export interface ImportScanFile {
	name: string;
	path: string;
	file: File;
	size: number;
	lastModified: number;
}

export interface ImportScan {
	files: ImportScanFile[];
	folderName: string;
	limitReached: boolean;
}

/** The methods every page caller reaches through `fileSystemBackend`. */
export interface FileSystemBackend {
	isSupported(): boolean;
	isFilePickerSupported(): boolean;
	isImportDirectoryPickerSupported(): boolean;

	/** With `known`, a disk that still holds that text answers with it, not sent again. */
	readFile(id: string, known?: KnownText): Promise<FileRead | null>;
	writeFile(id: string, content: string): Promise<WriteResult>;
	checkFileModified(id: string, lastKnownModified: number, lastKnownContent?: string): Promise<CheckModifiedResult>;
	restoreFile(id: string, content: string): Promise<{ success: boolean; lastModified: number }>;
	renameFile(id: string, newName: string): Promise<RenameFileResult>;
	moveFile(id: string, targetFolderId: string, targetDir: string): Promise<MoveFileResult>;
	/** `keepAssets`: the note's assets folder stays (another note links into it). */
	trashFile(id: string, options?: { keepAssets?: boolean }): Promise<{ ok: true } | Failure>;
	relocateFile(id: string): Promise<RelocateResult>;
	revealFile(id: string): Promise<boolean>;
	getFilePath(id: string): Promise<string | null>;
	openFileByPath(path: string, options?: { documentLink?: boolean }): Promise<FileRecord | null>;
	pickFile(): Promise<FileRecord | null>;
	saveFileAs(defaultPath: string, content: string): Promise<SaveAsResult>;
	saveContentToNewFile(defaultPath: string, content: string): Promise<'saved' | 'cancelled' | 'error'>;
	createFileInFolder(folderId: string, relativePath: string, content?: string): Promise<FileRecord | null>;
	createStandaloneFile(directory: string, relativePath: string, content?: string): Promise<{ ok: true; file: FileRecord } | Failure>;
	importDroppedFiles(folderId: string, targetDir: string, files: readonly ImportInput[]): Promise<ImportResult[]>;
	reconcileFileIdentities(): Promise<ReconcileResult>;

	loadTrackedFolders(): Promise<FolderRecord[]>;
	pickFolder(
		onStarted?: (folderName: string) => void,
		onProgress?: (progress: ScanProgress) => void,
		onRefused?: (refusal: FolderRefusal) => void,
		onBeforeScan?: (folderId: string, root: string, rules: string[], isHome: boolean) => void,
		onScanned?: () => void
	): Promise<PickFolderResult | null>;
	createSubfolder(folderId: string, relativePath: string): Promise<{ ok: true; path: string } | Failure>;
	renameFolder(folderId: string, relativeDir: string, newName: string): Promise<FolderMoveResult>;
	moveFolder(fromFolderId: string, relativeDir: string, toFolderId: string, targetDir: string): Promise<FolderMoveResult>;
	trashFolder(folderId: string, relativeDir: string): Promise<{ ok: true } | Failure>;
	directoryIsEmpty(folderId: string, relativeDir: string): Promise<boolean>;
	directoryExists(folderId: string, relativeDir: string): Promise<boolean>;
	getFolderPath(folderId: string, relative?: string): Promise<string | null>;
	removeFolder(folderId: string): Promise<void>;
	closeAllFolders(): Promise<void>;

	pickDirectory(): Promise<string | null>;
	pickFileForImport(): Promise<File | null>;
	scanFolderForImport(): Promise<ImportScan | null>;

	/** Desktop only. */
	readFolderGitignore?(folderId: string): Promise<string[]>;
	rescanChangedPaths?(...args: unknown[]): Promise<unknown>;
	watchFolder?(folderId: string, rules?: readonly string[], canonicalRoot?: string, isHome?: boolean): Promise<boolean>;
	unwatchFolder?(folderId: string): Promise<void>;
	/** Whether the folder's watch is running. */
	hasActiveWatch?(folderId: string): Promise<boolean>;
	/** Tells the folder's running watch its known empty directories (root-relative). */
	updateWatchEmptyDirs?(folderId: string, dirs: readonly string[]): Promise<void>;
	onWatchEvent?(callback: (batch: unknown) => void): (() => void) | Promise<() => void>;
	saveLocalImage?(notePath: string, source: unknown): Promise<unknown>;
	readImageBytes?(path: string, roots: readonly string[], maxBytes: number): Promise<Uint8Array>;

	/** Rescans and image lists; each backend brings its own. */
	rescanFolder?(
		folderId: string,
		rules: readonly string[],
		fallback?: unknown,
		isCurrent?: () => boolean,
		onScope?: unknown
	): Promise<unknown>;
	readImageDirectory?(folderId: string, relativeDir: string, rules: readonly string[]): Promise<{ images: unknown[] }>;
	readWatchedImages?(folderId: string, absolutePaths: readonly string[], rules: readonly string[]): Promise<unknown[]>;
	localImageFileExists?(folderId: string, relativePath: string): Promise<boolean | undefined>;
	getFolderFingerprint?(folderId: string, rules?: readonly string[], onImages?: unknown, onScope?: unknown): Promise<unknown>;
	followAssetsDirIfMoved?(oldPath: string, newPath: string, knownText?: string, isCurrent?: () => boolean): Promise<FollowAssetsOutcome>;
	trashNoteAssetsDirIfPresent?(path: string, text: string | null): Promise<void>;
}
