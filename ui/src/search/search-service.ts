/**
 * The page's one search over the local files store: the host backend, the
 * index upkeep and the search engine wired together, started on first use.
 */
import { fsReadTextFile, isDesktop } from '../desktop/bridge';
import { splitFrontmatter } from '../markdown/frontmatter';
import { SHOW_GITIGNORED_KEY } from '../local/rules/folder-rules';
import type { LocalFilesState } from '../local/store/store-types';
import type { FileRecord } from '../local/types';
import type { Readable } from 'svelte/store';
import { toastStore } from '../shell/toast-store';
import { perfLog } from '../shell/perf-log-host';
import { createSearchBackend, desktopSearchHost, type SearchHost } from './search-backend';
import { createIndexUpkeep, type IndexUpkeep } from './index-upkeep';
import { createSearchEngine, type SearchEngine, type SearchTiming } from './search-engine';

export interface SearchServiceSource extends Readable<LocalFilesState> {
	getState(): LocalFilesState;
	textAt?(fileId: string, lastModified: number): string | null;
}

export interface SearchService {
	engine: SearchEngine;
	upkeep: IndexUpkeep;
	/** The last search's figures, for the performance log and benches. */
	lastTiming(): SearchTiming | null;
	stop(): void;
}

/**
 * Set to "1" in local storage, the index is not built: the search bench
 * relaunches with it to measure the window's frames without the build.
 */
export const INDEX_OFF_KEY = 'pellimar-bench-search-index-off';

function indexSwitchedOff(): boolean {
	try {
		return globalThis.localStorage?.getItem(INDEX_OFF_KEY) === '1';
	} catch {
		return false;
	}
}

function showGitignored(): boolean {
	try {
		return globalThis.localStorage?.getItem(SHOW_GITIGNORED_KEY) !== 'false';
	} catch {
		return true;
	}
}

/** Without a host there is no registry: names are still searched, contents find nothing. */
const noHost: SearchHost = {
	register: async () => 0,
	remove: async () => 0,
	clear: async () => 0,
	heads: async () => [],
	scan: async () => []
};

/** Where the search writes its diagnostic rows; the desktop's performance log, or nothing in tests. */
export interface SearchPerfSink {
	logRow(row: { type: string } & Record<string, unknown>): void;
	registerMemorySampler(name: string, sample: () => Record<string, number>): void;
}

/** The row of one finished search, without the figures only benches read. */
export function searchPerfRow(timing: SearchTiming): { type: string } & Record<string, unknown> {
	const { type, totalMs, scanMs, files, contentHits, results, queryUnits, content } = timing;
	return { type, totalMs, scanMs, files, contentHits, results, queryUnits, content };
}

export function createSearchService(
	source: SearchServiceSource,
	host: SearchHost = isDesktop() ? desktopSearchHost : noHost,
	perf: SearchPerfSink = perfLog
): SearchService {
	let byId: { files: readonly FileRecord[]; map: Map<string, FileRecord> } | null = null;
	const recordOf = (id: string): FileRecord | undefined => {
		const files = source.getState().files;
		if (byId === null || byId.files !== files) byId = { files, map: new Map(files.map((file) => [file.id, file])) };
		return byId.map.get(id);
	};
	const log = (message: string, ...details: unknown[]) => console.warn(message, ...details);
	const backend = createSearchBackend(
		{
			host,
			pathOf: (id) => recordOf(id)?.absolutePath,
			readWhole: async (id) => {
				const path = recordOf(id)?.absolutePath;
				if (path === undefined) return null;
				const read = await fsReadTextFile(path);
				return read.ok ? { content: read.value.content, lastModified: read.value.mtime_ms, stable: read.value.stable } : null;
			}
		},
		splitFrontmatter
	);
	let timing: SearchTiming | null = null;
	const upkeep = createIndexUpkeep({
		source,
		backend,
		log,
		onBuilt: (ms) => {
			console.info(`[LocalSearchIndex] local-index-built in ${Math.round(ms)} ms`);
			perf.logRow({ type: 'mark', name: 'local-index-built', ms: Math.round(ms), entries: upkeep.index.size });
		}
	});
	perf.registerMemorySampler('localSearch', () => upkeep.index.memoryCounts());
	const engine = createSearchEngine({
		getState: () => source.getState(),
		backend,
		fields: upkeep.fields,
		waitForRegistry: () => upkeep.waitForRegistry(),
		isRegistryLost: () => upkeep.isRegistryLost(),
		reRegisterAll: () => upkeep.reRegisterAll(),
		showGitignored,
		notify: (message) => toastStore.show(message, 'error'),
		log,
		onTiming: (next) => {
			timing = next;
			perf.logRow(searchPerfRow(next));
		}
	});
	const stop = isDesktop() && !indexSwitchedOff() ? upkeep.start() : () => {};
	return { engine, upkeep, lastTiming: () => timing, stop };
}

let service: SearchService | null = null;

/** The page's search over `source`, created the first time it is asked for. */
export function searchServiceFor(source: SearchServiceSource): SearchService {
	service ??= createSearchService(source);
	return service;
}
