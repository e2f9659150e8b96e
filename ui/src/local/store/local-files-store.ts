/**
 * `localFilesStore`: the page's one store of the local vault — the tracked
 * folders, every file record, the sidebar tree state and the one open local
 * document with its text buffer and save status.
 *
 * Two promises hold the whole design together. Nothing the user typed is ever
 * dropped: a save that cannot be written leaves the text in the buffer (and,
 * when the disk changed underneath, in a snapshot as well). And nothing another
 * program wrote is ever overwritten by an autosave: every write reads the disk
 * first and compares it with the text the program last read or wrote.
 */
import { get, writable } from 'svelte/store';
import { isDesktop } from '../../desktop/bridge';
import { normalizeMarkdownForComparison } from '../../markdown';
import { toastStore } from '../../shell/toast-store';
import type { ToastAction, ToastType } from '../../shell/toast-store';
import { refusalNoticeOf, type FileRead, type FileSystemBackend } from '../backend/backend-types';
import { systemClock, withTimeout, type Clock } from '../clock';
import { editorModes as defaultEditorModes, type EditorModes } from '../editor-modes';
import { createFolderRules, type FolderRules } from '../rules/folder-rules';
import { fileSystemBackend } from '../backend/file-system-backend';
import { isReadOnlyKind } from '../file-kinds';
import { createDesktopRescan, type FolderRescan } from '../backend/folder-rescan';
import { createAutosave, createSavePipeline, type WriteOutcome } from './save-pipeline';
import type { StoreCore } from './store-core';
import { createAddFolder } from './store-add-folder';
import { createFavorites } from './store-favorites';
import { createFileOps, hostLinkHolders, type LinkHolderFilter } from './store-file-ops';
import { createFolderRefresh } from './store-refresh';
import { createSnapshotAccess } from './store-snapshots';
import { createTreeState } from './store-tree';
import { identityRegistry, type IdentityRegistry } from '../identity/identity-registry';
import { LocalFilesSchemaError, localFilesDb, type LocalFilesDb } from '../database/local-files-db';
import { formatOnlyDecision, initFailureMessage } from './store-transitions';
import { externalConflicts, type ExternalConflicts } from './external-conflict';
import { checkOpenDocument, type ExternalCheckResult } from './open-document-check';
import { mergeOrKeep } from '../watch/open-document-merge';
import { createStoreWatch } from '../watch/store-watch';
import { readRecoveryText, restoreMissingFile as restoreMissing } from '../watch/missing-recovery';
import { createExclusionEdits } from '../watch/exclusion-edits';
import { sessionWrites as defaultSessionWrites, type SessionWrites } from './session-writes';
import type {
	ContentIndexPort,
	EditorBufferDiscard,
	EditorBufferFlush,
	HistoryRoutingPort,
	LocalFilesState,
	LocalFilesStore,
	OpenFileOptions,
	ReloadOptions,
	SaveOptions,
	ShareMirrorPort,
	SyncStatus,
	UpdateContentOptions
} from './store-types';
import type { FileRecord, FolderRecord } from '../types';

export { ACCEPTED_TEXT_LIMIT, AUTOSAVE_DELAY_MS, AUTOSAVE_HOLD_LIMIT_MS, BOUNDED_STEP_MS } from './save-pipeline';
export const INIT_SLOW_MS = 10_000;
export { ADD_FOLDER_SILENCE_MS } from './store-add-folder';
export { FORMAT_ONLY_LIMIT_PERCENT, firstDocumentOf, refusalMessage } from './store-transitions';
export { EXPANDED_FOLDERS_KEY } from './store-tree';
const INIT_NOTICE_TAG = 'local-files-init';
const TAG = '[LocalFilesStore]';

/** The notices the store raises. */
export interface NoticePort {
	show(message: string, type?: ToastType, duration?: number, action?: ToastAction, tag?: string): string;
	dismiss(id: string, immediate?: boolean): void;
}

export interface LocalFilesStoreDeps {
	backend: FileSystemBackend;
	db: LocalFilesDb;
	clock: Clock;
	notices: NoticePort;
	/** Local storage for the tree state; null when unavailable. */
	storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
	rules: FolderRules;
	identity: IdentityRegistry;
	editorModes: EditorModes;
	normalize: (text: string) => string;
	contentIndex: ContentIndexPort;
	history: HistoryRoutingPort;
	mirror: ShareMirrorPort;
	/** The one notice of an outside change that met unsaved text. */
	conflicts: ExternalConflicts;
	sessionWrites: SessionWrites;
	/** Full rescan of a folder; null when this backend cannot rescan. */
	rescan: FolderRescan | null;
	/** Which notes may hold links, before a link repair reads them. */
	linkHolders: LinkHolderFilter;
	copyText: (text: string) => Promise<boolean>;
	desktop: boolean;
	reload: () => void;
	log: (message: string, ...details: unknown[]) => void;
}

export function noopContentIndex(): ContentIndexPort {
	const versions = new Map<string, number>();
	const bump = (id: string) => versions.set(id, (versions.get(id) ?? 0) + 1);
	return {
		set: (id) => void bump(id),
		remove: (id) => void bump(id),
		getDirectVersion: (id) => versions.get(id) ?? 0,
		clear: () => versions.clear()
	};
}

export const noopHistoryRouting: HistoryRoutingPort = { isGitTracked: async () => false, invalidate: () => {} };
export const noopShareMirror: ShareMirrorPort = { pushFileChange: () => {}, markFileMissing: () => {}, markFileUntracked: () => {} };

function pageStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

function defaultDeps(): LocalFilesStoreDeps {
	const desktop = isDesktop();
	let rescan: FolderRescan | null = null;
	return {
		backend: fileSystemBackend,
		db: localFilesDb,
		clock: systemClock,
		notices: toastStore,
		storage: pageStorage,
		rules: createFolderRules(),
		identity: identityRegistry,
		editorModes: defaultEditorModes,
		normalize: normalizeMarkdownForComparison,
		contentIndex: noopContentIndex(),
		history: noopHistoryRouting,
		mirror: noopShareMirror,
		conflicts: externalConflicts,
		sessionWrites: defaultSessionWrites,
		// The desktop backend loads on first use; its rescan is built from it then.
		rescan: desktop
			? async (folderId, rules, isCurrent, scope) => {
					if (rescan === null) {
						const module = await import('../backend/desktop-backend');
						rescan = createDesktopRescan(module.desktopFileSystemBackend);
					}
					return rescan(folderId, rules, isCurrent, scope);
				}
			: null,
		linkHolders: desktop ? hostLinkHolders : async (candidates) => new Set(candidates.map((entry) => entry.id)),
		copyText: async (text) => {
			try {
				await globalThis.navigator?.clipboard?.writeText(text);
				return true;
			} catch {
				return false;
			}
		},
		desktop,
		reload: () => globalThis.location?.reload(),
		log: (message, ...details) => console.warn(`${TAG} ${message}`, ...details)
	};
}

export function initialLocalFilesState(): LocalFilesState {
	return {
		folderFavorites: [],
		folders: [],
		files: [],
		expandedFolders: new Set(),
		missingRootFolderIds: new Set(),
		justAddedFolderId: null,
		highlightedTreeKey: null,
		loading: false,
		scanProgress: null,
		initialized: false,
		initError: null,
		initSlow: false,
		filesLoaded: false,
		currentFileId: null,
		currentOpenRevision: 0,
		currentContent: '',
		currentContentOrigin: null,
		currentRecoverySource: null,
		currentMissingGitTracked: false,
		recoveredContentEdited: false,
		lastKnownModified: 0,
		hasUnsavedChanges: false,
		editorBufferPending: false,
		syncStatus: 'synced',
		searchResults: [],
		searchResultsQuery: '',
		isSearching: false,
		excludedPathsByFolder: {},
		externalChangeMarkers: [],
		externalChangeBeforeContent: null,
		lastExternalAdoption: null
	};
}

