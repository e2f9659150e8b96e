/**
 * The search itself: parse the query, ask the host to scan contents, match
 * names, apply the kind and front-matter filters, and rank. Only the newest
 * search writes results; every new search or clear also cancels the host's
 * scan of the one before, by sending a scan with a newer generation.
 */
import { writable, type Readable } from 'svelte/store';
import type { FileRecord, FolderRecord } from '../local/types';
import { fileKindOf } from '../local/file-kinds';
import type { FrontmatterFieldIndex } from './frontmatter-index';
import { compareNameMatches, matchName, NO_NAME_MATCH, prepareNameQuery, type NameMatch, type NameMatchTier } from './name-match';
import { compareLocale, comparePathOrder, pathOrderKey } from './path-order';
import { codePointCount, parseSearchQuery, trimSearchText, type SearchKindId } from './query';
import { LocalSearchResetError, LOCAL_SEARCH_UNAVAILABLE, type ContentHit, type SearchBackend } from './search-backend';
import { isSearchableRecord } from './index-upkeep';

export const MIN_CONTENT_CODE_POINTS = 3;
const ASSEMBLY_BATCH = 10;
const YIELD_AFTER_MS = 8;
const MAX_PASSES = 3;

export type SearchResult =
	| { type: 'folder'; folder: FolderRecord; matchType: 'folder'; folderMatch: true; nameMatchTier: NameMatchTier; nameMatchIndex: number }
	| {
			type: 'file';
			file: FileRecord;
			matchType: 'name' | 'content' | 'both';
			fileNameMatch: boolean;
			folderMatch: boolean;
			snippet?: string;
			contentPhraseMatch?: boolean;
			contentMatchedTerms?: number;
			contentMatchRanges?: [number, number][];
			nameMatchTier: NameMatchTier;
			nameMatchIndex: number;
	  };

export type FileSearchResult = Extract<SearchResult, { type: 'file' }>;

export interface SearchTiming {
	type: 'local-search';
	totalMs: number;
	scanMs: number;
	files: number;
	contentHits: number;
	results: number;
	queryUnits: number;
	content: boolean;
	/** Beyond the row above: the parts of the total, for finding where time goes. */
	assemblyMs?: number;
	sortMs?: number;
	/** Of `scanMs`: the host command from call to parsed answer. */
	hostMs?: number;
}

/** What the search reads of the local files store. */
export interface SearchSourceState {
	files: FileRecord[];
	folders: FolderRecord[];
	excludedPathsByFolder: Record<string, string[]>;
}

export interface SearchEngineDeps {
	getState: () => SearchSourceState;
	backend: SearchBackend;
	fields: FrontmatterFieldIndex;
	waitForRegistry: () => Promise<void>;
	isRegistryLost: () => boolean;
	reRegisterAll: () => Promise<void>;
	/** False only when the user chose to hide gitignored files. */
	showGitignored: () => boolean;
	/** Files with an active share link (none without the cloud mirror). */
	sharedIds?: () => ReadonlySet<string>;
	notify: (message: string) => void;
	log: (message: string, ...details: unknown[]) => void;
	now?: () => number;
	today?: () => Date;
	/** Gives the event loop a turn during long result assembly. */
	yieldTurn?: () => Promise<void>;
	onTiming?: (timing: SearchTiming) => void;
}

type PathKeyOf = (file: FileRecord) => string | null;
const noKey: PathKeyOf = () => null;

/** The whole ordering of result rows; `keyOf` may give each file's path-order key (see path-order.ts). */
export function compareResults(a: SearchResult, b: SearchResult, keyOf: PathKeyOf = noKey): number {
	const tier0 = (r: SearchResult) => r.type === 'file' && r.nameMatchTier === 0;
	if (tier0(a) !== tier0(b)) return tier0(a) ? -1 : 1;
	const outsideByName = (r: SearchResult) => r.type === 'file' && r.file.folderId === null && r.matchType !== 'content';
	if (outsideByName(a) !== outsideByName(b)) return outsideByName(a) ? -1 : 1;
	if (a.type !== b.type) return a.type === 'folder' ? -1 : 1;
	if (a.type === 'folder' && b.type === 'folder') return compareLocale(a.folder.name, b.folder.name);
	const fa = a as FileSearchResult;
	const fb = b as FileSearchResult;
	const byName = (r: FileSearchResult) => r.matchType !== 'content';
	if (byName(fa) !== byName(fb)) return byName(fa) ? -1 : 1;
	if (byName(fa)) {
		const names = compareNameMatches({ tier: fa.nameMatchTier, index: fa.nameMatchIndex }, { tier: fb.nameMatchTier, index: fb.nameMatchIndex });
		return names !== 0 ? names : byPath(fa.file, fb.file, keyOf);
	}
	if ((fa.contentPhraseMatch ?? false) !== (fb.contentPhraseMatch ?? false)) return fa.contentPhraseMatch ? -1 : 1;
	const terms = (fb.contentMatchedTerms ?? 0) - (fa.contentMatchedTerms ?? 0);
	return terms !== 0 ? terms : byPath(fa.file, fb.file, keyOf);
}

