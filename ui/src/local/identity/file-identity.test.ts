import { beforeEach, describe, expect, it, vi } from 'vitest';
import { IDENTITY_CANONICAL_MARKER_KEY } from './identity-pass';
import { settle } from '../test-clock';
import { createBackendFixture, type BackendFixture } from '../backend/test-disk';
import { fileRecord } from '../database/test-db';
import type { FileRecord } from '../types';

let f: BackendFixture;

beforeEach(() => {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	f = createBackendFixture();
});

async function run<T>(work: Promise<T>): Promise<T> {
	return (await settle(f.clock, work)).value;
}

async function trackFolder(id: string, root: string): Promise<void> {
	await f.t.db.saveFolder({ id, name: root.split('/').at(-1) as string, lastScanned: 0, isGitRepo: false }, { kind: 'path', path: root });
}

async function saveRecord(record: FileRecord, anchor: string): Promise<void> {
	await f.t.db.saveFile(record, { kind: 'path', path: anchor });
}

describe('opening a path', () => {
	it.each([
		['on its own', null],
		['inside a tracked folder', '/home/u/Notes']
	])('gives one record for the real path and a symbolic link to it, %s', async (_name, folderRoot) => {
		f.disk.file('/home/u/Notes/x.md', '# X\n').link('/home/u/link', '/home/u/Notes');
		if (folderRoot !== null) await trackFolder('vault', folderRoot);
		const real = await run(f.backend.openFileByPath('/home/u/Notes/x.md'));
		const linked = await run(f.backend.openFileByPath('/home/u/link/x.md'));
		expect(real).not.toBeNull();
		expect(linked?.id).toBe(real?.id);
		expect(linked).toMatchObject({ absolutePath: '/home/u/Notes/x.md', canonicalAnchor: true, folderId: folderRoot === null ? null : 'vault' });
		expect(await f.t.db.getAllFiles()).toHaveLength(1);
	});

	it('folds a standalone record into the folder it is later found in, and the old id resolves to the survivor', async () => {
		f.disk.file('/home/u/Notes/x.md', '# X\n');
		const standalone = (await run(f.backend.openFileByPath('/home/u/Notes/x.md'))) as FileRecord;
		const after = vi.fn();
		f.registry.registerIdentityObserver({ before: () => () => {}, after });
		f.disk.dialogAnswers.push('/home/u/Notes');

		const added = await run(f.backend.pickFolder());
		// The fold follows the background storing of the folder's records.
		await run(added?.stored ?? Promise.resolve());

		const files = await f.t.db.getAllFiles();
		expect(files).toHaveLength(1);
		const survivor = files[0] as FileRecord;
		expect(survivor).toMatchObject({ folderId: added?.folder.id, relativePath: 'x.md' });
		expect(survivor.id).not.toBe(standalone.id);
		expect(f.registry.resolveFileAlias(standalone.id)).toBe(survivor.id);
		expect(after).toHaveBeenCalledWith(expect.objectContaining({ id: survivor.id }), [standalone.id]);
	});

	it('returns within the probe limit when canonicalising the file hangs', async () => {
		f.disk.file('/home/u/slow/a.md', 'text');
		f.disk.hang = (command, args) => command === 'fs_canonicalize' && args.path === '/home/u/slow/a.md';
		const { value, elapsed } = await settle(f.clock, f.backend.openFileByPath('/home/u/slow/a.md'));
		expect(elapsed).toBeLessThanOrEqual(2000);
		expect(value).toMatchObject({ absolutePath: '/home/u/slow/a.md', canonicalAnchor: false, folderId: null });
	});

	it('stays within the pass budget when every canonicalisation hangs', async () => {
		f.disk.file('/home/u/Notes/a.md', 'text');
		await trackFolder('vault', '/home/u/Notes');
		f.disk.hang = (command) => command === 'fs_canonicalize';
		const { value, elapsed } = await settle(f.clock, f.backend.openFileByPath('/home/u/Notes/a.md'));
		expect(elapsed).toBeLessThanOrEqual(4000);
		expect(value).toMatchObject({ canonicalAnchor: false });
	});

	it('refuses a link to a file of a kind it cannot open', async () => {
		f.disk.file('/home/u/Notes/a.png', 'png');
		await expect(run(f.backend.openFileByPath('/home/u/Notes/a.png', { documentLink: true }))).rejects.toThrow(
			"This file type can't be opened: /home/u/Notes/a.png"
		);
	});

	it.each([
		['another note of the same name', 'unrelated text', false],
		['the same note, moved', 'the note text', true]
	])('pairs a vanished record with %s only on proof', async (_name, content, sameId) => {
		await trackFolder('vault', '/home/u/vault');
		const old = fileRecord({ id: 'todo', folderId: 'vault', name: 'todo.md', relativePath: 'notes/todo.md', absolutePath: '/home/u/vault/notes/todo.md' });
		await saveRecord(old, '/home/u/vault/notes/todo.md');
		await f.t.db.putLastAccepted({ fileId: 'todo', content: 'the note text', mtime: old.lastModified });
		f.disk.file('/home/u/vault/archive/todo.md', content);

		const opened = await run(f.backend.openFileByPath('/home/u/vault/archive/todo.md'));

		expect(opened?.relativePath).toBe('archive/todo.md');
		expect(opened?.id === 'todo').toBe(sameId);
		expect(await f.t.db.getAllFiles()).toHaveLength(sameId ? 1 : 2);
	});
});

