import { describe, expect, it } from 'vitest';
import { createFolderTreeCache } from '../file-tree';
import type { FileRecord, FolderRecord } from '../types';
import { fileMenu, folderMenu, removeFolderMessage } from './row-actions';
import { createFavoriteSubtrees, editedInApp, favoriteEntries, favoriteRows, recencyBase, visibleRecent } from './sidebar-lists';
import { createSidebarPrefs, FOLDER_ORDER_KEY, PINNED_FOLDER_KEY } from './sidebar-prefs';
import { canDropInto, flattenTree, orderFolders, reorderIds, type TreeDropItem, type TreeRow } from './tree-rows';

const folder = (id: string, name = id): FolderRecord => ({ id, name, lastScanned: 0, isGitRepo: false });
const file = (relativePath: string, extra: Partial<FileRecord> = {}, folderId: string | null = 'f'): FileRecord => ({
	id: `${folderId}:${relativePath}`,
	folderId,
	relativePath,
	name: relativePath.split('/').pop() as string,
	lastSynced: 0,
	lastModified: 0,
	status: 'synced',
	...extra
});

function labels(rows: TreeRow[]): string[] {
	return rows.map((row) => {
		const pad = '  '.repeat(row.depth);
		if (row.kind === 'root') return `${row.folder.name} (${row.count})`;
		if (row.kind === 'dir') return `${pad}${row.name}/${row.expanded ? '' : ' +'}`;
		if (row.kind === 'file') return `${pad}${row.file.name}`;
		if (row.kind === 'image') return `${pad}[${row.image.name}]`;
		return `${pad}(empty)`;
	});
}

describe('the tree as rows', () => {
	const files = [file('b.md', { lastModified: 1 }), file('a.md', { lastModified: 5 }), file('docs/x.md'), file('docs/deep/y.md')];
	const flat = (expanded: string[], emptyDirs: Record<string, string[]> = {}, byRecency = false) => {
		const cache = createFolderTreeCache('f');
		const nodes = cache.update(files);
		return labels(
			flattenTree({
				folders: [folder('f', 'Vault'), folder('g', 'Other')],
				nodesOf: (id) => (id === 'f' ? nodes : []),
				countOf: (id) => (id === 'f' ? files.length : 0),
				expanded: new Set(expanded),
				emptyDirs: new Map(Object.entries(emptyDirs).map(([id, dirs]) => [id, new Set(dirs)])),
				byRecency
			})
		);
	};

	it.each<[string, string[], Record<string, string[]>, boolean, string[]]>([
		['collapsed roots', [], {}, false, ['Vault (4)', 'Other (0)']],
		['an expanded root: folders first, then files by name', ['f'], {}, false, ['Vault (4)', '  docs/ +', '  a.md', '  b.md', 'Other (0)']],
		['nested expansion', ['f', 'f:docs'], {}, false, ['Vault (4)', '  docs/', '    deep/ +', '    x.md', '  a.md', '  b.md', 'Other (0)']],
		['files by recency', ['f'], {}, true, ['Vault (4)', '  docs/ +', '  a.md', '  b.md', 'Other (0)']],
		[
			'known empty directories, also nested ones',
			['f', 'f:inbox', 'g'],
			{ f: ['inbox/later', 'zeta'] },
			false,
			['Vault (4)', '  docs/ +', '  inbox/', '    later/ +', '  zeta/ +', '  a.md', '  b.md', 'Other (0)', '  (empty)']
		]
	])('%s', (_name, expanded, empty, byRecency, expected) => {
		expect(flat(expanded, empty, byRecency)).toEqual(expected);
	});

	it('lists a directory\'s images below its documents, and a folder of images only is not empty', () => {
		const nodes = createFolderTreeCache('f').update(files);
		const image = (relativePath: string) => ({ folderId: 'f', relativePath, name: relativePath.split('/').pop() as string, mtimeMs: 1, version: 'v' });
		const images: Record<string, ReturnType<typeof image>[]> = { '': [image('a.png'), image('b.jpg')], 'docs/deep': [image('docs/deep/c.png')], pics: [image('pics/d.png')] };
		const rows = flattenTree({
			folders: [folder('f', 'Vault')],
			nodesOf: () => nodes,
			countOf: () => files.length,
			expanded: new Set(['f', 'f:docs', 'f:docs/deep', 'f:pics']),
			emptyDirs: new Map([['f', new Set(['pics'])]]),
			byRecency: false,
			imagesOf: (_folderId, dir) => images[dir] ?? []
		});
		expect(labels(rows)).toEqual(['Vault (4)', '  docs/', '    deep/', '      y.md', '      [c.png]', '    x.md', '  pics/', '    [d.png]', '  a.md', '  b.md', '  [a.png]', '  [b.jpg]']);
		expect(new Set(rows.map((row) => row.key)).size).toBe(rows.length);
	});

	it('draws a kept row with the record as it is now (a star set after the tree was built)', () => {
		const cache = createFolderTreeCache('f');
		cache.update([file('a.md')]);
		const starred = file('a.md', { favoritedAt: 5 });
		const nodes = cache.update([starred]);
		const now = new Map([[starred.id, starred]]);
		const rows = flattenTree({
			folders: [folder('f')],
			nodesOf: () => nodes,
			countOf: () => 1,
			expanded: new Set(['f']),
			emptyDirs: new Map(),
			byRecency: false,
			current: (record) => now.get(record.id) ?? record
		});
		const row = rows.find((entry) => entry.kind === 'file');
		expect(row?.kind === 'file' && row.file.favoritedAt).toBe(5);
	});

	it('keeps the rows of an unchanged directory when one file elsewhere changes', () => {
		const many = Array.from({ length: 5000 }, (_, i) => file(`big/n${i}.md`));
		const cache = createFolderTreeCache('f');
		const first = cache.update([...many, file('other/a.md')]);
		const second = cache.update([...many, file('other/b.md')]);
		const dir = (nodes: typeof first, name: string) => nodes.find((node) => node.kind === 'dir' && node.name === name);
		expect(dir(second, 'big')).toBe(dir(first, 'big'));
		expect(dir(second, 'other')).not.toBe(dir(first, 'other'));
	});
});

