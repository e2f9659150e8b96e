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
} from './local-files-db';
export type { LocalFilesDbOptions } from './local-files-db';
export { LOCAL_FILES_DB_NAME, LOCAL_FILES_DB_VERSION } from './schema';
export type { StoreName } from './schema';
export {
	AUTOSAVE_COALESCING_SPAN_MS,
	SNAPSHOT_RETENTION,
	SNAPSHOT_SOURCE_RULES,
	hasSnapshotText,
	isSnapshotSource,
	snapshotStart
} from './snapshot-policy';
export type { SnapshotRetention, SnapshotSourceRule } from './snapshot-policy';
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
} from './missing-records';
export type {
	MissingRecordsDb,
	MissingRecordsRetentionOptions,
	MissingRecordsRetentionResult
} from './missing-records';
export {
	FolderRootNotFoundError,
	FolderScopeUnavailableError,
	PATH_ESCAPES_TRACKED_FOLDER,
	RENAME_SAME_DIRECTORY_REJECTED,
	StaleFolderScanError,
	UnopenableFileTypeError,
	parseHostErrorRecord
} from './folder-errors';
export type { HostErrorRecord } from './folder-errors';
export { FOLDER_FAVORITE_ID_PREFIX } from './favorite-order';
export { fileHandleId, folderHandleId, isPathHandle } from './records';
export type * from './types';
export { fileSystemBackend, createFileSystemBackend, DESKTOP_ONLY_METHODS } from './file-system-backend';
export type { FileSystemBackendFacadeOptions } from './file-system-backend';
export type * from './backend-types';
export {
	carryEditorIdentity,
	editorIdentityOf,
	identityRegistry,
	registerIdentityObserver,
	resolveFileAlias,
	withIdentityLock,
	IdentityRegistry
} from './identity-registry';
export type { IdentityObserver } from './identity-registry';
export { CROSS_WINDOW_IDENTITY_LOCK, withCrossWindowIdentityLock } from './identity-lock';
export type { IdentityOperation } from './identity-lock';
export type { ReconcileResult, RelocateResult, OpenMode } from './file-identity';
export { OWN_WRITE_TTL_MS } from './own-write-registry';
export type { OwnWriteEntry } from './own-write-registry';
export {
	FIRST_SCAN_MAX_DEPTH,
	NATIVE_PROBE_TIMEOUT_MS,
	SAVE_AS_SNAPSHOT_TIMEOUT_MS,
	SCAN_DIR_BUDGET,
	SCOPED_SCAN_DIR_CAP,
	TRACKED_FOLDER_LOAD_BUDGET_MS,
	compareScannedFiles
} from './desktop-core';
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
} from './path-forms';
export type { AssetsLocation } from './path-forms';
export {
	SCAN_IMAGE_EXTENSIONS,
	buildScanFilter,
	extensionOf,
	isIgnoredTreePath,
	isImageFileName,
	isTrackedFileName
} from './scan-filter';
export type { ScanFilter } from './scan-filter';
export { isGitignored, parseGitignore } from './gitignore';
export { matchesExclusionRule } from './exclusion-rules';
export { referencesAssetsDir, rewriteAssetsLinks } from './assets-links';
export type { AssetsRewriteLocation, AssetsRewriteResult } from './assets-links';
export { createLocalFilesStore, localFilesStore, initialLocalFilesState, firstDocumentOf, refusalMessage, AUTOSAVE_DELAY_MS } from './local-files-store';
export type { LocalFilesStoreDeps, NoticePort } from './local-files-store';
export type * from './store-types';
export { createEditorModes, editorModes } from './editor-modes';
export type { EditorModes } from './editor-modes';
