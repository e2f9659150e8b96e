/**
 * The sidebar's small preferences, each kept in local storage: the manual
 * order of the tracked folders, the pinned folder, the sort of files by
 * recency and the start view. Other windows follow the order and the pin
 * through the `storage` event; the view stays per window.
 */
import { writable, type Readable } from 'svelte/store';

export const FOLDER_ORDER_KEY = 'desktop-local-folder-order';
export const PINNED_FOLDER_KEY = 'desktop-local-pinned-folder';
export const SORT_BY_RECENT_KEY = 'desktop-sort-files-by-recent';
export const SIDEBAR_VIEW_KEY = 'desktop-local-sidebar-view';

type Storage_ = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export type SidebarView = 'files' | 'favorites';

function pageStorage(): Storage_ | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

function readJson(storage: Storage_ | null, key: string): unknown {
	try {
		const raw = storage?.getItem(key);
		return raw === null || raw === undefined ? null : JSON.parse(raw);
	} catch {
		return null;
	}
}

function readOrder(storage: Storage_ | null): string[] {
	const value = readJson(storage, FOLDER_ORDER_KEY);
	return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
}

function readPinned(storage: Storage_ | null): string | null {
	const value = readJson(storage, PINNED_FOLDER_KEY);
	return typeof value === 'string' ? value : null;
}

export interface SidebarPrefs {
	folderOrder: Readable<string[]>;
	pinnedFolder: Readable<string | null>;
	sortByRecent: Readable<boolean>;
	view: Readable<SidebarView>;
	setFolderOrder(ids: readonly string[]): void;
	togglePin(folderId: string): void;
	unpin(folderId?: string): void;
	setSortByRecent(on: boolean): void;
	setView(view: SidebarView): void;
	/** Follows the other windows; returns the stop function. */
	listen(target?: Pick<Window, 'addEventListener' | 'removeEventListener'>): () => void;
}

export function createSidebarPrefs(storage: () => Storage_ | null = pageStorage): SidebarPrefs {
	const folderOrder = writable(readOrder(storage()));
	const pinnedFolder = writable(readPinned(storage()));
	const sortByRecent = writable(storage()?.getItem(SORT_BY_RECENT_KEY) === 'true');
	const view = writable<SidebarView>(storage()?.getItem(SIDEBAR_VIEW_KEY) === 'favorites' ? 'favorites' : 'files');
	let pinned = readPinned(storage());

	const put = (key: string, value: string | null) => {
		try {
			if (value === null) storage()?.removeItem(key);
			else storage()?.setItem(key, value);
		} catch {
			// A full or missing store keeps the choice for this window only.
		}
	};

	const setPinned = (id: string | null) => {
		pinned = id;
		pinnedFolder.set(id);
		put(PINNED_FOLDER_KEY, id === null ? null : JSON.stringify(id));
	};

	return {
		folderOrder: { subscribe: folderOrder.subscribe },
		pinnedFolder: { subscribe: pinnedFolder.subscribe },
		sortByRecent: { subscribe: sortByRecent.subscribe },
		view: { subscribe: view.subscribe },
		setFolderOrder(ids) {
			const list = [...ids];
			folderOrder.set(list);
			put(FOLDER_ORDER_KEY, JSON.stringify(list));
		},
		togglePin: (folderId) => setPinned(pinned === folderId ? null : folderId),
		unpin(folderId) {
			if (folderId === undefined || pinned === folderId) setPinned(null);
		},
		setSortByRecent(on) {
			sortByRecent.set(on);
			put(SORT_BY_RECENT_KEY, on ? 'true' : 'false');
		},
		setView(next) {
			view.set(next);
			put(SIDEBAR_VIEW_KEY, next);
		},
		listen(target = globalThis.window) {
			if (target === undefined) return () => {};
			const handler = (event: StorageEvent) => {
				if (event.key === FOLDER_ORDER_KEY) folderOrder.set(readOrder(storage()));
				else if (event.key === PINNED_FOLDER_KEY) {
					pinned = readPinned(storage());
					pinnedFolder.set(pinned);
				}
			};
			target.addEventListener('storage', handler as EventListener);
			return () => target.removeEventListener('storage', handler as EventListener);
		}
	};
}

export const sidebarPrefs: SidebarPrefs = createSidebarPrefs();
