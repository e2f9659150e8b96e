/**
 * The host's content registry and scan as the search uses them. Every call
 * first passes the pending-clear gate: after `clear` was asked for, the one
 * clear runs before anything else reaches the registry, so nothing registered
 * for the old index can land in the new one.
 */
import { invokeRaw } from '../desktop/bridge';

export const LOCAL_SEARCH_UNAVAILABLE = 'Local content search is unavailable. Please try again.';

/** The registry could not be reset: what it holds is unknown until everything is registered again. */
export class LocalSearchResetError extends Error {
	constructor(cause?: unknown) {
		super(LOCAL_SEARCH_UNAVAILABLE, cause === undefined ? undefined : { cause });
		this.name = 'LocalSearchResetError';
	}
}

export interface Registration {
	id: string;
	path: string;
	content: string | null;
	mtime: number | null;
	deferBaseline: boolean;
}

export interface HostIndexHead {
	id: string;
	content: string;
	mtime: number;
	hash: string;
	lossy: boolean;
	stable: boolean;
	truncated: boolean;
	utf16Units: number;
}

export interface HostSearchHit {
	id: string;
	/** Exactly the snippet's UTF-16 code units (a lone surrogate arrives as its escape). */
	snippet: string;
	contentPhraseMatch?: boolean;
	contentMatchedTerms?: number;
	contentMatchRanges?: [number, number][];
}

/** The seven host commands this area needs (six of them; baselines and links belong to others). */
export interface SearchHost {
	register(entries: Registration[]): Promise<number>;
	remove(ids: string[]): Promise<number>;
	clear(): Promise<number>;
	heads(ids: string[]): Promise<HostIndexHead[]>;
	scan(generation: number, needle: number[], fallbackLength: number): Promise<HostSearchHit[]>;
}

export const desktopSearchHost: SearchHost = {
	register: (entries) => invokeRaw('local_search_register', { entries }) as Promise<number>,
	remove: (ids) => invokeRaw('local_search_remove', { ids }) as Promise<number>,
	clear: () => invokeRaw('local_search_clear', {}) as Promise<number>,
	heads: (ids) => invokeRaw('local_search_heads', { ids }) as Promise<HostIndexHead[]>,
	scan: (generation, needle, fallbackLength) =>
		invokeRaw('local_search_scan', { generation, needle, fallbackLength }) as Promise<HostSearchHit[]>
};

/** A content hit with its snippet back as a string. */
export interface ContentHit {
	id: string;
	snippet: string;
	contentPhraseMatch?: boolean;
	contentMatchedTerms?: number;
	contentMatchRanges?: [number, number][];
}

export interface IndexHead {
	id: string;
	content: string;
	lastModified: number;
	stable: boolean;
	truncated: boolean;
	utf16Units: number;
}

export interface SearchBackendDeps {
	host: SearchHost;
	/** The absolute path of a known file; undefined when the id names nothing. */
	pathOf: (id: string) => string | undefined;
	/** The whole file again, when a head cut through its front matter. */
	readWhole: (id: string) => Promise<{ content: string; lastModified: number; stable: boolean } | null>;
}

export const HEAD_TEXT_LIMIT = 1_048_576;

/** The needle as the host takes it: UTF-16 code units. */
export function toCodeUnits(text: string): number[] {
	const units = new Array<number>(text.length);
	for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
	return units;
}

/** A head ends inside the front matter when closing the block right after it would make it longer. */
export function headCutsFrontmatter(head: string, splitFrontmatter: (text: string) => { frontmatter: string }): boolean {
	const own = splitFrontmatter(head).frontmatter;
	if (own.length > 1 && own.length >= head.length) return true;
	return splitFrontmatter(`${head}\n---\n`).frontmatter.length > own.length;
}

export function createSearchBackend(deps: SearchBackendDeps, splitFrontmatter: (text: string) => { frontmatter: string }) {
	let pendingClear = false;
	let clearing: Promise<void> | null = null;
	let registrySize: number | null = null;
	let lastScanHostMs = 0;

	function gate(): Promise<void> {
		if (!pendingClear) return Promise.resolve();
		clearing ??= deps.host
			.clear()
			.then((count) => {
				registrySize = count;
				pendingClear = false;
			})
			.catch((error: unknown) => {
				throw new LocalSearchResetError(error);
			})
			.finally(() => {
				clearing = null;
			});
		return clearing;
	}

	return {
		registrySize: () => registrySize,
		/** How long the last scan's command took, from the call to its parsed answer. */
		lastScanHostMs: () => lastScanHostMs,

		/** Registers ids with their paths; ids without a path are removed instead. */
		async registerLocalSearch(
			ids: readonly string[],
			contents: ReadonlyMap<string, { content: string; mtime: number | null }> = new Map(),
			deferBaseline = false
		): Promise<void> {
			await gate();
			const gone: string[] = [];
			const entries: Registration[] = [];
			for (const id of ids) {
				const path = deps.pathOf(id);
				if (path === undefined) {
					gone.push(id);
					continue;
				}
				const given = contents.get(id);
				entries.push({ id, path, content: given?.content ?? null, mtime: given?.mtime ?? null, deferBaseline });
			}
			if (gone.length > 0) registrySize = await deps.host.remove(gone);
			if (entries.length > 0) registrySize = await deps.host.register(entries);
		},

		async removeLocalSearch(ids: readonly string[]): Promise<void> {
			await gate();
			if (ids.length > 0) registrySize = await deps.host.remove([...ids]);
		},

		/** Asks for a clear; it runs at the next call (or now). */
		clearLocalSearch(): Promise<void> {
			pendingClear = true;
			return gate();
		},

		async localSearchHeads(ids: readonly string[]): Promise<IndexHead[]> {
			await gate();
			if (ids.length === 0) return [];
			const heads = await deps.host.heads([...ids]);
			const out: IndexHead[] = [];
			for (const head of heads) {
				let row: IndexHead = {
					id: head.id,
					content: head.utf16Units > HEAD_TEXT_LIMIT ? '' : head.content,
					lastModified: head.mtime,
					stable: head.stable,
					truncated: head.truncated,
					utf16Units: head.utf16Units
				};
				if (head.truncated && row.content !== '' && headCutsFrontmatter(row.content, splitFrontmatter)) {
					const whole = await deps.readWhole(head.id).catch(() => null);
					row =
						whole === null
							? { ...row, content: '', stable: false }
							: {
									id: head.id,
									content: whole.content.length > HEAD_TEXT_LIMIT || !whole.stable ? '' : whole.content,
									lastModified: whole.lastModified,
									stable: whole.stable,
									truncated: false,
									utf16Units: whole.content.length
								};
				}
				out.push(row);
			}
			return out;
		},

		/** The host's content scan; hits outside `allowed` are dropped. */
		async scanLocalContent(generation: number, needle: string, fallbackLength: number, allowed: ReadonlySet<string>): Promise<ContentHit[]> {
			await gate();
			const started = performance.now();
			const hits = await deps.host.scan(generation, toCodeUnits(needle), fallbackLength);
			lastScanHostMs = performance.now() - started;
			// The answer's objects are the hits already (a common word brings tens of thousands: no copies).
			return hits.filter((hit) => allowed.has(hit.id));
		}
	};
}

export type SearchBackend = ReturnType<typeof createSearchBackend>;
