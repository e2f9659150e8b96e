import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalFilesDb, LocalFilesSchemaError } from './local-files-db';
import { ALL_STORES, findSchemaProblem, LOCAL_FILES_DB_VERSION, SNAPSHOT_INDEXES } from './schema';
import { createTestDb, DAY, fileRecord, MINUTE, openRaw, pathHandle, rawAll, rawPut, T0, type TestDb } from './test-db';
import type { FileRecord, FolderRecord, SaveFileGuard, SnapshotInput, SnapshotRecord } from '../types';
import { describeDatabase, upgradeDatabase } from './upgrade';

let t: TestDb;
const handle = pathHandle('/notes/x.md');
const folder = (id: string, overrides: Partial<FolderRecord> = {}): FolderRecord => ({
	id,
	name: id,
	lastScanned: T0,
	isGitRepo: false,
	...overrides
});

beforeEach(() => {
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	t = createTestDb();
});

afterEach(() => {
	t.db.close();
	vi.useRealTimers();
});

describe('opening', () => {
	it('creates the current version with the six stores and their indexes', async () => {
		await t.db.init();
		const raw = await openRaw(t.factory);
		const shape = describeDatabase(raw);
		expect(raw.version).toBe(LOCAL_FILES_DB_VERSION);
		expect([...raw.objectStoreNames].sort()).toEqual([...ALL_STORES].sort());
		raw.close();
		expect(findSchemaProblem(shape)).toBeNull();
		expect(Object.keys(shape.files?.indexes ?? {}).sort()).toEqual([
			'folderId',
			'name',
			'relativePath',
			'standalone',
			'status'
		]);
		expect(shape['file-snapshots']).toMatchObject({ keyPath: 'id', autoIncrement: true });
		expect(Object.keys(shape['file-snapshots']?.indexes ?? {}).sort()).toEqual(['fileId_timestamp', 'fileId_timestamp_size_source', 'timestamp']);
		expect(shape.lastAccepted?.indexes.fingerprint).toEqual({ keyPath: ['fileId', 'mtime', 'utf16Units'], unique: false });
	});

	it('upgrades a version 5 database', async () => {
		const old = await openRaw(t.factory, 5, (db) => {
			const files = db.createObjectStore('files', { keyPath: 'id' });
			files.createIndex('relativePath', 'relativePath', { unique: true });
			files.createIndex('name', 'name');
			files.createIndex('status', 'status');
			db.createObjectStore('folder', { keyPath: 'id' });
			db.createObjectStore('handles', { keyPath: 'id' });
			db.createObjectStore('sync-state', { keyPath: 'id' });
		});
		old.close();
		await rawPut(t.factory, 'folder', [{ ...folder('folder-a'), syncEnabled: true, cloudFolderId: 'c1' }]);
		await rawPut(t.factory, 'files', [
			fileRecord({ id: 'lone', folderId: null }),
			{ ...fileRecord({ id: 'inside' }), standaloneKey: 1 }
		]);

		await t.db.init();

		const raw = await openRaw(t.factory);
		const shape = describeDatabase(raw);
		expect(raw.version).toBe(LOCAL_FILES_DB_VERSION);
		expect([...raw.objectStoreNames].sort()).toEqual([...ALL_STORES].sort());
		raw.close();
		expect(findSchemaProblem(shape)).toBeNull();
		expect(shape.files?.indexes.folderId).toBeDefined();
		expect(await t.db.getAllFolders()).toEqual([folder('folder-a')]);
		expect((await t.db.getStandaloneFiles()).map((file) => file.id)).toEqual(['lone']);
		expect((await rawAll<Record<string, unknown>>(t.factory, 'files')).find((file) => file.id === 'inside')).not.toHaveProperty(
			'standaloneKey'
		);
		// The relative path is no longer unique across folders.
		await t.db.saveFile(fileRecord({ id: 'twin', folderId: 'folder-b', relativePath: 'inside.md' }), handle);
		expect((await t.db.getFilesForFolder('folder-b')).map((file) => file.id)).toEqual(['twin']);
	});

});

describe('opening', () => {
	describe('a database of a newer version', () => {
		it.each<[string, (db: IDBDatabase, tx: IDBTransaction) => void, string | null]>([
			['with every store and index this version reads', () => {}, null],
			['without the standalone index', (_db, tx) => tx.objectStore('files').deleteIndex('standalone'), null],
			['without the snapshot summary index', (_db, tx) => tx.objectStore('file-snapshots').deleteIndex(SNAPSHOT_INDEXES.summary.name), null],
			[
				'without lastAccepted.fingerprint',
				(_db, tx) => tx.objectStore('lastAccepted').deleteIndex('fingerprint'),
				'missing lastAccepted.fingerprint'
			],
			[
				'with a unique relativePath index',
				(_db, tx) => {
					const files = tx.objectStore('files');
					files.deleteIndex('relativePath');
					files.createIndex('relativePath', 'relativePath', { unique: true });
				},
				'files.relativePath.unique'
			],
			[
				'with snapshots keyed without auto-increment',
				(db) => {
					db.deleteObjectStore('file-snapshots');
					const store = db.createObjectStore('file-snapshots', { keyPath: 'id' });
					store.createIndex('fileId_timestamp', ['fileId', 'timestamp']);
					store.createIndex('timestamp', 'timestamp');
				},
				'file-snapshots.autoIncrement'
			],
			['without folder-favorites', (db) => db.deleteObjectStore('folder-favorites'), 'missing folder-favorites']
		])('%s', async (_name, tweak, problem) => {
			const newer = await openRaw(t.factory, LOCAL_FILES_DB_VERSION + 1, (db, tx) => {
				upgradeDatabase(db, tx, 0, () => {});
				db.createObjectStore('added-later');
				tweak(db, tx);
			});
			newer.close();

			if (problem === null) {
				await t.db.init();
				await t.db.saveFile(fileRecord({ id: 'lone', folderId: null }), handle);
				expect((await t.db.getStandaloneFiles()).map((file) => file.id)).toEqual(['lone']);
				const raw = await openRaw(t.factory);
				expect([raw.version, raw.objectStoreNames.contains('added-later')]).toEqual([LOCAL_FILES_DB_VERSION + 1, true]);
				raw.close();
				return;
			}
			const failure = await t.db.init().catch((error: unknown) => error);
			expect(failure).toBeInstanceOf(LocalFilesSchemaError);
			expect(failure).toMatchObject({
				name: 'LocalFilesSchemaError',
				message: `Local files database is incompatible: ${problem}`
			});
			expect(await t.db.getAllFiles()).toEqual([]);
			await expect(t.db.saveFile(fileRecord({ id: 'a' }), handle)).rejects.toThrow('Database not initialized');
		});
	});

});

