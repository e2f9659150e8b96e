import { describe, expect, it } from 'vitest';
import { planFavoriteOrder } from './favorite-order';
import type { FavoriteOrderRequest, FileRecord, FolderFavoriteRecord } from '../types';

const NOW = 1_700_000_000_000;

function file(id: string, overrides: Partial<FileRecord> = {}): FileRecord {
	return {
		id,
		folderId: 'F',
		name: `${id}.md`,
		relativePath: `${id}.md`,
		lastSynced: 0,
		lastModified: 0,
		status: 'synced',
		...overrides
	};
}

function folderFavorite(id: string, relativePath: string, overrides: Partial<FolderFavoriteRecord> = {}): FolderFavoriteRecord {
	return { id, kind: 'folder', folderId: 'F', relativePath, favoritedAt: 1, ...overrides };
}

function plan(files: FileRecord[], favorites: FolderFavoriteRecord[], request?: FavoriteOrderRequest) {
	return planFavoriteOrder(files, favorites, new Set(['F']), request, NOW, () => 'new');
}

/** Entry ids in rank order, from the plan's result. */
function order(result: ReturnType<typeof plan>, favorites: FolderFavoriteRecord[]): string[] {
	const written = new Map(result.putFavorites.map((favorite) => [favorite.id, favorite]));
	const liveFavorites = [
		...favorites.filter((favorite) => !result.deleteFavoriteIds.includes(favorite.id)).map((favorite) => written.get(favorite.id) ?? favorite),
		...result.putFavorites.filter((favorite) => !favorites.some((old) => old.id === favorite.id))
	];
	return [
		...result.files.filter((f) => f.favoritedAt !== undefined).map((f) => ({ id: f.id, rank: f.favoriteRank ?? Infinity })),
		...liveFavorites.map((f) => ({ id: f.id, rank: f.favoriteRank ?? Infinity }))
	]
		.sort((a, b) => a.rank - b.rank)
		.map((entry) => entry.id);
}

describe('planFavoriteOrder', () => {
	it('numbers every entry when one lacks a rank: by rank, then files by recency, then by id', () => {
		const files = [
			file('a', { favoritedAt: 1, contentModifiedAt: 5 }),
			file('b', { favoritedAt: 1, lastModified: 2, manuallyOpenedAt: 9 }),
			file('c', { favoritedAt: 1, favoriteRank: 0 }),
			file('plain')
		];
		const favorites = [folderFavorite('folder-favorite:x', 'docs')];
		const result = plan(files, favorites);
		expect(order(result, favorites)).toEqual(['c', 'b', 'a', 'folder-favorite:x']);
		expect(result.changedFiles.map((f) => [f.id, f.favoriteRank])).toEqual([
			['a', 2],
			['b', 1]
		]);
		expect(result.applied).toBe(false);
	});

	it('toggles a file on in front of the first entry, and off without a trace', () => {
		const files = [file('a', { favoritedAt: 1, favoriteRank: 0 }), file('b')];
		const on = plan(files, [], { kind: 'toggle', fileId: 'b' });
		expect(on.changedFiles).toEqual([expect.objectContaining({ id: 'b', favoritedAt: NOW, favoriteRank: -1 })]);
		const off = plan(on.files, [], { kind: 'toggle', fileId: 'b' });
		expect(off.files.find((f) => f.id === 'b')).toEqual(file('b'));
		expect(plan(files, [], { kind: 'toggle', fileId: 'ghost' }).applied).toBe(false);
	});

	it.each<[string, FolderFavoriteRecord[], FavoriteOrderRequest, { applied: boolean; put: string[]; deleted: string[] }]>([
		[
			'a new subfolder favourite',
			[],
			{ kind: 'toggle-folder', folderId: 'F', relativePath: 'docs' },
			{ applied: true, put: ['folder-favorite:new'], deleted: [] }
		],
		[
			'toggling off a present favourite',
			[folderFavorite('folder-favorite:1', 'docs', { favoriteRank: 0 })],
			{ kind: 'toggle-folder', folderId: 'F', relativePath: 'docs' },
			{ applied: true, put: [], deleted: ['folder-favorite:1'] }
		],
		[
			'toggling a gone favourite back on, keeping the best ranked of two',
			[
				folderFavorite('folder-favorite:1', 'docs', { favoriteRank: 3, missingSince: 5 }),
				folderFavorite('folder-favorite:2', 'docs', { favoriteRank: 1, missingSince: 5 })
			],
			{ kind: 'toggle-folder', folderId: 'F', relativePath: 'docs' },
			{ applied: true, put: ['folder-favorite:2'], deleted: ['folder-favorite:1'] }
		],
		[
			'a path with a parent segment',
			[],
			{ kind: 'set-folder', folderId: 'F', relativePath: 'docs/../x', wanted: true },
			{ applied: false, put: [], deleted: [] }
		],
		[
			'a folder that is not tracked',
			[],
			{ kind: 'set-folder', folderId: 'G', relativePath: 'docs', wanted: true },
			{ applied: false, put: [], deleted: [] }
		]
	])('%s', (_name, favorites, request, expected) => {
		const result = plan([], favorites, request);
		expect({
			applied: result.applied,
			put: result.putFavorites.map((f) => f.id),
			deleted: result.deleteFavoriteIds
		}).toEqual(expected);
		for (const favorite of result.putFavorites) expect(favorite).not.toHaveProperty('missingSince');
	});

});

describe('planFavoriteOrder', () => {
	describe('reorder', () => {
		const files = ['a', 'hidden', 'b', 'c'].map((id, rank) => file(id, { favoritedAt: 1, favoriteRank: rank }));
		const visibleIds = ['a', 'b', 'c'];

		it.each<[string, string, string | null, boolean, string[]]>([
			['in front of the first visible entry', 'c', 'a', true, ['c', 'hidden', 'a', 'b']],
			['to the end', 'a', null, true, ['b', 'hidden', 'c', 'a']],
			['in front of itself', 'b', 'b', true, ['a', 'hidden', 'b', 'c']],
			['in front of an entry that is not visible', 'a', 'hidden', false, ['a', 'hidden', 'b', 'c']],
			['an entry that is not visible', 'hidden', 'a', false, ['a', 'hidden', 'b', 'c']]
		])('%s', (_name, fileId, beforeId, applied, expected) => {
			const result = plan(files, [], { kind: 'reorder', fileId, beforeId, visibleIds });
			expect(result.applied).toBe(applied);
			expect(order(result, [])).toEqual(expected);
		});
	});
});
