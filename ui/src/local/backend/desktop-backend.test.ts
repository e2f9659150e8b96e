import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../test-clock';
import { createBackendFixture, type BackendFixture } from './test-disk';
import { fileRecord } from '../database/test-db';
import type { FileRecord, FolderRefusal } from '../index';

let f: BackendFixture;

beforeEach(() => {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	f = createBackendFixture();
});

async function run<T>(work: Promise<T>): Promise<T> {
	return (await settle(f.clock, work)).value;
}

async function trackFolder(id: string, root: string, name = root.split('/').at(-1) as string): Promise<void> {
	await f.t.db.saveFolder({ id, name, lastScanned: 0, isGitRepo: false }, { kind: 'path', path: root });
}

async function noteIn(
	folderId: string | null,
	root: string,
	relativePath: string,
	overrides: Partial<FileRecord> = {}
): Promise<FileRecord> {
	const absolutePath = `${root}/${relativePath}`;
	const record = fileRecord({
		id: overrides.id ?? relativePath,
		folderId,
		name: relativePath.split('/').at(-1) as string,
		relativePath,
		absolutePath,
		...overrides
	});
	await f.t.db.saveFile(record, { kind: 'path', path: absolutePath });
	return record;
}

describe('writeFile', () => {
	it('refuses a read-only kind without asking the host anything', async () => {
		await noteIn(null, '/home/u', 'data.yaml');
		const before = f.disk.calls().length;
		expect(await run(f.backend.writeFile('data.yaml', 'a: 1'))).toEqual({ success: false, lastModified: 0 });
		expect(f.disk.calls().length).toBe(before);
	});

	it('reports text the host cannot carry (a lone surrogate) and writes nothing', async () => {
		f.disk.file('/home/u/a.md', 'old');
		await noteIn(null, '/home/u', 'a.md');
		for (const text of ['broken \uD83D emoji', 'low \uDE00 first', '\uDE00\uD83D']) {
			expect(await run(f.backend.writeFile('a.md', text))).toEqual({
				success: false,
				lastModified: 0,
				notice: expect.stringContaining('holds a character that cannot be saved')
			});
		}
		expect(f.disk.text('/home/u/a.md')).toBe('old');
		expect((await run(f.backend.writeFile('a.md', 'whole \uD83D\uDE00'))).success).toBe(true);
	});

	it('saves, records the own write and the new time', async () => {
		f.disk.file('/home/u/a.md', 'old');
		await noteIn(null, '/home/u', 'a.md');
		const result = await run(f.backend.writeFile('a.md', 'new'));
		expect(result.success).toBe(true);
		expect(f.disk.text('/home/u/a.md')).toBe('new');
		expect(f.backend.core.ownWrites.ownContent('/home/u/a.md')).toBe('new');
		expect((await f.t.db.getFile('a.md'))?.lastModified).toBe(result.lastModified);
	});

	it.each([
		['a standalone file', null, true, 'missing'],
		['a file of a reachable folder', 'vault', true, 'missing'],
		['a file of an unreachable folder', 'vault', false, 'synced']
	])('does not bring back %s that vanished', async (_name, folderId, rootThere, status) => {
		if (folderId !== null) await trackFolder(folderId, '/home/u/vault');
		if (rootThere) f.disk.dir('/home/u/vault');
		await noteIn(folderId, '/home/u/vault', 'gone.md');
		expect(await run(f.backend.writeFile('gone.md', 'text'))).toEqual({ success: false, lastModified: 0, missing: true });
		expect(f.disk.exists('/home/u/vault/gone.md')).toBe(false);
		expect((await f.t.db.getFile('gone.md'))?.status).toBe(status);
	});
});

describe('files the host refuses outright', () => {
	const TOO_LARGE = 'text file is larger than the 64 MiB limit';
	const BAD_NAME = 'file name is not valid UTF-8, so it cannot be opened or saved here; rename it in another program';

	it.each([
		[TOO_LARGE, 'This file is larger than 64 MiB, too large to open here'],
		[BAD_NAME, "This file's name is not valid UTF-8, so it cannot be opened here. Rename it in another program"]
	])('reads refused with "%s" carry a notice and never mark the file missing', async (hostText, notice) => {
		// The refused name only looks absent: its path is the listing's U+FFFD stand-in.
		await noteIn(null, '/home/u', 'caf\uFFFD.md');
		f.disk.host.rejectWith('fs_read_text_file', hostText);
		await expect(run(f.backend.readFile('caf\uFFFD.md'))).rejects.toThrow(notice);
		expect(await run(f.backend.checkFileModified('caf\uFFFD.md', 0))).toEqual({ status: 'unreadable' });
		expect((await f.t.db.getFile('caf\uFFFD.md'))?.status).toBe('synced');
	});

	it('a save refused for its size says so', async () => {
		f.disk.file('/home/u/big.md', 'old');
		await noteIn(null, '/home/u', 'big.md');
		f.disk.host.rejectWith('fs_write_text_file', TOO_LARGE);
		expect(await run(f.backend.writeFile('big.md', 'x'))).toEqual({
			success: false,
			lastModified: 0,
			notice: 'This file is larger than 64 MiB, too large to save here'
		});
		expect(f.backend.core.ownWrites.ownContent('/home/u/big.md')).toBeUndefined();
	});
});

