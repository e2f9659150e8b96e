/**
 * The shape of the local files store: its state record, the options of its
 * methods and the services it leans on that other areas provide. Components
 * read the state by subscription and change it only through the methods.
 */
import type { Readable } from 'svelte/store';
import type { FileRecord, FolderFavoriteRecord, FolderRecord, SnapshotSummary } from '../types';
import type { FolderRefusal } from '../backend/backend-types';
import type { ExternalCheckResult } from './open-document-check';
import type { SidebarStoreOps } from './store-sidebar-types';

export type SyncStatus = 'synced' | 'unsaved' | 'syncing' | 'missing';
export type ContentOrigin = 'loaded' | 'recovered' | null;
export type RecoverySource = 'accepted' | 'snapshot' | null;

export interface ScanProgressState {
	folderName: string;
	filesFound: number;
	dirsVisited: number;
	phase: 'scanning' | 'indexing';
}

export interface LocalFilesState {
	folderFavorites: FolderFavoriteRecord[];
	/** In load order; a newly added folder goes first. */
	folders: FolderRecord[];
	files: FileRecord[];
	/** Tree keys: a folder id, or folder id + ":" + relative directory. */
	expandedFolders: Set<string>;
	missingRootFolderIds: Set<string>;
	justAddedFolderId: string | null;
	highlightedTreeKey: string | null;
	loading: boolean;
	scanProgress: ScanProgressState | null;
	initialized: boolean;
	initError: string | null;
	initSlow: boolean;
	filesLoaded: boolean;
	currentFileId: string | null;
	currentOpenRevision: number;
	currentContent: string;
	currentContentOrigin: ContentOrigin;
	currentRecoverySource: RecoverySource;
	currentMissingGitTracked: boolean;
	recoveredContentEdited: boolean;
	/** Disk modification time (ms) of the buffer's text; 0 when unknown. */
	lastKnownModified: number;
	hasUnsavedChanges: boolean;
	editorBufferPending: boolean;
	syncStatus: SyncStatus;
	searchResults: unknown[];
	searchResultsQuery: string;
	isSearching: boolean;
	excludedPathsByFolder: Record<string, string[]>;
	externalChangeMarkers: unknown[];
	externalChangeBeforeContent: string | null;
	lastExternalAdoption: { fileId: string; seq: number } | null;
}

export interface OpenFileOptions {
	/** The caller may withdraw: false stops the open without changing the document. */
	canAdopt?: () => boolean;
	onSuperseded?: () => void;
	/** Do not save the previous document first. */
	skipFlush?: boolean;
	/** Text the caller just wrote, used instead of a disk read. */
	saved?: { content: string; lastModified: number };
	/** A failed read changes nothing. */
	preserveOnReadFailure?: boolean;
	/**
	 * The caller knows that a folder watch reports this file's changes: the last text that agreed with the
	 * disk is used without a read while the record's modification time is still the one of that text.
	 */
	reuseAccepted?: boolean;
}

export interface UpdateContentOptions {
	/** The text comes from the user typing (or a user command) in the editor. */
	userEdit?: boolean;
	/** Skip the format-only test: the change is saved even when only its formatting differs. */
	skipFormatOnlyCheck?: boolean;
	fromEditorFlush?: boolean;
	recoveredEditorBuffer?: boolean;
}

export interface SaveOptions {
	/** The user asked for the save. */
	explicit?: boolean;
	/** The disk must still hold this text, else the save is a conflict and nothing is written. */
	expectedPriorContent?: string;
	/** The user chose their text over the outside change they were shown: it is written over that disk text. */
	keepMine?: boolean;
}

export interface ReloadOptions {
	/** Show "File updated externally" when the disk text was adopted (default true). */
	announce?: boolean;
	/** Adopt the disk text even when its time did not move. */
	force?: boolean;
}

export interface RefreshOptions {
	silent?: boolean;
	/** Gives way to any other refresh of the folder: it never supersedes one, and a later one supersedes it. */
	yielding?: boolean;
	changedPaths?: string[];
	contentParentPaths?: string[];
	fallback?: string;
	startupWatch?: { listener: unknown; deadline: number };
	onClassifying?: () => void;
}

export type AddFolderOutcome =
	| { kind: 'picked'; folder: FolderRecord; files: FileRecord[] }
	| { kind: 'refused'; refusal: FolderRefusal }
	| { kind: 'cancelled' }
	| { kind: 'failed' };

/**
 * What the editor hands back when the store asks for its buffer: whether the
 * buffer could be read, the converted text when it changed, and whether the
 * pending buffer is finished (clean when it matched the file's spelling).
 * The store applies it itself, so a save asks the editor once and is not
 * called back.
 */
export interface EditorHandOver {
	ok: boolean;
	text?: { markdown: string; options: UpdateContentOptions };
	finish?: { clean: boolean };
}

/** The editor's side of the buffer protocol: a hand-over, or (for a flusher that applies its text itself) whether it could. */
export type EditorBufferFlush = (explicit: boolean) => boolean | EditorHandOver;
export type EditorBufferDiscard = () => void;

export interface LocalFilesStore extends Readable<LocalFilesState>, SidebarStoreOps {
	getState(): LocalFilesState;
	init(): Promise<void>;
	waitForInit(): Promise<boolean>;
	isSupported(): boolean;

