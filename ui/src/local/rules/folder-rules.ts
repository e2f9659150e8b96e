/**
 * Where each tracked folder's exclusion rules and the "show gitignored files"
 * preference are kept (local storage, shared by all windows), and how a folder
 * added again gets back the rules it had.
 */
import type { FolderRecord } from '../types';

export const EXCLUDED_PATHS_BY_ID_PREFIX = 'localFiles_excludedPathsById_';
export const EXCLUDED_PATHS_BY_NAME_PREFIX = 'localFiles_excludedPaths_';
export const EXCLUDED_PATHS_REPAIR_PREFIX = 'localFiles_excludedPathsRepair_';
export const SHOW_GITIGNORED_KEY = 'desktop-show-gitignored';

export type RuleStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;

export function pageStorage(): RuleStorage | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

function readList(storage: RuleStorage | null, key: string): string[] | null {
	try {
		const text = storage?.getItem(key);
		if (text === null || text === undefined) return null;
		const value: unknown = JSON.parse(text);
		return Array.isArray(value) && value.every((rule) => typeof rule === 'string') ? value : null;
	} catch {
		return null;
	}
}

function repairPrefix(name: string): string {
	return `${EXCLUDED_PATHS_REPAIR_PREFIX}${encodeURIComponent(name)}:`;
}

/** The rules of a folder and the preference, as the backend reads them. */
export interface FolderRules {
	/** The folder's rule list; empty when none is stored or storage is unavailable. */
	rulesOf(folder: Pick<FolderRecord, 'id' | 'name'>): string[];
	/**
	 * Stores the rules under the folder's id and mirrors them under its name;
	 * false when refused. Tracked folders of the same name that still read the
	 * name's list (`others`) keep the list they had.
	 */
	save(folder: Pick<FolderRecord, 'id' | 'name'>, rules: readonly string[], others?: readonly Pick<FolderRecord, 'id' | 'name'>[]): boolean;
	/**
	 * The rules a newly added folder starts with: those an earlier folder of
	 * the same name and root left behind. `resolveRoot` canonicalises a stored root.
	 */
	initialRules(
		folder: Pick<FolderRecord, 'id' | 'name'>,
		root: string,
		others: readonly Pick<FolderRecord, 'id' | 'name'>[],
		resolveRoot: (root: string) => Promise<string | null>
	): Promise<string[]>;
	/** False only when the user chose to hide gitignored files. */
	showGitignored(): boolean;
}

export function createFolderRules(storage: () => RuleStorage | null = pageStorage): FolderRules {
	return {
		rulesOf(folder) {
			const store = storage();
			return readList(store, EXCLUDED_PATHS_BY_ID_PREFIX + folder.id) ?? readList(store, EXCLUDED_PATHS_BY_NAME_PREFIX + folder.name) ?? [];
		},
		save(folder, rules, others = []) {
			const store = storage();
			if (store === null) return false;
			try {
				const mirrored = store.getItem(EXCLUDED_PATHS_BY_NAME_PREFIX + folder.name);
				if (mirrored !== null) {
					for (const other of others) {
						if (other.id === folder.id || other.name !== folder.name) continue;
						if (store.getItem(EXCLUDED_PATHS_BY_ID_PREFIX + other.id) === null) store.setItem(EXCLUDED_PATHS_BY_ID_PREFIX + other.id, mirrored);
					}
				}
				const text = JSON.stringify([...rules]);
				store.setItem(EXCLUDED_PATHS_BY_ID_PREFIX + folder.id, text);
				store.setItem(EXCLUDED_PATHS_BY_NAME_PREFIX + folder.name, text);
				return true;
			} catch {
				return false;
			}
		},
		async initialRules(folder, root, others, resolveRoot) {
			const store = storage();
			if (store === null || others.some((other) => other.id !== folder.id && other.name === folder.name)) return [];
			const pointers: { folderId: string; root: string }[] = [];
			const prefix = repairPrefix(folder.name);
			try {
				for (let i = 0; i < store.length; i++) {
					const key = store.key(i);
					if (key === null || !key.startsWith(prefix)) continue;
					const value: unknown = JSON.parse(store.getItem(key) ?? 'null');
					const pointer = value as { folderId?: unknown; root?: unknown } | null;
					if (typeof pointer?.folderId === 'string' && typeof pointer.root === 'string') {
						pointers.push({ folderId: pointer.folderId, root: pointer.root });
					}
				}
			} catch {
				return [];
			}
			if (pointers.length === 0) return readList(store, EXCLUDED_PATHS_BY_NAME_PREFIX + folder.name) ?? [];
			const matching: string[] = [];
			for (const pointer of pointers) {
				const resolved = (await resolveRoot(pointer.root)) ?? pointer.root;
				if (resolved === root) matching.push(pointer.folderId);
			}
			if (matching.length !== 1) return [];
			return readList(store, EXCLUDED_PATHS_BY_ID_PREFIX + (matching[0] as string)) ?? [];
		},
		showGitignored() {
			try {
				return storage()?.getItem(SHOW_GITIGNORED_KEY) !== 'false';
			} catch {
				return true;
			}
		}
	};
}