describe('checkFileModified', () => {
	const KNOWN = 1000;

	it.each([
		['the same time', KNOWN, 'text', undefined, undefined, 'unchanged'],
		['a newer time', KNOWN + 5, 'other', 'text', undefined, 'modified'],
		['a newer time, same text', KNOWN + 5, 'text', 'text', undefined, 'unchanged'],
		['a newer time, same text with a replacement character', KNOWN + 5, 'te\uFFFDxt', 'te\uFFFDxt', undefined, 'modified'],
		['an older time (a restore from a backup)', KNOWN - 500, 'restored', 'text', undefined, 'modified'],
		['an older time, same text', KNOWN - 500, 'text', 'text', undefined, 'unchanged'],
		['the same time, other text than the page just wrote', KNOWN, 'theirs', undefined, 'mine', 'modified']
	])('%s', async (_name, mtime, disk, lastKnownContent, ownWrite, status) => {
		f.disk.file('/home/u/a.md', disk, mtime);
		await noteIn(null, '/home/u', 'a.md');
		if (ownWrite !== undefined) f.backend.core.ownWrites.record('/home/u/a.md', ownWrite);
		const result = await run(f.backend.checkFileModified('a.md', KNOWN, lastKnownContent));
		expect(result.status).toBe(status);
		if (status === 'modified') expect(result).toMatchObject({ newContent: disk, lastModified: mtime });
	});

	it('reports a vanished file as missing and marks it', async () => {
		await noteIn(null, '/home/u', 'a.md');
		expect(await run(f.backend.checkFileModified('a.md', KNOWN))).toEqual({ status: 'missing' });
		expect((await f.t.db.getFile('a.md'))?.status).toBe('missing');
	});
});

describe('pickFolder', () => {
	it.each([
		['a subfolder of a tracked folder', '/home/u/vault/sub', { kind: 'inside-watched', folderName: 'vault' }],
		['a parent of tracked folders', '/home/u', { kind: 'contains-watched', folderName: 'other', count: 2 }]
	])('refuses %s without scanning', async (_name, picked, refusal) => {
		f.disk.dir('/home/u/vault/sub').dir('/home/u/other');
		await trackFolder('vault', '/home/u/vault');
		await trackFolder('other', '/home/u/other');
		f.disk.dialogAnswers.push(picked);
		const refused: FolderRefusal[] = [];
		expect(await run(f.backend.pickFolder(undefined, undefined, (r) => refused.push(r)))).toBeNull();
		expect(refused).toEqual([refusal]);
		expect(f.disk.calls('fs_scan_tree')).toEqual([]);
	});

	it.each([
		['a new folder', '/home/u/notes', 4, undefined],
		['the home folder', '/home/u', null, ['.claude', '.cursor', '.gemini', '.copilot', '.aider']]
	])('scans %s with its depth and the directory budget', async (_name, root, maxDepth, homeDirectories) => {
		f.disk.file(`${root}/README.md`, '# R').file(`${root}/b.md`, 'b').file(`${root}/.claude/c.md`, 'c');
		f.disk.dialogAnswers.push(root);
		const started: string[] = [];
		const result = await run(f.backend.pickFolder((name) => started.push(name)));
		const [config] = f.disk.scanConfigs;
		expect(config).toMatchObject({ maxDepth, dirBudget: 50000, recentImages: { extensions: ['.png', '.jpg', '.jpeg', '.svg', '.gif'] } });
		expect(config?.homeDirectories).toEqual(homeDirectories);
		expect(started).toEqual([root.split('/').at(-1)]);
		expect(result?.folder).toMatchObject({ name: root.split('/').at(-1), isHome: maxDepth === null });
		expect(result?.files.map((file) => file.relativePath)).toEqual(['README.md', 'b.md', '.claude/c.md']);
		expect(await f.backend.getFolderPath(result?.folder.id as string)).toBe(root);
	});

	it('takes up again a folder of the same name whose old root has gone', async () => {
		f.disk.file('/home/u/new-place/vault/a.md', 'a').dir('/home/u/old-place');
		await trackFolder('vault', '/home/u/old-place/vault');
		await noteIn('vault', '/home/u/old-place/vault', 'a.md', { id: 'kept' });
		f.disk.dialogAnswers.push('/home/u/new-place/vault');
		const result = await run(f.backend.pickFolder());
		expect(result?.folder.id).toBe('vault');
		expect(result?.files.map((file) => file.id)).toEqual(['kept']);
		expect(await f.backend.getFolderPath('vault')).toBe('/home/u/new-place/vault');
		expect(f.disk.calls('fs_scan_tree')).toEqual([]);
	});

	it('does not add a folder whose .gitignore cannot be read while gitignored files are hidden', async () => {
		f.storage.setItem('desktop-show-gitignored', 'false');
		f.disk.file('/home/u/notes/a.md', 'a').dir('/home/u/notes/.gitignore');
		f.disk.dialogAnswers.push('/home/u/notes');
		await expect(run(f.backend.pickFolder())).rejects.toThrow('Could not read this folder’s .gitignore — folder not added');
		expect(await f.t.db.getAllFolders()).toEqual([]);
	});
});

