/**
 * What the sidebar's search box tells the rest of the sidebar: the typed
 * text (the lists filter by it at once), the rows of the search on screen
 * (the folder tree shows them in place), and whether those rows belong to
 * the text shown. One per store, shared by the box, the tree and the lists.
 */
import { derived, writable, type Readable } from 'svelte/store';
import type { FileRecord, FolderRecord } from '../local/types';
import { matchName, prepareNameQuery } from './name-match';
import { codePointCount, parseSearchQuery, trimSearchText } from './query';
import type { FileSearchResult, SearchResult } from './search-engine';
import { buildTreeSearch, foldersOfRecords, type FolderDirs, type TreeSearch } from './tree-search';

export interface SidebarSearchView {
	/** The text in the box as typed. */
	text: string;
	/** The rows the result groups show (possibly of an older text while a search runs). */
	rows: readonly SearchResult[];
	/** The query those rows belong to. */
	rowsQuery: string;
	/** The rows belong to the text shown. */
	shown: boolean;
}

const EMPTY: SidebarSearchView = { text: '', rows: [], rowsQuery: '', shown: false };

/** The tree's view of a search, with the user's own opening and closing of rows during it. */
export interface TreeSearchView extends TreeSearch {
	/** The tree's expanded set for this search: the user's plus the rows opened to the matches, less the ones closed meanwhile. */
	expandedWith(own: ReadonlySet<string>): ReadonlySet<string>;
	/** Opens or closes a row that the search opened; false leaves the row to the store. */
	toggle(key: string): boolean;
}

/** The lists' filter while text is typed: what stays, or null when nothing is typed. */
export type ListFilter = ((file: FileRecord | null, title: string) => boolean) | null;

interface StoreLike extends Readable<{ files: FileRecord[]; folders: FolderRecord[] }> {}

/**
 * Which files of Recent and Favorites stay while the user types, before the
 * search answers: none with kind or front-matter filters; for one code point
 * a name matching at a word boundary; otherwise the text matched against the
 * name, the location in its folder and the path.
 */
export function listFilterFor(text: string, folderName: (folderId: string) => string | undefined = () => undefined): ListFilter {
	const trimmed = trimSearchText(text);
	if (trimmed === '') return null;
	const parsed = parseSearchQuery(trimmed);
	if (parsed.kinds.length > 0 || parsed.filters.length > 0) return () => false;
	const query = prepareNameQuery(parsed.freeText);
	if (codePointCount(parsed.freeText) === 1) return (file, title) => matchName(file?.name ?? title, query, { bare: true }).tier <= 2;
	// Any match at all is all the lists ask: every word somewhere (one letter at a word start), the
	// same answer as the name matching's, without working out its tier for every file on every key.
	const plain = query.words.every((word) => codePointCount(word) > 1);
	return (file, title) => {
		if (file === null) return matchName(title, query).tier !== 4;
		const [whole, lowerName] = combinedName(file, folderName);
		if (plain) return query.words.every((word) => lowerName.includes(word));
		return matchName(whole, query, { lowerName }).tier !== 4;
	};
}

// Recent may hold every file of a large folder: the joined, lower-cased text is made once per record.
const combined = new WeakMap<FileRecord, [string, string]>();
function combinedName(file: FileRecord, folderName: (folderId: string) => string | undefined): [string, string] {
	let entry = combined.get(file);
	if (entry === undefined) {
		const folder = file.folderId === null ? '' : (folderName(file.folderId) ?? '');
		const location = folder === '' ? file.relativePath : `${folder}/${file.relativePath}`;
		const whole = `${file.name} ${location} ${file.absolutePath ?? file.relativePath}`;
		entry = [whole, whole.toLowerCase()];
		combined.set(file, entry);
	}
	return entry;
}

/** Runs `task` at the start of the frame after the next one: the next frame is painted without it. */
function afterNextPaint(task: () => void): void {
	requestAnimationFrame(() => requestAnimationFrame(task));
}

