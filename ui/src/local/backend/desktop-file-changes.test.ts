import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../test-clock';
import { createBackendFixture, type BackendFixture } from './test-disk';
import { fileRecord } from '../database/test-db';
import type { FileRecord } from '../types';

let f: BackendFixture;
const ROOT = '/home/u/vault';

beforeEach(async () => {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	f = createBackendFixture();
	f.disk.dir(ROOT);
	await f.t.db.saveFolder({ id: 'vault', name: 'vault', lastScanned: 0, isGitRepo: false }, { kind: 'path', path: ROOT });
});

async function run<T>(work: Promise<T>): Promise<T> {
	return (await settle(f.clock, work)).value;
}

/** A note on disk with its record in the vault. */
async function note(relativePath: string, content = `# ${relativePath}\n`): Promise<FileRecord> {
	const absolutePath = `${ROOT}/${relativePath}`;
	f.disk.file(absolutePath, content);
	const record = fileRecord({ id: relativePath, folderId: 'vault', name: relativePath.split('/').at(-1) as string, relativePath, absolutePath });
	await f.t.db.saveFile(record, { kind: 'path', path: absolutePath });
	return record;
}

describe('renameFile', () => {
	it.each([
		['Plan', { ok: true }, 'notes/Plan.md'],
		['notes/Plan', { ok: false, reason: 'invalid-name' }, 'notes/Plan.md'],
		['  ..  ', { ok: false, reason: 'invalid-name' }, 'notes/Plan.md'],
		['Done', { ok: true }, 'notes/Done.md'],
		['Other.md', { ok: false, reason: 'exists' }, 'notes/Plan.md']
	])('to %j', async (newName, expected, pathAfter) => {
		await note('notes/Plan.md');
		f.disk.file(`${ROOT}/notes/Other.md`, 'other');
		const result = await run(f.backend.renameFile('notes/Plan.md', newName));
		expect(result).toMatchObject(expected);
		expect((await f.t.db.getFile('notes/Plan.md'))?.relativePath).toBe(pathAfter);
		expect(f.disk.exists(`${ROOT}/${pathAfter}`)).toBe(true);
		if (pathAfter === 'notes/Plan.md') expect(f.disk.calls('fs_rename_file')).toEqual([]);
	});

	it('refuses a read-only kind', async () => {
		await note('data.json', '{}');
		expect(await run(f.backend.renameFile('data.json', 'x'))).toEqual({ ok: false, reason: 'unsupported' });
	});
});

describe('renameFile and the note\'s assets folder', () => {
	it('moves the linked a.assets folder to b.assets and rewrites the link', async () => {
		await note('a.md', '![x](a.assets/x.png)\n');
		f.disk.file(`${ROOT}/a.assets/x.png`, 'png');
		const result = await run(f.backend.renameFile('a.md', 'b'));
		expect(result).toMatchObject({
			ok: true,
			file: { relativePath: 'b.md', name: 'b.md' },
			assets: { outcome: 'renamed', content: '![x](b.assets/x.png)\n', previousContent: '![x](a.assets/x.png)\n', oldAssetsDir: `${ROOT}/a.assets`, newAssetsDir: `${ROOT}/b.assets` }
		});
		expect(f.disk.text(`${ROOT}/b.md`)).toBe('![x](b.assets/x.png)\n');
		expect(f.disk.exists(`${ROOT}/b.assets/x.png`)).toBe(true);
		expect(f.disk.exists(`${ROOT}/a.assets`)).toBe(false);
	});

	it('reports a collision and leaves both assets folders when b.assets exists', async () => {
		await note('a.md', '![x](a.assets/x.png)\n');
		f.disk.file(`${ROOT}/a.assets/x.png`, 'png').file(`${ROOT}/b.assets/y.png`, 'other');
		const result = await run(f.backend.renameFile('a.md', 'b'));
		expect(result).toMatchObject({ ok: true, assets: { outcome: 'collision', oldAssetsName: 'a.assets', newAssetsName: 'b.assets' } });
		expect(f.disk.exists(`${ROOT}/a.assets/x.png`)).toBe(true);
		expect(f.disk.exists(`${ROOT}/b.assets/x.png`)).toBe(false);
		expect(f.disk.text(`${ROOT}/b.md`)).toBe('![x](a.assets/x.png)\n');
	});

	it('moves the assets folder back when the link rewrite cannot be written', async () => {
		await note('a.md', '![x](a.assets/x.png)\n');
		f.disk.file(`${ROOT}/a.assets/x.png`, 'png');
		f.disk.host.answer('fs_write_text_file', () => Promise.reject('Permission denied (os error 13)'));
		const result = await run(f.backend.renameFile('a.md', 'b'));
		expect(result).toMatchObject({ ok: true, assets: { outcome: 'failed', oldAssetsName: 'a.assets' } });
		expect(f.disk.exists(`${ROOT}/a.assets/x.png`)).toBe(true);
		expect(f.backend.core.ownWrites.ownContent(`${ROOT}/b.md`)).toBeUndefined();
	});
});

