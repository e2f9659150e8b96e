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

/** The whole ordering of result rows (the reference `sortResults` follows, faster). */
export function compareResults(a: SearchResult, b: SearchResult): number {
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
		return names !== 0 ? names : compareLocale(fa.file.relativePath, fb.file.relativePath);
	}
	if ((fa.contentPhraseMatch ?? false) !== (fb.contentPhraseMatch ?? false)) return fa.contentPhraseMatch ? -1 : 1;
	const terms = (fb.contentMatchedTerms ?? 0) - (fa.contentMatchedTerms ?? 0);
	return terms !== 0 ? terms : compareLocale(fa.file.relativePath, fb.file.relativePath);
}

/** A file's place among all files in path order; equal paths share a place. */
export type PathRankOf = (file: FileRecord) => number;

/** Places in path order for these files, by the collator through path keys. */
export function pathRanks(files: readonly FileRecord[]): Map<string, number> {
	const keyed = files.map((file) => ({ id: file.id, path: file.relativePath, key: pathOrderKey(file.relativePath) }));
	keyed.sort((a, b) => comparePathOrder(a.path, a.key, b.path, b.key));
	const ranks = new Map<string, number>();
	let rank = 0;
	keyed.forEach((entry, i) => {
		if (i > 0 && keyed[i - 1]?.path !== entry.path) rank = i;
		ranks.set(entry.id, rank);
	});
	return ranks;
}

interface SortEntry {
	row: SearchResult;
	/** 0/1 exact name (outside a folder first), 2 outside-folder name match, 3 folder, 4 name match, 5 content only. */
	group: number;
	tier: number;
	index: number;
	/** Content only: phrase first, then more terms (smaller is earlier). */
	content: number;
	/** Folder name (folders), else unused. */
	path: string;
	rank: number;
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
	return a.rank - b.rank;
}

