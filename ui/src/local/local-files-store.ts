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
import { isDesktop } from '../desktop/bridge';
import { normalizeMarkdownForComparison } from '../editor/comparison';
import { toastStore } from '../shell/toast-store';
import type { ToastAction, ToastType } from '../shell/toast-store';
import { refusalNoticeOf, type FileRead, type FileSystemBackend, type FolderRefusal, type WriteResult } from './backend-types';
import { systemClock, withTimeout, type Clock, type TimerHandle } from './clock';
import { editorModes as defaultEditorModes, type EditorModes } from './editor-modes';
import { SHOW_GITIGNORED_KEY, createFolderRules, type FolderRules } from './folder-rules';
import { fileSystemBackend } from './file-system-backend';
import { isHtmlPath, isReadOnlyKind } from './file-kinds';
import { FolderRootNotFoundError, FolderScopeUnavailableError, StaleFolderScanError } from './folder-errors';
import { createDesktopRescan, type FolderRescan, type RescanResult } from './folder-rescan';
import { identityRegistry, type IdentityRegistry } from './identity-registry';
import { LocalFilesSchemaError, localFilesDb, type LocalFilesDb } from './local-files-db';
import { matchesExclusionRule } from './exclusion-rules';
import { hasSnapshotText } from './snapshot-policy';
import { externalConflicts, type ExternalConflicts } from './external-conflict';
import { checkOpenDocument, type ExternalCheckResult } from './open-document-check';
import { sessionWrites as defaultSessionWrites, type SessionWrites } from './session-writes';
import type {
	AddFolderOutcome,
	ContentIndexPort,
	EditorBufferDiscard,
	EditorBufferFlush,
	HistoryRoutingPort,
	LocalFilesState,
	LocalFilesStore,
	OpenFileOptions,
	RefreshOptions,
	ReloadOptions,
	SaveOptions,
	ShareMirrorPort,
	SyncStatus,
	UpdateContentOptions
} from './store-types';
import type { FileRecord, FolderRecord, SnapshotSource, SnapshotSummary } from './types';

export const AUTOSAVE_DELAY_MS = 1000;
export const AUTOSAVE_HOLD_LIMIT_MS = 1_800_000;
export const INIT_SLOW_MS = 10_000;
export const BOUNDED_STEP_MS = 3000;
export const ADD_FOLDER_SILENCE_MS = 30_000;
export const FORMAT_ONLY_LIMIT_PERCENT = 15;
export const EXPANDED_FOLDERS_KEY = 'localFiles_expandedFolders';
export const ACCEPTED_TEXT_LIMIT = 1_048_576;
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
			? async (folderId, rules, isCurrent) => {
					if (rescan === null) {
						const module = await import('./desktop-backend');
						rescan = createDesktopRescan(module.desktopFileSystemBackend);
					}
					return rescan(folderId, rules, isCurrent);
				}
			: null,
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

type WriteOutcome = WriteResult & {
	conflict?: true;
	/** Nothing written: a rename of the file is under way, or the disk was changing. */
	deferred?: true;
	/** The disk text that blocked the write. */
	disk?: FileRead;
};

interface Accepted {
	content: string;
	mtime: number;
}