describe('the start-up sweep', () => {
	it('keeps the record already anchored at the canonical path, whatever was opened last, and sets the marker', async () => {
		f.disk.file('/home/u/Notes/x.md', '# X\n').link('/home/u/a', '/home/u/Notes').link('/home/u/b', '/home/u/Notes');
		const base = { folderId: null, name: 'x.md', relativePath: 'x.md' };
		await saveRecord(fileRecord({ ...base, id: 'canonical', absolutePath: '/home/u/Notes/x.md', lastOpenedAt: 1 }), '/home/u/Notes/x.md');
		await saveRecord(fileRecord({ ...base, id: 'recent', absolutePath: '/home/u/a/x.md', lastOpenedAt: 9 }), '/home/u/a/x.md');
		await saveRecord(fileRecord({ ...base, id: 'other', absolutePath: '/home/u/b/x.md', lastOpenedAt: 5 }), '/home/u/b/x.md');

		const result = await run(f.backend.reconcileFileIdentities());

		expect(result.failed).toEqual([]);
		expect(result.merged).toEqual([{ canonicalPath: '/home/u/Notes/x.md', keptId: 'canonical', droppedIds: ['recent', 'other'] }]);
		expect((await f.t.db.getAllFiles()).map((file) => file.id)).toEqual(['canonical']);
		expect((await f.t.db.getFile('canonical'))?.lastOpenedAt).toBe(9);
		expect(f.storage.getItem(IDENTITY_CANONICAL_MARKER_KEY)).toBe('2');
	});

	it('does nothing else when a tracked root cannot be resolved', async () => {
		await trackFolder('gone', '/mnt/share/vault');
		f.disk.hang = (command) => command === 'fs_canonicalize';
		const { value } = await settle(f.clock, f.backend.reconcileFileIdentities());
		expect(value).toEqual({ merged: [], failed: ['gone'], reanchored: 0 });
		expect(f.storage.getItem(IDENTITY_CANONICAL_MARKER_KEY)).toBeNull();
	});
});

describe('relocateFile', () => {
	it('points a standalone record at the picked file; another record’s file is refused', async () => {
		f.disk.file('/home/u/new/x.md', 'moved text').file('/home/u/taken.md', 't');
		await saveRecord(fileRecord({ id: 'lost', folderId: null, name: 'x.md', relativePath: 'x.md', absolutePath: '/home/u/old/x.md', status: 'missing' }), '/home/u/old/x.md');
		await saveRecord(fileRecord({ id: 'taken', folderId: null, name: 'taken.md', relativePath: 'taken.md', absolutePath: '/home/u/taken.md' }), '/home/u/taken.md');
		f.disk.dialogAnswers.push('/home/u/taken.md', null, '/home/u/new/x.md');

		expect(await run(f.backend.relocateFile('lost'))).toEqual({ ok: false, reason: 'already-tracked' });
		expect(await run(f.backend.relocateFile('lost'))).toEqual({ ok: false, reason: 'cancelled' });
		const moved = await run(f.backend.relocateFile('lost'));

		expect(moved).toMatchObject({ ok: true, content: 'moved text', file: { id: 'lost', absolutePath: '/home/u/new/x.md', status: 'synced' } });
		expect(await f.backend.getFilePath('lost')).toBe('/home/u/new/x.md');
	});
});