describe('opening beside other pages, and failing', () => {
	it('fails while another page keeps an older version open, and closes the late success', async () => {
		// This holder never closes on a version change, like a page that hangs.
		const holder = await openRaw(t.factory, 5, (db) => db.createObjectStore('files', { keyPath: 'id' }));
		await expect(t.db.init()).rejects.toThrow('Database blocked by another tab');
		expect(await t.db.getAllFiles()).toEqual([]);

		holder.close();
		// The upgrade now goes through; had its connection stayed open, this
		// later version change would be blocked by it.
		let blocked = false;
		const later = await openRaw(t.factory, 11, undefined, () => {
			blocked = true;
		});
		expect(blocked).toBe(false);
		expect(later.objectStoreNames.contains('lastAccepted')).toBe(true);
		later.close();
	});

	it('gives up after 8 seconds without an answer', async () => {
		vi.useFakeTimers();
		const silent = { open: () => ({}) } as unknown as IDBFactory;
		const db = new LocalFilesDb({ factory: silent });
		let outcome: string | undefined;
		db.ready().then(
			() => (outcome = 'opened'),
			(error: Error) => (outcome = error.message)
		);
		await vi.advanceTimersByTimeAsync(7999);
		expect(outcome).toBeUndefined();
		await vi.advanceTimersByTimeAsync(1);
		expect(outcome).toBe('IndexedDB init timeout');

		const read = db.getAllFolders();
		await vi.advanceTimersByTimeAsync(8000);
		expect(await read).toEqual([]);
	});

	it('answers reads empty and refuses writes when the database cannot be opened', async () => {
		const broken = new LocalFilesDb({
			factory: {
				open: () => {
					throw new Error('storage disabled');
				}
			} as unknown as IDBFactory
		});
		expect([await broken.getAllFiles(), await broken.getFile('a'), await broken.hasAnyRecords()]).toEqual([[], null, false]);
		expect((await broken.getFileHandles(['a'])).size).toBe(0);
		await expect(broken.removeFile('a')).rejects.toThrow('Database not initialized');
		await expect(broken.snapshotStats()).rejects.toThrow(
			'localFilesDb is not initialized — cannot compute snapshot stats'
		);
	});

	it('closes for a newer version asked by another page and opens again on the next call', async () => {
		await t.db.saveFile(fileRecord({ id: 'a' }), handle);
		let blocked = false;
		const newer = await openRaw(t.factory, 10, undefined, () => {
			blocked = true;
		});
		newer.close();
		expect(blocked).toBe(false);
		expect((await t.db.getFile('a'))?.id).toBe('a');
	});
});

describe('folders and file records', () => {
	it('never stores isHome or a standalone key a caller can see', async () => {
		await t.db.saveFolder(folder('folder-a', { isHome: true }), pathHandle('/home/u'));
		await t.db.saveFile(fileRecord({ id: 'lone', folderId: null }), handle);
		expect(await rawAll(t.factory, 'folder')).toEqual([folder('folder-a')]);
		expect(await t.db.getFolder('folder-a')).toEqual(folder('folder-a'));
		expect(await t.db.getFolderHandle('folder-a')).toEqual(pathHandle('/home/u'));
		expect(await rawAll(t.factory, 'files')).toEqual([{ ...fileRecord({ id: 'lone', folderId: null }), standaloneKey: 1 }]);
		expect(await t.db.getFile('lone')).toEqual(fileRecord({ id: 'lone', folderId: null }));
		expect(await t.db.hasAnyRecords()).toBe(true);
	});

	it.each<[string, (db: LocalFilesDb) => Promise<unknown>]>([
		['getAllFiles', (db) => db.getAllFiles()],
		['an exhaustive standalone listing', (db) => db.getStandaloneFiles({ exhaustive: true })]
	])('finds a standalone record stored without its key through the index after %s', async (_name, repair) => {
		await t.db.init();
		await rawPut(t.factory, 'files', [fileRecord({ id: 'lone', folderId: null })]);
		expect(await t.db.getStandaloneFiles()).toEqual([]);
		await repair(t.db);
		expect((await t.db.getStandaloneFiles()).map((file) => file.id)).toEqual(['lone']);
	});

	describe('records below directories', () => {
		const at = (id: string, relativePath: string, overrides: Partial<FileRecord> = {}) =>
			fileRecord({ id, relativePath, name: relativePath.split('/').at(-1) as string, ...overrides });
		beforeEach(async () => {
			for (const record of [
				at('top', 'top.md'),
				at('a', 'docs/a.md'),
				at('b', 'docs/sub/b.md'),
				at('sibling', 'docs2/c.md'),
				at('dotted', 'docs.old/d.md'),
				at('gone', 'elsewhere/gone.md', { status: 'missing' }),
				at('twin', 'docs/a.md', { folderId: 'folder-b' }),
				at('gone-b', 'x.md', { folderId: 'folder-b', status: 'missing' })
			]) {
				await t.db.saveFile(record, handle);
			}
		});

		it.each<[string, string[], string[]]>([
			['one directory, its subdirectories too, not a sibling sharing the prefix', ['docs'], ['a', 'b', 'gone']],
			['a subdirectory alone', ['docs/sub'], ['b', 'gone']],
			['a directory and one below it, each record once', ['docs/sub', 'docs'], ['a', 'b', 'gone']],
			['two directories', ['docs/sub', 'docs2'], ['b', 'gone', 'sibling']],
			['the root: the whole folder', ['docs', ''], ['a', 'b', 'dotted', 'gone', 'sibling', 'top']],
			['no directory: only the missing records', [], ['gone']]
		])('%s', async (_name, dirs, ids) => {
			expect((await t.db.getFilesBelowDirs('folder-a', dirs)).map((file) => file.id).sort()).toEqual(ids);
		});

		it('lays staged records over the stored ones', async () => {
			await t.db.stageFiles([{ file: at('new', 'docs/new.md'), handle }, { file: at('out', 'out/x.md'), handle }]);
			const staged = t.db.stageFiles([{ file: at('later', 'docs/sub/later.md'), handle }]);
			expect((await t.db.getFilesBelowDirs('folder-a', ['docs/sub'])).map((file) => file.id).sort()).toEqual(['b', 'gone', 'later']);
			await staged;
			expect((await t.db.getFilesBelowDirs('folder-a', ['docs'])).map((file) => file.id).sort()).toEqual(['a', 'b', 'gone', 'later', 'new']);
		});
	});

	describe('saveFile', () => {
		it("keeps the stored favourite and edit marks over the caller's, and updates the caller's copy", async () => {
			await t.db.saveFile(fileRecord({ id: 'a' }), handle);
			const stale = fileRecord({ id: 'a', favoritedAt: 5, favoriteRank: 0 });
			await t.db.saveFile(stale, handle);
			expect(await t.db.getFile('a')).not.toHaveProperty('favoritedAt');
			expect(stale).not.toHaveProperty('favoritedAt');
			expect(stale).not.toHaveProperty('favoriteRank');

			await t.db.updateFileSidebarMetadata('a', T0 + 5);
			const unaware = fileRecord({ id: 'a' });
			await t.db.saveFile(unaware, handle);
			expect(unaware.editedInAppAt).toBe(T0 + 5);
			expect((await t.db.getFile('a'))?.editedInAppAt).toBe(T0 + 5);
		});

		it.each([
			['at the same path the stored flag wins', 'a.md', true],
			['at a new path the caller decides', 'moved/a.md', false]
		])('gitignore flag: %s', async (_name, relativePath, stored) => {
			await t.db.saveFile(fileRecord({ id: 'a', hiddenByGitignore: true }), handle);
			await t.db.saveFile(fileRecord({ id: 'a', relativePath, hiddenByGitignore: false }), handle);
			expect((await t.db.getFile('a'))?.hiddenByGitignore).toBe(stored);
		});

		it('drops missingSince unless the status is missing', async () => {
			await t.db.saveFile(fileRecord({ id: 'a', missingSince: T0 }), handle);
			expect(await t.db.getFile('a')).not.toHaveProperty('missingSince');
		});

		it.each<[string, string, SaveFileGuard, 'rejects' | 'skips' | 'writes']>([
			['the folder is gone', 'folder-x', { trackedRoot: '/notes', isCurrent: () => true }, 'rejects'],
			['the root changed', 'folder-a', { trackedRoot: '/elsewhere', isCurrent: () => true }, 'rejects'],
			['the caller is stale', 'folder-a', { trackedRoot: '/notes', isCurrent: () => false }, 'skips'],
			['everything holds', 'folder-a', { trackedRoot: '/notes', isCurrent: () => true }, 'writes']
		])('with a guard, when %s', async (_name, folderId, guard, outcome) => {
			await t.db.saveFolder(folder('folder-a'), pathHandle('/notes'));
			const saving = t.db.saveFile(fileRecord({ id: 'a', folderId }), handle, guard);
			if (outcome === 'rejects') await expect(saving).rejects.toThrow('Tracked folder record not found or root changed');
			else await saving;
			expect((await t.db.getFile('a')) !== null).toBe(outcome === 'writes');
		});
	});

});

