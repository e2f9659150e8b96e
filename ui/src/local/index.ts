/**
 * Local vault files on the page: the database, snapshot policy, file kinds,
 * name checks, missing-record clean-up, file identity and the file-system
 * backend every caller reaches the disk through.
 */
export {
	LOCAL_FILES_DB_READY_TIMEOUT_MS,
	LocalFilesDb,
	LocalFilesSchemaError,
	localFilesDb
} from './database/local-files-db';
export type { LocalFilesDbOptions } from './database/local-files-db';
export { LOCAL_FILES_DB_NAME, LOCAL_FILES_DB_VERSION } from './database/schema';
export type { StoreName } from './database/schema';
export {
	AUTOSAVE_COALESCING_SPAN_MS,
	SNAPSHOT_RETENTION,
	SNAPSHOT_SOURCE_RULES,
	hasSnapshotText,
	isSnapshotSource,
	snapshotStart
} from './database/snapshot-policy';
export type { SnapshotRetention, SnapshotSourceRule } from './database/snapshot-policy';
export {
	FILE_KIND_COLORS,
	FILE_KIND_ICON_FILL,
	cloudNoteKind,
	fileKindOf,
	isDataFilePath,
	isHtmlPath,
	isMarkdownPath,
	isOpenableDocumentPath,
	isReadOnlyKind
} from './file-kinds';
export type { CloudNoteKindFields } from './file-kinds';
export {
	MAX_IMPORT_FILES,
	MAX_IMPORT_FILE_BYTES,
	formatFileSize,
	importSizeError,
	importTitleFromName,
	isImportSizeAllowed,
	isImportableName,
	joinRelativePath,
	readImportFile,
	trashFileConfirmation,
	trashFolderConfirmation,
	utf8ByteLength,
	validateFileName,
	validatePathSegment,
	validateRelativeFilePath,
	withMarkdownExtension
} from './name-validation';
export type { ImportEntry, ImportFileResult } from './name-validation';
export {
	MISSING_RECORD_DELETE_CHUNK,
	MISSING_RECORD_RETENTION_MS,
	runMissingRecordsRetention
} from './database/missing-records';
export type {
	MissingRecordsDb,
	MissingRecordsRetentionOptions,
	MissingRecordsRetentionResult
} from './database/missing-records';
export {
	FolderRootNotFoundError,
	FolderScopeUnavailableError,
	PATH_ESCAPES_TRACKED_FOLDER,
	RENAME_SAME_DIRECTORY_REJECTED,
	StaleFolderScanError,
	UnopenableFileTypeError,
	parseHostErrorRecord
} from './backend/folder-errors';
export type { HostErrorRecord } from './backend/folder-errors';
export { FOLDER_FAVORITE_ID_PREFIX } from './database/favorite-order';
export { fileHandleId, folderHandleId, isPathHandle } from './database/records';
export type * from './types';
export { fileSystemBackend, createFileSystemBackend, DESKTOP_ONLY_METHODS } from './backend/file-system-backend';
export type { FileSystemBackendFacadeOptions } from './backend/file-system-backend';
export type * from './backend/backend-types';
export {
	carryEditorIdentity,
	editorIdentityOf,
	identityRegistry,
	registerIdentityObserver,
	resolveFileAlias,
	withIdentityLock,
	IdentityRegistry
} from './identity/identity-registry';
export type { IdentityObserver } from './identity/identity-registry';
export { CROSS_WINDOW_IDENTITY_LOCK, withCrossWindowIdentityLock } from './identity/identity-lock';
export type { IdentityOperation } from './identity/identity-lock';
export type { ReconcileResult, RelocateResult, OpenMode } from './identity/file-identity';
export { OWN_WRITE_TTL_MS } from './backend/own-write-registry';
export type { OwnWriteEntry } from './backend/own-write-registry';
export {
	FIRST_SCAN_MAX_DEPTH,
	NATIVE_PROBE_TIMEOUT_MS,
	SAVE_AS_SNAPSHOT_TIMEOUT_MS,
	SCAN_DIR_BUDGET,
	SCOPED_SCAN_DIR_CAP,
	TRACKED_FOLDER_LOAD_BUDGET_MS,
	compareScannedFiles
} from './backend/desktop-core';
export {
	JUNK_ENTRY_NAMES,
	baseName,
	comparablePath,
	isJunkOnlyListing,
	isMountRoot,
	joinNativePath,
	normalizeNativePath,
	noteAssetsLocation,
	pathKey
} from './backend/path-forms';
export type { AssetsLocation } from './backend/path-forms';
export {
	SCAN_IMAGE_EXTENSIONS,
	buildScanFilter,
	extensionOf,
	isIgnoredTreePath,
	isImageFileName,
	isTrackedFileName
} from './rules/scan-filter';
export type { ScanFilter } from './rules/scan-filter';
export { isGitignored, parseGitignore } from './rules/gitignore';
export { matchesExclusionRule } from './rules/exclusion-rules';
export { referencesAssetsDir, rewriteAssetsLinks } from './links/assets-links';
export type { AssetsRewriteLocation, AssetsRewriteResult } from './links/assets-links';
export { createLocalFilesStore, localFilesStore, initialLocalFilesState, firstDocumentOf, refusalMessage, AUTOSAVE_DELAY_MS } from './store/local-files-store';
export type { LocalFilesStoreDeps, NoticePort } from './store/local-files-store';
export type * from './store/store-types';
export { createEditorModes, editorModes } from './editor-modes';
export type { EditorModes } from './editor-modes';
