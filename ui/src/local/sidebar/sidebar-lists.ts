/**
 * The flat lists of the sidebar, derived from the store's records: Recent,
 * Favorites and Edited by me. They recompute only when the records, the open
 * document or the toggles change, never on a keystroke.
 */
import { derived, type Readable } from 'svelte/store';
import { createFolderTreeCache, treeKey, type FolderTreeCache, type TreeNode } from '../file-tree';
import { contentTime } from '../database/records';
import { filesChangeSince, keptChange, patchSorted, recordFilesStep } from '../store/files-delta';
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

/**
 * The rows of a list that follows its records: when the list is a recorded
 * step from the last one, only the rows of the records that changed are new.
 */
export function createRowsFollower(timeOf: (file: FileRecord) => number = recencyKey): (files: readonly FileRecord[]) => ListRow[] {
	let last: { files: readonly FileRecord[]; rows: ListRow[] } | null = null;
	const rowOf = (file: FileRecord): ListRow => ({ id: file.id, file, title: file.name, time: timeOf(file) });
	const patch = (previous: { files: readonly FileRecord[]; rows: ListRow[] }, files: readonly FileRecord[]): ListRow[] | null => {
		const change = filesChangeSince(previous.files, files);
		if (change === null) return null;
		const drop: number[] = [];
		for (const entry of change.changed.values()) if (entry.before !== undefined) drop.push(previous.files.indexOf(entry.before));
		for (const record of change.removed.values()) drop.push(previous.files.indexOf(record));
		const add = [...change.changed.values()].map((entry) => ({ at: files.indexOf(entry.after), file: entry.after }));
		if (drop.includes(-1) || add.some((entry) => entry.at < 0)) return null;
		const rows = previous.rows.slice();
		for (const at of drop.sort((a, b) => b - a)) rows.splice(at, 1);
		for (const { at, file } of add.sort((a, b) => a.at - b.at)) rows.splice(at, 0, rowOf(file));
		return rows.length === files.length ? rows : null;
	};
	return (files) => {
		if (last !== null && last.files === files) return last.rows;
		const rows = (last === null ? null : patch(last, files)) ?? files.map(rowOf);
		last = { files, rows };
		return rows;
	};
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
function inBase(currentFileId: string | null, showGitignored: boolean, excluded: ExcludedTest): (file: FileRecord) => boolean {
	return (file) =>
		!(file.folderId !== null && excluded(file)) &&
		(file.id === currentFileId || file.folderId === null || (file.status !== 'missing' && (showGitignored || file.hiddenByGitignore !== true)));
}

export function recencyBase(
	files: readonly FileRecord[],
	currentFileId: string | null,
	showGitignored: boolean,
	excluded: ExcludedTest = NOTHING_EXCLUDED
): FileRecord[] {
	return files.filter(inBase(currentFileId, showGitignored, excluded)).sort(byRecency);
}

/** Recent: never gitignored tracked files; while a folder is pinned, only its files. */
export function visibleRecent(base: readonly FileRecord[], currentFileId: string | null, pinned: string | null): FileRecord[] {
	return base.filter(inRecent(currentFileId, pinned));
}

function inRecent(currentFileId: string | null, pinned: string | null): (file: FileRecord) => boolean {
	return (file) => {
		if (pinned !== null) return file.folderId === pinned && (file.hiddenByGitignore !== true || file.id === currentFileId);
		return file.id === currentFileId || file.folderId === null || file.hiddenByGitignore !== true;
	};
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

const isEdited = (file: FileRecord) => (file.editedInAppAt ?? 0) > 0;
// Ties keep the recency order of the base list.
const byEdit = (a: FileRecord, b: FileRecord) => (b.editedInAppAt ?? 0) - (a.editedInAppAt ?? 0) || byRecency(a, b);

export function editedInApp(base: readonly FileRecord[]): FileRecord[] {
	return base.filter(isEdited).sort(byEdit);
}

/**
 * A filtered and sorted list that follows its source: while only records
 * changed (and `sameScope` says the filter is as before), the last result is
 * patched for the changed records; the step is recorded for lists below it.
 */
function follower(compute: (source: readonly FileRecord[]) => FileRecord[], order: (a: FileRecord, b: FileRecord) => number) {
	let last: { source: readonly FileRecord[]; list: FileRecord[] } | null = null;
	return (source: readonly FileRecord[], keep: (file: FileRecord) => boolean, sameScope: boolean): FileRecord[] => {
		if (last !== null && last.source === source && sameScope) return last.list;
		const change = last !== null && sameScope ? filesChangeSince(last.source, source) : null;
		let list: FileRecord[];
		if (last !== null && change !== null) {
			const kept = keptChange(change, keep);
			list = kept.changed.size === 0 && kept.removed.size === 0 ? last.list : patchSorted(last.list, kept, keep, order);
			recordFilesStep(last.list, list, kept);
		} else list = compute(source);
		last = { source, list };
		return list;
	};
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
	const baseList = follower((files) => files.filter((file) => keepBase(file)).sort(byRecency), byRecency);
	let keepBase: (file: FileRecord) => boolean = () => false;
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
			last.files === key.files &&
			last.current === key.current &&
			last.favorites === key.favorites &&
			last.folders === key.folders &&
			last.rules === key.rules &&
			last.show === key.show
		)
			return;
		// The exclusion test reads the rules of the state: the same rules, the same test.
		const sameScope = last !== null && last.current === key.current && last.folders === key.folders && last.rules === key.rules && last.show === key.show;
		last = key;
		keepBase = inBase($state.currentFileId, $show, excluded);
		set({ base: baseList($state.files, keepBase, sameScope), state: $state });
	});
	let lastRecent: { current: string | null; pinned: string | null } | null = null;
	const recentList = follower((files) => files.filter((file) => keepRecent(file)), byRecency);
	let keepRecent: (file: FileRecord) => boolean = () => false;
	let lastFavorites: { base: readonly FileRecord[]; favorites: unknown; folders: unknown; entries: FavoriteEntry[] } | null = null;
	const editedList = follower((files) => editedInApp(files), byEdit);
	let lastEdited: FileRecord[] | null = null;
	return {
		recent: derived([base, pinned], ([$base, $pinned]) => {
			const current = $base.state.currentFileId;
			const sameScope = lastRecent !== null && lastRecent.current === current && lastRecent.pinned === $pinned;
			lastRecent = { current, pinned: $pinned };
			keepRecent = inRecent(current, $pinned);
			return recentList($base.base, keepRecent, sameScope);
		}),
		favorites: derived(base, ($base, set: (value: FavoriteEntry[]) => void) => {
			const { folderFavorites, folders } = $base.state;
			const previous = lastFavorites;
			if (previous !== null && previous.favorites === folderFavorites && previous.folders === folders) {
				// Records that are not and were not favourites leave the list as it was.
				const change = filesChangeSince(previous.base, $base.base);
				const starred = (file: FileRecord | undefined) => file !== undefined && file.favoritedAt !== undefined;
				if (
					change !== null &&
					![...change.changed.values()].some((entry) => starred(entry.before) || starred(entry.after)) &&
					![...change.removed.values()].some(starred)
				) {
					lastFavorites = { ...previous, base: $base.base };
					return;
				}
			}
			const entries = favoriteEntries($base.base, folderFavorites, new Set(folders.map((folder) => folder.id)), excluded);
			lastFavorites = { base: $base.base, favorites: folderFavorites, folders, entries };
			set(entries);
		}),
		edited: derived(base, ($base, set: (value: FileRecord[]) => void) => {
			const list = editedList($base.base, isEdited, true);
			if (list !== lastEdited) set(list);
			lastEdited = list;
		})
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