describe('folders and file records', () => {
	describe('applyFileMove', () => {
		const before = fileRecord({ id: 'a', favoritedAt: T0, favoriteRank: 0 });
		const after: FileRecord = {
			...before,
			relativePath: 'sub/a.md',
			absolutePath: '/notes/sub/a.md',
			lastOpenedAt: T0 + 1,
			favoritedAt: T0 + 2
		};

		it.each<[string, (db: LocalFilesDb) => Promise<unknown>, boolean, (() => boolean) | undefined]>([
			['the record is as it was read', async () => {}, true, undefined],
			['the file went missing meanwhile', (db) => db.updateFileStatus('a', 'missing'), true, undefined],
			['lastSynced changed since it was read', () => rawPut(t.factory, 'files', [{ ...before, lastSynced: T0 + 1 }]), false, undefined],
			['another record took the target path', (db) => db.saveFile(fileRecord({ id: 'b', relativePath: 'sub/a.md' }), handle), false, undefined],
			['the caller is no longer current', async () => {}, false, () => false]
		])('when %s', async (_name, meanwhile, moves, isCurrent) => {
			await t.db.saveFile({ ...before }, handle);
			await t.db.updateFavoriteOrder();
			await meanwhile(t.db);
			const written = await t.db.applyFileMove(before, after, pathHandle('/notes/sub/a.md'), isCurrent);
			if (!moves) {
				expect(written).toBeNull();
				expect((await t.db.getFile('a'))?.relativePath).toBe('a.md');
				return;
			}
			const stored = await t.db.getFile('a');
			expect(written).toEqual(stored);
			expect(stored).toMatchObject({ relativePath: 'sub/a.md', status: 'synced', favoritedAt: T0, favoriteRank: 0 });
			expect(stored).not.toHaveProperty('lastOpenedAt');
			expect(stored).not.toHaveProperty('missingSince');
			expect(await t.db.getFileHandle('a')).toEqual(pathHandle('/notes/sub/a.md'));
			expect(t.db.getGitignorePathChanges('folder-a').get('a')).toEqual({ relativePath: 'sub/a.md' });
		});
	});

});

describe('missing and removed records', () => {
	it('keeps the first missingSince while a file stays missing and drops it when it returns', async () => {
		await t.db.saveFile(fileRecord({ id: 'a' }), handle);
		await t.db.updateFileStatus('a', 'missing');
		t.clock.now = T0 + DAY;
		await t.db.updateFileStatus('a', 'missing');
		expect(await t.db.getFile('a')).toMatchObject({ status: 'missing', missingSince: T0 });
		await t.db.updateFileStatus('a', 'synced');
		expect(await t.db.getFile('a')).not.toHaveProperty('missingSince');
	});

	it('removeFilesIfUnbound skips a record that went missing again after the list was taken', async () => {
		for (const id of ['a', 'b']) {
			await t.db.saveFile(fileRecord({ id }), handle);
			await t.db.putLastAccepted({ fileId: id, content: 'text', mtime: T0 });
			await t.db.putSnapshot({ fileId: id, timestamp: T0, content: 'old', source: 'restore' });
			await t.db.updateFileStatus(id, 'missing');
		}
		const list = [
			{ id: 'a', missingSince: T0 },
			{ id: 'b', missingSince: T0 }
		];
		await t.db.updateFileStatus('b', 'synced');
		t.clock.now = T0 + DAY;
		await t.db.updateFileStatus('b', 'missing');

		expect(await t.db.removeFilesIfUnbound(list)).toEqual(['a']);
		expect([
			await t.db.getFile('a'),
			await t.db.getFileHandle('a'),
			await t.db.getLastAccepted('a'),
			await t.db.listSnapshots('a')
		]).toEqual([null, null, null, []]);
		expect(await t.db.getFile('b')).toMatchObject({ status: 'missing', missingSince: T0 + DAY });
		expect(await t.db.listSnapshots('b')).toHaveLength(1);
	});

});