describe('loadTrackedFolders', () => {
	it('returns within its budget, a folder on a hanging drive without its home flag', async () => {
		f.disk.dir('/home/u/here');
		await trackFolder('here', '/home/u/here');
		await trackFolder('share', '/mnt/share/vault');
		f.disk.hang = (command, args) => String(args.path ?? args.root ?? '').startsWith('/mnt/share');
		const { value, elapsed } = await settle(f.clock, f.backend.loadTrackedFolders());
		expect(elapsed).toBeLessThanOrEqual(750);
		const byId = Object.fromEntries(value.map((folder) => [folder.id, folder]));
		expect(byId.here?.isHome).toBe(false);
		expect(byId.share).toBeDefined();
		expect(byId.share?.isHome).toBeUndefined();
	});
});

describe('the home check', () => {
	it.each([
		['case-sensitive file names (Linux)', false, 'not home'],
		['file names that fold case', true, 'unknown']
	])('with %s, a folder spelled like the missing home folder in another case is %s', async (_name, foldsCase, outcome) => {
		f.disk.home = '/Users/Ann';
		f.disk.dir('/users/ann');
		f.backend.core.deps.caseInsensitivePaths = () => foldsCase;
		const folder = { id: 'x', name: 'ann', lastScanned: 0, isGitRepo: false };
		const checked = settle(f.clock, f.backend.core.homeCheck(folder, '/users/ann'));
		if (outcome === 'not home') expect((await checked).value.isHome).toBe(false);
		else await expect(checked).rejects.toThrow('Could not verify the tracked folder scope');
	});
});

describe('folder queries', () => {
	it('calls a directory holding only clutter empty, and raises for a folder without anchor', async () => {
		f.disk.file('/home/u/vault/empty/.DS_Store', '').file('/home/u/vault/full/a.md', 'a');
		await trackFolder('vault', '/home/u/vault');
		expect(await run(f.backend.directoryIsEmpty('vault', 'empty'))).toBe(true);
		expect(await run(f.backend.directoryIsEmpty('vault', 'full'))).toBe(false);
		expect(await run(f.backend.directoryExists('vault', 'full'))).toBe(true);
		await expect(f.backend.directoryIsEmpty('nope', 'x')).rejects.toThrow('Folder handle not found');
		await expect(f.backend.directoryExists('nope', 'x')).rejects.toThrow('Folder anchor not found');
	});
});

describe('scanFolderForImport', () => {
	it('stops at 500 files and does not descend ten levels', async () => {
		for (let i = 0; i < 600; i++) f.disk.file(`/home/u/import/n${String(i).padStart(3, '0')}.md`, `note ${i}`);
		f.disk.dialogAnswers.push('/home/u/import');
		const limited = await run(f.backend.scanFolderForImport());
		expect(limited).toMatchObject({ folderName: 'import', limitReached: true });
		expect(limited?.files).toHaveLength(500);
		expect(limited?.files[0]?.file.type).toBe('text/markdown');

		const deep = Array.from({ length: 10 }, (_, i) => `d${i}`).join('/');
		f.disk.file(`/home/u/deep/top.txt`, 'top').file(`/home/u/deep/${deep}/far.md`, 'far').file('/home/u/deep/d0/d1/near.md', 'near');
		f.disk.dialogAnswers.push('/home/u/deep');
		const scanned = await run(f.backend.scanFolderForImport());
		expect(scanned?.files.map((file) => file.path)).toEqual(['top.txt', 'd0/d1/near.md']);
		expect(scanned?.limitReached).toBe(false);
	});
});
