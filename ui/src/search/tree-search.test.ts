import { writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { FileRecord } from '../local/types';
import { createFolderTreeCache } from '../local/file-tree';
import { flattenTree } from '../local/sidebar/tree-rows';
import { FOLDER, note } from './search-test-kit';
import type { SearchResult } from './search-engine';
import { buildTreeSearch, foldersOfRecords } from './tree-search';
import { createSidebarSearchState, filterListRows, listFilterFor, splitShownRows, type TreeSearchView } from './sidebar-search-state';

const files = ['plans/2024/roadmap.md', 'plans/budget.md', 'journal/today.md', 'journal/ideas/plans-later.md', 'top.md'].map((path) => note(path));
const byPath = (path: string) => files.find((file) => file.relativePath === path) as FileRecord;

function nameRow(path: string): SearchResult {
	return { type: 'file', file: byPath(path), matchType: 'name', fileNameMatch: true, folderMatch: false, nameMatchTier: 1, nameMatchIndex: 0 };
}
function contentRow(path: string): SearchResult {
	return { type: 'file', file: byPath(path), matchType: 'content', fileNameMatch: false, folderMatch: false, nameMatchTier: 4, nameMatchIndex: -1 };
}
const dirRow = (path: string) => ({ kind: 'dir' as const, key: `f:${path}`, folderId: 'f', path });
const fileRow = (path: string) => ({ kind: 'file' as const, key: path, folderId: 'f', file: byPath(path) });

describe('the folder tree during a search', () => {
	const dirs = foldersOfRecords(files);

	it('opens the way to name matches, marks matching subfolders and shows all of their files', () => {
		const tree = buildTreeSearch('plans', [nameRow('journal/ideas/plans-later.md'), contentRow('journal/today.md'), contentRow('plans/budget.md')], dirs);
		expect([...tree.matchedDirs]).toEqual(['f:plans']);
		expect([...tree.opened].sort()).toEqual(['f', 'f:journal', 'f:journal/ideas']);
		const shown = (row: Parameters<typeof tree.showsRow>[0]) => tree.showsRow(row);
		expect(shown({ kind: 'root', key: 'f' })).toBe(true);
		expect(shown(dirRow('plans'))).toBe(true);
		// Everything below a matching subfolder shows, matched or not.
		expect(shown(dirRow('plans/2024'))).toBe(true);
		expect(shown(fileRow('plans/2024/roadmap.md'))).toBe(true);
		expect(shown(fileRow('journal/ideas/plans-later.md'))).toBe(true);
		// Elsewhere only matches: a content-only hit is listed apart, not in the tree.
		expect(shown(fileRow('journal/today.md'))).toBe(false);
		expect(shown(fileRow('top.md'))).toBe(false);
		expect(shown({ kind: 'empty', key: 'f:journal\u0000empty' })).toBe(false);
		expect(tree.insideMatchedFolder(byPath('plans/budget.md'))).toBe(true);
		expect(tree.insideMatchedFolder(byPath('journal/today.md'))).toBe(false);
		expect(tree.markedRanges('plans-later.md', 'journal/ideas/plans-later.md')).toEqual([[0, 5]]);
		expect(tree.markedRanges('plans', 'f:plans')).toEqual([[0, 5]]);
		expect(tree.markedRanges('today.md', 'journal/today.md')).toEqual([]);
	});

	// Matches share directories: whichever comes first, every directory on the way to each one is opened.
	it.each([
		[['journal/today.md', 'journal/ideas/plans-later.md', 'plans/budget.md', 'plans/2024/roadmap.md']],
		[['journal/ideas/plans-later.md', 'journal/today.md', 'plans/2024/roadmap.md', 'plans/budget.md']]
	])('opens the way to every match in any order (%j)', (paths) => {
		const tree = buildTreeSearch('zz', paths.map(nameRow), dirs);
		expect([...tree.opened].sort()).toEqual(['f', 'f:journal', 'f:journal/ideas', 'f:plans', 'f:plans/2024']);
	});

	it('gives the tree only the rows it shows, the way to the matches opened', () => {
		const tree = buildTreeSearch('plans', [nameRow('journal/ideas/plans-later.md')], dirs);
		const nodes = createFolderTreeCache('f').update(files, true);
		const rows = flattenTree({
			folders: [FOLDER],
			nodesOf: () => nodes,
			countOf: () => files.length,
			expanded: new Set(['f', ...tree.opened]),
			emptyDirs: new Map(),
			byRecency: false,
			keep: tree.showsRow,
			keepFile: tree.showsFile
		});
		// plans is marked but closed: its files show once it is opened.
		expect(rows.map((row) => row.key)).toEqual(['f', 'f:journal', 'f:journal/ideas', 'journal/ideas/plans-later.md', 'f:plans']);
	});

	it.each([
		['front-matter filters leave subfolders unmarked', 'status:done plans', [], false],
		['a root that matched as a folder counts as a matching folder', 'notes', [{ type: 'folder', folder: { id: 'f', name: 'Notes' } } as unknown as SearchResult], true],
		['one letter needs a word boundary in the subfolder name', 'l', [], false]
	])('%s', (_label, query, rows, insideRoot) => {
		const tree = buildTreeSearch(query, rows, dirs);
		expect(tree.matchedDirs.size).toBe(0);
		expect(tree.insideMatchedFolder(byPath('top.md'))).toBe(insideRoot);
		expect(tree.hasMatches).toBe(insideRoot);
	});
});

describe('the typing filter of Recent and Favorites', () => {
	const rows = files.map((file) => ({ file, title: file.name }));
	const kept = (text: string) => filterListRows(rows, listFilterFor(text, () => 'Notes')).map((row) => row.file.relativePath);

	it.each([
		['nothing typed keeps all', '   ', files.map((file) => file.relativePath)],
		['kind filters show nothing', '@yaml plans', []],
		['front-matter filters show nothing', 'status:done', []],
		['one letter: names at a word boundary only', 't', ['journal/today.md', 'top.md']],
		['longer text: name, location and path', 'ideas', ['journal/ideas/plans-later.md']],
		['the folder name counts as location', 'notes/plans/budget', ['plans/budget.md']],
		['every word somewhere', 'journal later', ['journal/ideas/plans-later.md']]
	])('%s', (_label, text, expected) => {
		expect(kept(text)).toEqual(expected);
	});

	it('matches a favourite folder by its title', () => {
		const filter = listFilterFor('ideas');
		expect(filterListRows([{ file: null, title: 'journal/ideas' }, { file: null, title: 'plans' }], filter).map((row) => row.title)).toEqual(['journal/ideas']);
	});
});

describe('the names group', () => {
	it('lists the name matches that Recent holds and that are on disk', () => {
		const gone = { ...nameRow('top.md'), file: { ...byPath('top.md'), status: 'missing' as const } };
		const rows = [nameRow('plans/budget.md'), nameRow('journal/today.md'), contentRow('plans/2024/roadmap.md'), gone] as Extract<SearchResult, { type: 'file' }>[];
		const names = (recent: ReadonlySet<string> | null) => splitShownRows(rows, recent, null, true).names.map((row) => row.file.relativePath);
		expect(names(null)).toEqual(['plans/budget.md', 'journal/today.md']);
		// A pinned folder leaves Recent with fewer files: the group follows it.
		expect(names(new Set(['journal/today.md', 'top.md', 'plans/2024/roadmap.md']))).toEqual(['journal/today.md']);
	});

	it('splits the rows in one pass: names, content hits the tree does not list, folders', () => {
		const folder: SearchResult = { type: 'folder', folder: { ...FOLDER, id: 'g', name: 'Plans' }, matchType: 'folder', folderMatch: true, nameMatchTier: 2, nameMatchIndex: 0 };
		const rows = [folder, nameRow('journal/ideas/plans-later.md'), contentRow('plans/budget.md'), contentRow('journal/today.md')];
		const tree = buildTreeSearch('plans', rows, foldersOfRecords(files));
		const paths = (list: { file: FileRecord }[]) => list.map((row) => row.file.relativePath);
		const split = splitShownRows(rows, null, tree, true);
		// plans/budget.md sits in the matching folder "plans": the tree lists it.
		expect([paths(split.names), paths(split.content), split.folders]).toEqual([['journal/ideas/plans-later.md'], ['journal/today.md'], 1]);
		expect(paths(splitShownRows(rows, null, tree, false).content)).toEqual([]);
		expect(paths(splitShownRows(rows, new Set(), null, true).names)).toEqual([]);
	});
});

describe('the tree taking a search', () => {
	it('gets a new search a frame after the box, the newest one only, and its end at once', () => {
		const frames: FrameRequestCallback[] = [];
		vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
		const nextFrame = () => frames.splice(0).forEach((callback) => callback(0));
		try {
			const state = createSidebarSearchState(writable({ files, folders: [FOLDER] }));
			const rows = [nameRow('plans/budget.md')];
			const shown = (query: string) => ({ text: query, rows, rowsQuery: query, shown: true });
			const seen: (string | null)[] = [];
			let tree = null as TreeSearchView | null;
			const stop = state.tree.subscribe((value) => void seen.push((tree = value)?.query ?? null));
			// The box works out the tree's matches for its rows at once; the tree draws the same after the next frame.
			state.publish(shown('budget'));
			const now = state.treeFor('plans', rows, files);
			state.publish(shown('plans'));
			expect(tree).toBe(null);
			nextFrame();
			expect(tree).toBe(null);
			nextFrame();
			expect(tree?.query).toBe('plans');
			expect(tree?.matchedDirs).toBe(now?.matchedDirs);
			nextFrame();
			state.publish({ text: '', rows: [], rowsQuery: '', shown: false });
			expect(tree).toBe(null);
			// The search replaced before its frames came never reached the tree.
			expect(seen).toEqual([null, 'plans', null]);
			stop();
		} finally {
			vi.unstubAllGlobals();
		}
	});
});