describe('removing folders and purging records', () => {
	it('removeFolder deletes the folder with its files, their data and its favourites, and nothing else', async () => {
		await t.db.saveFolder(folder('folder-a'), pathHandle('/a'));
		await t.db.saveFolder(folder('folder-b'), pathHandle('/b'));
		await t.db.saveFile(fileRecord({ id: 'a1' }), handle);
		await t.db.saveFile(fileRecord({ id: 'b1', folderId: 'folder-b' }), handle);
		for (const id of ['a1', 'b1']) await t.db.putSnapshot({ fileId: id, timestamp: T0, content: id, source: 'restore' });
		for (const folderId of ['folder-a', 'folder-b']) {
			await t.db.updateFavoriteOrder({ kind: 'set-folder', folderId, relativePath: 'docs', wanted: true });
		}

		await t.db.removeFolder('folder-a');

		expect((await t.db.getAllFolders()).map((f) => f.id)).toEqual(['folder-b']);
		expect((await t.db.getAllFiles()).map((f) => f.id)).toEqual(['b1']);
		expect((await t.db.getFolderFavorites()).map((f) => f.folderId)).toEqual(['folder-b']);
		expect(await t.db.listSnapshots('a1')).toEqual([]);
		expect(await t.db.getFolderHandle('folder-a')).toBeNull();
		expect(await t.db.getFileHandle('a1')).toBeNull();
		expect(await t.db.listSnapshots('b1')).toHaveLength(1);
	});

	it('purges records of vanished folders, then stray handles, snapshots and last texts', async () => {
		await t.db.saveFolder(folder('folder-a'), pathHandle('/a'));
		await t.db.saveFile(fileRecord({ id: 'live' }), handle);
		await t.db.putSnapshot({ fileId: 'live', timestamp: T0, content: 'kept', source: 'restore' });
		await rawPut(t.factory, 'files', [fileRecord({ id: 'ghost', folderId: 'gone' })]);
		await rawPut(t.factory, 'handles', [
			{ id: 'file-ghost', handle },
			{ id: 'folder-gone', handle }
		]);
		await rawPut(t.factory, 'file-snapshots', [{ fileId: 'ghost', timestamp: T0, content: 'x', source: 'restore', size: 1 }]);
		await rawPut(t.factory, 'lastAccepted', [{ fileId: 'ghost', content: 'x', mtime: 1, utf16Units: 1 }]);

		expect(await t.db.purgeOrphanFolderRecords()).toEqual({ purgedFiles: 1, purgedHandles: 2, purgedSnapshots: 1 });
		expect((await t.db.getAllFiles()).map((f) => f.id)).toEqual(['live']);
		expect(await t.db.getLastAccepted('ghost')).toBeNull();
		expect(await t.db.listSnapshots('live')).toHaveLength(1);
		expect(await t.db.getFileHandle('live')).toEqual(handle);
		expect(await t.db.getFolderHandle('folder-a')).toEqual(pathHandle('/a'));
	});

	// The purge first looks in a read-only pass and writes only when that finds
	// something: each kind of leftover on its own must still be found.
	it.each([
		{ name: 'a record of a vanished folder', store: 'files', row: fileRecord({ id: 'ghost', folderId: 'gone' }), purged: { purgedFiles: 1 } },
		{ name: 'a stray file handle', store: 'handles', row: { id: 'file-ghost', handle }, purged: { purgedHandles: 1 } },
		{ name: 'a stray folder handle', store: 'handles', row: { id: 'folder-gone', handle }, purged: { purgedHandles: 1 } },
		{ name: 'an orphan snapshot', store: 'file-snapshots', row: { fileId: 'ghost', timestamp: T0, content: 'x', source: 'restore', size: 1 }, purged: { purgedSnapshots: 1 } },
		{ name: 'an orphan last text', store: 'lastAccepted', row: { fileId: 'ghost', content: 'x', mtime: 1, utf16Units: 1 }, purged: {} },
		{ name: 'nothing', store: null, row: null, purged: {} }
	])('purges $name alone, with and without the start-up listing held', async ({ store, row, purged }) => {
		await t.db.saveFolder(folder('folder-a'), pathHandle('/a'));
		await t.db.saveFile(fileRecord({ id: 'live' }), handle);
		await t.db.putSnapshot({ fileId: 'live', timestamp: T0, content: 'kept', source: 'restore' });
		for (const held of [false, true]) {
			if (store !== null) await rawPut(t.factory, store, [row]);
			const release = held ? t.db.holdListing() : () => {};
			if (held) await t.db.getAllFiles();
			expect(await t.db.purgeOrphanFolderRecords()).toEqual({ purgedFiles: 0, purgedHandles: 0, purgedSnapshots: 0, ...purged });
			release();
			expect((await t.db.getAllFiles()).map((f) => f.id)).toEqual(['live']);
			expect(await t.db.getLastAccepted('ghost')).toBeNull();
			expect(await t.db.listSnapshots('live')).toHaveLength(1);
			expect(await t.db.getFileHandle('live')).toEqual(handle);
		}
	});
});

