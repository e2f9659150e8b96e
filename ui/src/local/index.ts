/** Local vault files on the page: the database, snapshot policy, file kinds, name checks, missing-record clean-up. */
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