export function createSidebarSearchState(store: StoreLike) {
	const view = writable<SidebarSearchView>(EMPTY);
	/** Rows the user opened or closed while this search was shown (by key: true open, false closed). */
	const own = writable<{ query: string; keys: ReadonlyMap<string, boolean> }>({ query: '', keys: new Map() });

	let dirsFor: { files: readonly FileRecord[]; dirs: FolderDirs } | null = null;
	const dirsOf = (files: readonly FileRecord[]): FolderDirs => {
		if (dirsFor === null || dirsFor.files !== files) dirsFor = { files, dirs: foldersOfRecords(files) };
		return dirsFor.dirs;
	};

	// The tree's search, worked out again only when the rows, their query or the records change.
	let last: { rows: readonly SearchResult[]; query: string; files: readonly FileRecord[]; tree: TreeSearch | null } | null = null;
	function treeFor(query: string, rows: readonly SearchResult[], files: readonly FileRecord[]): TreeSearch | null {
		if (last !== null && last.rows === rows && last.query === query && last.files === files) return last.tree;
		const tree = query === '' ? null : buildTreeSearch(query, rows, dirsOf(files));
		last = { rows, query, files, tree };
		return tree;
	}
	// A write of the store that leaves the records alone (a keystroke in the editor) is not passed on.
	let published: TreeSearch | null = null;
	const base = derived(
		[view, store],
		([$view, $store], set: (tree: TreeSearch | null) => void) => {
			const tree = treeFor(trimSearchText($view.text) === '' ? '' : $view.rowsQuery, $view.rows, $store.files);
			if (tree !== published) set((published = tree));
		},
		null as TreeSearch | null
	);

	// The tree takes a new search one painted frame after the box: the names
	// group, the first thing read, is not held up by walking and drawing the
	// tree. Ending a search reaches the tree at once.
	const drawn = derived(
		base,
		($base, set: (tree: TreeSearch | null) => void) => {
			if ($base === null || typeof requestAnimationFrame !== 'function') return void set($base);
			let live = true;
			afterNextPaint(() => live && set($base));
			return () => void (live = false);
		},
		null as TreeSearch | null
	);

	const tree = derived([drawn, own], ([$base, $own]): TreeSearchView | null => {
		if ($base === null) return null;
		const keys = $own.query === $base.query ? $own.keys : new Map<string, boolean>();
		return {
			...$base,
			expandedWith(mine: ReadonlySet<string>) {
				const out = new Set(mine);
				for (const key of $base.opened) if (keys.get(key) !== false) out.add(key);
				for (const [key, open] of keys) if (open) out.add(key);
				return out;
			},
			toggle(key: string) {
				if (!$base.opened.has(key)) return false;
				const next = new Map(keys);
				next.set(key, keys.get(key) === false);
				own.set({ query: $base.query, keys: next });
				return true;
			}
		};
	});

	let listed: { text: string; folders: readonly FolderRecord[] } | null = null;
	const listFilter: Readable<ListFilter> = derived(
		[view, store],
		([$view, $store], set: (filter: ListFilter) => void) => {
			if (listed !== null && listed.text === $view.text && listed.folders === $store.folders) return;
			listed = { text: $view.text, folders: $store.folders };
			const names = new Map($store.folders.map((folder) => [folder.id, folder.name]));
			set(listFilterFor($view.text, (id) => names.get(id)));
		},
		null as ListFilter
	);

	return {
		view: { subscribe: view.subscribe } as Readable<SidebarSearchView>,
		tree,
		/**
		 * The tree's search for rows the box is about to show, worked out now
		 * (the box leaves out what the tree lists) and kept for the tree.
		 */
		treeFor,
		listFilter,
		publish(next: SidebarSearchView): void {
			view.set(next);
		}
	};
}

export type SidebarSearchState = ReturnType<typeof createSidebarSearchState>;

const states = new WeakMap<object, SidebarSearchState>();

/** The search state of the sidebar over `store`. */
export function sidebarSearchFor(store: StoreLike): SidebarSearchState {
	let state = states.get(store);
	if (state === undefined) states.set(store, (state = createSidebarSearchState(store)));
	return state;
}

/** The rows of a sidebar list that stay under the typing filter. */
export function filterListRows<Row extends { file: FileRecord | null; title: string }>(rows: Row[], filter: ListFilter): Row[] {
	return filter === null ? rows : rows.filter((row) => filter(row.file, row.title));
}

/** In the names group: a file matched by name that Recent holds now and that is on disk. */
function inNamesGroup(row: FileSearchResult, recent: ReadonlySet<string> | null): boolean {
	return row.matchType !== 'content' && row.file.status !== 'missing' && (recent === null || recent.has(row.file.id));
}

export interface ShownGroups {
	names: FileSearchResult[];
	/** Content-only rows that the tree does not list inside a matching folder. */
	content: FileSearchResult[];
	folders: number;
}

/**
 * The rows of a search split for the box in one pass (a common word brings
 * tens of thousands): the names group, the content group (none while only
 * the names are known) and the number of folder rows.
 */
export function splitShownRows(rows: readonly SearchResult[], recent: ReadonlySet<string> | null, tree: TreeSearch | null, withContent: boolean): ShownGroups {
	const out: ShownGroups = { names: [], content: [], folders: 0 };
	for (const row of rows) {
		if (row.type === 'folder') out.folders++;
		else if (row.matchType !== 'content') {
			if (inNamesGroup(row, recent)) out.names.push(row);
		} else if (withContent && !(tree?.insideMatchedFolder(row.file) ?? false)) out.content.push(row);
	}
	return out;
}