describe('bulk writes', () => {
	const entry = (id: string, relativePath = `${id}.md`) => ({
		file: fileRecord({ id, folderId: 'folder-a', relativePath, name: relativePath.split('/').at(-1) as string }),
		handle: pathHandle(`/notes/${relativePath}`)
	});

	it('stages records readable at once, stores them in chunks, and lets later writes land on top', async () => {
		await t.db.saveFolder(folder('folder-a'), pathHandle('/notes'));
		await t.db.saveFile(fileRecord({ id: 'old', folderId: 'folder-a', relativePath: 'old.md' }), handle);
		const entries = ['a', 'b', 'c', 'd', 'e'].map((id) => entry(id));
		const stored = t.db.stageFiles(entries, 2);
		// Before anything is committed: every reader sees the staged records.
		expect(await t.db.getFile('c')).toMatchObject({ id: 'c', relativePath: 'c.md' });
		expect(await t.db.getFileHandle('e')).toEqual(pathHandle('/notes/e.md'));
		expect((await t.db.getFileHandles(['a', 'old'])).get('a')).toEqual(pathHandle('/notes/a.md'));
		expect((await t.db.getFilesForFolder('folder-a')).map((file) => file.id).sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'old']);
		expect((await t.db.getFileByPath('d.md'))?.id).toBe('d');
		// A write of a staged record waits for the batch, so the batch cannot overwrite it.
		const opened = t.db.updateFileLastOpened('e', T0 + 7);
		await stored;
		expect(await opened).toBe(true);
		expect((await rawAll(t.factory, 'files')).map((file) => (file as FileRecord).id).sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'old']);
		expect((await t.db.getFile('e'))?.lastOpenedAt).toBe(T0 + 7);
	});

	it('keeps the per-record rules of saveFile, marks many records missing and follows a folder move up to the first refusal', async () => {
		await t.db.saveFile({ ...entry('a').file, favoritedAt: 5 }, pathHandle('/notes/a.md'));
		await t.db.saveFiles([{ ...entry('a'), file: { ...entry('a').file, name: 'renamed.md' } }, entry('b')]);
		expect(await t.db.getFile('a')).toMatchObject({ name: 'renamed.md', favoritedAt: 5 });
		// New ids are stored without a read first, their handles and paths noted as saveFiles does.
		await t.db.saveNewFiles([entry('n', 'sub/n.md')]);
		expect(await t.db.getFile('n')).toMatchObject({ relativePath: 'sub/n.md', folderId: 'folder-a' });
		expect(await t.db.getFileHandle('n')).toEqual(pathHandle('/notes/sub/n.md'));
		expect(t.db.getGitignorePathChanges('folder-a').get('n')).toEqual({ relativePath: 'sub/n.md' });
		await t.db.removeFile('n');

		const written = await t.db.markFilesMissing(['a', 'b', 'ghost']);
		expect([...written].sort()).toEqual(['a', 'b']);
		expect(await t.db.getFile('b')).toMatchObject({ status: 'missing', missingSince: T0 });
		expect(await t.db.markFilesMissing(['b'])).toEqual(new Set());

		const [a, b] = (await t.db.getFilesForFolder('folder-a')).sort((x, y) => x.id.localeCompare(y.id)) as [FileRecord, FileRecord];
		const moved = (record: FileRecord) => ({ before: record, after: { ...record, relativePath: `sub/${record.relativePath}` }, handle });
		// The second move names a stale copy: the first is kept, the rest is refused.
		const result = await t.db.applyFileMoves([moved(a), moved({ ...b, lastSynced: 1 }), moved(b)]);
		expect(result.map((record) => record.relativePath)).toEqual(['sub/a.md']);
		expect((await t.db.getFile('b'))?.relativePath).toBe('b.md');
	});

	it('shares one listing of every record while held, until a write', async () => {
		await t.db.saveFiles([entry('a'), entry('b')]);
		const release = t.db.holdListing();
		const first = await t.db.getAllFiles();
		await rawPut(t.factory, 'files', [entry('behind-its-back').file]);
		// The listing is reused: a write made outside the database object is not seen.
		expect((await t.db.getAllFiles()).map((file) => file.id).sort()).toEqual(first.map((file) => file.id).sort());
		await t.db.saveFile(entry('c').file, handle);
		expect((await t.db.getAllFiles()).map((file) => file.id).sort()).toEqual(['a', 'b', 'behind-its-back', 'c']);
		release();
	});

	it('takes the records-complete mark off a folder and puts it back', async () => {
		await t.db.saveFolder(folder('folder-a', { recordsIncomplete: true }), pathHandle('/notes'));
		expect(await t.db.getFolder('folder-a')).toMatchObject({ recordsIncomplete: true });
		await t.db.setFolderRecordsComplete('folder-a', true);
		expect(await t.db.getFolder('folder-a')).not.toHaveProperty('recordsIncomplete');
	});
});

describe('generations', () => {
	it('are NaN while a file write is open and move on once it commits', async () => {
		await t.db.init();
		const start = t.db.getFileWriteGeneration('folder-a');
		const tx = await t.db.fileWriteTransaction(['files']);
		expect(t.db.getFileWriteGeneration('folder-a')).toBeNaN();
		expect(t.db.getFileScanGeneration('folder-a')).toBeNaN();
		expect(t.db.captureFileWriteGeneration('folder-a')).toBe(start);
		await new Promise((resolve) => tx.addEventListener('complete', resolve));
		expect(t.db.getFileWriteGeneration('folder-a')).toBe(start);

		await t.db.saveFile(fileRecord({ id: 'a' }), handle);
		expect([t.db.getFileWriteGeneration('folder-a'), t.db.getFileScanGeneration('folder-a')]).toEqual([start + 1, start + 1]);
		await t.db.updateFileLastOpened('a', T0 + 1);
		expect([t.db.getFileWriteGeneration('folder-a'), t.db.getFileScanGeneration('folder-a')]).toEqual([start + 2, start + 1]);
		expect(t.db.getFileWriteGeneration('folder-b')).toBe(start);
		await t.db.clearAll();
		expect(t.db.getFileWriteGeneration('folder-b')).toBe(start + 1);
	});
});

describe('last accepted text', () => {
	it('writes only under the latest reservation, for a present file', async () => {
		await t.db.saveFile(fileRecord({ id: 'a' }), handle);
		const older = t.db.reserveAcceptedSequence('a');
		const newer = t.db.reserveAcceptedSequence('a');
		expect(await t.db.putLastAccepted({ fileId: 'a', content: 'new', mtime: 2 }, false, () => true, newer)).toBe(true);
		expect(await t.db.putLastAccepted({ fileId: 'a', content: 'old', mtime: 1 }, false, () => true, older)).toBe(false);
		expect(await t.db.putLastAccepted({ fileId: 'a', content: 'other', mtime: 3 }, true)).toBe(false);
		expect(await t.db.getLastAccepted('a')).toEqual({ fileId: 'a', content: 'new', mtime: 2, utf16Units: 3 });
		expect(await t.db.getLastAcceptedMetadata('a')).toEqual({ fileId: 'a', mtime: 2, utf16Units: 3 });

		await t.db.updateFileStatus('a', 'missing');
		expect(await t.db.putLastAccepted({ fileId: 'a', content: 'later', mtime: 4 })).toBe(false);
		expect(await t.db.putLastAccepted({ fileId: 'nobody', content: 'x', mtime: 4 })).toBe(false);
		expect(await t.db.removeLastAccepted('a')).toBe(true);
		expect(await t.db.getLastAcceptedMetadata('a')).toBeNull();
	});
});

