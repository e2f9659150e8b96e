import { filesChangeSince } from '../local/store/files-delta';
/**
 * Keeps the host's content registry and the page's index in step with the
 * local files store. It only reads the store: every record change (a save,
 * a rescan after another program's change, a rename, a removed folder) shows
 * up as a new record list, and the difference to the last list seen is what
 * gets registered, re-read or forgotten.
 */
import { writable, type Readable } from 'svelte/store';
import type { FileRecord, FolderRecord } from '../local/types';
import { matchesExclusionRule } from '../local/rules/exclusion-rules';
import { fileKindOf } from '../local/file-kinds';
import { FrontmatterFieldIndex } from './frontmatter-index';
import { LocalSearchIndex, type BuildReadToken } from './search-index';
import { HEAD_TEXT_LIMIT, LocalSearchResetError, type IndexHead, type SearchBackend } from './search-backend';

/** Files read per build step; each step is one registry call and one head read. */
export const BUILD_BATCH = 10;
/** Registrations per host call at start-up: the host reads nothing for them, so large calls are cheap. */
export const REGISTER_CHUNK = 2000;
/** Records looked at between two turns of the event loop when every record is gone through. */
export const RECORD_SLICE = 4000;

export interface UpkeepSource extends Readable<UpkeepState> {
	getState(): UpkeepState;
	/** The text the page holds for the file at this modification time (it just saved or read it), or null. */
	textAt?(fileId: string, lastModified: number): string | null;
}

/** The parts of the store's state the upkeep reads. */
export interface UpkeepState {
	files: FileRecord[];
	folders: FolderRecord[];
	filesLoaded: boolean;
	excludedPathsByFolder: Record<string, string[]>;
}

export interface UpkeepDeps {
	source: UpkeepSource;
	backend: SearchBackend;
	log: (message: string, ...details: unknown[]) => void;
	/** Called when the start-up build has read every file. */
	onBuilt?: (ms: number) => void;
	now?: () => number;
}

/** Whether a record's file takes part in the search at all. */
export function isSearchableRecord(file: FileRecord, folders: ReadonlyMap<string, FolderRecord>, excluded: Record<string, string[]>): boolean {
	if (file.status === 'missing') return false;
	if (file.folderId === null) return true;
	const folder = folders.get(file.folderId);
	if (folder === undefined) return false;
	const rules = excluded[file.folderId] ?? [];
	return !matchesExclusionRule(file.relativePath, rules, false, folder);
}

/** What of a record the index depends on: a change here means register or read again. */
function signatureOf(file: FileRecord): string {
	return `${file.absolutePath ?? ''}\u0000${file.lastModified}`;
}