describe('folder order and drops', () => {
	it('lists stored ids first (unknown and repeated skipped), then the rest by name', () => {
		const folders = [folder('a', 'Zed'), folder('b', 'alpha'), folder('c', 'Beta'), folder('d', 'Écrits')];
		expect(orderFolders(folders, ['c', 'gone', 'c', 'a']).map((f) => f.id)).toEqual(['c', 'a', 'b', 'd']);
	});

	it.each<[string | null, string[]]>([
		['a', ['c', 'a', 'b']],
		[null, ['a', 'b', 'c']],
		['b', ['a', 'c', 'b']]
	])('moves c before %s', (before, expected) => {
		expect(reorderIds(['a', 'b', 'c'], 'c', before)).toEqual(expected);
	});

	const fileItem: TreeDropItem = { kind: 'file', fileId: 'x', folderId: 'f', dir: 'notes', name: 'x.md' };
	const folderItem: TreeDropItem = { kind: 'folder', folderId: 'f', path: 'notes/sub', name: 'sub' };
	it.each<[string, TreeDropItem, string, string, boolean]>([
		['a file into its own directory', fileItem, 'f', 'notes', false],
		['a file elsewhere', fileItem, 'f', '', true],
		['a file into another folder', fileItem, 'g', 'notes', true],
		['a folder onto itself', folderItem, 'f', 'notes/sub', false],
		['a folder into its own subtree', folderItem, 'f', 'notes/sub/deeper', false],
		['a folder onto its parent', folderItem, 'f', 'notes', false],
		['a folder beside its parent', folderItem, 'f', '', true],
		['a root anywhere', { kind: 'root', folderId: 'f', name: 'V' }, 'g', '', false]
	])('%s', (_name, item, folderId, dir, allowed) => {
		expect(canDropInto(item, folderId, dir)).toBe(allowed);
	});
});

