/**
 * The flat lists of the sidebar, derived from the store's records: Recent,
 * Favorites and Edited by me. They recompute only when the records, the open
 * document or the toggles change, never on a keystroke.
 */
import { derived, type Readable } from 'svelte/store';
import { contentTime } from '../database/records';
import type { LocalFilesState } from '../store/store-types';
import type { FileRecord, FolderFavoriteRecord } from '../types';

/** A row of the flat lists: a file, or (in Favorites) a favourite subfolder. */
export interface ListRow {
	id: string;
	file: FileRecord | null;
	title: string;
	time: number;
}

export function fileRows(files: readonly FileRecord[], timeOf: (file: FileRecord) => number = recencyKey): ListRow[] {
	return files.map((file) => ({ id: file.id, file, title: file.name, time: timeOf(file) }));
}

export function favoriteRows(entries: readonly FavoriteEntry[]): ListRow[] {
	return entries.map((entry) =>
		entry.kind === 'file'
			? { id: entry.id, file: entry.file, title: entry.file.name, time: recencyKey(entry.file) }
			: { id: entry.id, file: null, title: entry.favorite.relativePath, time: entry.favorite.favoritedAt }
	);
}

export function recencyKey(file: FileRecord): number {
	return Math.max(contentTime(file), file.manuallyOpenedAt ?? 0);
}

function byRecency(a: FileRecord, b: FileRecord): number {
	return recencyKey(b) - recencyKey(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

/** Whether the folder's exclusion rules cover a record or a directory; standalone records never are. */
export type ExcludedTest = (entry: Pick<FileRecord, 'folderId' | 'relativePath'>) => boolean;

const NOTHING_EXCLUDED: ExcludedTest = () => false;

/**
 * Every record the lists may show: none that an exclusion rule covers (not
 * even the open one), then the open one, standalone ones, and present ones
 * not hidden as gitignored.
 */
export function recencyBase(
	files: readonly FileRecord[],
	currentFileId: string | null,
	showGitignored: boolean,
	excluded: ExcludedTest = NOTHING_EXCLUDED
): FileRecord[] {
	return files
		.filter(
			(file) =>
				!(file.folderId !== null && excluded(file)) &&
				(file.id === currentFileId ||
					file.folderId === null ||
					(file.status !== 'missing' && (showGitignored || file.hiddenByGitignore !== true)))
		)
		.sort(byRecency);
}

/** Recent: never gitignored tracked files; while a folder is pinned, only its files. */
export function visibleRecent(base: readonly FileRecord[], currentFileId: string | null, pinned: string | null): FileRecord[] {
	return base.filter((file) => {
		if (pinned !== null) return file.folderId === pinned && (file.hiddenByGitignore !== true || file.id === currentFileId);
		return file.id === currentFileId || file.folderId === null || file.hiddenByGitignore !== true;
	});
}

export type FavoriteEntry = { kind: 'file'; id: string; rank: number | undefined; file: FileRecord } | { kind: 'folder'; id: string; rank: number | undefined; favorite: FolderFavoriteRecord };

export function favoriteEntries(
	base: readonly FileRecord[],
	folderFavorites: readonly FolderFavoriteRecord[],
	folderIds: ReadonlySet<string>,
	excluded: ExcludedTest = NOTHING_EXCLUDED
): FavoriteEntry[] {
	const entries: FavoriteEntry[] = [
		...base.filter((file) => file.favoritedAt !== undefined).map((file): FavoriteEntry => ({ kind: 'file', id: file.id, rank: file.favoriteRank, file })),
		...folderFavorites
			.filter((favorite) => favorite.missingSince === undefined && folderIds.has(favorite.folderId) && !excluded(favorite))
			.map((favorite): FavoriteEntry => ({ kind: 'folder', id: favorite.id, rank: favorite.favoriteRank, favorite }))
	];
	return entries.sort((a, b) => {
		if (a.rank !== b.rank) {
			if (a.rank === undefined) return 1;
			if (b.rank === undefined) return -1;
			return a.rank - b.rank;
		}
		return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
	});
}

export function editedInApp(base: readonly FileRecord[]): FileRecord[] {
	return base.filter((file) => (file.editedInAppAt ?? 0) > 0).sort((a, b) => (b.editedInAppAt ?? 0) - (a.editedInAppAt ?? 0));
}

export interface SidebarLists {
	recent: Readable<FileRecord[]>;
	favorites: Readable<FavoriteEntry[]>;
	edited: Readable<FileRecord[]>;
}

/**
 * The lists over a store, recomputed only when what they read changed by
 * identity; the exclusion test reads the rules of the state it is given.
 */
export function sidebarLists(
	store: Readable<LocalFilesState>,
	showGitignored: Readable<boolean>,
	pinned: Readable<string | null>,
	excluded: ExcludedTest = NOTHING_EXCLUDED
): SidebarLists {
	let last: { files: unknown; current: unknown; favorites: unknown; folders: unknown; rules: unknown; show: boolean } | null = null;
	let lastBase: { base: FileRecord[]; state: LocalFilesState } | null = null;
	const base = derived([store, showGitignored], ([$state, $show], set: (value: { base: FileRecord[]; state: LocalFilesState }) => void) => {
		const key = {
			files: $state.files,
			current: $state.currentFileId,
			favorites: $state.folderFavorites,
			folders: $state.folders,
			rules: $state.excludedPathsByFolder,
			show: $show
		};
		if (
			last !== null &&
			lastBase !== null &&
			last.files === key.files &&
			last.current === key.current &&
			last.favorites === key.favorites &&
			last.folders === key.folders &&
			last.rules === key.rules &&
			last.show === key.show
		)
			return;
		last = key;
		lastBase = { base: recencyBase($state.files, $state.currentFileId, $show, excluded), state: $state };
		set(lastBase);
	});
	return {
		recent: derived([base, pinned], ([$base, $pinned]) => visibleRecent($base.base, $base.state.currentFileId, $pinned)),
		favorites: derived(base, ($base) =>
			favoriteEntries($base.base, $base.state.folderFavorites, new Set($base.state.folders.map((folder) => folder.id)), excluded)
		),
		edited: derived(base, ($base) => editedInApp($base.base))
	};
}