describe('snapshots', () => {
	const autosave = (at: number, content: string): SnapshotInput => ({
		fileId: 'a',
		timestamp: at,
		content,
		source: 'autosave-overwrite'
	});

	async function putAt(at: number, input: SnapshotInput, coalesce = true): Promise<number | null> {
		t.clock.now = at;
		return coalesce ? t.db.putSnapshotCoalesced(input) : t.db.putSnapshot(input);
	}

	it('coalesces autosaves 9 minutes apart into one entry holding the older text', async () => {
		const first = await putAt(T0, autosave(T0, 'before the first save'));
		const second = await putAt(T0 + 9 * MINUTE, autosave(T0 + 9 * MINUTE, 'before the second save'));
		expect(second).toBe(first);
		expect(await t.db.listSnapshots('a')).toEqual([
			{ id: first, fileId: 'a', timestamp: T0 + 9 * MINUTE, source: 'autosave-overwrite', size: 21 }
		]);
		expect(await t.db.getSnapshot(first as number)).toMatchObject({ createdAt: T0, content: 'before the first save' });
	});

	it('adds nothing for the same text as the newest entry', async () => {
		await putAt(T0, autosave(T0, 'same'), false);
		expect(await putAt(T0 + MINUTE, { ...autosave(T0 + MINUTE, 'same'), source: 'restore' }, false)).toBeNull();
		expect(await t.db.listSnapshots('a')).toHaveLength(1);
	});

	it('starts a new entry for a different source', async () => {
		await putAt(T0, autosave(T0, 'one'));
		await putAt(T0 + 1000, { ...autosave(T0 + 1000, 'two'), source: 'external-adoption' });
		expect((await t.db.listSnapshots('a')).map((s) => s.source)).toEqual(['external-adoption', 'autosave-overwrite']);
	});

	it("drops a file's oldest entry with its 51st, and leaves other files alone", async () => {
		await putAt(T0, { ...autosave(T0, 'other file'), fileId: 'b' }, false);
		const ids: (number | null)[] = [];
		for (let i = 0; i < 51; i++) ids.push(await putAt(T0 + i * MINUTE, autosave(T0 + i * MINUTE, `v${i}`), false));
		const listed = (await t.db.listSnapshots('a')).map((s) => s.id);
		expect(listed).toHaveLength(50);
		expect(listed).not.toContain(ids[0]);
		expect(listed[0]).toBe(ids[50]);
		expect(await t.db.listSnapshots('b')).toHaveLength(1);
	});

	it('prunes entries older than 7 days when a later snapshot is written', async () => {
		await putAt(T0, autosave(T0, 'old'), false);
		await putAt(T0 + 7 * DAY, { ...autosave(T0 + 7 * DAY, 'new'), fileId: 'b' }, false);
		expect(await t.db.listSnapshots('a')).toEqual([]);
		expect(await t.db.snapshotStats(true)).toEqual({ count: 1, totalBytes: 3 });
	});

	it('never keeps a text of white space and a byte-order mark', async () => {
		expect(await putAt(T0, autosave(T0, '\ufeff \n\t'))).toBeNull();
		expect(await t.db.snapshotStats()).toEqual({ count: 0, totalBytes: null });
	});

	it.each([
		['the newest entry stops the next newest from coalescing', 'newest', true],
		['an older entry leaves the newest as it is', 'older', false]
	])('deleting %s', async (_name, which, stopped) => {
		const older = (await putAt(T0, autosave(T0, 'older'), false)) as number;
		const newest = (await putAt(T0 + MINUTE, autosave(T0 + MINUTE, 'newest'), false)) as number;
		expect(await t.db.deleteSnapshot(older, 'another file')).toBe(false);
		expect(await t.db.deleteSnapshot(which === 'newest' ? newest : older, 'a')).toBe(true);
		const [remaining] = await t.db.listSnapshots('a');
		expect((await t.db.getSnapshot(remaining?.id as number))?.coalescingStopped === true).toBe(stopped);
		// A save right after adds an entry instead of extending the one the user kept.
		const next = await putAt(T0 + 2 * MINUTE, autosave(T0 + 2 * MINUTE, 'later'));
		expect((await t.db.listSnapshots('a')).length).toBe(stopped ? 2 : 1);
		if (!stopped) expect(next).toBe(remaining?.id);
	});
});