function errorText(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

export function createLocalFilesStore(overrides: Partial<LocalFilesStoreDeps> = {}): LocalFilesStore {
	const deps: LocalFilesStoreDeps = { ...defaultDeps(), ...overrides };
	const { backend, db, clock, notices, log } = deps;

	let state = initialLocalFilesState();
	const store = writable<LocalFilesState>(state);

	// ---- Private state ------------------------------------------------------------
	let cleanBaseline: { fileId: string; content: string; recoveredContentEdited: boolean } | null = null;
	let normalizeCache: { text: string; normalized: string }[] = [];
	const inFlightWrites = new Map<string, number>();
	const userTyped = new Map<string, string>();
	const refusalsShown = new Map<string, number>();
	const renaming = new Set<string>();
	const folderRemovals = new Set<string>();
	let saveChain: Promise<unknown> = Promise.resolve();
	let initPromise: Promise<void> | null = null;
	let initFailed = false;
	let flusher: { flush: EditorBufferFlush; discard: EditorBufferDiscard } | null = null;
	let openRequests = 0;
	let supersededBelow = 0;
	let lastRequestedId: string | null = null;
	let openRevision = 0;
	let abandonedStatus: SyncStatus | null = null;
	let adoptionSeq = 0;
	const foldHolds: { ids: Set<string>; gate: Promise<void> }[] = [];

	function write(patch: Partial<LocalFilesState>): void {
		const previousId = state.currentFileId;
		state = { ...state, ...patch };
		if (!state.hasUnsavedChanges) {
			cleanBaseline =
				state.currentFileId === null
					? null
					: { fileId: state.currentFileId, content: state.currentContent, recoveredContentEdited: state.recoveredContentEdited };
			if (state.currentFileId !== null) userTyped.delete(state.currentFileId);
			else userTyped.clear();
		}
		if (state.currentFileId !== previousId) normalizeCache = [];
		store.set(state);
	}

	function replaceFile(record: FileRecord): void {
		const index = state.files.findIndex((file) => file.id === record.id);
		const files = [...state.files];
		if (index < 0) files.push(record);
		else files[index] = { ...files[index], ...record };
		write({ files });
	}

	// Looked up on every keystroke: an index of the records, rebuilt when the list changes.
	let fileIndex: { files: readonly FileRecord[]; byId: Map<string, FileRecord> } | null = null;
	function fileOf(id: string | null): FileRecord | undefined {
		if (id === null) return undefined;
		if (fileIndex === null || fileIndex.files !== state.files) {
			fileIndex = { files: state.files, byId: new Map(state.files.map((file) => [file.id, file])) };
		}
		return fileIndex.byId.get(id);
	}

	function isReadOnlyRecord(id: string | null): boolean {
		const record = fileOf(id);
		return record !== undefined && isReadOnlyKind(record.name);
	}

	// Folder watching comes from its own module; until a backend offers it,
	// a folder simply goes unwatched and a focus or manual refresh catches up.
	function watch(folder: FolderRecord): void {
		const rules = deps.rules.rulesOf(folder);
		void Promise.resolve()
			.then(() => backend.watchFolder?.(folder.id, rules))
			.catch((error: unknown) => log('Native watcher startup failed:', errorText(error)));
	}

	async function unwatch(folderId: string): Promise<void> {
		try {
			await backend.unwatchFolder?.(folderId);
		} catch (error) {
			log('Stopping the folder watch failed:', errorText(error));
		}
	}

	function notify(message: string, type: ToastType = 'error', tag?: string, duration?: number): void {
		notices.show(message, type, duration, undefined, tag);
	}

	// ---- Normalisation ------------------------------------------------------------
	function normalizeContentForComparison(text: string): string {
		const index = normalizeCache.findIndex((entry) => entry.text === text);
		if (index >= 0) {
			const [hit] = normalizeCache.splice(index, 1);
			if (hit !== undefined) {
				normalizeCache.push(hit);
				return hit.normalized;
			}
		}
		const normalized = deps.normalize(text);
		normalizeCache.push({ text, normalized });
		if (normalizeCache.length > 3) normalizeCache.shift();
		return normalized;
	}

	// ---- Saving pipeline and autosave ---------------------------------------------------
	const pipeline = createSavePipeline({
		backend,
		db,
		clock,
		desktop: deps.desktop,
		history: deps.history,
		contentIndex: deps.contentIndex,
		log,
		fileOf: (id) => fileOf(id),
		renaming,
		onAccepted: (id) => deps.conflicts.clear(id)
	});
	const { accepted, conflicts, writeQueues, bounded, writeSnapshot, acceptText, acceptedOf, writeWithSnapshot } = pipeline;
	const autosave = createAutosave({
		clock,
		save: () => saveCurrentFile(),
		shouldResume: () => state.hasUnsavedChanges && state.syncStatus !== 'missing'
	});
	const cancelAutosave = autosave.cancel;
	const scheduleAutosave = autosave.schedule;

	// ---- Parts ------------------------------------------------------------------
	const core: StoreCore = { deps, state: () => state, write, fileOf, notify, log };
	const { readExpanded, persistExpanded, toggleFolder, expandFolder, collapseFolder, toggleTreeNode, collapseAllRootFolders } =
		createTreeState(core);
	const { listFileSnapshots, getFileSnapshotContent, deleteFileSnapshot } = createSnapshotAccess(core);
	const { refreshFolder, setShowGitignored, showGitignoredFiles, fullRescanSeq } = createFolderRefresh(core, {
		readCurrentBuffer: () => readCurrentBuffer(),
		reloadCurrentFile: () => reloadCurrentFile(),
		reportRefusedExternalChange: (fileId, diskModified) => reportRefusedExternalChange(fileId, diskModified),
		cancelAutosave,
		folderRemovals
	});
	const folderWatch = createStoreWatch({
		backend,
		clock,
		// A rename or move changes the disk before its record: a refresh between the
		// two would take the renamed file for a new one and the old for gone.
		refreshFolder: (folderId, options) => fileOps.settled().then(() => refreshFolder(folderId, options)),
		tracked: (folderId) => state.folders.some((folder) => folder.id === folderId) && !folderRemovals.has(folderId),
		log
	});
	const exclusions = createExclusionEdits({
		state: () => state,
		write,
		rules: deps.rules,
		notify: (message) => notify(message),
		log,
		flushSave: () => flushSave(),
		closeCurrentFile: () => closeCurrentFile(),
		restartWatch: async (folder) => {
			await unwatch(folder.id);
			try {
				await backend.watchFolder?.(folder.id, deps.rules.rulesOf(folder));
			} catch (error) {
				log('Native watcher startup failed:', errorText(error));
			}
		},
		refresh: (folderId) => refreshFolder(folderId, { silent: true })
	});
	const onStorage = (event: StorageEvent) => void exclusions.storageChanged(event.key);
	const addFolder = createAddFolder(core, {
		waitForInit: () => waitForInit(),
		readCurrentBuffer: () => readCurrentBuffer(),
		openFile: (id, options) => openFile(id, options),
		refreshFolder,
		watch: (folder) => watch(folder)
	});

	const favorites = createFavorites(core, deps.storage);
	const stopFavoriteNotices = favorites.listen();
	const fileOps = createFileOps(core, {
		readCurrentBuffer: (explicit) => readCurrentBuffer(explicit),
		cancelAutosave,
		scheduleAutosave,
		flushSave: () => flushSave(),
		dropOpenDocument: () => dropOpenDocument(),
		renaming,
		writeWithSnapshot: (id, text, source, options) => writeWithSnapshot(id, text, source, options),
		writeSnapshot: (id, content, source) => writeSnapshot(id, content, source),
		acceptText,
		markEditedInApp: (id) => markEditedInApp(id),
		markManuallyOpened: (id) => markManuallyOpened(id),
		reloadCurrentFile: (options) => reloadCurrentFile(options),
		persistExpanded,
		linkHolders: (candidates, needles) => deps.linkHolders(candidates, needles),
		copyText: (text) => deps.copyText(text)
	});

	function bufferIsClean(): boolean {
		const id = state.currentFileId;
		return (
			id !== null &&
			cleanBaseline !== null &&
			cleanBaseline.fileId === id &&
			cleanBaseline.content === state.currentContent &&
			(inFlightWrites.get(id) ?? 0) === 0
		);
	}

	function markClean(): void {
		cancelAutosave();
		write({
			hasUnsavedChanges: false,
			recoveredContentEdited: cleanBaseline?.recoveredContentEdited ?? false,
			syncStatus: state.syncStatus === 'missing' ? 'missing' : 'synced'
		});
	}

	// ---- Buffer protocol ----------------------------------------------------------
	function registerEditorBufferFlusher(flush: EditorBufferFlush, discard: EditorBufferDiscard): () => void {
		const pair = { flush, discard };
		flusher = pair;
		return () => {
			if (flusher !== pair) return;
			flusher = null;
			if (state.editorBufferPending) write({ editorBufferPending: false, hasUnsavedChanges: true });
		};
	}

	function markEditorBufferPending(): void {
		const id = state.currentFileId;
		if (id === null || isReadOnlyRecord(id)) return;
		const missing = state.syncStatus === 'missing';
		if (!state.editorBufferPending && state.hasUnsavedChanges) cleanBaseline = null;
		write({
			editorBufferPending: true,
			hasUnsavedChanges: true,
			recoveredContentEdited: state.currentContentOrigin === 'recovered' ? true : state.recoveredContentEdited,
			syncStatus: missing ? 'missing' : 'unsaved'
		});
		if (!missing) scheduleAutosave();
	}

	function finishEditorBufferFlush(clean = false): void {
		const baseline = cleanBaseline;
		write({ editorBufferPending: false });
		const id = state.currentFileId;
		const matches =
			clean &&
			id !== null &&
			baseline !== null &&
			baseline.fileId === id &&
			baseline.content === state.currentContent &&
			(inFlightWrites.get(id) ?? 0) === 0;
		if (matches) {
			cleanBaseline = baseline;
			markClean();
		} else if (state.hasUnsavedChanges) {
			cleanBaseline = null;
		}
	}

	function readCurrentBuffer(explicit = false): LocalFilesState | null {
		if (flusher === null) {
			if (state.editorBufferPending) write({ editorBufferPending: false, hasUnsavedChanges: true });
			return state;
		}
		let ok = false;
		try {
			ok = flusher.flush(explicit);
		} catch (error) {
			log('editor buffer flush threw:', errorText(error));
		}
		if (!ok || state.editorBufferPending) return null;
		return state;
	}

	function updateContent(text: string, options: UpdateContentOptions = {}): void {
		const id = state.currentFileId;
		if (id === null) return;
		if (isReadOnlyRecord(id)) {
			log('updateContent refused for a read-only record (YAML/JSON/HTML) — read-only by design');
			return;
		}
		const missing = state.syncStatus === 'missing';
		if (options.recoveredEditorBuffer && !missing) scheduleAutosave();
		if (text === state.currentContent) {
			if (bufferIsClean()) {
				markClean();
				return;
			}
			if (state.editorBufferPending && options.userEdit) userTyped.set(id, text);
			return;
		}
		// A user's own formatting change (bullet style, table alignment) is a real
		// edit: only re-spellings the program made itself may pass as format-only.
		const decision = options.skipFormatOnlyCheck || options.userEdit ? null : formatOnlyDecision(text, state.currentContent, normalizeContentForComparison);
		if (decision?.kind === 'too-different') {
			log(`Safety check triggered: normalized match but raw differs by ${decision.percent.toFixed(1)}% - treating as real change to prevent potential data loss`);
		} else if (decision?.kind === 'format-only') {
			if (state.hasUnsavedChanges && userTyped.has(id)) userTyped.set(id, text);
			const clean = !state.hasUnsavedChanges;
			write({ currentContent: text });
			// The re-spelled text is what the clean buffer now holds.
			if (clean && cleanBaseline !== null) cleanBaseline = { ...cleanBaseline, content: text };
			return;
		}
		if (options.userEdit || userTyped.has(id)) userTyped.set(id, text);
		write({
			currentContent: text,
			hasUnsavedChanges: true,
			recoveredContentEdited: state.currentContentOrigin === 'recovered',
			syncStatus: missing ? 'missing' : 'unsaved'
		});
		if (!missing && !options.fromEditorFlush && !options.recoveredEditorBuffer) scheduleAutosave();
	}

	// ---- Saving -------------------------------------------------------------------
	async function saveCurrentFile(options: SaveOptions = {}): Promise<boolean> {
		// A fold that merges the open document into another record must finish first.
		for (;;) {
			const id = state.currentFileId;
			const hold = id === null ? undefined : foldHolds.find((entry) => entry.ids.has(id));
			if (hold === undefined) break;
			await hold.gate;
		}
		const run = saveChain.then(() => saveNow(options));
		saveChain = run.catch(() => false);
		return run.catch((error: unknown) => {
			log('save failed:', errorText(error));
			return false;
		});
	}

	async function saveNow(options: SaveOptions): Promise<boolean> {
		const buffer = readCurrentBuffer(options.explicit ?? false);
		if (buffer === null) return false;
		const id = buffer.currentFileId;
		if (id === null || !buffer.hasUnsavedChanges) return true;
		if (buffer.syncStatus === 'missing') return false;
		if (isReadOnlyRecord(id)) return false;
		const text = buffer.currentContent;
		const typed = userTyped.get(id) === text;
		const openRevisionAtStart = openRevision;
		const stillOpen = () => state.currentFileId === id && openRevision === openRevisionAtStart;
		// Only the user's choice to keep their text over an outside change
		// overwrites it, and only the disk text they were shown; that text goes to a snapshot.
		const conflict = options.keepMine === true && options.expectedPriorContent === undefined ? conflicts.get(id) : undefined;
		const expected = conflict?.content ?? options.expectedPriorContent;
		write({ syncStatus: 'syncing' });
		inFlightWrites.set(id, (inFlightWrites.get(id) ?? 0) + 1);
		let result: WriteOutcome;
		try {
			result = await writeWithSnapshot(id, text, 'autosave-overwrite', {
				...(expected !== undefined ? { expected } : {}),
				// The pre-write read proves the disk holds exactly the expected text: writing over it was meant.
				overwrite: expected !== undefined,
				knownModified: buffer.lastKnownModified
			});
		} finally {
			const left = (inFlightWrites.get(id) ?? 1) - 1;
			if (left <= 0) inFlightWrites.delete(id);
			else inFlightWrites.set(id, left);
		}

		if (result.conflict) {
			// A save that was already merging, or was told what the disk holds, does not merge again.
			const disk = result.disk ?? null;
			if (disk !== null && expected === undefined && !options.keepMine) await mergeOutsideChange(id, text, disk, stillOpen, true);
			else await keepConflictedBuffer(id, text, disk, stillOpen);
			return false;
		}
		if (!result.success) {
			if (stillOpen()) showSaveFailure(id, result);
			return false;
		}
		await showSaved(id, text, typed, result.lastModified, stillOpen());
		return true;
	}

	function showSaveFailure(id: string, result: WriteOutcome): void {
		if (result.missing) {
			cancelAutosave();
			write({ syncStatus: 'missing' });
			deps.mirror.markFileMissing(id);
			notify('File no longer exists on disk');
			return;
		}
		write({ syncStatus: 'unsaved' });
		if (result.deferred) scheduleAutosave();
		else notify(result.notice ?? 'Failed to save file');
	}

	/** The text is on disk: the record takes the new time, and the buffer is clean unless typing went on meanwhile. */
	async function showSaved(id: string, text: string, typed: boolean, lastModified: number, stillOpen: boolean): Promise<void> {
		deps.sessionWrites.record(id, lastModified);
		if (typed) markEditedInApp(id);
		if (userTyped.get(id) === text) userTyped.delete(id);
		const record = fileOf(id);
		const files =
			record === undefined
				? state.files
				: state.files.map((file) => (file.id === id ? { ...file, lastModified, contentModifiedAt: lastModified } : file));
		if (stillOpen) {
			const dirty = state.editorBufferPending || state.currentContent !== text;
			if (!dirty) cleanBaseline = { fileId: id, content: text, recoveredContentEdited: false };
			write({
				files,
				lastKnownModified: lastModified,
				currentContentOrigin: 'loaded',
				currentRecoverySource: null,
				recoveredContentEdited: false,
				hasUnsavedChanges: dirty,
				syncStatus: dirty ? 'unsaved' : 'synced'
			});
		} else {
			write({ files });
		}
		try {
			await deps.mirror.pushFileChange(id, text);
		} catch (error) {
			log('mirror save push failed:', errorText(error));
		}
	}

	/**
	 * The disk changed behind the program's back. Both texts stay: the disk's
	 * in the file, the user's in the buffer (still unsaved, so nothing can
	 * quietly drop it) and in a snapshot, even for a file git tracks.
	 */
	async function keepConflictedBuffer(
		id: string,
		text: string,
		disk: FileRead | null,
		stillOpen: () => boolean
	): Promise<void> {
		cancelAutosave();
		const known = conflicts.get(id);
		const repeat = disk !== null && known !== undefined && known.content === disk.content;
		if (disk !== null) conflicts.set(id, { mtime: disk.lastModified, content: disk.content });
		if (!repeat) await writeSnapshot(id, text, 'external-adoption', { coalesce: false, always: true });
		if (stillOpen()) write({ hasUnsavedChanges: true, syncStatus: 'unsaved' });
		reportRefusedExternalChange(id, disk?.lastModified ?? 0);
	}

	/** Unsaved text met a newer disk text: merged and saved when the two touch different lines, else both kept. */
	async function mergeOutsideChange(id: string, text: string, disk: FileRead, stillOpen: () => boolean, insideSave = false): Promise<void> {
		await mergeOrKeep(
			{
				acceptedText: async (fileId) => (await acceptedOf(fileId))?.content ?? null,
				stillHolds: (fileId, held) => stillOpen() && state.currentFileId === fileId && state.currentContent === held && !state.editorBufferPending,
				readOnly: (fileId) => isReadOnlyRecord(fileId),
				snapshot: (fileId, disktext) => writeSnapshot(fileId, disktext, 'external-adoption', { coalesce: false, always: true }),
				setBuffer: (merged) => {
					cancelAutosave();
					write({ currentContent: merged, hasUnsavedChanges: true, syncStatus: 'unsaved' });
				},
				// A save already running holds the save chain: its merge saves in place.
				saveOver: (diskText) => (insideSave ? saveNow({ expectedPriorContent: diskText }) : saveCurrentFile({ expectedPriorContent: diskText })),
				keep: (fileId, held, read) => keepConflictedBuffer(fileId, held, read, stillOpen),
				notify: (message) => notify(message, 'info')
			},
			id,
			text,
			disk
		);
	}

	/** Writes the missing open document's text back to its place, unless the file came back meanwhile. */
	function restoreMissingFile(): Promise<boolean> {
		return restoreMissing({
			state: () => state,
			readBuffer: () => readCurrentBuffer(true),
			readOnly: (id) => isReadOnlyRecord(id),
			backend,
			returned: () => checkExternalChanges(),
			writing: async (id, work) => {
				inFlightWrites.set(id, (inFlightWrites.get(id) ?? 0) + 1);
				try {
					return await work();
				} finally {
					const left = (inFlightWrites.get(id) ?? 1) - 1;
					if (left <= 0) inFlightWrites.delete(id);
					else inFlightWrites.set(id, left);
				}
			},
			restored: (id, text, lastModified) => {
				const typed = state.currentContent !== text || state.editorBufferPending;
				if (state.recoveredContentEdited) markEditedInApp(id);
				deps.contentIndex.set(id, text, lastModified);
				acceptText(id, text, lastModified);
				deps.sessionWrites.record(id, lastModified);
				if (!typed) cleanBaseline = { fileId: id, content: text, recoveredContentEdited: false };
				write({
					files: state.files.map((file) =>
						file.id === id ? { ...file, status: 'synced' as const, lastModified, contentModifiedAt: lastModified } : file
					),
					lastKnownModified: lastModified,
					currentContentOrigin: 'loaded',
					currentRecoverySource: null,
					currentMissingGitTracked: false,
					recoveredContentEdited: false,
					hasUnsavedChanges: typed,
					syncStatus: typed ? 'unsaved' : 'synced'
				});
				if (typed) scheduleAutosave();
			},
			notify: (message) => notify(message),
			log
		});
	}

	/** The sidebar lists notes the user edited here; only a save of their own typing counts. */
	function markEditedInApp(id: string): void {
		const now = clock.now();
		const record = fileOf(id);
		if (record !== undefined) replaceFile({ ...record, editedInAppAt: now });
		db.updateFileSidebarMetadata(id, now).then(
			() => favorites.post({ id }),
			(error: unknown) => log('updateFileSidebarMetadata failed:', errorText(error))
		);
	}

	async function flushSave(options: SaveOptions = {}): Promise<boolean> {
		cancelAutosave();
		return saveCurrentFile(options);
	}

	// ---- External changes ---------------------------------------------------------
	function reportRefusedExternalChange(fileId: string, diskModified: number): void {
		if (refusalsShown.get(fileId) === diskModified) return;
		refusalsShown.set(fileId, diskModified);
		if (state.currentFileId === fileId) deps.conflicts.report(fileId, diskModified);
	}

	function clearExternalChangeMarkers(): void {
		if (state.externalChangeMarkers.length === 0 && state.externalChangeBeforeContent === null) return;
		write({ externalChangeMarkers: [], externalChangeBeforeContent: null });
	}

	/**
	 * Re-reads the open document and adopts the disk text when nothing is
	 * unsaved. With `force` the user chose the disk's text over unsaved typing;
	 * that typing is kept as a snapshot first.
	 */
	async function reloadCurrentFile(options: ReloadOptions = {}): Promise<boolean> {
		const id = state.currentFileId;
		if (id === null) return false;
		const revision = openRevision;
		const read = await backend.readFile(id).catch(() => null);
		if (read === null || state.currentFileId !== id || openRevision !== revision) return false;
		if (!read.stable) return false;
		if (read.content === state.currentContent) {
			if (!state.hasUnsavedChanges) {
				write({ lastKnownModified: read.lastModified, externalChangeMarkers: [], externalChangeBeforeContent: null });
				acceptText(id, read.content, read.lastModified);
			}
			return false;
		}
		if (state.hasUnsavedChanges || state.editorBufferPending) {
			if (!options.force) {
				// Unsaved text differs from a disk that still holds what this program wrote: nothing changed outside.
				if ((await acceptedOf(id))?.content === read.content) return false;
				const buffer = readCurrentBuffer();
				if (buffer === null || buffer.currentFileId !== id) reportRefusedExternalChange(id, read.lastModified);
				else await mergeOutsideChange(id, buffer.currentContent, read, () => state.currentFileId === id && openRevision === revision);
				return false;
			}
			await writeSnapshot(id, state.currentContent, 'external-adoption', { coalesce: false, always: true });
		} else {
			const before = await acceptedOf(id);
			const previous = before?.content ?? state.currentContent;
			if (previous !== read.content) await writeSnapshot(id, previous, 'external-adoption');
		}
		if (state.currentFileId !== id || openRevision !== revision) return false;
		// A rewrite that only re-spells the note (same Markdown) is taken quietly; a data file's every byte counts.
		const visible = isReadOnlyRecord(id)
			? state.currentContent !== read.content
			: normalizeContentForComparison(state.currentContent) !== normalizeContentForComparison(read.content);
		cancelAutosave();
		flusher?.discard();
		if (visible) adoptionSeq += 1;
		write({
			currentContent: read.content,
			currentContentOrigin: 'loaded',
			currentRecoverySource: null,
			recoveredContentEdited: false,
			editorBufferPending: false,
			lastKnownModified: read.lastModified,
			hasUnsavedChanges: false,
			syncStatus: 'synced',
			externalChangeMarkers: [],
			externalChangeBeforeContent: null,
			...(visible ? { lastExternalAdoption: { fileId: id, seq: adoptionSeq } } : {})
		});
		deps.contentIndex.set(id, read.content, read.lastModified);
		acceptText(id, read.content, read.lastModified);
		if (visible && options.announce !== false) notify('File updated externally', 'info');
		return true;
	}

	function checkExternalChanges(): Promise<ExternalCheckResult> {
		return checkOpenDocument({
			state: () => state,
			checkFileModified: (id, known, text) => backend.checkFileModified(id, known, text),
			acceptedText: async (id) => (await acceptedOf(id))?.content ?? null,
			writing: (id) => (inFlightWrites.get(id) ?? 0) > 0 || state.syncStatus === 'syncing',
			readBuffer: () => readCurrentBuffer(),
			reload: () => reloadCurrentFile(),
			conflict: (id, text, disk) => mergeOutsideChange(id, text, disk, () => state.currentFileId === id),
			reportRefused: reportRefusedExternalChange,
			markMissing: (id) => {
				cancelAutosave();
				write({ syncStatus: 'missing' });
				deps.mirror.markFileMissing(id);
				// The backend marked the record itself: the list shows what the database now holds.
				void db
					.getFile(id)
					.then((stored) => {
						if (stored !== null && fileOf(id)?.status !== stored.status) replaceFile({ ...(fileOf(id) ?? stored), status: stored.status });
					})
					.catch((error: unknown) => log('could not read back the persisted file status:', errorText(error)));
			},
			returned: (id) => {
				if (state.currentFileId !== id || state.syncStatus !== 'missing') return;
				void db.updateFileStatus(id, 'synced').catch(() => false);
				write({
					files: state.files.map((file) => (file.id === id ? { ...file, status: 'synced' as const } : file)),
					syncStatus: state.hasUnsavedChanges ? 'unsaved' : 'synced'
				});
				if (state.hasUnsavedChanges) scheduleAutosave();
			}
		});
	}

	// ---- Start-up -----------------------------------------------------------------
	function init(): Promise<void> {
		if (initPromise !== null) return initPromise;
		if (state.initialized || initFailed) return Promise.resolve();
		initPromise = runInit();
		return initPromise;
	}

	/** Every file record; on the desktop through the favourite order, which numbers unranked favourites first. */
	async function loadFileRecords(): Promise<FileRecord[]> {
		if (!deps.desktop) return db.getAllFiles();
		try {
			return (await db.updateFavoriteOrder()).files;
		} catch (error) {
			log('favorite order migration failed:', errorText(error));
			return db.getAllFiles();
		}
	}

	/** Records stored without an absolute path get the backend's, kept in the database too. */
	async function withBackfilledPaths(files: FileRecord[]): Promise<FileRecord[]> {
		const withoutPath = files.filter((file) => file.absolutePath === undefined);
		if (withoutPath.length === 0) return files;
		const paths = await Promise.all(withoutPath.map((file) => backend.getFilePath(file.id).catch(() => null)));
		const found = new Map<string, string>();
		withoutPath.forEach((file, i) => {
			const path = paths[i];
			if (typeof path === 'string') found.set(file.id, path);
		});
		for (const [id, path] of found) {
			db.updateFileAbsolutePath(id, path).catch((error: unknown) => log('Failed to persist backfilled absolutePath:', id, errorText(error)));
		}
		return files.map((file) => {
			const path = found.get(file.id);
			return path === undefined ? file : { ...file, absolutePath: path };
		});
	}

	async function runInit(): Promise<void> {
		write({ loading: true });
		let slowNotice: string | null = null;
		const reloadAction: ToastAction = { label: 'Reload', callback: () => deps.reload() };
		const slowTimer = clock.setTimeout(() => {
			write({ loading: false, initSlow: true });
			slowNotice = notices.show('Local files are taking longer than usual to load.', 'info', 0, reloadAction, INIT_NOTICE_TAG);
		}, INIT_SLOW_MS);
		// The sweep, the favourite order and the orphan purge each want every
		// record: one listing serves them all.
		let releaseListing = () => {};
		try {
			await db.init();
			releaseListing = db.holdListing();
			try {
				await backend.reconcileFileIdentities();
			} catch (error) {
				log('Local-file identity reconciliation failed:', errorText(error));
			}
			const folders = await backend.loadTrackedFolders();
			const files = await withBackfilledPaths(await loadFileRecords());
			const excludedPathsByFolder: Record<string, string[]> = {};
			for (const folder of folders) excludedPathsByFolder[folder.id] = deps.rules.rulesOf(folder);
			const expandedFolders = readExpanded(folders, files);
			let folderFavorites: LocalFilesState['folderFavorites'] = [];
			try {
				folderFavorites = await db.getFolderFavorites();
			} catch (error) {
				log('folder favorite maintenance failed', errorText(error));
			}
			clock.clearTimeout(slowTimer);
			write({
				folders,
				files,
				folderFavorites,
				loading: false,
				initialized: true,
				initError: null,
				initSlow: false,
				filesLoaded: true,
				expandedFolders,
				excludedPathsByFolder
			});
			if (slowNotice !== null) notices.dismiss(slowNotice);
			log(`Initialized from IndexedDB: ${folders.length} folders, ${files.length} files`);
		} catch (error) {
			clock.clearTimeout(slowTimer);
			if (slowNotice !== null) notices.dismiss(slowNotice, true);
			initFailed = true;
			const failure = initFailureMessage(error, deps.desktop, error instanceof LocalFilesSchemaError);
			log('Failed to init:', errorText(error));
			write({ loading: false, initSlow: false, initError: failure.message });
			notices.show(failure.message, 'error', 0, failure.reload ? reloadAction : undefined, INIT_NOTICE_TAG);
		} finally {
			initPromise = null;
		}
		if (state.filesLoaded) startLoadedServices(releaseListing);
		else releaseListing();
	}

	function startLoadedServices(releaseListing: () => void): void {
		folderWatch.start();
		// Rules changed in another window reach this one through local storage.
		if (deps.desktop) globalThis.addEventListener?.('storage', onStorage);
		for (const folder of state.folders) watch(folder);
		void db
			.purgeOrphanFolderRecords()
			.catch((error: unknown) => log('Orphan-record purge failed:', errorText(error)))
			.finally(releaseListing);
		// The program quit while an added folder's records were being stored:
		// a full rescan adds the ones that never reached the database.
		for (const folder of state.folders) if (folder.recordsIncomplete === true) void refreshFolder(folder.id, { silent: true });
	}

	async function waitForInit(): Promise<boolean> {
		if (state.filesLoaded) return true;
		await init();
		return state.filesLoaded;
	}

	// ---- Folders ------------------------------------------------------------------
	/**
	 * Saves the open document when it must be saved before `affected` goes
	 * away; false (with the reason logged) when it could not be saved.
	 */
	async function saveBeforeDropping(affected: (file: FileRecord | undefined) => boolean, what: string): Promise<boolean> {
		const id = state.currentFileId;
		if (id === null || !affected(fileOf(id))) return true;
		if (readCurrentBuffer(true) === null) {
			log(`${what}: the open document's edits could not be read from the editor — nothing removed`);
			notify('Could not save the open file, so nothing was closed. Copy your text and try again.');
			return false;
		}
		if (!state.hasUnsavedChanges) return true;
		let saved = false;
		try {
			saved = await flushSave();
		} catch (error) {
			log(`${what}: flush threw:`, errorText(error));
		}
		if (saved && !state.hasUnsavedChanges) return true;
		log(`${what}: the open document could not be saved first — nothing removed`);
		notify('Could not save the open file, so nothing was closed. Copy your text and try again.');
		return false;
	}

	function dropOpenDocument(): void {
		cancelAutosave();
		flusher?.discard();
		write({
			currentFileId: null,
			currentContent: '',
			currentContentOrigin: null,
			currentRecoverySource: null,
			recoveredContentEdited: false,
			editorBufferPending: false,
			lastKnownModified: 0,
			hasUnsavedChanges: false,
			syncStatus: 'synced'
		});
	}

	async function removeFolder(folderId: string): Promise<boolean> {
		if (folderRemovals.has(folderId)) return false;
		const folder = state.folders.find((entry) => entry.id === folderId);
		if (folder === undefined) {
			log('removeFolder: no tracked folder for id — confirmed removal became a no-op:', folderId);
			notify('Could not remove folder — it is no longer tracked');
			return false;
		}
		folderRemovals.add(folderId);
		try {
			const inside = (file: FileRecord | undefined) => file?.folderId === folderId;
			if (!(await saveBeforeDropping(inside, 'removeFolder'))) return false;
			try {
				// Kept for a later re-add of the same folder.
				if (!deps.rules.save(folder, deps.rules.rulesOf(folder))) throw new Error('Could not preserve excluded paths for folder repair');
				await unwatch(folderId);
				folderWatch.forget(folderId);
				await backend.removeFolder(folderId);
			} catch (error) {
				log('Failed to remove folder:', errorText(error));
				watch(folder);
				notify(`Failed to remove folder: ${folder.name}`);
				return false;
			}
			fullRescanSeq.delete(folderId);
			deps.history.invalidate();
			const files = state.files.filter((file) => file.folderId === folderId);
			for (const file of files) {
				deps.contentIndex.remove(file.id);
				deps.mirror.markFileUntracked(file.id);
				accepted.delete(file.id);
			}
			if (inside(fileOf(state.currentFileId))) dropOpenDocument();
			const expandedFolders = new Set([...state.expandedFolders].filter((key) => key !== folderId && !key.startsWith(`${folderId}:`)));
			persistExpanded(expandedFolders);
			const excludedPathsByFolder = { ...state.excludedPathsByFolder };
			delete excludedPathsByFolder[folderId];
			const missingRootFolderIds = new Set(state.missingRootFolderIds);
			missingRootFolderIds.delete(folderId);
			write({
				folders: state.folders.filter((entry) => entry.id !== folderId),
				files: state.files.filter((file) => file.folderId !== folderId),
				folderFavorites: state.folderFavorites.filter((favorite) => favorite.folderId !== folderId),
				expandedFolders,
				excludedPathsByFolder,
				missingRootFolderIds,
				justAddedFolderId: state.justAddedFolderId === folderId ? null : state.justAddedFolderId
			});
			return true;
		} finally {
			folderRemovals.delete(folderId);
		}
	}

	async function closeAllFolders(): Promise<boolean> {
		if (initPromise !== null) await initPromise;
		if (initFailed) return false;
		if (!(await saveBeforeDropping(() => true, 'closeAllFolders'))) return false;
		cancelAutosave();
		for (const folder of state.folders) {
			await unwatch(folder.id);
			folderWatch.forget(folder.id);
		}
		await backend.closeAllFolders();
		fullRescanSeq.clear();
		flusher?.discard();
		accepted.clear();
		conflicts.clear();
		userTyped.clear();
		cleanBaseline = null;
		state = initialLocalFilesState();
		store.set(state);
		deps.contentIndex.clear();
		deps.history.invalidate();
		persistExpanded(new Set());
		return true;
	}

	// ---- Opening ------------------------------------------------------------------
	function restoreAfterAbandonedOpen(status: SyncStatus): void {
		const next: SyncStatus =
			state.syncStatus !== 'syncing' ? state.syncStatus : state.hasUnsavedChanges && status !== 'missing' ? 'unsaved' : status;
		if (next === 'missing') cancelAutosave();
		write({ loading: false, syncStatus: next });
	}

	async function openExternalFile(path: string, options: { deferOpen?: boolean } = {}): Promise<FileRecord | null> {
		if (!(await waitForInit())) return null;
		const record = await backend.openFileByPath(path);
		if (record === null) return null;
		replaceFile(record);
		if (!options.deferOpen) await openFile(record.id);
		return record;
	}

	async function openFile(requestedId: string, options: OpenFileOptions = {}): Promise<boolean> {
		if (options.canAdopt !== undefined && !options.canAdopt()) return false;
		const request = ++openRequests;
		if (lastRequestedId !== requestedId) supersededBelow = request;
		lastRequestedId = requestedId;
		const superseded = () => request < supersededBelow;
		const giveUp = (): false => {
			options.onSuperseded?.();
			return false;
		};
		if (!(await waitForInit())) return false;
		if (superseded()) return giveUp();
		const id = deps.identity.resolveFileAlias(requestedId);
		if (readCurrentBuffer() === null) return false;
		const record = fileOf(id);
		if (record === undefined) {
			log('File not found:', id, state.files.length);
			return false;
		}
		if (!options.skipFlush && state.hasUnsavedChanges && state.currentFileId !== null) {
			const saved = await saveBeforeOpening(id);
			if (saved !== 'go-on') return saved === 'already-open';
			if (superseded()) return giveUp();
		}

		const revision = ++openRevision;
		const statusToRestore = state.syncStatus === 'syncing' && abandonedStatus !== null ? abandonedStatus : state.syncStatus;
		abandonedStatus = statusToRestore;
		const abandon = (): false => {
			restoreAfterAbandonedOpen(statusToRestore);
			return false;
		};
		const current = () => !superseded() && revision === openRevision;
		write({ loading: true, syncStatus: 'syncing' });

		const refusal: { notice?: string } = {};
		const read = await readForOpening(id, options, superseded, refusal);
		if (read === 'abandoned') {
			abandon();
			return superseded() ? giveUp() : false;
		}
		if (!current()) {
			abandon();
			return giveUp();
		}
		if (read === null && options.preserveOnReadFailure) return abandon();
		if (options.canAdopt !== undefined && !options.canAdopt()) return abandon();
		if (!options.skipFlush && state.currentFileId === id && state.hasUnsavedChanges) {
			write({ loading: false, syncStatus: state.syncStatus === 'missing' ? 'missing' : 'unsaved' });
			abandonedStatus = null;
			return true;
		}
		if (read !== null) {
			if (record.status === 'missing') await db.updateFileStatus(id, 'synced').catch(() => false);
			if (!current()) {
				abandon();
				return giveUp();
			}
			if (state.hasUnsavedChanges && state.currentFileId !== null && state.currentFileId !== id) return abandon();
			showOpened(id, read);
			return true;
		}
		return openUnreadable(id, superseded, abandon, giveUp, refusal.notice);
	}

	/** The open document has unsaved text: saved first, or the open does not go on. */
	async function saveBeforeOpening(id: string): Promise<'go-on' | 'already-open' | 'aborted'> {
		if (state.currentFileId === id) {
			write({ justAddedFolderId: null });
			return 'already-open';
		}
		for (let attempt = 0; attempt < 3 && state.hasUnsavedChanges; attempt++) {
			const saved = await flushSave();
			if (!saved) {
				log('Open aborted: the open file could not be saved first');
				return 'aborted';
			}
		}
		if (state.hasUnsavedChanges) {
			log('Open aborted: the open file kept changing while it was saved');
			return 'aborted';
		}
		return 'go-on';
	}

	/** The text to open; read again when the content index saw a newer version meanwhile. */
	async function readForOpening(
		id: string,
		options: OpenFileOptions,
		superseded: () => boolean,
		refusal: { notice?: string }
	): Promise<FileRead | null | 'abandoned'> {
		if (options.saved !== undefined) return { content: options.saved.content, lastModified: options.saved.lastModified, stable: true };
		let read: FileRead | null = null;
		for (let attempt = 0; attempt < 4; attempt++) {
			const version = deps.contentIndex.getDirectVersion(id);
			read = await backend.readFile(id).catch((error: unknown) => {
				log('readFile failed:', errorText(error));
				const notice = refusalNoticeOf(error);
				if (notice === undefined) delete refusal.notice;
				else refusal.notice = notice;
				return null;
			});
			if (deps.contentIndex.getDirectVersion(id) === version) break;
			if (attempt === 3 || superseded() || fileOf(id) === undefined) return 'abandoned';
		}
		return read;
	}

	function showOpened(id: string, read: FileRead): void {
		deps.contentIndex.set(id, read.content, read.stable ? read.lastModified : 0);
		const now = clock.now();
		db.updateFileLastOpened(id, now).catch((error: unknown) => log('updateFileLastOpened failed:', errorText(error)));
		const files = state.files.map((file) => {
			if (file.id !== id) return file;
			const next: FileRecord = { ...file, status: 'synced', lastOpenedAt: now };
			delete next.missingSince;
			return next;
		});
		if (state.currentFileId !== id) flusher?.discard();
		cancelAutosave();
		abandonedStatus = null;
		write({
			files,
			currentFileId: id,
			currentOpenRevision: state.currentOpenRevision + 1,
			justAddedFolderId: null,
			currentContent: read.content,
			currentContentOrigin: 'loaded',
			currentRecoverySource: null,
			currentMissingGitTracked: false,
			recoveredContentEdited: false,
			editorBufferPending: false,
			lastKnownModified: read.stable ? read.lastModified : 0,
			hasUnsavedChanges: false,
			syncStatus: 'synced',
			loading: false
		});
		if (read.stable) acceptText(id, read.content, read.lastModified);
		else accepted.delete(id);
	}

	/** The read failed: gone from disk (opened as missing, with what is known of its text), or there but unreadable. */
	async function openUnreadable(
		id: string,
		superseded: () => boolean,
		abandon: () => false,
		giveUp: () => false,
		notice: string | undefined
	): Promise<boolean> {
		let gone = false;
		try {
			gone = (await backend.checkFileModified(id, 0)).status === 'missing';
		} catch {
			gone = false;
		}
		const fresh = await db.getFile(id).catch(() => null);
		if (fresh === null || fresh.status === 'missing') gone = true;
		if (superseded()) {
			abandon();
			return giveUp();
		}
		if (!gone) {
			abandon();
			notify(notice ?? 'Failed to read file');
			return false;
		}
		if (state.currentFileId === id && state.hasUnsavedChanges) {
			cancelAutosave();
			write({ loading: false, syncStatus: 'missing' });
			return false;
		}
		const alreadyMissing = state.currentFileId === id && state.syncStatus === 'missing';
		const kept = state.currentFileId === id && state.currentContentOrigin !== null;
		const found = kept ? null : await readRecoveryText(id, acceptedOf, db).catch((error: unknown) => {
			log('missing-file recovery read failed:', errorText(error));
			return null;
		});
		if (superseded()) {
			abandon();
			return giveUp();
		}
		const recovery = kept ? state.currentContent : (found?.content ?? '');
		const origin = kept ? state.currentContentOrigin : found === null ? null : ('recovered' as const);
		const source = kept ? state.currentRecoverySource : (found?.source ?? null);
		cancelAutosave();
		abandonedStatus = null;
		write({
			files: state.files.map((file) => (file.id === id ? { ...file, status: 'missing' as const } : file)),
			currentFileId: id,
			currentOpenRevision: state.currentOpenRevision + 1,
			currentContent: recovery,
			currentContentOrigin: origin,
			currentRecoverySource: source,
			recoveredContentEdited: false,
			editorBufferPending: false,
			lastKnownModified: 0,
			hasUnsavedChanges: false,
			syncStatus: 'missing',
			loading: false
		});
		if (!alreadyMissing) notify('File no longer exists on disk');
		return false;
	}

	async function markManuallyOpened(fileId: string): Promise<void> {
		const now = clock.now();
		try {
			await db.updateFileManuallyOpened(fileId, now);
		} catch (error) {
			log('updateFileManuallyOpened failed:', errorText(error));
		}
		const record = fileOf(fileId);
		if (record !== undefined) replaceFile({ ...record, manuallyOpenedAt: now });
	}

	function closeCurrentFile(): void {
		if (readCurrentBuffer() === null) return;
		cancelAutosave();
		write({
			currentFileId: null,
			editorBufferPending: false,
			currentContent: '',
			currentContentOrigin: null,
			recoveredContentEdited: false,
			lastKnownModified: 0,
			hasUnsavedChanges: false,
			syncStatus: 'synced'
		});
	}

	// ---- Save As ------------------------------------------------------------------
	async function saveCurrentFileAs(): Promise<string | null> {
		const buffer = readCurrentBuffer(true);
		if (buffer === null || buffer.currentFileId === null || buffer.syncStatus === 'missing') return null;
		const oldId = buffer.currentFileId;
		const record = fileOf(oldId);
		if (record !== undefined && isReadOnlyKind(record.name)) {
			log('saveCurrentFileAs refused for a read-only record (YAML/JSON/HTML) — read-only by design');
			return null;
		}
		cancelAutosave();
		const text = buffer.currentContent;
		const typed = userTyped.get(oldId) === text;
		const result = await backend.saveFileAs(record?.name ?? 'untitled.md', text).catch(() => ({ ok: false as const, reason: 'error' as const }));
		if (!result.ok) {
			if (result.reason === 'error') notify('Failed to save file');
			else if (result.reason === 'unsupported') notify('Save As is only available in the desktop app');
			if (state.hasUnsavedChanges) scheduleAutosave();
			return null;
		}
		const file = result.file;
		replaceFile(file);
		if (typed) {
			markEditedInApp(file.id);
			userTyped.delete(oldId);
		}
		deps.editorModes.carryEditorMode(oldId, file.id);
		// The old file keeps its disk text; the unsaved edits went to the new file.
		write({ hasUnsavedChanges: false, editorBufferPending: false });
		const opened = await openFile(file.id, { skipFlush: true, saved: { content: result.content, lastModified: result.lastModified } });
		return opened ? file.id : null;
	}

	// ---- Identity folds -------------------------------------------------------------
	const unregisterObserver = deps.identity.registerIdentityObserver({
		async before(ids, deadline) {
			const held = new Set(ids);
			const openHeld = () => state.currentFileId !== null && held.has(state.currentFileId);
			if (openHeld() && readCurrentBuffer() === null) throw new Error('Cannot fold an unserializable live buffer');
			cancelAutosave();
			let open: () => void = () => {};
			const hold = { ids: held, gate: new Promise<void>((resolve) => (open = resolve)) };
			foldHolds.push(hold);
			let released = false;
			const release = () => {
				if (released) return;
				released = true;
				foldHolds.splice(foldHolds.indexOf(hold), 1);
				open();
				if (state.hasUnsavedChanges && state.syncStatus !== 'missing') scheduleAutosave();
			};
			try {
				const settled = Promise.all([saveChain, ...ids.map((id) => writeQueues.get(id) ?? Promise.resolve())]);
				if (Number.isFinite(deadline)) {
					await withTimeout(clock, settled, deadline - clock.now(), 'Local identity writes timed out; fold deferred');
				} else {
					await settled;
				}
				if (openHeld() && readCurrentBuffer() === null) throw new Error('Cannot fold an unserializable live buffer');
			} catch (error) {
				release();
				throw error;
			}
			return release;
		},
		after(kept, droppedIds) {
			const dropped = new Set(droppedIds.filter((id) => id !== kept.id));
			const openId = state.currentFileId;
			const wasOpen = openId !== null && dropped.has(openId);
			if (wasOpen) {
				deps.identity.carryEditorIdentity(openId, kept.id);
				deps.editorModes.carryEditorMode(openId, kept.id);
			}
			for (const id of dropped) {
				deps.editorModes.dropEditorMode(id);
				const typed = userTyped.get(id);
				if (typed !== undefined) userTyped.set(kept.id, typed);
				userTyped.delete(id);
				const known = accepted.get(id);
				if (known !== undefined && !accepted.has(kept.id)) accepted.set(kept.id, known);
				accepted.delete(id);
				const conflict = conflicts.get(id);
				if (conflict !== undefined) conflicts.set(kept.id, conflict);
				conflicts.delete(id);
				deps.contentIndex.remove(id);
			}
			if (wasOpen && cleanBaseline !== null) cleanBaseline = { ...cleanBaseline, fileId: kept.id };
			openRevision += 1;
			const old = state.files.find((file) => file.id === kept.id);
			const survivor: FileRecord = { ...old, ...kept };
			if (
				kept.hiddenByGitignore === undefined &&
				old?.hiddenByGitignore !== undefined &&
				old.folderId === kept.folderId &&
				old.relativePath === kept.relativePath
			) {
				survivor.hiddenByGitignore = old.hiddenByGitignore;
			}
			const files = [...state.files.filter((file) => !dropped.has(file.id) && file.id !== kept.id), survivor];
			const adoption = state.lastExternalAdoption;
			write({
				files,
				...(wasOpen
					? {
							currentFileId: kept.id,
							syncStatus:
								state.syncStatus === 'missing' && kept.status !== 'missing'
									? state.hasUnsavedChanges
										? ('unsaved' as const)
										: ('synced' as const)
									: state.syncStatus
						}
					: {}),
				searchResults: [],
				lastExternalAdoption: adoption !== null && dropped.has(adoption.fileId) ? { ...adoption, fileId: kept.id } : adoption
			});
		}
	});

	return {
		subscribe: store.subscribe,
		getState: () => state,
		init,
		waitForInit,
		isSupported: () => backend.isSupported(),
		addFolder,
		openFolder: addFolder,
		removeFolder,
		closeAllFolders,
		refreshFolder,
		toggleTreeNode,
		toggleFolder,
		expandFolder,
		collapseFolder,
		collapseAllRootFolders,
		highlightTreeNode: (key) => write({ highlightedTreeKey: key }),
		clearHighlightedTreeNode: () => {
			if (state.highlightedTreeKey !== null) write({ highlightedTreeKey: null });
		},
		clearJustAddedFolder: () => {
			if (state.justAddedFolderId !== null) write({ justAddedFolderId: null });
		},
		getFolderForFile: (file) => state.folders.find((folder) => folder.id === file.folderId),
		getTrackedFolderRootPath: (folderId) => backend.getFolderPath(folderId, ''),
		openFile,
		openExternalFile,
		markManuallyOpened,
		getCurrentFile: () => fileOf(state.currentFileId) ?? null,
		closeCurrentFile,
		getOpenGeneration: () => openRequests,
		readCurrentBuffer,
		registerEditorBufferFlusher,
		markEditorBufferPending,
		finishEditorBufferFlush,
		updateContent,
		normalizeContentForComparison,
		saveCurrentFile,
		flushSave,
		holdAutosave: autosave.hold,
		useLocalContent: () => saveCurrentFile(),
		saveCurrentFileAs,
		reloadCurrentFile,
		checkExternalChanges,
		restoreMissingFile,
		ensureWatch: async (folderId) => {
			const folder = state.folders.find((entry) => entry.id === folderId);
			if (folder === undefined || backend.hasActiveWatch === undefined || folderRemovals.has(folderId)) return;
			if (!(await backend.hasActiveWatch(folderId).catch(() => true))) watch(folder);
		},
		addExcludedPath: exclusions.addExcludedPath,
		removeExcludedPath: exclusions.removeExcludedPath,
		setExcludedPaths: exclusions.setExcludedPaths,
		getExcludedPaths: exclusions.getExcludedPaths,
		isFileExcluded: exclusions.isFileExcluded,
		clearExternalChangeMarkers,
		reportRefusedExternalChange,
		listFileSnapshots,
		getFileSnapshotContent,
		deleteFileSnapshot,
		showGitignoredFiles: { subscribe: showGitignoredFiles.subscribe },
		setShowGitignored,
		...fileOps,
		emptyDirs: { subscribe: fileOps.emptyDirs.subscribe },
		toggleFavorite: favorites.toggleFavorite,
		reorderFavorite: favorites.reorderFavorite,
		setFolderFavorite: favorites.setFolderFavorite,
		dispose() {
			stopFavoriteNotices();
			autosave.dispose();
			folderWatch.dispose();
			globalThis.removeEventListener?.('storage', onStorage);
			unregisterObserver();
		}
	};
}

/** The page's one store of local files. */
export const localFilesStore: LocalFilesStore = createLocalFilesStore();

/** For code that needs a one-off read without subscribing. */
export function localFilesSnapshot(): LocalFilesState {
	return get(localFilesStore);
}