/** Runs `meanwhile` once, just before the next file move writes its records, as a scan writing them would. */
function beforeNextRecordMove(meanwhile: () => Promise<void>): void {
	const applyFileMove = f.t.db.applyFileMove.bind(f.t.db);
	vi.spyOn(f.t.db, 'applyFileMove').mockImplementationOnce(async (before, after, handle) => {
		await meanwhile();
		return applyFileMove(before, after, handle);
	});
}

describe('renameFile over a record a scan writes meanwhile', () => {
	it.each<[string, (stored: FileRecord) => FileRecord, object]>([
		['its times written by a scan meanwhile: the rename follows', (stored) => ({ ...stored, lastSynced: 77, lastModified: 66 }), { ok: true, file: { relativePath: 'b.md' } }],
		['moved by another change meanwhile: left to the rescan', (stored) => ({ ...stored, relativePath: 'elsewhere.md', name: 'elsewhere.md' }), { ok: false, reason: 'record-desync' }]
	])('a record %s', async (_name, change, expected) => {
		await note('a.md');
		// The stored record changes just before the rename writes it, as a scan writing it would.
		beforeNextRecordMove(async () => {
			await f.t.db.saveFile(change((await f.t.db.getFile('a.md')) as FileRecord), { kind: 'path', path: `${ROOT}/a.md` });
		});
		expect(await run(f.backend.renameFile('a.md', 'b'))).toMatchObject(expected);
	});

	it('folds a second record a scan made at the new place meanwhile into the renamed one', async () => {
		await note('a.md');
		beforeNextRecordMove(async () => {
			const twin = fileRecord({ id: 'twin', folderId: 'vault', name: 'b.md', relativePath: 'b.md', absolutePath: `${ROOT}/b.md` });
			await f.t.db.saveFile(twin, { kind: 'path', path: `${ROOT}/b.md` });
		});
		expect(await run(f.backend.renameFile('a.md', 'b'))).toMatchObject({ ok: true, file: { id: 'a.md', relativePath: 'b.md' }, supersededIds: ['twin'] });
		expect(await f.t.db.getFile('twin')).toBeNull();
		expect((await f.t.db.getFilesAtPath('vault', 'b.md')).map((file) => file.id)).toEqual(['a.md']);
	});
});

describe('moveFile and trashFile', () => {
	it('carries the assets folder along when the note links into it', async () => {
		await note('a.md', '![x](a.assets/x.png)\n');
		f.disk.file(`${ROOT}/a.assets/x.png`, 'png').dir(`${ROOT}/archive`);
		const result = await run(f.backend.moveFile('a.md', 'vault', 'archive'));
		expect(result).toMatchObject({ ok: true, assetsCollision: false, file: { relativePath: 'archive/a.md', absolutePath: `${ROOT}/archive/a.md` } });
		expect(f.disk.exists(`${ROOT}/archive/a.assets/x.png`)).toBe(true);
	});

	it.each([
		['../out', 'error'],
		['archive', 'exists']
	])('refuses a move to %s: %s', async (targetDir, reason) => {
		await note('a.md');
		f.disk.file(`${ROOT}/archive/a.md`, 'taken');
		expect(await run(f.backend.moveFile('a.md', 'vault', targetDir))).toEqual({ ok: false, reason });
	});

	it('trashes the assets folder only with a note that links into it', async () => {
		await note('linked.md', '![x](linked.assets/x.png)');
		await note('unlinked.md', 'no images');
		f.disk.file(`${ROOT}/linked.assets/x.png`, 'png').file(`${ROOT}/unlinked.assets/y.png`, 'png');
		expect(await run(f.backend.trashFile('linked.md'))).toEqual({ ok: true });
		expect(await run(f.backend.trashFile('unlinked.md'))).toEqual({ ok: true });
		expect(f.disk.trashed).toEqual([`${ROOT}/linked.md`, `${ROOT}/linked.assets`, `${ROOT}/unlinked.md`]);
		expect(f.disk.exists(`${ROOT}/unlinked.assets/y.png`)).toBe(true);
	});
});