	/** Add folder: the host folder picker, then the first document opened; its id or null. */
	addFolder(onOutcome?: (outcome: AddFolderOutcome) => void): Promise<string | null>;
	/** The same as `addFolder`. */
	openFolder(onOutcome?: (outcome: AddFolderOutcome) => void): Promise<string | null>;
	/** Saves the open document first when it lies in the folder; false when nothing was removed. */
	removeFolder(folderId: string): Promise<boolean>;
	/** Saves the open document first; false when that save failed and nothing was closed. */
	closeAllFolders(): Promise<boolean>;
	refreshFolder(folderId: string, options?: RefreshOptions): Promise<void>;
	/** Starts the folder's watch again when it is not running (a failed start, a watch lost). */
	ensureWatch(folderId: string): Promise<void>;

	toggleTreeNode(key: string): void;
	toggleFolder(key: string): void;
	expandFolder(key: string): void;
	collapseFolder(key: string): void;
	collapseAllRootFolders(): void;
	highlightTreeNode(key: string): void;
	clearHighlightedTreeNode(): void;
	clearJustAddedFolder(): void;
	getFolderForFile(file: Pick<FileRecord, 'folderId'>): FolderRecord | undefined;
	getTrackedFolderRootPath(folderId: string): Promise<string | null>;

	openFile(fileId: string, options?: OpenFileOptions): Promise<boolean>;
	/**
	 * The record of a file given by its path (from the system or a link), made
	 * when none exists; with `deferOpen` the caller opens it (in a tab),
	 * otherwise it opens here. Null when the path cannot be opened.
	 */
	openExternalFile(path: string, options?: { deferOpen?: boolean }): Promise<FileRecord | null>;
	markManuallyOpened(fileId: string): Promise<void>;
	getCurrentFile(): FileRecord | null;
	closeCurrentFile(): void;
	getOpenGeneration(): number;

	readCurrentBuffer(explicit?: boolean): LocalFilesState | null;
	registerEditorBufferFlusher(flush: EditorBufferFlush, discard: EditorBufferDiscard): () => void;
	markEditorBufferPending(): void;
	finishEditorBufferFlush(clean?: boolean): void;
	updateContent(text: string, options?: UpdateContentOptions): void;
	normalizeContentForComparison(text: string): string;

	saveCurrentFile(options?: SaveOptions): Promise<boolean>;
	flushSave(options?: SaveOptions): Promise<boolean>;
	holdAutosave(): () => void;
	useLocalContent(): Promise<boolean>;
	/** Save As: the new file's id, or null (cancelled or failed). */
	saveCurrentFileAs(): Promise<string | null>;

	reloadCurrentFile(options?: ReloadOptions): Promise<boolean>;
	/** Compares the open document with its file: a clean buffer follows it, unsaved text raises the conflict. */
	checkExternalChanges(): Promise<ExternalCheckResult>;
	/** The text this page last read from or wrote to the file, if that left the file with this time; else null. */
	textAt(fileId: string, lastModified: number): string | null;
	clearExternalChangeMarkers(): void;
	/** Writes the missing open document's text back to its file; false when nothing was written. */
	restoreMissingFile(): Promise<boolean>;
	/** Points a missing standalone note at the file the user picks. */
	locateMissingFile(): Promise<boolean>;
	/** Keeps a missing note's text in a new file the user names. */
	saveBackupToNewFile(): Promise<boolean>;
	copyBackupToClipboard(): Promise<boolean>;
	/** Takes the record off the list; its file, if any, stays. */
	removeFileFromList(fileId: string): Promise<void>;
	/** Called with a watched folder whose images changed on disk. */
	onAssetChange(listener: (change: { folderId: string }) => void): () => void;
	/** Tells the asset-change listeners that the folder's images changed. */
	announceAssetChange(folderId: string): void;

	/** Appends a rule to the folder's exclusions (false when it was already there) and applies it. */
	addExcludedPath(folderId: string, rule: string): Promise<boolean>;
	removeExcludedPath(folderId: string, rule: string): Promise<void>;
	setExcludedPaths(folderId: string, rules: readonly string[]): Promise<void>;
	getExcludedPaths(folderId: string): string[];
	/** The file's folder rules (or the home folder's scope) hide it. */
	isFileExcluded(file: Pick<FileRecord, 'folderId' | 'relativePath'>): boolean;
	reportRefusedExternalChange(fileId: string, diskModified: number): void;

	listFileSnapshots(fileId: string): Promise<SnapshotSummary[]>;
	getFileSnapshotContent(fileId: string, snapshotId: number): Promise<string | null>;
	deleteFileSnapshot(fileId: string, snapshotId: number): Promise<boolean>;

	/** False while the user chose to hide files the folder's `.gitignore` names. */
	showGitignoredFiles: Readable<boolean>;
	/** Shows or hides gitignored files, re-marking every folder from its `.gitignore`. */
	setShowGitignored(show: boolean): Promise<void>;

	/** Drops every timer and listener (tests and page teardown). */
	dispose(): void;
}

// ---- Services of other areas, injectable, with no-op defaults -----------------

/** The content index of local search. */
export interface ContentIndexPort {
	set(fileId: string, text: string, mtime: number): void;
	remove(fileId: string): void;
	/** Advances when the store itself sets or removes the text. */
	getDirectVersion(fileId: string): number;
	clear(): void;
}

/** Where a file's history lives: git keeps its own, snapshots are only for the rest. */
export interface HistoryRoutingPort {
	isGitTracked(absolutePath: string): Promise<boolean>;
	invalidate(path?: string): void;
}

/** The cloud share mirror of local files. */
export interface ShareMirrorPort {
	pushFileChange(fileId: string, content: string): Promise<void> | void;
	markFileMissing(fileId: string): void;
	markFileUntracked(fileId: string): void;
}

export type EditorMode = 'reading' | 'editing';
