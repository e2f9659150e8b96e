/**
 * Records kept in the local files database. Times are milliseconds since the
 * Unix epoch; a modification time of 0 means it is not known.
 */

export type FileStatus = 'synced' | 'missing';

/** One known file: inside a tracked folder, or standalone (`folderId` null). */
export interface FileRecord {
	/** Random UUID given when the record is created. */
	id: string;
	folderId: string | null;
	/** File name with extension. */
	name: string;
	/** Path below the folder root with "/" separators; for a standalone file its name. */
	relativePath: string;
	/** Absolute path on disk (desktop). */
	absolutePath?: string;
	/** The disk anchor is the canonical path of the file. */
	canonicalAnchor?: boolean;
	/** When the record last agreed with the disk. */
	lastSynced: number;
	/** Disk modification time the record knows. */
	lastModified: number;
	/** When the content last changed; readers fall back to `lastModified`. */
	contentModifiedAt?: number;
	status: FileStatus;
	/** Present only while `status` is "missing". */
	missingSince?: number;
	/** The folder's root `.gitignore` hides the file. */
	hiddenByGitignore?: boolean;
	lastOpenedAt?: number;
	/** Last opening by an explicit user action. */
	manuallyOpenedAt?: number;
	favoritedAt?: number;
	/** Position among favourites, smaller first. */
	favoriteRank?: number;
	/** Last save of a user edit made in the application. */
	editedInAppAt?: number;
	/** The git state under which the current disk text was last accepted. */
	acceptedGitMtime?: number;
	acceptedGitRepoRoot?: string;
	acceptedGitIndexVersion?: string;
	acceptedGitPath?: string;
}

/** A tracked folder. `isHome` travels in memory only and is never stored. */
export interface FolderRecord {
	id: string;
	name: string;
	/** Time the folder was added. */
	lastScanned: number;
	/** A `.git` entry existed in the root when the folder was added. */
	isGitRepo: boolean;
	/** Outcome of the last full scan that hit the directory budget. */
	scanTruncated?: boolean;
	scanDirsVisited?: number;
	/**
	 * Set while the records of a newly added folder are stored in the
	 * background; a folder still carrying it at start-up (the program quit
	 * meanwhile) gets a full rescan, which adds what is missing.
	 */
	recordsIncomplete?: true;
	isHome?: boolean;
}

/** The desktop disk anchor of a record. */
export interface PathHandle {
	kind: 'path';
	path: string;
}

/** A path on the desktop, a browser file-system handle in the web edition. */
export type LocalHandle = PathHandle | FileSystemHandle;

export interface HandleRecord {
	/** "file-" or "folder-" followed by the record id. */
	id: string;
	handle: LocalHandle;
}

export interface FolderFavoriteRecord {
	/** "folder-favorite:" followed by a random UUID. */
	id: string;
	kind: 'folder';
	folderId: string;
	/** The favourite subfolder. */
	relativePath: string;
	favoritedAt: number;
	favoriteRank?: number;
	/** Set while the subfolder is gone. */
	missingSince?: number;
}

export type SnapshotSource =
	| 'autosave-overwrite'
	| 'external-adoption'
	| 'restore'
	| 'assets-rename'
	| 'link-repair';

/** A text a file held just before something replaced it. */
export interface SnapshotRecord {
	id: number;
	fileId: string;
	/** Time of the latest replacement the entry stands for. */
	timestamp: number;
	/** The replaced text. */
	content: string;
	source: SnapshotSource;
	/** When the entry was first written; readers take `timestamp` when absent. */
	createdAt?: number;
	/** Length of `content` in UTF-8 bytes. */
	size: number;
	/** No later write coalesces into this entry or counts as its duplicate. */
	coalescingStopped?: boolean;
}

export interface SnapshotInput {
	fileId: string;
	timestamp: number;
	content: string;
	source: SnapshotSource;
}

export type SnapshotSummary = Omit<SnapshotRecord, 'content'>;

/** The last text of a file that the program itself read or wrote. */
export interface LastAcceptedRecord {
	fileId: string;
	content: string;
	/** Disk modification time of `content`. */
	mtime: number;
	/** Length of `content` in UTF-16 units. */
	utf16Units: number;
}

export type LastAcceptedInput = Omit<LastAcceptedRecord, 'utf16Units'>;
export type LastAcceptedMetadata = Omit<LastAcceptedRecord, 'content'>;

export interface GitignorePathChange {
	relativePath: string;
}

export interface AcceptedGitState {
	repoRoot: string;
	indexVersion: string;
	path: string;
}

export type FavoriteOrderRequest =
	| { kind: 'toggle'; fileId: string }
	| { kind: 'set-folder'; folderId: string; relativePath: string; wanted: boolean }
	| { kind: 'toggle-folder'; folderId: string; relativePath: string }
	| { kind: 'reorder'; fileId: string; beforeId: string | null; visibleIds: readonly string[] };

export interface FavoriteOrderResult {
	files: FileRecord[];
	applied: boolean;
}

export interface SaveFileGuard {
	/** The tracked folder's root the caller worked against. */
	trackedRoot: string;
	isCurrent: () => boolean;
}

export interface MissingRecordRef {
	id: string;
	missingSince?: number | undefined;
}

export interface OrphanPurgeResult {
	purgedFiles: number;
	purgedHandles: number;
	purgedSnapshots: number;
}

export interface SnapshotStats {
	count: number;
	totalBytes: number | null;
}

export type FileKind = 'md' | 'yaml' | 'json' | 'html';
