/**
 * The flat lists of the sidebar, derived from the store's records: Recent,
 * Favorites and Edited by me. They recompute only when the records, the open
 * document or the toggles change, never on a keystroke.
 */
import { derived, type Readable } from 'svelte/store';
import { createFolderTreeCache, treeKey, type FolderTreeCache, type TreeNode } from '../file-tree';
import { contentTime } from '../database/records';
import { flattenSubtree } from './tree-rows';
import type { LocalFilesState } from '../store/store-types';
import type { FileRecord, FolderFavoriteRecord } from '../types';
import type { ImageRecord } from '../images/folder-images-store';

/** A row of the flat lists: a file, or (in Favorites) a favourite subfolder and the rows of its subtree. */
export interface ListRow {
	id: string;
	file: FileRecord | null;
	title: string;
	time: number;
	/** A favourite subfolder's card. */
	card?: { folderId: string; path: string; key: string; expanded: boolean };
	/** Rows of an expanded card's subtree: their depth below the card. */
	depth?: number;
	/** A directory of a card's subtree. */
	dir?: { key: string; name: string; expanded: boolean };
	/** The place in a card's subtree that holds nothing to show. */
	empty?: boolean;
	/** A recent image among the Recent documents. */
	image?: ImageRecord;
}

export function fileRows(files: readonly FileRecord[], timeOf: (file: FileRecord) => number = recencyKey): ListRow[] {
	return files.map((file) => ({ id: file.id, file, title: file.name, time: timeOf(file) }));
}

export function favoriteRows(entries: readonly FavoriteEntry[]): ListRow[] {
	return entries.map((entry) =>
		entry.kind === 'file'
			? { id: entry.id, file: entry.file, title: entry.file.name, time: recencyKey(entry.file) }
			: {
					id: entry.id,
					file: null,
					title: entry.favorite.relativePath,
					time: entry.favorite.favoritedAt,
					card: {
						folderId: entry.favorite.folderId,
						path: entry.favorite.relativePath,
						key: treeKey(entry.favorite.folderId, entry.favorite.relativePath),
						expanded: false
					}
				}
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

export interface SubtreeInput {
	files: readonly FileRecord[];
	expanded: ReadonlySet<string>;
	emptyDirs: ReadonlyMap<string, ReadonlySet<string>>;
	byRecency: boolean;
	showGitignored: boolean;
	excluded?: ExcludedTest;
}

/**
 * Favourite folder cards with their subtrees: a card expands and collapses
 * with the same tree key as the folder's row in the tree, and shows below it
 * what the tree shows there. Each folder's tree is built once per change of
 * the records, and only while one of its cards is expanded.
 */
export function createFavoriteSubtrees(): (rows: readonly ListRow[], input: SubtreeInput) => ListRow[] {
	const trees = new Map<string, { files: readonly FileRecord[]; show: boolean; cache: FolderTreeCache; nodes: TreeNode[] }>();
	const nodesOf = (folderId: string, input: SubtreeInput): TreeNode[] => {
		let entry = trees.get(folderId);
		if (entry === undefined || entry.files !== input.files || entry.show !== input.showGitignored) {
			const cache = entry?.cache ?? createFolderTreeCache(folderId);
			const own = input.files.filter((file) => file.folderId === folderId);
			const excluded = input.excluded;
			const nodes = cache.update(own, input.showGitignored, excluded === undefined ? undefined : (file) => excluded(file));
			entry = { files: input.files, show: input.showGitignored, cache, nodes };
			trees.set(folderId, entry);
		}
		return entry.nodes;
	};
	return (rows, input) => {
		const out: ListRow[] = [];
		for (const row of rows) {
			if (row.card === undefined) {
				out.push(row);
				continue;
			}
			const expanded = input.expanded.has(row.card.key);
			out.push({ ...row, card: { ...row.card, expanded } });
			if (!expanded) continue;
			const below = flattenSubtree(input, row.card.folderId, row.card.path, nodesOf(row.card.folderId, input), 1);
			for (const tree of below) {
				const id = `${row.id}\u0000${tree.key}`;
				if (tree.kind === 'file') out.push({ id, file: tree.file, title: tree.file.name, time: recencyKey(tree.file), depth: tree.depth });
				else if (tree.kind === 'dir') out.push({ id, file: null, title: tree.name, time: 0, depth: tree.depth, dir: { key: tree.key, name: tree.name, expanded: tree.expanded } });
				else if (tree.kind === 'empty') out.push({ id, file: null, title: '', time: 0, depth: tree.depth, empty: true });
			}
		}
		return out;
	};
}