export function createIndexUpkeep(deps: UpkeepDeps) {
	const now = deps.now ?? (() => performance.now());
	const harvest = writable(0);
	const buildState = writable<'idle' | 'building' | 'ready'>('idle');
	let harvestQueued = false;
	// Thousands of heads arrive during a build: the sidebar hears of them once per turn.
	const fields = new FrontmatterFieldIndex(() => {
		if (harvestQueued) return;
		harvestQueued = true;
		setTimeout(() => {
			harvestQueued = false;
			harvest.update((n) => n + 1);
		}, 0);
	});
	// Record lookups by id, built only when a build needs one after the list changed.
	let recordIndex: { files: readonly FileRecord[]; byId: Map<string, FileRecord> } | null = null;
	function recordOf(id: string): FileRecord | undefined {
		const files = deps.source.getState().files;
		if (recordIndex === null || recordIndex.files !== files) recordIndex = { files, byId: new Map(files.map((file) => [file.id, file])) };
		return recordIndex.byId.get(id);
	}
	const kindOf = (id: string) => fileKindOf(recordOf(id)?.name ?? '');
	const index = new LocalSearchIndex(fields, (id) => kindOf(id) === 'yaml');

	let registryQueue: Promise<void> = Promise.resolve();
	let indexQueue: Promise<void> = Promise.resolve();
	let registryLost = false;
	let started = false;
	/** The searchable records as last seen, by id. */
	let known = new Map<string, FileRecord>();
	let lastFiles: FileRecord[] | null = null;
	let pendingDiff = false;
	let stopped = false;
	let building = 0;
	/** The longest stretch of page work the upkeep did in one go (benches read it). */
	let longestStepMs = 0;
	function timed<T>(work: () => T): T {
		const started = now();
		try {
			return work();
		} finally {
			longestStepMs = Math.max(longestStepMs, now() - started);
		}
	}

	function onRegistry(work: () => Promise<void>): Promise<void> {
		const run = registryQueue.then(work).catch((error: unknown) => {
			if (error instanceof LocalSearchResetError) registryLost = true;
			deps.log('[LocalFilesStore] search registry sync failed:', error);
		});
		registryQueue = run;
		return run;
	}

	function onIndex(work: () => Promise<void>): Promise<void> {
		const run = indexQueue.then(work).catch((error: unknown) => deps.log('[LocalFilesStore] search index sync failed:', error));
		indexQueue = run;
		return run;
	}

	function searchable(state: UpkeepState): FileRecord[] {
		const folders = new Map(state.folders.map((folder) => [folder.id, folder]));
		return state.files.filter((file) => file.absolutePath !== undefined && isSearchableRecord(file, folders, state.excludedPathsByFolder));
	}

	function track(work: Promise<void>): void {
		building++;
		buildState.set('building');
		void work.finally(() => {
			building--;
			if (building === 0) buildState.set('ready');
		});
	}

	/** Reads heads for `ids` in steps of ten and gives them to the index, unless something newer came first. */
	async function build(ids: readonly string[], tokens: ReadonlyMap<string, BuildReadToken>): Promise<void> {
		for (let at = 0; at < ids.length && !stopped; at += BUILD_BATCH) {
			const batch = timed(() => ids.slice(at, at + BUILD_BATCH).filter((id) => kindOf(id) !== 'html'));
			if (batch.length === 0) continue;
			const taken = new Map(batch.map((id) => [id, tokens.get(id) ?? index.beginBuildRead(id)]));
			// A note the page just saved (or read) at the record's time is not read back from the disk.
			const held = timed(() => batch.flatMap((id) => heldHead(id) ?? []));
			const unread = held.length === 0 ? batch : batch.filter((id) => !held.some((head) => head.id === id));
			let heads: IndexHead[] = held;
			try {
				if (unread.length > 0) heads = [...held, ...(await deps.backend.localSearchHeads(unread))];
			} catch (error) {
				deps.log('[LocalSearchIndex] Failed to index file:', error);
			}
			timed(() => {
				const byId = new Map(heads.map((head) => [head.id, head]));
				for (const id of batch) {
					const head = byId.get(id);
					const token = taken.get(id) as BuildReadToken;
					if (head === undefined) index.applyBuildResult(id, null, token, null, 0);
					else index.applyBuildResult(id, head.content, token, head.stable ? head.lastModified : null, head.utf16Units);
				}
			});
		}
	}

	function heldHead(id: string): IndexHead | null {
		const lastModified = recordOf(id)?.lastModified ?? 0;
		const content = deps.source.textAt?.(id, lastModified) ?? null;
		if (content === null || content.length > HEAD_TEXT_LIMIT) return null;
		return { id, content, lastModified, stable: true, truncated: false, utf16Units: content.length };
	}

	async function registerAll(ids: readonly string[]): Promise<void> {
		for (let at = 0; at < ids.length; at += REGISTER_CHUNK) {
			await deps.backend.registerLocalSearch(ids.slice(at, at + REGISTER_CHUNK), new Map(), true);
		}
	}

	/**
	 * Goes through every record in slices, the event loop getting a turn between
	 * them: with 40,000 records one pass is long enough to hold up a frame.
	 */
	async function inSlices<T>(items: readonly T[], each: (item: T) => void): Promise<void> {
		for (let at = 0; at < items.length; at += RECORD_SLICE) {
			if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
			timed(() => {
				const end = Math.min(items.length, at + RECORD_SLICE);
				for (let i = at; i < end; i++) each(items[i] as T);
			});
		}
	}

	/** The searchable records of a state, with the test each one passes. */
	function searchTest(state: UpkeepState): (file: FileRecord) => boolean {
		const folders = new Map(state.folders.map((folder) => [folder.id, folder]));
		return (file) => file.absolutePath !== undefined && isSearchableRecord(file, folders, state.excludedPathsByFolder);
	}

	/** The first build once the store has loaded: a fresh registry, every file registered, then every head read. */
	function rebuild(state: UpkeepState): void {
		lastFiles = state.files;
		lastScope = { folders: state.folders, excluded: state.excludedPathsByFolder };
		index.clear();
		const startedAt = now();
		const ids: string[] = [];
		const tokens = new Map<string, BuildReadToken>();
		const isSearchable = searchTest(state);
		known = new Map();
		// Registry calls and head reads wait for the list; so does every later diff.
		const listed = (work = inSlices(state.files, (file) => {
			if (!isSearchable(file)) return;
			ids.push(file.id);
			known.set(file.id, file);
			tokens.set(file.id, index.beginBuildRead(file.id));
		}));
		void onRegistry(async () => {
			await listed;
			await deps.backend.clearLocalSearch();
			await registerAll(ids);
			registryLost = false;
		});
		track(
			onIndex(async () => {
				await listed;
				await registryQueue;
				await build(ids, tokens);
				deps.onBuilt?.(now() - startedAt);
			})
		);
	}

	/** Registers what is new or moved, re-reads what changed and forgets what went. */
	async function applyDiff(state: UpkeepState): Promise<void> {
		if (!changedSince(state)) return;
		// With the same folders and rules, a list a few records away from the last one is diffed by those records alone.
		const step = state.folders === lastScope?.folders && state.excludedPathsByFolder === lastScope?.excluded ? filesChangeSince(lastFiles, state.files) : null;
		lastFiles = state.files;
		lastScope = { folders: state.folders, excluded: state.excludedPathsByFolder };
		const changed: string[] = [];
		const gone: string[] = [];
		const isSearchable = searchTest(state);
		if (step !== null) {
			for (const [id, { after }] of step.changed) {
				const before = known.get(id);
				if (!isSearchable(after)) {
					if (known.delete(id)) gone.push(id);
					continue;
				}
				known.set(id, after);
				if (before !== after && (before === undefined || signatureOf(before) !== signatureOf(after))) changed.push(id);
			}
			for (const id of step.removed.keys()) if (known.delete(id)) gone.push(id);
		} else {
			const next = new Map<string, FileRecord>();
			await inSlices(state.files, (file) => {
				if (!isSearchable(file)) return;
				next.set(file.id, file);
				// The store replaces only the records that change: the same object needs no look.
				const before = known.get(file.id);
				if (before !== file && (before === undefined || signatureOf(before) !== signatureOf(file))) changed.push(file.id);
			});
			if (stopped) return;
			await inSlices([...known.keys()], (id) => {
				if (!next.has(id)) gone.push(id);
			});
			known = next;
		}
		for (const id of gone) index.remove(id);
		if (gone.length > 0) void onRegistry(() => deps.backend.removeLocalSearch(gone));
		if (changed.length === 0) return;
		// A folder's first scan changes thousands of records at once.
		const tokens = new Map<string, BuildReadToken>();
		await inSlices(changed, (id) => tokens.set(id, index.beginBuildRead(id)));
		void onRegistry(() => registerAll(changed));
		track(
			onIndex(async () => {
				await registryQueue;
				await build(changed, tokens);
			})
		);
	}

	// Folders and exclusion rules decide what is searchable as much as the records do.
	let lastScope: { folders: FolderRecord[]; excluded: Record<string, string[]> } | null = null;
	function changedSince(state: UpkeepState): boolean {
		return state.files !== lastFiles || state.folders !== lastScope?.folders || state.excludedPathsByFolder !== lastScope?.excluded;
	}

	/** The start-up list and the diffs after it, one at a time: each reads and replaces `known`. */
	let work: Promise<void> = Promise.resolve();

	function onState(state: UpkeepState): void {
		if (!state.filesLoaded || stopped) return;
		if (!started) {
			started = true;
			timed(() => rebuild(state));
			return;
		}
		if (!changedSince(state) || pendingDiff) return;
		// A burst of store writes (a rescan stores its records in chunks) is diffed once.
		pendingDiff = true;
		setTimeout(() => {
			// Going through the records counts as building, so the state never reads "ready" in between.
			work = work
				.then(async () => {
					pendingDiff = false;
					if (!stopped) await applyDiff(deps.source.getState());
				})
				.catch((error: unknown) => deps.log('[LocalFilesStore] search index sync failed:', error));
			track(work);
		}, 50);
	}

	return {
		fields,
		index,
		/** Advances whenever the front-matter index changed. */
		harvestGeneration: { subscribe: harvest.subscribe } as Readable<number>,
		/** Where the start-up build is: not begun, reading heads, done. */
		buildState: { subscribe: buildState.subscribe } as Readable<'idle' | 'building' | 'ready'>,
		start(): () => void {
			stopped = false;
			const unsubscribe = deps.source.subscribe(onState);
			return () => {
				stopped = true;
				unsubscribe();
			};
		},
		/** Resolves once every registry call queued so far has settled. */
		waitForRegistry(): Promise<void> {
			return registryQueue;
		},
		isRegistryLost: () => registryLost,
		/** After a lost registry: every searchable file again. Throws `LocalSearchResetError` when that fails. */
		async reRegisterAll(): Promise<void> {
			const ids = searchable(deps.source.getState()).map((file) => file.id);
			try {
				await deps.backend.clearLocalSearch();
				await registerAll(ids);
				registryLost = false;
			} catch (error) {
				registryLost = true;
				throw error instanceof LocalSearchResetError ? error : new LocalSearchResetError(error);
			}
		},
		isBuilding: () => building > 0,
		longestStepMs: () => longestStepMs,
		/** Resolves once the index builds queued so far are done (tests and benches). */
		whenIdle(): Promise<void> {
			return work.then(() => indexQueue).then(() => registryQueue);
		}
	};
}

export type IndexUpkeep = ReturnType<typeof createIndexUpkeep>;