function byPath(a: FileRecord, b: FileRecord, keyOf: PathKeyOf): number {
	return comparePathOrder(a.relativePath, keyOf(a), b.relativePath, keyOf(b));
}

interface SortEntry {
	row: SearchResult;
	/** 0/1 exact name (outside a folder first), 2 outside-folder name match, 3 folder, 4 name match, 5 content only. */
	group: number;
	tier: number;
	index: number;
	/** Content only: phrase first, then more terms (smaller is earlier). */
	content: number;
	path: string;
	key: string | null;
}

function compareEntries(a: SortEntry, b: SortEntry): number {
	if (a.group !== b.group) return a.group - b.group;
	if (a.group === 3) return compareLocale(a.path, b.path);
	if (a.group === 5) {
		if (a.content !== b.content) return a.content - b.content;
	} else {
		const names = compareNameMatches({ tier: a.tier as NameMatchTier, index: a.index }, { tier: b.tier as NameMatchTier, index: b.index });
		if (names !== 0) return names;
	}
	return comparePathOrder(a.path, a.key, b.path, b.key);
}

/** Sorts rows in the order of `compareResults`, with every key worked out once per row. */
export function sortResults(rows: SearchResult[], keyOf: PathKeyOf = noKey): SearchResult[] {
	const entries: SortEntry[] = rows.map((row) => {
		if (row.type === 'folder') return { row, group: 3, tier: 0, index: 0, content: 0, path: row.folder.name, key: null };
		const byName = row.matchType !== 'content';
		const outside = row.file.folderId === null && byName;
		const group = row.nameMatchTier === 0 ? (outside ? 0 : 1) : outside ? 2 : byName ? 4 : 5;
		const content = (row.contentPhraseMatch ? 0 : 1_000_000) - (row.contentMatchedTerms ?? 0);
		return { row, group, tier: row.nameMatchTier, index: row.nameMatchIndex, content, path: row.file.relativePath, key: keyOf(row.file) };
	});
	entries.sort(compareEntries);
	return entries.map((entry) => entry.row);
}

function folderNameOf(file: FileRecord): string {
	const slash = file.relativePath.lastIndexOf('/');
	if (slash < 0) return '';
	const dir = file.relativePath.slice(0, slash);
	return dir.slice(dir.lastIndexOf('/') + 1);
}

function kindMatches(file: FileRecord, kinds: readonly SearchKindId[], shared: ReadonlySet<string>): boolean {
	return kinds.every((kind) => (kind === 'shared' ? shared.has(file.id) : fileKindOf(file.name) === kind));
}

// A message gives the event loop its turn without the clamping a nested zero timeout gets.
const defaultYield = () =>
	new Promise<void>((resolve) => {
		if (typeof MessageChannel === 'undefined') return void setTimeout(resolve, 0);
		const channel = new MessageChannel();
		channel.port1.onmessage = () => resolve();
		channel.port2.postMessage(0);
	});

interface LoweredFile {
	name: string;
	path: string;
	folder: string;
	pathKey: string | null | undefined;
}