function errorText(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

/** Picks the document an added folder opens: a root README, else the newest non-HTML file. */
export function firstDocumentOf(records: readonly FileRecord[]): FileRecord | null {
	const readme = records.find((file) => !file.relativePath.includes('/') && file.name.toLowerCase() === 'readme.md');
	if (readme !== undefined) return readme;
	let best: FileRecord | null = null;
	for (const file of records) {
		if (isHtmlPath(file.relativePath)) continue;
		if (best === null || file.lastModified > best.lastModified) best = file;
	}
	return best;
}

export function refusalMessage(refusal: FolderRefusal): string {
	if (refusal.kind === 'inside-watched') return `This folder is already watched as part of ${refusal.folderName}.`;
	if (refusal.count === 1) return `This folder contains ${refusal.folderName}, which is already watched. Remove it first.`;
	return `This folder contains ${refusal.count} watched folders, including ${refusal.folderName}. Remove them first.`;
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
	/** The text the program last read from or wrote to each file, as far as this page saw it. */
	const accepted = new Map<string, Accepted>();
	/** An autosave refused because another program wrote the file: the disk text that stopped it. */
	const conflicts = new Map<string, { mtime: number; content: string }>();
	const refusalsShown = new Map<string, number>();
	const renaming = new Set<string>();
	const writeQueues = new Map<string, Promise<unknown>>();
	const folderRemovals = new Set<string>();
	const fullRescanSeq = new Map<string, number>();
	let saveChain: Promise<unknown> = Promise.resolve();
	let autosaveTimer: TimerHandle | null = null;
	let holdCount = 0;
	let initPromise: Promise<void> | null = null;
	let initFailed = false;
	let flusher: { flush: EditorBufferFlush; discard: EditorBufferDiscard } | null = null;
	let openRequests = 0;
	let supersededBelow = 0;
	let lastRequestedId: string | null = null;
	let openRevision = 0;
	let abandonedStatus: SyncStatus | null = null;
	let addGeneration = 0;
	let adoptionSeq = 0;
	let disposed = false;
	const foldHolds: { ids: Set<string>; gate: Promise<void> }[] = [];
	const showGitignoredFiles = writable(deps.rules.showGitignored());
	const gitignoreUnreadable = new Set<string>();
	let gitignoreToggle: Promise<void> = Promise.resolve();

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

	function fileOf(id: string | null): FileRecord | undefined {
		return id === null ? undefined : state.files.find((file) => file.id === id);
	}

	function isReadOnlyRecord(id: string | null): boolean {
		const record = fileOf(id);
		return record !== undefined && isReadOnlyKind(record.name);
	}

	function bounded<T>(step: string, work: Promise<T>): Promise<T | null> {
		return withTimeout(clock, work, BOUNDED_STEP_MS, `${step} timed out after ${BOUNDED_STEP_MS}ms`).catch((error: unknown) => {
			log(`${step} failed:`, errorText(error));
			return null;
		});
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

	// ---- Autosave -----------------------------------------------------------------
	function cancelAutosave(): void {
		if (autosaveTimer !== null) clock.clearTimeout(autosaveTimer);
		autosaveTimer = null;
	}

	function scheduleAutosave(): void {
		cancelAutosave();
		if (holdCount > 0 || disposed) return;
		autosaveTimer = clock.setTimeout(() => {
			autosaveTimer = null;
			void saveCurrentFile();
		}, AUTOSAVE_DELAY_MS);
	}

	function holdAutosave(): () => void {
		holdCount += 1;
		cancelAutosave();
		let released = false;
		const release = () => {
			if (released) return;
			released = true;
			clock.clearTimeout(limit);
			holdCount = Math.max(0, holdCount - 1);
			if (holdCount === 0 && state.hasUnsavedChanges && state.syncStatus !== 'missing') scheduleAutosave();
		};
		const limit = clock.setTimeout(release, AUTOSAVE_HOLD_LIMIT_MS);
		return release;
	}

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
		if (!options.skipFormatOnlyCheck && !options.userEdit) {
			if (normalizeContentForComparison(text) === normalizeContentForComparison(state.currentContent)) {
				const longer = Math.max(text.length, state.currentContent.length);
				const percent = longer === 0 ? 0 : (Math.abs(text.length - state.currentContent.length) / longer) * 100;
				if (percent > FORMAT_ONLY_LIMIT_PERCENT) {
					log(`Safety check triggered: normalized match but raw differs by ${percent.toFixed(1)}% - treating as real change to prevent potential data loss`);
				} else {
					if (state.hasUnsavedChanges && userTyped.has(id)) userTyped.set(id, text);
					const clean = !state.hasUnsavedChanges;
					write({ currentContent: text });
					// The re-spelled text is what the clean buffer now holds.
					if (clean && cleanBaseline !== null) cleanBaseline = { ...cleanBaseline, content: text };
					return;
				}
			}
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

	// ---- Snapshots and accepted baselines --------------------------------------------
	async function isGitTracked(fileId: string): Promise<boolean> {
		const path = fileOf(fileId)?.absolutePath ?? (await backend.getFilePath(fileId).catch(() => null));
		if (!deps.desktop || path === null || path === undefined) return false;
		return deps.history.isGitTracked(path).catch(() => false);
	}

	/**
	 * Keeps a text in the snapshot history. `always` is for the user's own
	 * unsaved text: it is kept even for files whose history lives in git, where
	 * no commit holds it yet.
	 */
	async function writeSnapshot(
		fileId: string,
		content: string,
		source: SnapshotSource,
		{ coalesce = true, always = false }: { coalesce?: boolean; always?: boolean } = {}
	): Promise<boolean> {
		const record = fileOf(fileId);
		if (!hasSnapshotText(content) || (record !== undefined && isReadOnlyKind(record.name))) return false;
		const work = (async () => {
			if (!always && (await isGitTracked(fileId))) return false;
			const input = { fileId, timestamp: clock.now(), content, source };
			const id =
				coalesce && (source === 'autosave-overwrite' || source === 'external-adoption')
					? await db.putSnapshotCoalesced(input)
					: await db.putSnapshot(input);
			return id !== null;
		})();
		// The user's text may not wait on a slow disk being given up: no limit then.
		if (always) return work.catch((error: unknown) => (log('snapshot write failed:', errorText(error)), false));
		return (await bounded('snapshot write', work)) ?? false;
	}

	function acceptText(fileId: string, content: string, mtime: number): void {
		accepted.set(fileId, { content, mtime });
		conflicts.delete(fileId);
		deps.conflicts.clear(fileId);
		const record = fileOf(fileId);
		if (record === undefined || isHtmlPath(record.name) || isReadOnlyKind(record.name)) return;
		void (async () => {
			if (content.length > ACCEPTED_TEXT_LIMIT) {
				await bounded('last accepted write', db.removeLastAccepted(fileId));
				return;
			}
			if (await isGitTracked(fileId)) {
				await bounded('last accepted write', db.removeLastAccepted(fileId));
				return;
			}
			await bounded('last accepted write', db.putLastAccepted({ fileId, content, mtime }));
		})().catch((error: unknown) => log('background acceptance failed:', errorText(error)));
	}

	async function acceptedOf(fileId: string): Promise<Accepted | null> {
		const known = accepted.get(fileId);
		if (known !== undefined) return known;
		const stored = await bounded('accepted read baseline', db.getLastAccepted(fileId));
		return stored === null ? null : { content: stored.content, mtime: stored.mtime };
	}

	// ---- Writing ------------------------------------------------------------------
	function queueWrite<T>(fileId: string, work: () => Promise<T>): Promise<T> {
		const previous = writeQueues.get(fileId) ?? Promise.resolve();
		const next = previous.then(work, work);
		const settled = next.catch(() => {});
		writeQueues.set(fileId, settled);
		void settled.then(() => {
			if (writeQueues.get(fileId) === settled) writeQueues.delete(fileId);
		});
		return next;
	}

	/**
	 * Writes `text` over the file, keeping what it replaces. The disk is read
	 * first: when it no longer holds the text this page last accepted (another
	 * program wrote it), nothing is written unless `overwrite` says the user
	 * chose to, and the result is a conflict carrying the disk's text.
	 */
	function writeWithSnapshot(
		fileId: string,
		text: string,
		source: SnapshotSource,
		options: { expected?: string; strict?: boolean; overwrite?: boolean; knownModified?: number } = {}
	): Promise<WriteOutcome> {
		return queueWrite(fileId, async (): Promise<WriteOutcome> => {
			if (renaming.has(fileId)) return { success: false, lastModified: 0, deferred: true };
			const disk = await bounded('pre-write snapshot read', backend.readFile(fileId));
			if (options.expected !== undefined) {
				if (disk !== null && (!disk.stable || disk.content !== options.expected)) {
					return { success: false, lastModified: disk.stable ? disk.lastModified : 0, conflict: true, disk };
				}
				if (disk === null && options.strict) return { success: false, lastModified: 0, conflict: true };
			}
			const baseline = await acceptedOf(fileId);
			if (disk !== null && !disk.stable) {
				// Another program is writing right now; try again once it settles.
				return { success: false, lastModified: 0, deferred: true };
			}
			if (disk !== null && disk.content !== text && !options.overwrite) {
				const changedOutside =
					baseline !== null
						? disk.content !== baseline.content
						: (options.knownModified ?? 0) !== 0 && disk.lastModified !== options.knownModified;
				if (changedOutside) return { success: false, lastModified: disk.lastModified, conflict: true, disk };
			}
			if (disk !== null) {
				if (baseline !== null && baseline.content !== disk.content) {
					await writeSnapshot(fileId, baseline.content, 'external-adoption');
				}
				if (disk.content !== text) await writeSnapshot(fileId, disk.content, source);
			}
			const result = await backend.writeFile(fileId, text);
			if (result.success) {
				deps.contentIndex.set(fileId, text, result.lastModified);
				acceptText(fileId, text, result.lastModified);
			}
			return result;
		});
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
				overwrite: conflict !== undefined,
				knownModified: buffer.lastKnownModified
			});
		} finally {
			const left = (inFlightWrites.get(id) ?? 1) - 1;
			if (left <= 0) inFlightWrites.delete(id);
			else inFlightWrites.set(id, left);
		}

		if (result.conflict) {
			await keepConflictedBuffer(id, text, result.disk ?? null, stillOpen);
			return false;
		}
		if (!result.success) {
			if (!stillOpen()) return false;
			if (result.missing) {
				cancelAutosave();
				write({ syncStatus: 'missing' });
				deps.mirror.markFileMissing(id);
				notify('File no longer exists on disk');
				return false;
			}
			write({ syncStatus: 'unsaved' });
			if (result.deferred) scheduleAutosave();
			else notify(result.notice ?? 'Failed to save file');
			return false;
		}

		deps.sessionWrites.record(id, result.lastModified);
		if (typed) markEditedInApp(id);
		if (userTyped.get(id) === text) userTyped.delete(id);
		const record = fileOf(id);
		const files = record === undefined ? state.files : state.files.map((file) =>
			file.id === id ? { ...file, lastModified: result.lastModified, contentModifiedAt: result.lastModified } : file
		);
		if (stillOpen()) {
			const dirty = state.editorBufferPending || state.currentContent !== text;
			if (!dirty) cleanBaseline = { fileId: id, content: text, recoveredContentEdited: false };
			write({
				files,
				lastKnownModified: result.lastModified,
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
		return true;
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

	/** The sidebar lists notes the user edited here; only a save of their own typing counts. */
	function markEditedInApp(id: string): void {
		const now = clock.now();
		const record = fileOf(id);
		if (record !== undefined) replaceFile({ ...record, editedInAppAt: now });
		db.updateFileSidebarMetadata(id, now).catch((error: unknown) => log('updateFileSidebarMetadata failed:', errorText(error)));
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
				else await keepConflictedBuffer(id, buffer.currentContent, read, () => state.currentFileId === id && openRevision === revision);
				return false;
			}
			await writeSnapshot(id, state.currentContent, 'external-adoption', { coalesce: false, always: true });
		} else {
			const before = await acceptedOf(id);
			const previous = before?.content ?? state.currentContent;
			if (previous !== read.content) await writeSnapshot(id, previous, 'external-adoption');
		}
		if (state.currentFileId !== id || openRevision !== revision) return false;
		cancelAutosave();
		flusher?.discard();
		adoptionSeq += 1;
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
			lastExternalAdoption: { fileId: id, seq: adoptionSeq }
		});
		deps.contentIndex.set(id, read.content, read.lastModified);
		acceptText(id, read.content, read.lastModified);
		if (options.announce !== false) notify('File updated externally', 'info');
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
			conflict: (id, text, disk) => keepConflictedBuffer(id, text, disk, () => state.currentFileId === id),
			reportRefused: reportRefusedExternalChange,
			markMissing: (id) => {
				cancelAutosave();
				write({ syncStatus: 'missing' });
				deps.mirror.markFileMissing(id);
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
	function readExpanded(folders: readonly FolderRecord[], files: readonly FileRecord[]): Set<string> {
		let keys: unknown = [];
		try {
			keys = JSON.parse(deps.storage()?.getItem(EXPANDED_FOLDERS_KEY) ?? '[]');
		} catch {
			keys = [];
		}
		const result = new Set<string>();
		if (!Array.isArray(keys)) return result;
		const folderIds = new Set(folders.map((folder) => folder.id));
		for (const key of keys) {
			if (typeof key !== 'string') continue;
			const colon = key.indexOf(':');
			if (colon < 0) {
				if (folderIds.has(key)) result.add(key);
				continue;
			}
			const folderId = key.slice(0, colon);
			const dir = key.slice(colon + 1);
			if (!folderIds.has(folderId)) continue;
			if (files.some((file) => file.folderId === folderId && file.relativePath.startsWith(`${dir}/`))) result.add(key);
		}
		return result;
	}

	function persistExpanded(keys: Set<string>): void {
		try {
			deps.storage()?.setItem(EXPANDED_FOLDERS_KEY, JSON.stringify([...keys]));
		} catch (error) {
			log('Failed to save expanded folders:', errorText(error));
		}
	}

	function initFailureMessage(error: unknown): { message: string; reload: boolean } {
		if (error instanceof LocalFilesSchemaError) {
			return { message: 'Local files could not load in this version. Update Pellimar and reopen it.', reload: false };
		}
		if (errorText(error).includes('Database blocked by another tab')) {
			return deps.desktop
				? { message: 'Local files could not load because another Pellimar window is using the database. Close the other windows, then reload.', reload: true }
				: { message: 'Local files could not load. Close other Pellimar tabs, then reload.', reload: true };
		}
		return { message: 'Local files could not load. Reload Pellimar to try again.', reload: true };
	}

	function init(): Promise<void> {
		if (initPromise !== null) return initPromise;
		if (state.initialized || initFailed) return Promise.resolve();
		initPromise = runInit();
		return initPromise;
	}

	async function runInit(): Promise<void> {
		write({ loading: true });
		let slowNotice: string | null = null;
		const reloadAction: ToastAction = { label: 'Reload', callback: () => deps.reload() };
		const slowTimer = clock.setTimeout(() => {
			write({ loading: false, initSlow: true });
			slowNotice = notices.show('Local files are taking longer than usual to load.', 'info', 0, reloadAction, INIT_NOTICE_TAG);
		}, INIT_SLOW_MS);
		try {
			await db.init();
			try {
				await backend.reconcileFileIdentities();
			} catch (error) {
				log('Local-file identity reconciliation failed:', errorText(error));
			}
			const folders = await backend.loadTrackedFolders();
			let files: FileRecord[];
			if (deps.desktop) {
				try {
					files = (await db.updateFavoriteOrder()).files;
				} catch (error) {
					log('favorite order migration failed:', errorText(error));
					files = await db.getAllFiles();
				}
			} else {
				files = await db.getAllFiles();
			}
			const withoutPath = files.filter((file) => file.absolutePath === undefined);
			if (withoutPath.length > 0) {
				const paths = await Promise.all(withoutPath.map((file) => backend.getFilePath(file.id).catch(() => null)));
				const found = new Map<string, string>();
				withoutPath.forEach((file, i) => {
					const path = paths[i];
					if (typeof path === 'string') found.set(file.id, path);
				});
				files = files.map((file) => {
					const path = found.get(file.id);
					return path === undefined ? file : { ...file, absolutePath: path };
				});
				for (const [id, path] of found) {
					db.updateFileAbsolutePath(id, path).catch((error: unknown) => log('Failed to persist backfilled absolutePath:', id, errorText(error)));
				}
			}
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
			const failure = initFailureMessage(error);
			log('Failed to init:', errorText(error));
			write({ loading: false, initSlow: false, initError: failure.message });
			notices.show(failure.message, 'error', 0, failure.reload ? reloadAction : undefined, INIT_NOTICE_TAG);
		} finally {
			initPromise = null;
		}
		if (state.filesLoaded) startLoadedServices();
	}

	function startLoadedServices(): void {
		for (const folder of state.folders) watch(folder);
		void db.purgeOrphanFolderRecords().catch((error: unknown) => log('Orphan-record purge failed:', errorText(error)));
	}

	async function waitForInit(): Promise<boolean> {
		if (state.filesLoaded) return true;
		await init();
		return state.filesLoaded;
	}

	// ---- Folders ------------------------------------------------------------------
	async function addFolder(onOutcome?: (outcome: AddFolderOutcome) => void): Promise<string | null> {
		if (!(await waitForInit())) return null;
		let outcome: AddFolderOutcome = { kind: 'cancelled' };
		try {
			return await runAddFolder((next) => (outcome = next));
		} finally {
			onOutcome?.(outcome);
		}
	}

	async function runAddFolder(setOutcome: (outcome: AddFolderOutcome) => void): Promise<string | null> {
		if (readCurrentBuffer() === null) return null;
		const generation = ++addGeneration;
		const newest = () => generation === addGeneration;
		const openBefore = state.currentFileId;
		write({ loading: true, scanProgress: null });
		let silence: TimerHandle | null = null;
		const armSilence = () => {
			if (silence !== null) clock.clearTimeout(silence);
			silence = clock.setTimeout(() => {
				log('OpenFolder timed out after 30s without scan progress');
				if (newest()) write({ loading: false, scanProgress: null });
			}, ADD_FOLDER_SILENCE_MS);
		};
		const stopSilence = () => {
			if (silence !== null) clock.clearTimeout(silence);
			silence = null;
		};
		let refusal: FolderRefusal | null = null;
		try {
			const result = await backend.pickFolder(
				(folderName) => {
					if (newest()) write({ scanProgress: { folderName, filesFound: 0, dirsVisited: 0, phase: 'scanning' } });
					armSilence();
				},
				(progress) => {
					armSilence();
					if (newest() && state.scanProgress !== null) {
						write({ scanProgress: { ...state.scanProgress, filesFound: progress.filesFound, dirsVisited: progress.dirsVisited } });
					}
				},
				(refused) => (refusal = refused)
			);
			stopSilence();
			if (result === null) {
				if (refusal !== null) {
					if (newest()) write({ loading: false, scanProgress: null });
					notify(refusalMessage(refusal), 'info');
					setOutcome({ kind: 'refused', refusal });
					return null;
				}
				if (newest()) write({ loading: false, scanProgress: null });
				setOutcome({ kind: 'cancelled' });
				return null;
			}
			const { folder } = result;
			const known = state.folders.some((entry) => entry.id === folder.id);
			const incoming = new Map(result.files.map((file) => [file.id, file]));
			const others = state.files.filter((file) => file.folderId !== folder.id && !incoming.has(file.id));
			const old = new Map(state.files.map((file) => [file.id, file]));
			const merged = result.files.map((file) => {
				const before = old.get(file.id);
				if (before === undefined) return file;
				const hidden = before.hiddenByGitignore;
				const keepHidden = hidden !== undefined && before.folderId === file.folderId && before.relativePath === file.relativePath;
				return keepHidden && file.hiddenByGitignore === undefined ? { ...file, hiddenByGitignore: hidden } : file;
			});
			const rules = deps.rules.rulesOf(folder);
			write({
				folders: known ? state.folders.map((entry) => (entry.id === folder.id ? folder : entry)) : [folder, ...state.folders],
				files: [...others, ...merged],
				justAddedFolderId: known ? state.justAddedFolderId : folder.id,
				excludedPathsByFolder: { ...state.excludedPathsByFolder, [folder.id]: rules },
				...(newest() ? { loading: false, scanProgress: state.scanProgress && { ...state.scanProgress, phase: 'indexing' as const } } : {})
			});
			watch(folder);
			if (known) void refreshFolder(folder.id, { silent: true });
			if (newest()) write({ scanProgress: null });
			const present = result.files.filter((file) => file.status !== 'missing');
			setOutcome({ kind: 'picked', folder, files: present });
			if (!newest()) return null;
			if (openBefore !== null && state.currentFileId !== openBefore && deps.identity.resolveFileAlias(openBefore) === state.currentFileId) {
				return state.currentFileId;
			}
			const showHidden = deps.rules.showGitignored();
			const windows = false;
			const candidates = present.filter(
				(file) =>
					!matchesExclusionRule(file.relativePath, rules, windows, folder) && (showHidden || file.hiddenByGitignore !== true)
			);
			const first = firstDocumentOf(candidates);
			if (first === null) return null;
			const opened = await openFile(first.id, { canAdopt: newest });
			return opened ? first.id : null;
		} catch (error) {
			stopSilence();
			log('Failed to open folder:', errorText(error));
			notify('Failed to open folder');
			if (newest()) write({ loading: false, scanProgress: null });
			setOutcome({ kind: 'failed' });
			return null;
		}
	}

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
		for (const folder of state.folders) await unwatch(folder.id);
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

	// ---- Refreshing ---------------------------------------------------------------
	async function refreshFolder(folderId: string, options: RefreshOptions = {}): Promise<void> {
		const folder = state.folders.find((entry) => entry.id === folderId);
		if (folder === undefined || folderRemovals.has(folderId) || deps.rescan === null) return;
		const silent = options.silent === true;
		if (!silent) {
			if (readCurrentBuffer() === null) return;
			write({ loading: true });
		}
		const sequence = (fullRescanSeq.get(folderId) ?? 0) + 1;
		fullRescanSeq.set(folderId, sequence);
		const isCurrent = () => fullRescanSeq.get(folderId) === sequence && !folderRemovals.has(folderId);
		let result: RescanResult | null;
		try {
			result = await deps.rescan(folderId, deps.rules.rulesOf(folder), isCurrent);
			if (result !== null && !result.isCurrentTarget) throw new StaleFolderScanError();
		} catch (error) {
			if (error instanceof StaleFolderScanError) {
				if (!silent) write({ loading: false });
				return;
			}
			if (error instanceof FolderRootNotFoundError && isCurrent()) {
				write({ missingRootFolderIds: new Set([...state.missingRootFolderIds, folderId]) });
			} else if (!(error instanceof FolderScopeUnavailableError)) {
				log('Failed to refresh folder:', errorText(error));
			}
			if (!silent) {
				notify('Failed to refresh folder');
				write({ loading: false });
			}
			return;
		}
		if (result === null || !isCurrent()) {
			if (!silent) write({ loading: false });
			return;
		}
		if (result.gitignoreUnreadable) gitignoreUnreadable.add(folderId);
		else gitignoreUnreadable.delete(folderId);
		applyRescan(folderId, result, silent);
		await followOpenDocument(result);
	}

	function applyRescan(folderId: string, result: RescanResult, silent: boolean): void {
		const changed =
			result.added.length +
				result.removed.length +
				result.moved.length +
				result.modified.length +
				result.healed.length +
				result.gitignoreChanged.length >
			0;
		const missingRootFolderIds = new Set(state.missingRootFolderIds);
		missingRootFolderIds.delete(folderId);
		if (!changed) {
			if (!silent || missingRootFolderIds.size !== state.missingRootFolderIds.size) {
				write({ loading: silent ? state.loading : false, missingRootFolderIds });
			}
			return;
		}
		const replaced = new Map<string, FileRecord>();
		for (const record of [...result.moved, ...result.modified, ...result.healed, ...result.removed, ...result.gitignoreChanged]) {
			replaced.set(record.id, record);
		}
		// The sidebar's own marks live only in the page's records; a rescan never resets them.
		const keep = (old: FileRecord, next: FileRecord): FileRecord => {
			const merged: FileRecord = { ...next };
			for (const key of ['favoritedAt', 'favoriteRank', 'editedInAppAt', 'lastOpenedAt', 'manuallyOpenedAt'] as const) {
				const value = old[key];
				if (value !== undefined && merged[key] === undefined) merged[key] = value;
			}
			if (merged.hiddenByGitignore === undefined && old.hiddenByGitignore !== undefined) merged.hiddenByGitignore = old.hiddenByGitignore;
			return merged;
		};
		const known = new Set(state.files.map((file) => file.id));
		const files = state.files.map((file) => {
			const next = replaced.get(file.id);
			return next === undefined ? file : keep(file, next);
		});
		for (const record of result.added) if (!known.has(record.id)) files.push(record);
		for (const id of result.removed.map((record) => record.id)) deps.contentIndex.remove(id);
		write({
			files,
			missingRootFolderIds,
			folders: state.folders.map((folder) =>
				folder.id === folderId ? { ...folder, scanTruncated: result.truncated, scanDirsVisited: result.dirsVisited } : folder
			),
			...(silent ? {} : { loading: false })
		});
	}

	async function followOpenDocument(result: RescanResult): Promise<void> {
		const id = state.currentFileId;
		if (id === null) return;
		if (result.removed.some((record) => record.id === id)) {
			cancelAutosave();
			write({ syncStatus: 'missing' });
			deps.mirror.markFileMissing(id);
			return;
		}
		const touched = [...result.modified, ...result.moved, ...result.healed].find((record) => record.id === id);
		if (touched === undefined || touched.lastModified === state.lastKnownModified) return;
		if (readCurrentBuffer() === null) {
			reportRefusedExternalChange(id, touched.lastModified);
			return;
		}
		await reloadCurrentFile();
	}

	function setShowGitignored(show: boolean): Promise<void> {
		const run = gitignoreToggle.then(async () => {
			try {
				deps.storage()?.setItem(SHOW_GITIGNORED_KEY, show ? 'true' : 'false');
			} catch (error) {
				log('Failed to save the gitignored-files setting:', errorText(error));
			}
			showGitignoredFiles.set(show);
			const unreadable: string[] = [];
			for (const folder of [...state.folders]) {
				await refreshFolder(folder.id, { silent: true });
				if (!show && gitignoreUnreadable.has(folder.id)) unreadable.push(folder.name);
			}
			if (unreadable.length > 0) {
				notify(`Could not read .gitignore in ${unreadable.join(', ')} — gitignored files there are still shown`);
			}
		});
		gitignoreToggle = run.catch(() => {});
		return run;
	}

	// ---- Tree state ---------------------------------------------------------------
	function setExpanded(keys: Set<string>, extra: Partial<LocalFilesState> = {}): void {
		persistExpanded(keys);
		write({ expandedFolders: keys, ...extra });
	}

	function toggleFolder(key: string): void {
		if (!state.filesLoaded) return;
		const keys = new Set(state.expandedFolders);
		if (keys.has(key)) keys.delete(key);
		else keys.add(key);
		setExpanded(keys);
	}

	function expandFolder(key: string): void {
		if (!state.filesLoaded) return;
		setExpanded(new Set([...state.expandedFolders, key]), { justAddedFolderId: null });
	}

	function collapseFolder(key: string): void {
		if (!state.filesLoaded || !state.expandedFolders.has(key)) return;
		const keys = new Set(state.expandedFolders);
		keys.delete(key);
		setExpanded(keys);
	}

	function toggleTreeNode(key: string): void {
		if (!state.filesLoaded) return;
		const keys = new Set(state.expandedFolders);
		if (keys.has(key)) keys.delete(key);
		else keys.add(key);
		setExpanded(keys, { justAddedFolderId: null });
	}

	function collapseAllRootFolders(): void {
		if (!state.filesLoaded) return;
		const isRoot = (key: string) => {
			const colon = key.indexOf(':');
			return colon < 0 || colon === key.length - 1;
		};
		const keys = new Set([...state.expandedFolders].filter((key) => !isRoot(key)));
		if (keys.size === state.expandedFolders.size) write({ justAddedFolderId: null });
		else setExpanded(keys, { justAddedFolderId: null });
	}

	// ---- Opening ------------------------------------------------------------------
	function restoreAfterAbandonedOpen(status: SyncStatus): void {
		const next: SyncStatus =
			state.syncStatus !== 'syncing' ? state.syncStatus : state.hasUnsavedChanges && status !== 'missing' ? 'unsaved' : status;
		if (next === 'missing') cancelAutosave();
		write({ loading: false, syncStatus: next });
	}

	async function openFile(requestedId: string, options: OpenFileOptions = {}): Promise<boolean> {
		if (options.canAdopt !== undefined && !options.canAdopt()) return false;
		const request = ++openRequests;
		if (lastRequestedId !== requestedId) supersededBelow = request;
		lastRequestedId = requestedId;
		const superseded = () => request < supersededBelow;
		const giveUp = () => {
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
			if (state.currentFileId === id) {
				write({ justAddedFolderId: null });
				return true;
			}
			for (let attempt = 0; attempt < 3 && state.hasUnsavedChanges; attempt++) {
				const saved = await flushSave();
				if (!saved) {
					log('Open aborted: the open file could not be saved first');
					return false;
				}
			}
			if (state.hasUnsavedChanges) {
				log('Open aborted: the open file kept changing while it was saved');
				return false;
			}
			if (superseded()) return giveUp();
		}

		const revision = ++openRevision;
		const statusToRestore = state.syncStatus === 'syncing' && abandonedStatus !== null ? abandonedStatus : state.syncStatus;
		abandonedStatus = statusToRestore;
		const abandon = (): false => {
			restoreAfterAbandonedOpen(statusToRestore);
			return false;
		};
		write({ loading: true, syncStatus: 'syncing' });

		let read: FileRead | null = null;
		let readNotice: string | undefined;
		if (options.saved !== undefined) {
			read = { content: options.saved.content, lastModified: options.saved.lastModified, stable: true };
		} else {
			for (let attempt = 0; attempt < 4; attempt++) {
				const version = deps.contentIndex.getDirectVersion(id);
				read = await backend.readFile(id).catch((error: unknown) => {
					log('readFile failed:', errorText(error));
					readNotice = refusalNoticeOf(error);
					return null;
				});
				if (deps.contentIndex.getDirectVersion(id) === version) break;
				if (attempt === 3 || superseded() || fileOf(id) === undefined) {
					abandon();
					return superseded() ? giveUp() : false;
				}
			}
		}
		if (superseded() || revision !== openRevision) {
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
			if (superseded() || revision !== openRevision) {
				abandon();
				return giveUp();
			}
			if (state.hasUnsavedChanges && state.currentFileId !== null && state.currentFileId !== id) return abandon();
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
			return true;
		}

		// The read failed: gone from disk, or there but unreadable.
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
		if (gone) {
			if (state.currentFileId === id && state.hasUnsavedChanges) {
				cancelAutosave();
				write({ loading: false, syncStatus: 'missing' });
				return false;
			}
			const alreadyMissing = state.currentFileId === id && state.syncStatus === 'missing';
			const recovery = state.currentFileId === id && state.currentContentOrigin !== null ? state.currentContent : (await acceptedOf(id))?.content ?? '';
			cancelAutosave();
			abandonedStatus = null;
			write({
				files: state.files.map((file) => (file.id === id ? { ...file, status: 'missing' as const } : file)),
				currentFileId: id,
				currentOpenRevision: state.currentOpenRevision + 1,
				currentContent: recovery,
				currentContentOrigin: 'recovered',
				currentRecoverySource: recovery === '' ? null : 'accepted',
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
		abandon();
		notify(readNotice ?? 'Failed to read file');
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

	// ---- Snapshot access ----------------------------------------------------------
	async function listFileSnapshots(fileId: string): Promise<SnapshotSummary[]> {
		try {
			return await db.listSnapshots(fileId);
		} catch (error) {
			log('listSnapshots failed:', errorText(error));
			return [];
		}
	}

	async function getFileSnapshotContent(fileId: string, snapshotId: number): Promise<string | null> {
		try {
			const snapshot = await db.getSnapshot(snapshotId);
			return snapshot !== null && snapshot.fileId === fileId ? snapshot.content : null;
		} catch (error) {
			log('getSnapshot failed:', errorText(error));
			return null;
		}
	}

	async function deleteFileSnapshot(fileId: string, snapshotId: number): Promise<boolean> {
		const path = fileOf(fileId)?.absolutePath ?? (await backend.getFilePath(fileId).catch(() => null));
		if (path === null || path === undefined) {
			notify('That version is no longer available');
			return false;
		}
		if (deps.desktop && (await deps.history.isGitTracked(path))) {
			notify('This file now uses Git history. Its versions cannot be deleted here', 'error', 'local-history-git-delete');
			return false;
		}
		try {
			const deleted = await db.deleteSnapshot(snapshotId, fileId);
			if (!deleted) notify('That version is no longer available');
			return deleted;
		} catch (error) {
			log('deleteSnapshot failed:', errorText(error));
			notify('Could not delete that version');
			return false;
		}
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
		holdAutosave,
		useLocalContent: () => saveCurrentFile(),
		saveCurrentFileAs,
		reloadCurrentFile,
		checkExternalChanges,
		clearExternalChangeMarkers,
		reportRefusedExternalChange,
		listFileSnapshots,
		getFileSnapshotContent,
		deleteFileSnapshot,
		showGitignoredFiles: { subscribe: showGitignoredFiles.subscribe },
		setShowGitignored,
		dispose() {
			disposed = true;
			cancelAutosave();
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