describe('subfolders', () => {
	it('renames a folder and moves the records below it', async () => {
		await note('docs/a.md');
		await note('docs/sub/b.md');
		const result = await run(f.backend.renameFolder('vault', 'docs', 'papers'));
		expect(result).toMatchObject({ ok: true, newPath: 'papers' });
		expect((await f.t.db.getFilesForFolder('vault')).map((file) => file.relativePath).sort()).toEqual(['papers/a.md', 'papers/sub/b.md']);
		expect(f.disk.exists(`${ROOT}/papers/sub/b.md`)).toBe(true);
	});

	it('refuses to move a folder into its own descendant before asking the host', async () => {
		await note('docs/sub/b.md');
		const before = f.disk.calls().length;
		expect(await run(f.backend.moveFolder('vault', 'docs', 'vault', 'docs/sub'))).toEqual({ ok: false, reason: 'descendant' });
		expect(f.disk.calls().length).toBe(before);
	});

	it('counts a trash as done when the folder went away anyway', async () => {
		f.disk.dir(`${ROOT}/old`);
		f.disk.host.answer('fs_trash_dir', () => {
			f.disk.remove(`${ROOT}/old`);
			throw 'Trash failed';
		});
		expect(await run(f.backend.trashFolder('vault', 'old'))).toEqual({ ok: true });
	});

	it('creates a subfolder, and refuses an existing one', async () => {
		expect(await run(f.backend.createSubfolder('vault', 'a/b'))).toEqual({ ok: true, path: 'a/b' });
		expect(f.disk.exists(`${ROOT}/a/b`)).toBe(true);
		expect(await run(f.backend.createSubfolder('vault', 'a/b'))).toEqual({ ok: false, reason: 'exists' });
		expect(await run(f.backend.createSubfolder('vault', 'a/../b'))).toEqual({ ok: false, reason: 'invalid-name' });
	});
});

describe('new files', () => {
	it('imports a/b.txt keeping its name, creating "a" once, and reports a second copy as existing', async () => {
		const results = await run(
			f.backend.importDroppedFiles('vault', '', [
				{ relativePath: 'a/b.txt', content: 'one' },
				{ relativePath: 'a/c.md', content: 'two' },
				{ relativePath: 'a/b.txt', content: 'again' },
				{ relativePath: '../x.md', content: 'out' }
			])
		);
		expect(results.map((result) => (result.ok ? result.file.relativePath : result.reason))).toEqual(['a/b.txt', 'a/c.md', 'exists', 'invalid-path']);
		expect(f.disk.calls('fs_create_dir_all').map((call) => call.args.path)).toEqual([`${ROOT}/a`]);
		expect(f.disk.text(`${ROOT}/a/b.txt`)).toBe('one');
	});

	it('creates a file in a folder with ".md" added, and passes a path escape to the caller', async () => {
		const created = await run(f.backend.createFileInFolder('vault', 'notes/new', 'hello'));
		expect(created).toMatchObject({ folderId: 'vault', relativePath: 'notes/new.md', status: 'synced' });
		expect(f.disk.text(`${ROOT}/notes/new.md`)).toBe('hello');
		f.disk.host.answer('fs_create_text_file', () => Promise.reject('path escapes the tracked folder'));
		await expect(run(f.backend.createFileInFolder('vault', 'x'))).rejects.toThrow('path escapes the tracked folder');
	});

	it('creates a standalone file and opens it as a record', async () => {
		f.disk.dir('/home/u/loose');
		const result = await run(f.backend.createStandaloneFile('/home/u/loose/', 'idea', 'text'));
		expect(result).toMatchObject({ ok: true, file: { folderId: null, name: 'idea.md', absolutePath: '/home/u/loose/idea.md' } });
		expect(await run(f.backend.createStandaloneFile('/home/u/loose', 'idea'))).toEqual({ ok: false, reason: 'exists' });
	});

	it('keeps what a Save As overwrites as a snapshot of that file', async () => {
		const target = await note('target.md', 'what was there');
		f.disk.dialogAnswers.push(null, `${ROOT}/target.md`);
		expect(await run(f.backend.saveFileAs('/home/u/untitled.md', 'new text'))).toEqual({ ok: false, reason: 'cancelled' });
		const saved = await run(f.backend.saveFileAs('/home/u/untitled.md', 'new text'));
		expect(saved).toMatchObject({ ok: true, content: 'new text', file: { id: target.id } });
		expect(f.disk.text(`${ROOT}/target.md`)).toBe('new text');
		const [snapshot] = await f.t.db.listSnapshots(target.id);
		expect(snapshot).toMatchObject({ source: 'autosave-overwrite' });
		expect((await f.t.db.getSnapshot(snapshot?.id as number))?.content).toBe('what was there');
	});
});
