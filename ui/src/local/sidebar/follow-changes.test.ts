import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { createFolderTreeCache, type TreeNode } from '../file-tree';
import { filesChangeSince, filesIndex, patchFiles, recordFilesStep } from '../store/files-delta';
import type { LocalFilesState } from '../store/store-types';
import type { FileRecord, FolderRecord } from '../types';
import { createRowsFollower, editedInApp, favoriteEntries, fileRows, recencyBase, sidebarLists, visibleRecent } from './sidebar-lists';
import { createFolderCounts, createFolderGroups } from './tree-records';
import { flattenTree, type TreeRow } from './tree-rows';

const folder = (id: string): FolderRecord => ({ id, name: id, lastScanned: 0, isGitRepo: false });
const file = (id: string, relativePath: string, extra: Partial<FileRecord> = {}, folderId: string | null = 'f'): FileRecord => ({
	id,
	folderId,
	relativePath,
	name: relativePath.split('/').pop() as string,
	lastSynced: 0,
	lastModified: 0,
	status: 'synced',
	...extra
});

describe('the change between two lists of records', () => {
	const a = file('a', 'a.md');
	const b = file('b', 'b.md');
	const c = file('c', 'c.md');

	it('keeps places, appends new records, and folds several steps into one', () => {
		const start = [a, b, c];
		const renamed = patchFiles(start, [{ ...b, relativePath: 'd/b2.md', name: 'b2.md' }]);
		expect(renamed.map((entry) => entry.relativePath)).toEqual(['a.md', 'd/b2.md', 'c.md']);
		const added = patchFiles(renamed, [file('e', 'e.md')], new Set(['a']));
		expect(added.map((entry) => entry.id)).toEqual(['b', 'c', 'e']);
		const again = patchFiles(added, [], new Set(['e']));

		const change = filesChangeSince(start, again);
		expect(change).not.toBeNull();
		// b changed from its first form; a went; e came and went, so it is not there at all.
		expect([...(change?.changed.keys() ?? [])]).toEqual(['b']);
		expect(change?.changed.get('b')?.before).toBe(b);
		expect([...(change?.removed.keys() ?? [])]).toEqual(['a']);
	});

	it.each<[string, () => [readonly FileRecord[], readonly FileRecord[]]]>([
		['a list written in one go', () => [[a, b], [a, { ...b }]]],
		['a list from another line of steps', () => [patchFiles([a, b], [c]), patchFiles([a, b], [{ ...a, name: 'x.md' }])]]
	])('knows no change for %s', (_label, lists) => {
		const [from, to] = lists();
		expect(filesChangeSince(from, to)).toBeNull();
	});

	it('looks records up by id in every list of a line of steps, old ones unchanged', () => {
		let list: FileRecord[] = Array.from({ length: 50 }, (_, i) => file(`n${i}`, `n${i}.md`));
		const lists = [list];
		for (let i = 0; i < 6; i++) {
			list = patchFiles(list, [{ ...(list[i] as FileRecord), name: `renamed-${i}.md` }, file(`new${i}`, `new${i}.md`)], new Set([`n${49 - i}`]));
			lists.push(list);
		}
		for (const each of lists) {
			const index = filesIndex(each);
			for (const record of each) expect(index.get(record.id)).toBe(record);
			expect(index.has('n49')).toBe(each === lists[0]);
			expect(index.get('missing')).toBeUndefined();
		}
	});
});

/** The tree of folder "f" with every directory expanded, as labels; rows show the records as they are in `files`. */
function treeLabels(nodes: readonly TreeNode[], counts: ReadonlyMap<string, number>, files: readonly FileRecord[]): string[] {
	const expanded = new Set<string>(['f']);
	const walk = (list: readonly TreeNode[]) => {
		for (const node of list) {
			if (node.kind !== 'dir') continue;
			expanded.add(node.key);
			walk(node.children);
		}
	};
	walk(nodes);
	const rows: TreeRow[] = flattenTree({
		folders: [folder('f')],
		nodesOf: () => nodes,
		countOf: (id) => counts.get(id) ?? 0,
		expanded,
		emptyDirs: new Map(),
		byRecency: false,
		current: (entry) => filesIndex(files).get(entry.id) ?? entry
	});
	return rows.map((row) => (row.kind === 'file' ? `${row.depth}:${row.file.name}:${row.file.favoritedAt ?? ''}` : row.kind === 'root' ? `root ${row.count}` : `${row.depth}:${row.key}`));
}