describe('the snapshot ring over many entries', () => {
	const MiB = 2 ** 20;
	type Seed = Omit<SnapshotRecord, 'id' | 'content' | 'source'> & { content?: string };
	const seed = (fileId: string, timestamp: number, size = 1): Seed => ({ fileId, timestamp, size });

	// The store assigns ids 1, 2, ... in seed order; the write gets the next one.
	async function storeSeeds(seeds: readonly Seed[]): Promise<void> {
		await rawPut(
			t.factory,
			'file-snapshots',
			seeds.map((s) => ({ content: 'x', source: 'restore', ...s }))
		);
	}

	// A database of a later version that dropped the summary index: the ring is read from the stored values, as it was
	// before the index existed.
	async function openWithoutSummaryIndex(): Promise<void> {
		const raw = await openRaw(t.factory, LOCAL_FILES_DB_VERSION + 1, (db, tx) => {
			upgradeDatabase(db, tx, 0, () => {});
			tx.objectStore('file-snapshots').deleteIndex(SNAPSHOT_INDEXES.summary.name);
		});
		raw.close();
	}

	const cases: {
		name: string;
		seeds: () => Seed[];
		write: SnapshotInput;
		coalesce?: boolean;
		deleted: number[];
	}[] = [
		{
			name: 'by age, over every file',
			seeds: () => [seed('a', T0 - 8 * DAY), seed('b', T0 - 7 * DAY), seed('c', T0 - 7 * DAY + 1)],
			write: { fileId: 'd', timestamp: T0, content: 'new', source: 'restore' },
			deleted: [1, 2]
		},
		{
			name: "beyond a file's 50 newest",
			seeds: () => [...Array.from({ length: 51 }, (_, i) => seed('a', T0 - (i + 1) * MINUTE)), seed('b', T0 - DAY)],
			write: { fileId: 'a', timestamp: T0, content: 'new', source: 'restore' },
			deleted: [50, 51]
		},
		{
			name: 'beyond 400 entries over all files',
			seeds: () => Array.from({ length: 400 }, (_, i) => seed(`f${i % 20}`, T0 - (i + 1))),
			write: { fileId: 'new', timestamp: T0, content: 'new', source: 'restore' },
			deleted: [400]
		},
		{
			name: 'beyond the byte limit, skipping only what does not fit',
			seeds: () => [seed('a', T0 - 1, 20 * MiB), seed('b', T0 - 2, 10 * MiB), seed('c', T0 - 3, 5 * MiB), seed('d', T0 - 4, 1024)],
			write: { fileId: 'e', timestamp: T0, content: 'new', source: 'restore' },
			deleted: [3]
		},
		{
			name: 'beyond the byte limit, where the entry just extended is the one over it',
			seeds: () => [seed('b', T0 - 2 * MINUTE, 1024), { ...seed('a', T0 - MINUTE, 40 * MiB), source: 'autosave-overwrite' } as Seed],
			write: { fileId: 'a', timestamp: T0, content: 'newer text', source: 'autosave-overwrite' },
			coalesce: true,
			deleted: [1]
		},
		{
			name: 'the entry just written, though older than the age limit and over the byte limit',
			seeds: () => [seed('b', T0, 30 * MiB), seed('c', T0 - 8 * DAY - MINUTE, 1024)],
			write: { fileId: 'a', timestamp: T0 - 8 * DAY, content: 'x'.repeat(4 * MiB), source: 'restore' },
			deleted: [2]
		}
	];

	it.each(cases.flatMap((c) => [{ ...c, index: true }, { ...c, index: false }]))(
		'prunes $name (summary index: $index)',
		async ({ seeds, write, coalesce, deleted, index }) => {
			if (!index) await openWithoutSummaryIndex();
			await t.db.init();
			const seeded = seeds();
			await storeSeeds(seeded);
			const written = await (coalesce ? t.db.putSnapshotCoalesced(write) : t.db.putSnapshot(write));
			expect(written).toBe(coalesce ? seeded.length : seeded.length + 1);
			const all = Array.from({ length: seeded.length + (coalesce ? 0 : 1) }, (_, i) => i + 1);
			const kept = (await rawAll<SnapshotRecord>(t.factory, 'file-snapshots')).map((r) => r.id);
			expect(all.filter((id) => !kept.includes(id))).toEqual(deleted);
		}
	);

	it.each([true, false])("lists one file's entries newest first, the later id first at the same time (summary index: %s)", async (index) => {
		if (!index) await openWithoutSummaryIndex();
		await t.db.init();
		await storeSeeds([
			seed('a', T0 - MINUTE, 5),
			seed('a2', T0),
			{ ...seed('a', T0, 7), source: 'external-adoption', createdAt: T0 - MINUTE } as Seed,
			seed('A', T0),
			{ ...seed('a', T0, 9), coalescingStopped: true } as Seed
		]);
		expect(await t.db.listSnapshots('a')).toEqual([
			{ id: 5, fileId: 'a', timestamp: T0, source: 'restore', size: 9 },
			{ id: 3, fileId: 'a', timestamp: T0, source: 'external-adoption', size: 7 },
			{ id: 1, fileId: 'a', timestamp: T0 - MINUTE, source: 'restore', size: 5 }
		]);
	});

	// Earlier versions left `size` out of some records; such a record is not in the summary index until it has one.
	it.each([
		{ name: 'an older database, upgraded', upgraded: true },
		{ name: 'a newer database without the summary index', upgraded: false },
		{ name: 'the current database, written to by something else', upgraded: false }
	])('keeps records without a size and prunes them by their UTF-8 bytes: $name', async ({ name }) => {
		if (name.startsWith('an older')) {
			const old = await openRaw(t.factory, LOCAL_FILES_DB_VERSION - 1, (db, tx) => {
				upgradeDatabase(db, tx, 0, () => {});
				tx.objectStore('file-snapshots').deleteIndex(SNAPSHOT_INDEXES.summary.name);
			});
			old.close();
		} else if (name.startsWith('a newer')) {
			await openWithoutSummaryIndex();
		} else {
			await t.db.init();
		}
		// 6 Mi characters of two UTF-8 bytes each: 12 MiB apiece, three of them over the 32 MiB limit.
		const text = (n: number) => `${n}${'é'.repeat(6 * MiB)}`;
		await rawPut(
			t.factory,
			'file-snapshots',
			[1, 2, 3].map((n) => ({ fileId: 'a', timestamp: T0 - n * MINUTE, content: text(n), source: 'autosave-overwrite' }))
		);
		await t.db.init();

		const raw = await openRaw(t.factory);
		const version = raw.version;
		raw.close();
		const stored = await rawAll<SnapshotRecord>(t.factory, 'file-snapshots');
		if (name.startsWith('an older')) {
			expect(version).toBe(LOCAL_FILES_DB_VERSION);
			expect(stored.map((r) => [r.id, r.size])).toEqual([1, 2, 3].map((n) => [n, 12 * MiB + 1]));
		} else {
			expect(stored.every((r) => r.size === undefined)).toBe(true);
		}
		expect((await t.db.listSnapshots('a')).map((s) => s.id)).toEqual([1, 2, 3]);

		const written = await t.db.putSnapshot({ fileId: 'b', timestamp: T0, content: 'new text', source: 'restore' });
		expect((await t.db.listSnapshots('a')).map((s) => s.id)).toEqual([1, 2]);
		expect(await t.db.listSnapshots('b')).toMatchObject([{ id: written, size: 8 }]);
		expect((await t.db.getSnapshot(1))?.content).toBe(text(1));
		expect(await t.db.snapshotStats(true)).toEqual({ count: 3, totalBytes: 2 * (12 * MiB + 1) + 8 });
	});
});