describe('the flat lists', () => {
	const files = [
		file('old.md', { lastModified: 10 }),
		file('opened.md', { lastModified: 1, manuallyOpenedAt: 50 }),
		file('ignored.md', { lastModified: 40, hiddenByGitignore: true }),
		file('gone.md', { lastModified: 60, status: 'missing' }),
		file('loose.md', { lastModified: 30 }, null),
		file('g.md', { lastModified: 20 }, 'g')
	];
	const names = (list: FileRecord[]) => list.map((entry) => entry.name);

	it.each<[string, string | null, boolean, string | null, string[]]>([
		['newest first, gitignored left out even when shown', null, true, null, ['opened.md', 'loose.md', 'g.md', 'old.md']],
		['the open missing file stays', 'f:gone.md', false, null, ['gone.md', 'opened.md', 'loose.md', 'g.md', 'old.md']],
		['a pin keeps only that folder', null, false, 'g', ['g.md']]
	])('Recent: %s', (_name, current, showIgnored, pinned, expected) => {
		expect(names(visibleRecent(recencyBase(files, current, showIgnored), current, pinned))).toEqual(expected);
	});

	it('orders favourites by rank with unranked last, and edits newest first', () => {
		const starred = [file('a.md', { favoritedAt: 1, favoriteRank: 2 }), file('b.md', { favoritedAt: 1 }), file('c.md', { favoritedAt: 1, favoriteRank: 0, editedInAppAt: 5 }), file('d.md', { editedInAppAt: 9 })];
		const base = recencyBase(starred, null, false);
		const folderFavorite = { id: 'folder-favorite:1', kind: 'folder' as const, folderId: 'f', relativePath: 'docs', favoritedAt: 1, favoriteRank: 1 };
		expect(favoriteEntries(base, [folderFavorite, { ...folderFavorite, id: 'folder-favorite:2', folderId: 'gone' }], new Set(['f'])).map((e) => e.id)).toEqual([
			'f:c.md',
			'folder-favorite:1',
			'f:a.md',
			'f:b.md'
		]);
		expect(names(editedInApp(base))).toEqual(['d.md', 'c.md']);
	});

	it('leaves out what an exclusion rule covers: Recent, starred files and folders, even the open note', () => {
		const rule = (entry: { folderId: string | null; relativePath: string }) => entry.folderId === 'f' && (entry.relativePath === 'docs' || entry.relativePath.startsWith('docs/'));
		const listed = [
			file('docs/open.md', { lastModified: 9, favoritedAt: 1, favoriteRank: 0 }),
			file('docs/deep/x.md', { lastModified: 8, editedInAppAt: 3 }),
			file('docs.md', { lastModified: 7, favoritedAt: 1, favoriteRank: 1 }),
			file('docs/loose.md', { lastModified: 6 }, null)
		];
		const base = recencyBase(listed, 'f:docs/open.md', false, rule);
		expect(names(visibleRecent(base, 'f:docs/open.md', null))).toEqual(['docs.md', 'loose.md']);
		const folderFavorite = { id: 'folder-favorite:1', kind: 'folder' as const, folderId: 'f', relativePath: 'docs/deep', favoritedAt: 1, favoriteRank: 2 };
		expect(favoriteEntries(base, [folderFavorite, { ...folderFavorite, id: 'folder-favorite:2', relativePath: 'kept' }], new Set(['f']), rule).map((e) => e.id)).toEqual([
			'f:docs.md',
			'folder-favorite:2'
		]);
		expect(editedInApp(base)).toEqual([]);
	});
});