describe('lists and the tree patched for changed records', () => {
	const start: FileRecord[] = [
		file('r1', 'alpha.md', { lastModified: 10, favoritedAt: 1, favoriteRank: 0 }),
		file('r2', 'docs/beta.md', { lastModified: 30, editedInAppAt: 5 }),
		file('r3', 'docs/gamma.md', { lastModified: 20 }),
		file('r4', 'docs/deep/delta.md', { lastModified: 40, hiddenByGitignore: true }),
		file('r5', 'docs/deep/epsilon.md', { lastModified: 15, status: 'missing' }),
		file('r6', 'zeta.md', { lastModified: 20, editedInAppAt: 9, favoritedAt: 2, favoriteRank: 1 }),
		file('s1', '/home/u/loose.md', { lastModified: 25 }, null),
		file('g1', 'other.md', { lastModified: 35 }, 'g')
	];
	const byId = (id: string) => start.find((entry) => entry.id === id) as FileRecord;
	const moved = (id: string, relativePath: string): FileRecord => ({ ...byId(id), relativePath, name: relativePath.split('/').pop() as string });

	// Each case: the records written (merged over their ids) and the ids removed.
	it.each<[string, FileRecord[], string[]]>([
		['a rename in a directory', [moved('r3', 'docs/aaa.md')], []],
		['a move to another directory', [moved('r2', 'docs/deep/beta.md')], []],
		['a move to a directory that did not exist', [moved('r1', 'new/alpha.md')], []],
		['the last note leaving its directory', [moved('r4', 'delta.md'), moved('r5', 'epsilon.md')], []],
		['a new note', [file('r7', 'docs/aardvark.md', { lastModified: 50, editedInAppAt: 11 })], []],
		['a removed note', [], ['r3']],
		['a removed favourite', [], ['r6']],
		['a star', [{ ...byId('r3'), favoritedAt: 3, favoriteRank: -1 }], []],
		['a newer time', [{ ...byId('r3'), lastModified: 99, contentModifiedAt: 99 }], []],
		['an edit in the app', [{ ...byId('r3'), editedInAppAt: 20 }], []],
		['a note gone missing', [{ ...byId('r2'), status: 'missing' }], []],
		['a note now gitignored', [{ ...byId('r6'), hiddenByGitignore: true }], []],
		['a standalone note opened', [{ ...byId('s1'), manuallyOpenedAt: 70 }], []],
		['a note of another folder', [{ ...byId('g1'), relativePath: 'sub/other.md' }], []]
	])('%s gives what working it all out again gives', (_label, records, removed) => {
		// Only the records change from one state to the next, as when the store writes a rename.
		const fixed = { currentFileId: 'r5', folderFavorites: [], folders: [folder('f'), folder('g')], excludedPathsByFolder: {} };
		const state = (files: FileRecord[]) => ({ ...fixed, files }) as unknown as LocalFilesState;
		const store = writable(state(start));
		const lists = sidebarLists(store, writable(false), writable(null));
		const recent = get(lists.recent);
		const groups = createFolderGroups();
		const counts = createFolderCounts();
		const cache = createFolderTreeCache('f');
		const rows = createRowsFollower();
		cache.update(groups(start).get('f') ?? []);
		counts(groups(start), false);
		rows(recent);
		// Two writes before anyone looks: the second one a record's times only.
		const middle = patchFiles(start, records, new Set(removed));
		const next = patchFiles(middle, [{ ...(middle[0] as FileRecord), lastSynced: 5 }]);
		store.set(state(middle));
		store.set(state(next));

		const fresh = recencyBase(next, 'r5', false);
		expect(get(lists.recent)).toEqual(visibleRecent(fresh, 'r5', null));
		expect(get(lists.edited)).toEqual(editedInApp(fresh));
		expect(get(lists.favorites)).toEqual(favoriteEntries(fresh, [], new Set(['f', 'g'])));
		expect(rows(get(lists.recent))).toEqual(fileRows(get(lists.recent)));
		const grouped = groups(next);
		expect([...grouped].map(([id, list]) => [id, list.map((entry) => entry.id).sort()])).toEqual(
			[...createFolderGroups()(next)].map(([id, list]) => [id, list.map((entry) => entry.id).sort()])
		);
		const freshCounts = createFolderCounts()(createFolderGroups()(next), false);
		expect(counts(grouped, false)).toEqual(freshCounts);
		expect(treeLabels(cache.update(grouped.get('f') ?? []), freshCounts, next)).toEqual(
			treeLabels(createFolderTreeCache('f').update(next.filter((entry) => entry.folderId === 'f')), freshCounts, next)
		);
	});

	it('starts again from the records when the list was not made by a step', () => {
		const cache = createFolderTreeCache('f');
		const group = start.filter((entry) => entry.folderId === 'f');
		cache.update(group);
		const copy = group.map((entry) => (entry.id === 'r3' ? moved('r3', 'docs/aaa.md') : entry));
		// A step recorded against another list says nothing about this one.
		recordFilesStep([], copy, { changed: new Map(), removed: new Map() });
		const names = (nodes: readonly TreeNode[]): string[] =>
			nodes.flatMap((node) => (node.kind === 'dir' ? [node.name, ...names(node.children)] : [node.file.name]));
		expect(names(cache.update(copy))).toEqual(['docs', 'deep', 'delta.md', 'epsilon.md', 'aaa.md', 'beta.md', 'alpha.md', 'zeta.md']);
	});
});