describe('mergeFileIdentities', () => {
	const kept = fileRecord({ id: 'k', relativePath: 'note.md', lastOpenedAt: T0 });
	const d1 = fileRecord({ id: 'd1', folderId: null, favoritedAt: 10, favoriteRank: 2, lastModified: T0 + 5 });
	const d2 = fileRecord({ id: 'd2', folderId: null, editedInAppAt: 7, status: 'missing', missingSince: T0 - DAY });

	async function setUp(): Promise<void> {
		for (const [record, text, mtime] of [
			[kept, 'a', 1],
			[d1, 'b', 3],
			[d2, 'a', 2]
		] as const) {
			await t.db.saveFile({ ...record, status: 'synced' }, handle);
			await t.db.putLastAccepted({ fileId: record.id, content: text, mtime });
		}
		await t.db.updateFileStatus('d2', 'missing');
		await t.db.putSnapshot({ fileId: 'd1', timestamp: T0, content: 'history of d1', source: 'restore' });
	}

	it('strict: keeps the newest last text, keeps the other distinct text and the history as snapshots', async () => {
		await setUp();
		t.clock.now = T0 + MINUTE;
		const dropped = await t.db.mergeFileIdentities(kept, ['d1', 'd2'], pathHandle('/notes/note.md'), true, [d1, d2]);

		expect(dropped).toEqual(['d1', 'd2']);
		expect((await t.db.getAllFiles()).map((f) => f.id)).toEqual(['k']);
		expect(await t.db.getFile('k')).toMatchObject({
			favoritedAt: 10,
			favoriteRank: 2,
			editedInAppAt: 7,
			lastModified: T0 + 5,
			status: 'synced'
		});
		expect(await t.db.getLastAccepted('k')).toEqual({ fileId: 'k', content: 'b', mtime: 3, utf16Units: 1 });
		expect(await t.db.getLastAccepted('d1')).toBeNull();
		const snapshots = await t.db.listSnapshots('k');
		expect(snapshots.map((s) => [s.source, s.timestamp])).toEqual([
			['external-adoption', T0 + MINUTE],
			['restore', T0]
		]);
		expect(snapshots[0]).not.toHaveProperty('createdAt');
		expect((await t.db.getSnapshot(snapshots[0]?.id as number))?.content).toBe('a');
	});

	it('strict: writes nothing when a folded record moved since the caller read it', async () => {
		await setUp();
		await t.db.updateFileAbsolutePath('d1', '/elsewhere/d1.md');
		expect(await t.db.mergeFileIdentities(kept, ['d1', 'd2'], handle, true, [d1, d2])).toBeNull();
		expect((await t.db.getAllFiles()).map((f) => f.id).sort()).toEqual(['d1', 'd2', 'k']);
	});

	it("plain: drops the folded records' snapshots and last texts", async () => {
		await setUp();
		expect(await t.db.mergeFileIdentities(kept, ['d1'], handle)).toEqual(['d1']);
		expect([await t.db.listSnapshots('k'), await t.db.listSnapshots('d1'), await t.db.getLastAccepted('d1')]).toEqual([[], [], null]);
		expect(await t.db.getLastAccepted('k')).toMatchObject({ content: 'a' });
	});

	it('a new survivor is refused when another record already holds its path', async () => {
		await setUp();
		const survivor = fileRecord({ id: 'new', relativePath: 'note.md' });
		expect(await t.db.mergeFileIdentities(survivor, ['d1'], handle, true, [d1], true)).toBeNull();
		const elsewhere = fileRecord({ id: 'new', relativePath: 'other.md' });
		expect(await t.db.mergeFileIdentities(elsewhere, ['d1'], handle, true, [d1], true, true)).toEqual(['d1']);
		expect(await t.db.getFile('new')).toMatchObject({ status: 'synced', favoritedAt: 10 });
	});
});

describe('favourites and all data', () => {
	it('toggles a file favourite in front of the others and creates subfolder favourites', async () => {
		await t.db.saveFolder(folder('folder-a'), pathHandle('/a'));
		await t.db.saveFile(fileRecord({ id: 'a', favoritedAt: 1 }), handle);
		await t.db.saveFile(fileRecord({ id: 'b' }), handle);
		const toggled = await t.db.updateFileSidebarMetadata('b', 'toggle-favorite');
		expect(toggled).toMatchObject({ id: 'b', favoritedAt: T0, favoriteRank: -1 });
		expect((await t.db.getFile('a'))?.favoriteRank).toBe(0);

		const result = await t.db.updateFavoriteOrder({ kind: 'toggle-folder', folderId: 'folder-a', relativePath: 'docs' });
		expect(result.applied).toBe(true);
		expect(await t.db.getFolderFavorites()).toEqual([
			{ id: 'folder-favorite:id-1', kind: 'folder', folderId: 'folder-a', relativePath: 'docs', favoritedAt: T0, favoriteRank: -2 }
		]);
	});

	it('changeFolderFavorites deletes what the mapper drops and duplicates of one subfolder', async () => {
		await t.db.init();
		await rawPut(t.factory, 'folder-favorites', [
			{ id: 'folder-favorite:1', kind: 'folder', folderId: 'F', relativePath: 'a', favoritedAt: 1, favoriteRank: 1 },
			{ id: 'folder-favorite:2', kind: 'folder', folderId: 'F', relativePath: 'a', favoritedAt: 1, favoriteRank: 0 },
			{ id: 'folder-favorite:3', kind: 'folder', folderId: 'F', relativePath: 'gone', favoritedAt: 1 }
		]);
		expect(await t.db.changeFolderFavorites((f) => (f.relativePath === 'gone' ? null : f))).toBe(true);
		expect((await t.db.getFolderFavorites()).map((f) => f.id)).toEqual(['folder-favorite:2']);
		expect(await t.db.changeFolderFavorites((f) => f)).toBe(false);
	});

	it('clearAll tells its listeners first, then empties every store', async () => {
		await t.db.saveFolder(folder('folder-a'), pathHandle('/a'));
		await t.db.saveFile(fileRecord({ id: 'a' }), handle);
		await t.db.putSnapshot({ fileId: 'a', timestamp: T0, content: 'x', source: 'restore' });
		const heard: boolean[] = [];
		t.db.onClearAll(() => heard.push(true));
		await t.db.clearAll();
		expect(heard).toEqual([true]);
		expect([await t.db.hasAnyRecords(), await t.db.snapshotStats()]).toEqual([false, { count: 0, totalBytes: null }]);
	});
});