/** Sorts rows in the order of `compareResults`, every key worked out once per row; `rankOf` gives path places. */
export function sortResults(rows: SearchResult[], rankOf?: PathRankOf): SearchResult[] {
	if (rankOf === undefined) {
		const ranks = pathRanks(rows.flatMap((row) => (row.type === 'file' ? [row.file] : [])));
		rankOf = (file) => ranks.get(file.id) ?? 0;
	}
	const entries: SortEntry[] = rows.map((row) => {
		if (row.type === 'folder') return { row, group: 3, tier: 0, index: 0, content: 0, path: row.folder.name, rank: 0 };
		const byName = row.matchType !== 'content';
		const outside = row.file.folderId === null && byName;
		const group = row.nameMatchTier === 0 ? (outside ? 0 : 1) : outside ? 2 : byName ? 4 : 5;
		const content = (row.contentPhraseMatch ? 0 : 1_000_000) - (row.contentMatchedTerms ?? 0);
		return { row, group, tier: row.nameMatchTier, index: row.nameMatchIndex, content, path: '', rank: (rankOf as PathRankOf)(row.file) };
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
	folderLower: string;
}

export function createSearchEngine(deps: SearchEngineDeps) {
	const now = deps.now ?? (() => performance.now());
	const results = writable<SearchResult[]>([]);
	const resultsQuery = writable('');
	const searching = writable(false);
	const preview = writable<{ query: string; rows: SearchResult[] }>({ query: '', rows: [] });
	let generation = 0;
	let resetNoticeShown = false;
	// Lower-cased names and paths per record id, kept while the record's name
	// and path stay (the store hands out new record objects freely).
	const lowered = new Map<string, LoweredFile & { source: FileRecord }>();
	function lowerOf(file: FileRecord): LoweredFile {
		let entry = lowered.get(file.id);
		if (entry !== undefined && entry.source !== file) {
			if (entry.source.name === file.name && entry.source.relativePath === file.relativePath) entry.source = file;
			else entry = undefined;
		}
		if (entry === undefined) {
			entry = { name: file.name.toLowerCase(), path: file.relativePath.toLowerCase(), folder: folderNameOf(file), folderLower: folderNameOf(file).toLowerCase(), source: file };
			lowered.set(file.id, entry);
		}
		return entry;
	}
	function forgetGone(files: readonly FileRecord[]): void {
		if (lowered.size <= files.length * 2) return;
		const ids = new Set(files.map((file) => file.id));
		for (const id of lowered.keys()) if (!ids.has(id)) lowered.delete(id);
	}
	// The lowered names in candidate order, so the loop reads an array instead of a map.
	let loweredCandidates: { list: FileRecord[]; lowers: LoweredFile[] } | null = null;
	function loweredList(list: FileRecord[]): LoweredFile[] {
		if (loweredCandidates === null || loweredCandidates.list !== list) {
			loweredCandidates = { list, lowers: list.map(lowerOf) };
		}
		return loweredCandidates.lowers;
	}
	// Path places of every file, kept while no file is added, removed or moved:
	// the one sort by the collator then serves every search.
	let ranking: { files: readonly FileRecord[]; paths: Map<string, string>; ranks: Map<string, number> } | null = null;
	function rankOfFiles(files: readonly FileRecord[]): PathRankOf {
		let current = ranking;
		if (current === null || current.files !== files) {
			const same =
				current !== null && current.paths.size === files.length && files.every((file) => current?.paths.get(file.id) === file.relativePath);
			current = same && current !== null ? { ...current, files } : { files, paths: new Map(files.map((file) => [file.id, file.relativePath])), ranks: pathRanks(files) };
			ranking = current;
		}
		const ranks = current.ranks;
		return (file) => ranks.get(file.id) ?? 0;
	}

	// The candidates stay the same while records, folders, exclusions and the gitignore choice do.
	let candidateCache: { state: SearchSourceState; files: FileRecord[]; showHidden: boolean; list: FileRecord[] } | null = null;

	function store(rows: SearchResult[], query: string): void {
		preview.set({ query: '', rows: [] });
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
		// The host reads the files while the page matches the names; a failure waits until the answer is needed.
		let scan: Promise<{ hits: ContentHit[] } | { error: unknown }> | null = null;
		let scanEnded = scanStarted;
		if (needle === '') {
			// Nothing to find, but the scan still goes out: its newer generation stops any running one.
			cancelScan(gen);
		} else {
			scan = deps.backend.scanLocalContent(gen, needle, filtered ? free.length : query.length, allowedIds(candidates)).then(
				(hits) => {
					scanEnded = now();
					return { hits };
				},
				(error: unknown) => ({ error })
			);
		}
		const shared = deps.sharedIds?.() ?? new Set<string>();
		const today = deps.today?.() ?? new Date();
		const yieldTurn = deps.yieldTurn ?? defaultYield;
		const nameQuery = prepareNameQuery(free);
		const nameOptions: { lowerName?: string } = {};
		forgetGone(state.files);
		const lowers = loweredList(candidates);
		const frontmatter = parsed.filters.length > 0;
		let working = 0;
		let batchStarted = now();
		// Checked every ten files; only a batch that took 8 ms or more gives the event loop its turn.
		const due = (at: number) => at % ASSEMBLY_BATCH === 0 && at > 0 && now() - batchStarted >= YIELD_AFTER_MS;
		const turn = async (): Promise<boolean> => {
			working += now() - batchStarted;
			await yieldTurn();
			batchStarted = now();
			return gen === generation;
		};
		// First the names: which candidates pass the filters, and how their names match.
		// Without a content scan a file the name leaves out makes no row, so it is not kept.
		const namesOnly = scan === null && free !== '';
		const passing: number[] = [];
		const nameMatches: NameMatch[] = [];
		for (let at = 0; at < candidates.length; at++) {
			if (due(at) && !(await turn())) return null;
			const file = candidates[at] as FileRecord;
			if (frontmatter && !deps.fields.matchesFilters(file.id, parsed.filters, today)) continue;
			if (parsed.kinds.length > 0 && !kindMatches(file, parsed.kinds, shared)) continue;
			const lower = lowers[at] as LoweredFile;
			let name: NameMatch = NO_NAME_MATCH;
			if (free !== '') {
				nameOptions.lowerName = lower.name;
				name = matchName(file.name, nameQuery, nameOptions);
				if (!(single ? name.tier <= 2 : name.tier !== 4)) name = NO_NAME_MATCH;
				if (name.tier === 4 && !single && lower.path.length > lower.name.length) {
					nameOptions.lowerName = lower.path;
					const path = matchName(file.relativePath, nameQuery, nameOptions);
					if (path.tier !== 4) name = { tier: Math.max(path.tier, 3) as NameMatchTier, index: path.index };
				}
			}
			if (namesOnly && name.tier === 4) continue;
			passing.push(at);
			nameMatches.push(name);
		}
		const rowOf = (at: number, name: NameMatch, hit: ContentHit | undefined): FileSearchResult | null => {
			const file = candidates[at] as FileRecord;
			const fileNameMatch = name.tier !== 4;
			let matchType: FileSearchResult['matchType'] | null;
			if (filtered && free === '') matchType = 'content';
			else if (fileNameMatch) matchType = hit !== undefined ? 'both' : 'name';
			else matchType = hit !== undefined ? 'content' : null;
			if (matchType === null) return null;
			const lower = lowers[at] as LoweredFile;
			let folderMatch = false;
			if (!frontmatter && free !== '' && lower.folder !== '') {
				nameOptions.lowerName = lower.folderLower;
				folderMatch = matchName(lower.folder, nameQuery, nameOptions).tier !== 4;
			}
			const row: FileSearchResult = { type: 'file', file, matchType, fileNameMatch, folderMatch, nameMatchTier: name.tier, nameMatchIndex: name.index };
			if (hit !== undefined) {
				row.snippet = hit.snippet;
				if (hit.contentPhraseMatch !== undefined) row.contentPhraseMatch = hit.contentPhraseMatch;
				if (hit.contentMatchedTerms !== undefined) row.contentMatchedTerms = hit.contentMatchedTerms;
				if (hit.contentMatchRanges !== undefined) row.contentMatchRanges = hit.contentMatchRanges;
			}
			return row;
		};
		// The name matches are final before the contents answer: they show at once.
		if (scan !== null && free !== '') {
			const named: SearchResult[] = [...rows];
			passing.forEach((at, i) => {
				const row = (nameMatches[i] as NameMatch).tier !== 4 ? rowOf(at, nameMatches[i] as NameMatch, undefined) : null;
				if (row !== null) named.push(row);
			});
			if (gen !== generation) return null;
			preview.set({ query, rows: sortResults(named, rankOfFiles(state.files)) });
		}
		let hits: ContentHit[] = [];
		if (scan !== null) {
			working += now() - batchStarted;
			const answer = await scan;
			batchStarted = now();
			if ('error' in answer) throw answer.error;
			hits = answer.hits;
		}
		const scanMs = scanEnded - scanStarted;
		if (gen !== generation) return null;
		const byId = new Map<string, ContentHit>(hits.map((hit) => [hit.id, hit]));
		for (let i = 0; i < passing.length; i++) {
			if (due(i) && !(await turn())) return null;
			const row = rowOf(passing[i] as number, nameMatches[i] as NameMatch, byId.get((candidates[passing[i] as number] as FileRecord).id));
			if (row !== null) rows.push(row);
		}
		working += now() - batchStarted;
		const sortStarted = now();
		const assemblyMs = working;
		const sorted = sortResults(rows, rankOfFiles(state.files));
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
		/** While contents are scanned: the rows that matched by name (and folders), for the trimmed query. */
		namePreview: { subscribe: preview.subscribe } as Readable<{ query: string; rows: SearchResult[] }>,
		/** Advances like the search's own counter; a store operation that invalidates results calls it. */
		invalidate: () => void ++generation
	};
}

export type SearchEngine = ReturnType<typeof createSearchEngine>;