describe('row menus', () => {
	it('offers a file’s actions in order, leaving out what does not apply', () => {
		const present = file('a.md', { absolutePath: '/v/a.md' });
		expect(fileMenu(present).map((e) => e.label)).toEqual(['Open', 'Open in New Tab', 'Add to Favorites', 'Rename…', 'Show in Files', 'Copy File Path', 'Move to Trash']);
		const missing = file('b.yaml', { status: 'missing', favoritedAt: 1 });
		expect(fileMenu(missing, { inFavorites: true }).map((e) => e.label)).toEqual(['Open', 'Open in New Tab', 'Remove from Favorites', 'Move up', 'Move down']);
	});

	it('offers Remove for a root and Delete for a subfolder', () => {
		expect(folderMenu('').map((e) => e.label)).toEqual(['New File', 'New Subfolder', 'Copy folder path', 'Move up', 'Move down', 'Remove folder']);
		expect(folderMenu('a/b').map((e) => e.label)).toEqual(['New File', 'New Subfolder', 'Rename', 'Copy folder path', 'Delete folder']);
		expect(removeFolderMessage('Notes', 'work', true)).toBe(
			'Remove "Notes · work" from local files? This only removes it from this view - your files on disk are not affected.'
		);
	});
});

describe('sidebar preferences', () => {
	function memory(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> & { data: Map<string, string> } {
		const data = new Map<string, string>();
		return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
	}

	it('stores the order and the pin, and follows another window', () => {
		const storage = memory();
		const prefs = createSidebarPrefs(() => storage);
		prefs.setFolderOrder(['b', 'a']);
		prefs.togglePin('a');
		expect(storage.data.get(FOLDER_ORDER_KEY)).toBe('["b","a"]');
		expect(storage.data.get(PINNED_FOLDER_KEY)).toBe('"a"');
		prefs.togglePin('a');
		expect(storage.data.has(PINNED_FOLDER_KEY)).toBe(false);

		const target = new EventTarget();
		const stop = prefs.listen(target as unknown as Window);
		storage.data.set(PINNED_FOLDER_KEY, '"b"');
		target.dispatchEvent(Object.assign(new Event('storage'), { key: PINNED_FOLDER_KEY }));
		let pinned: string | null = null;
		prefs.pinnedFolder.subscribe((value) => (pinned = value))();
		expect(pinned).toBe('b');
		stop();
	});
});

describe('favourite folder cards', () => {
	const files = [file('docs/a.md'), file('docs/deep/b.md'), file('docs/deep/c.md'), file('other.md')];
	const favorite = { id: 'folder-favorite:1', kind: 'folder' as const, folderId: 'f', relativePath: 'docs', favoritedAt: 1, favoriteRank: 0 };
	const rows = favoriteRows(favoriteEntries(recencyBase(files, null, false), [favorite], new Set(['f'])));
	const shown = (expanded: string[], emptyDirs: Record<string, string[]> = {}) =>
		createFavoriteSubtrees()(rows, {
			files,
			expanded: new Set(expanded),
			emptyDirs: new Map(Object.entries(emptyDirs).map(([id, dirs]) => [id, new Set(dirs)])),
			byRecency: false,
			showGitignored: false
		}).map((row) => `${'  '.repeat(row.depth ?? 0)}${row.card ? `[${row.title}]${row.card.expanded ? '' : ' +'}` : row.dir ? `${row.title}/${row.dir.expanded ? '' : ' +'}` : row.empty ? '(empty)' : row.title}`);

	it.each<[string, string[], Record<string, string[]>, string[]]>([
		['collapsed', [], {}, ['[docs] +']],
		['expanded with the tree’s key', ['f:docs'], {}, ['[docs]', '  deep/ +', '  a.md']],
		['a directory below expanded too', ['f:docs', 'f:docs/deep'], {}, ['[docs]', '  deep/', '    b.md', '    c.md', '  a.md']],
		['with a known empty directory', ['f:docs', 'f:docs/later'], { f: ['docs/later'] }, ['[docs]', '  deep/ +', '  later/', '    (empty)', '  a.md']]
	])('%s', (_name, expanded, empty, expected) => {
		expect(shown(expanded, empty)).toEqual(expected);
	});
});
