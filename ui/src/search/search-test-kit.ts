/** A store-shaped source of records and a wired search over the fake host, for tests. */
import { writable } from 'svelte/store';
import type { FileRecord, FolderRecord } from '../local/types';
import { splitFrontmatter } from '../markdown/frontmatter';
import { createFakeSearchHost, type FakeSearchHost } from './fake-search-host';
import { createIndexUpkeep, type UpkeepState } from './index-upkeep';
import { createSearchBackend } from './search-backend';
import { createSearchEngine, type SearchEngineDeps } from './search-engine';

export const FOLDER: FolderRecord = { id: 'f', name: 'Notes', lastScanned: 0, isGitRepo: false };

/** A record in folder "f" at `/notes/{relativePath}`, with the file's text on the fake disk. */
export function note(relativePath: string, extra: Partial<FileRecord> = {}): FileRecord {
	const name = relativePath.split('/').at(-1) as string;
	return {
		id: relativePath,
		folderId: 'f',
		name,
		relativePath,
		absolutePath: `/notes/${relativePath}`,
		lastSynced: 1,
		lastModified: 1,
		status: 'synced',
		...extra
	};
}

export function createSearchKit(texts: Record<string, string>, options: Partial<SearchEngineDeps> & { folders?: FolderRecord[] } = {}) {
	const host: FakeSearchHost = createFakeSearchHost(Object.fromEntries(Object.entries(texts).map(([path, text]) => [`/notes/${path}`, text])));
	let state: UpkeepState = {
		files: Object.keys(texts).map((path) => note(path)),
		folders: options.folders ?? [FOLDER],
		filesLoaded: true,
		excludedPathsByFolder: {}
	};
	const states = writable(state);
	/** Texts the page holds (as after its own save), by id: [modification time, text]. */
	const held = new Map<string, [number, string]>();
	const source = {
		subscribe: states.subscribe,
		getState: () => state,
		textAt: (id: string, lastModified: number) => (held.get(id)?.[0] === lastModified ? (held.get(id)?.[1] ?? null) : null)
	};
	const set = (patch: Partial<UpkeepState>) => {
		state = { ...state, ...patch };
		states.set(state);
	};
	const backend = createSearchBackend(
		{ host, pathOf: (id) => state.files.find((file) => file.id === id)?.absolutePath, readWhole: async () => null },
		splitFrontmatter
	);
	const logs: string[] = [];
	const notices: string[] = [];
	const upkeep = createIndexUpkeep({ source, backend, log: (message) => logs.push(message) });
	const engine = createSearchEngine({
		getState: () => state,
		backend,
		fields: upkeep.fields,
		waitForRegistry: () => upkeep.waitForRegistry(),
		isRegistryLost: () => upkeep.isRegistryLost(),
		reRegisterAll: () => upkeep.reRegisterAll(),
		showGitignored: () => true,
		notify: (message) => notices.push(message),
		log: (message) => logs.push(message),
		yieldTurn: () => Promise.resolve(),
		today: () => new Date(2025, 5, 15),
		...options
	});
	return { host, source, set, held, backend, upkeep, engine, logs, notices, state: () => state };
}