export function createSearchEngine(deps: SearchEngineDeps) {
	const now = deps.now ?? (() => performance.now());
	const results = writable<SearchResult[]>([]);
	const resultsQuery = writable('');
	const searching = writable(false);
	let generation = 0;
	let resetNoticeShown = false;
	// Lower-cased names and paths per record: the store replaces only the
	// records that change, so most survive a new record list.
	const lowered = new WeakMap<FileRecord, LoweredFile>();
	function lowerOf(file: FileRecord): LoweredFile {
		let entry = lowered.get(file);
		if (entry === undefined) {
			entry = { name: file.name.toLowerCase(), path: file.relativePath.toLowerCase(), folder: folderNameOf(file), pathKey: undefined };
			lowered.set(file, entry);
		}
		return entry;
	}
	// The lowered names in candidate order, so the loop reads an array instead of a map.
	let loweredCandidates: { list: FileRecord[]; lowers: LoweredFile[] } | null = null;
	function loweredList(list: FileRecord[]): LoweredFile[] {
		if (loweredCandidates === null || loweredCandidates.list !== list) {
			loweredCandidates = { list, lowers: list.map(lowerOf) };
		}
		return loweredCandidates.lowers;
	}
	function pathKeyOf(): PathKeyOf {
		return (file) => {
			const entry = lowerOf(file);
			if (entry.pathKey === undefined) entry.pathKey = pathOrderKey(file.relativePath);
			return entry.pathKey;
		};
	}

	// The candidates stay the same while records, folders, exclusions and the gitignore choice do.
	let candidateCache: { state: SearchSourceState; files: FileRecord[]; showHidden: boolean; list: FileRecord[] } | null = null;

	function store(rows: SearchResult[], query: string): void {
		results.set(rows);
		resultsQuery.set(query);
		searching.set(false);
	}

	function cancelScan(gen: number): void {
		void deps.backend.scanLocalContent(gen, '', 0, new Set()).catch(() => undefined);
	}

	function candidatesOf(state: SearchSourceState): FileRecord[] {
		const showHidden = deps.showGitignored();
		const cached = candidateCache;
		if (
			cached !== null &&
			cached.files === state.files &&
			cached.state.folders === state.folders &&
			cached.state.excludedPathsByFolder === state.excludedPathsByFolder &&
			cached.showHidden === showHidden
		) {
			return cached.list;
		}
		const folders = new Map(state.folders.map((folder) => [folder.id, folder]));
		const list = state.files.filter(
			(file) => (showHidden || file.hiddenByGitignore !== true) && isSearchableRecord(file, folders, state.excludedPathsByFolder)
		);
		candidateCache = { state, files: state.files, showHidden, list };
		return list;
	}

	let allowed: { list: FileRecord[]; ids: Set<string> } | null = null;
	function allowedIds(list: FileRecord[]): Set<string> {
		if (allowed === null || allowed.list !== list) allowed = { list, ids: new Set(list.map((file) => file.id)) };
		return allowed.ids;
	}

	async function pass(gen: number, query: string, state: SearchSourceState): Promise<SearchResult[] | null> {
		const started = now();
		const parsed = parseSearchQuery(query);
		const free = parsed.freeText;
		const points = codePointCount(free);
		const single = points === 1;
		const filtered = parsed.kinds.length > 0 || parsed.filters.length > 0;
		const rows: SearchResult[] = [];
		if (!filtered && free !== '') {
			for (const folder of state.folders) {
				const match = matchName(folder.name, prepareNameQuery(free));
				if (match.tier !== 4) rows.push({ type: 'folder', folder, matchType: 'folder', folderMatch: true, nameMatchTier: match.tier, nameMatchIndex: match.index });
			}
		}
		const candidates = candidatesOf(state);
		await deps.waitForRegistry();
		if (deps.isRegistryLost()) await deps.reRegisterAll();
		if (gen !== generation) return null;
		const scanStarted = now();
		const needle = points >= MIN_CONTENT_CODE_POINTS ? free : '';
		let hits: ContentHit[] = [];
		if (needle === '') {
			// Nothing to find, but the scan still goes out: its newer generation stops any running one.
			cancelScan(gen);
		} else {
			hits = await deps.backend.scanLocalContent(gen, needle, filtered ? free.length : query.length, allowedIds(candidates));
		}
		const scanMs = now() - scanStarted;
		if (gen !== generation) return null;
		const byId = new Map<string, ContentHit>(hits.map((hit) => [hit.id, hit]));
		const shared = deps.sharedIds?.() ?? new Set<string>();
		const today = deps.today?.() ?? new Date();
		const yieldTurn = deps.yieldTurn ?? defaultYield;
		const nameQuery = prepareNameQuery(free);
		const nameOptions: { lowerName?: string } = {};
		const lowers = loweredList(candidates);
		const frontmatter = parsed.filters.length > 0;
		let batchStarted = now();
		for (let at = 0; at < candidates.length; at++) {
			if (at % ASSEMBLY_BATCH === 0 && at > 0 && now() - batchStarted >= YIELD_AFTER_MS) {
				await yieldTurn();
				if (gen !== generation) return null;
				batchStarted = now();
			}
			const file = candidates[at] as FileRecord;
			if (frontmatter && !deps.fields.matchesFilters(file.id, parsed.filters, today)) continue;
			if (parsed.kinds.length > 0 && !kindMatches(file, parsed.kinds, shared)) continue;
			const lower = lowers[at] as LoweredFile;
			const hit = byId.get(file.id);
			let name: NameMatch = NO_NAME_MATCH;
			let fileNameMatch = false;
			if (free !== '') {
				nameOptions.lowerName = lower.name;
				name = matchName(file.name, nameQuery, nameOptions);
				fileNameMatch = single ? name.tier <= 2 : name.tier !== 4;
				if (!fileNameMatch && !single && lower.path.length > lower.name.length) {
					nameOptions.lowerName = lower.path;
					const path = matchName(file.relativePath, nameQuery, nameOptions);
					if (path.tier !== 4) {
						name = { tier: Math.max(path.tier, 3) as NameMatchTier, index: path.index };
						fileNameMatch = true;
					}
				}
			}
			let matchType: FileSearchResult['matchType'] | null;
			if (filtered && free === '') matchType = 'content';
			else if (fileNameMatch) matchType = hit !== undefined ? 'both' : 'name';
			else matchType = hit !== undefined ? 'content' : null;
			if (matchType === null) continue;
			const folderMatch = !frontmatter && free !== '' && lower.folder !== '' && matchName(lower.folder, nameQuery).tier !== 4;
			const row: FileSearchResult = {
				type: 'file',
				file,
				matchType,
				fileNameMatch,
				folderMatch,
				nameMatchTier: fileNameMatch ? name.tier : 4,
				nameMatchIndex: fileNameMatch ? name.index : -1
			};
			if (hit !== undefined) {
				row.snippet = hit.snippet;
				if (hit.contentPhraseMatch !== undefined) row.contentPhraseMatch = hit.contentPhraseMatch;
				if (hit.contentMatchedTerms !== undefined) row.contentMatchedTerms = hit.contentMatchedTerms;
				if (hit.contentMatchRanges !== undefined) row.contentMatchRanges = hit.contentMatchRanges;
			}
			rows.push(row);
		}
		const sortStarted = now();
		const assemblyMs = sortStarted - scanStarted - scanMs;
		const sorted = sortResults(rows, pathKeyOf());
		const sortMs = now() - sortStarted;
		deps.onTiming?.({
			hostMs: needle === '' ? 0 : deps.backend.lastScanHostMs(),
			assemblyMs,
			sortMs,
			type: 'local-search',
			totalMs: now() - started,
			scanMs,
			files: candidates.length,
			contentHits: hits.length,
			results: sorted.length,
			queryUnits: query.length,
			content: needle !== ''
		});
		return sorted;
	}

	async function search(raw: string): Promise<SearchResult[] | null> {
		const gen = ++generation;
		const query = trimSearchText(raw);
		const first = deps.getState();
		if (query === '' || first.files.length === 0) {
			cancelScan(gen);
			store([], query);
			return null;
		}
		searching.set(true);
		try {
			let rows: SearchResult[] | null = null;
			for (let attempt = 0; attempt < MAX_PASSES; attempt++) {
				const state = deps.getState();
				rows = await pass(gen, query, state);
				if (rows === null) return null;
				const after = deps.getState();
				if (after.files === state.files && after.folders === state.folders && after.excludedPathsByFolder === state.excludedPathsByFolder) break;
			}
			if (gen !== generation) return null;
			resetNoticeShown = false;
			store(rows ?? [], query);
			return rows;
		} catch (error) {
			deps.log('[LocalFilesStore] search failed:', error);
			if (error instanceof LocalSearchResetError && !resetNoticeShown) {
				resetNoticeShown = true;
				deps.notify(LOCAL_SEARCH_UNAVAILABLE);
			}
			if (gen === generation) store([], query);
			return null;
		}
	}

	function clearSearch(): void {
		const gen = ++generation;
		cancelScan(gen);
		store([], '');
	}

	return {
		search,
		clearSearch,
		/** Rows of the last finished search. */
		results: { subscribe: results.subscribe } as Readable<SearchResult[]>,
		/** The trimmed query those rows belong to. */
		resultsQuery: { subscribe: resultsQuery.subscribe } as Readable<string>,
		isSearching: { subscribe: searching.subscribe } as Readable<boolean>,
		/** Advances like the search's own counter; a store operation that invalidates results calls it. */
		invalidate: () => void ++generation
	};
}

export type SearchEngine = ReturnType<typeof createSearchEngine>;
