/**
 * The store's working state behind its methods: the state record with its
 * one write step, and what the parts of the store remember between calls —
 * the clean baseline of the open buffer, the texts the user typed, writes in
 * flight, the open requests, the fold holds. Each part of the store is a set
 * of functions over this one context.
 */
import { writable, type Writable } from 'svelte/store';
import type { ToastType } from '../../shell/toast-store';
import { isReadOnlyKind } from '../file-kinds';
import type { FolderRecord, FileRecord } from '../types';
import type { FileSystemBackend } from '../backend/backend-types';
import type { Clock } from '../clock';
import type { LocalFilesDb } from '../database/local-files-db';
import type { Autosave, SavePipeline } from './save-pipeline';
import { errorText, type StoreCore } from './store-core';
import type { EditorBufferDiscard, EditorBufferFlush, LocalFilesState, SyncStatus } from './store-types';
import { filesIndex, patchFiles } from './files-delta';
import type { LocalFilesStoreDeps, NoticePort } from './local-files-store';
import type { StoreParts } from './store-parts';

/** The open buffer as last known to match its file. */
export interface CleanBaseline {
	fileId: string;
	content: string;
	recoveredContentEdited: boolean;
}

export interface StoreContext extends StoreCore {
	readonly store: Writable<LocalFilesState>;
	readonly backend: FileSystemBackend;
	readonly db: LocalFilesDb;
	readonly clock: Clock;
	readonly notices: NoticePort;
	/** Back to the empty state (every folder closed). */
	reset(state: LocalFilesState): void;
	replaceFile(record: FileRecord): void;
	isReadOnlyRecord(id: string | null): boolean;
	watch(folder: FolderRecord): void;
	unwatch(folderId: string): Promise<void>;
	normalizeContentForComparison(text: string): string;
	/** Counts a write of the file as in flight while `work` runs. */
	writing<T>(id: string, work: () => Promise<T>): Promise<T>;

	cleanBaseline: CleanBaseline | null;
	normalizeCache: { text: string; normalized: string }[];
	readonly inFlightWrites: Map<string, number>;
	/** The text the user typed into each file, until it is saved. */
	readonly userTyped: Map<string, string>;
	readonly refusalsShown: Map<string, number>;
	readonly renaming: Set<string>;
	readonly folderRemovals: Set<string>;
	saveChain: Promise<unknown>;
	initPromise: Promise<void> | null;
	initFailed: boolean;
	flusher: { flush: EditorBufferFlush; discard: EditorBufferDiscard } | null;
	openRequests: number;
	supersededBelow: number;
	lastRequestedId: string | null;
	openRevision: number;
	abandonedStatus: SyncStatus | null;
	adoptionSeq: number;
	readonly foldHolds: { ids: Set<string>; gate: Promise<void> }[];

	/** Set once while the store is assembled. */
	pipeline: SavePipeline;
	autosave: Autosave;
	parts: StoreParts;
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

type OwnFields = 'store' | 'backend' | 'db' | 'clock' | 'notices' | 'deps';

/** The fields that change with every call, at their starting values. */
function freshFields() {
	return {
		cleanBaseline: null,
		normalizeCache: [],
		inFlightWrites: new Map<string, number>(),
		userTyped: new Map<string, string>(),
		refusalsShown: new Map<string, number>(),
		renaming: new Set<string>(),
		folderRemovals: new Set<string>(),
		saveChain: Promise.resolve(),
		initPromise: null,
		initFailed: false,
		flusher: null,
		openRequests: 0,
		supersededBelow: 0,
		lastRequestedId: null,
		openRevision: 0,
		abandonedStatus: null,
		adoptionSeq: 0,
		foldHolds: []
	} satisfies Partial<StoreContext>;
}

export function createStoreContext(deps: LocalFilesStoreDeps, initial: LocalFilesState): StoreContext {
	let state = initial;
	const own: Pick<StoreContext, OwnFields> = {
		deps,
		store: writable<LocalFilesState>(state),
		backend: deps.backend,
		db: deps.db,
		clock: deps.clock,
		notices: deps.notices
	};
	const c = {
		...own,
		...freshFields(),
		...recordLookup(() => state),
		state: () => state,
		write(patch: Partial<LocalFilesState>): void {
			const previousId = state.currentFileId;
			state = { ...state, ...patch };
			followWrite(c, previousId);
			c.store.set(state);
		},
		reset(next: LocalFilesState): void {
			state = next;
			c.store.set(state);
		},
		pipeline: undefined as unknown as SavePipeline,
		autosave: undefined as unknown as Autosave,
		parts: undefined as unknown as StoreParts
	} as Omit<StoreContext, keyof ReturnType<typeof helpers>> as StoreContext;
	// The helpers close over the context they belong to.
	return Object.assign(c, helpers(c));
}

/** After each write: a clean buffer becomes the baseline, and a new document drops the cache of the old. */
function followWrite(c: StoreContext, previousId: string | null): void {
	const state = c.state();
	if (!state.hasUnsavedChanges) {
		c.cleanBaseline =
			state.currentFileId === null
				? null
				: { fileId: state.currentFileId, content: state.currentContent, recoveredContentEdited: state.recoveredContentEdited };
		if (state.currentFileId !== null) c.userTyped.delete(state.currentFileId);
		else c.userTyped.clear();
	}
	if (state.currentFileId !== previousId) c.normalizeCache = [];
}

// Looked up on every keystroke: the records by id, kept per list (a list one record away shares the last one's map).
function recordLookup(state: () => LocalFilesState) {
	function fileOf(id: string | null): FileRecord | undefined {
		if (id === null) return undefined;
		return filesIndex(state().files).get(id);
	}
	return {
		fileOf,
		isReadOnlyRecord(id: string | null): boolean {
			const record = fileOf(id);
			return record !== undefined && isReadOnlyKind(record.name);
		}
	};
}

function helpers(c: StoreContext) {
	const { deps } = c;
	const { backend, log } = deps;
	return {
		log,
		notify(message: string, type: ToastType = 'error', tag?: string, duration?: number): void {
			deps.notices.show(message, type, duration, undefined, tag);
		},
		replaceFile(record: FileRecord): void {
			c.write({ files: patchFiles(c.state().files, [record]) });
		},
		// Folder watching comes from its own module.
		watch(folder: FolderRecord): void {
			c.parts.watches.watch(folder);
		},
		unwatch(folderId: string): Promise<void> {
			return c.parts.watches.unwatch(folderId);
		},
		normalizeContentForComparison(text: string): string {
			return normalizeCached(c, text);
		},
		async writing<T>(id: string, work: () => Promise<T>): Promise<T> {
			c.inFlightWrites.set(id, (c.inFlightWrites.get(id) ?? 0) + 1);
			try {
				return await work();
			} finally {
				const left = (c.inFlightWrites.get(id) ?? 1) - 1;
				if (left <= 0) c.inFlightWrites.delete(id);
				else c.inFlightWrites.set(id, left);
			}
		}
	};
}

function normalizeCached(c: StoreContext, text: string): string {
	const cache = c.normalizeCache;
	const index = cache.findIndex((entry) => entry.text === text);
	if (index >= 0) {
		const [hit] = cache.splice(index, 1);
		if (hit !== undefined) {
			cache.push(hit);
			return hit.normalized;
		}
	}
	const normalized = c.deps.normalize(text);
	cache.push({ text, normalized });
	if (cache.length > 3) cache.shift();
	return normalized;
}

