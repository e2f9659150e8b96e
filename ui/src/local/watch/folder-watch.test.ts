import { beforeEach, describe, expect, it } from 'vitest';
import type { LocalFilesStore } from '../store/store-types';
import { textHash, type BackendFixture } from '../backend/test-disk';
import { watchRefreshes } from './refresh-log';
import { watchedStore } from './test-store';

const root = '/home/u/notes';
let f: BackendFixture;
let store: LocalFilesStore;
let run: <T>(work: Promise<T>) => Promise<T>;
let idle: () => Promise<void>;

beforeEach(async () => {
	({ f, store, run, idle } = watchedStore());
	f.disk.file(`${root}/notes.md`, 'notes');
	f.disk.file(`${root}/sub/a.md`, 'a');
	for (let i = 0; i < 40; i++) f.disk.file(`${root}/d${i}/n.md`, `n${i}`);
	f.disk.dialogAnswers.push(root);
	await run(store.init());
	await run(store.addFolder());
	await idle();
});

const state = () => store.getState();
const folderId = () => state().folders[0]?.id as string;
const record = (rel: string) => state().files.find((file) => file.relativePath === rel);
const scans = () => f.disk.calls('fs_scan_tree').length;

function emit(kind: string, paths: string[], directoryPaths: string[] = []): void {
	f.disk.host.emit('fs:change', { folderId: folderId(), kind, paths, assetPaths: [], directoryPaths, contentParentPaths: [] });
}

/** Lets the batch through the intake's debounce and the refresh finish. */
async function afterQuiet(): Promise<void> {
	await idle();
	f.clock.advance(2000);
	await idle();
	await run(Promise.resolve());
	await idle();
}

describe('folder watch batches', () => {
	it('another program’s save gives one scoped refresh and the record takes the new time', async () => {
		const before = watchRefreshes().length;
		const scansBefore = scans();
		f.disk.file(`${root}/notes.md`, 'changed outside', f.clock.now() + 5000);
		emit('modify', [`${root}/notes.md`]);
		await afterQuiet();
		expect(watchRefreshes().slice(before)).toMatchObject([{ kind: 'scoped', paths: 1 }]);
		expect(scans()).toBe(scansBefore);
		expect(record('notes.md')?.lastModified).toBe(f.clock.now() - 2000 + 5000);
	});

	it.each([
		['the program’s own save comes back as an echo and causes no refresh', null, 0],
		['a text of the same length written over the program’s save is no echo', 'MY OWN TEXT', 1]
	])('%s', async (_name, theirs, refreshes) => {
		await run(store.openFile(record('notes.md')?.id as string));
		store.updateContent('my own text', { userEdit: true });
		expect(await run(store.flushSave())).toBe(true);
		if (theirs !== null) f.disk.file(`${root}/notes.md`, theirs, f.clock.now() + 5000);
		const before = watchRefreshes().length;
		const reads = f.disk.calls('fs_read_text_file').length;
		emit('modify', [`${root}/notes.md`]);
		await afterQuiet();
		expect(watchRefreshes().length).toBe(before + refreshes);
		// The echo is told by the hash of the saved text, which the page holds.
		expect(f.disk.calls('fs_read_text_file')[reads]?.args).toEqual({ path: `${root}/notes.md`, unlessHash: textHash('my own text') });
	});
});

describe('folder watch batches: scoped or full by what changed', () => {
	it.each<[string, () => void, string[], string[], { kind: string; reason?: string }, () => void]>([
		[
			'a new note in a known directory',
			() => f.disk.file(`${root}/sub/b.md`, 'b'),
			[`${root}/sub/b.md`],
			[],
			{ kind: 'scoped' },
			() => expect(record('sub/b.md')?.status).toBe('synced')
		],
		[
			'a deleted note',
			() => f.disk.remove(`${root}/sub/a.md`),
			[`${root}/sub/a.md`],
			[],
			{ kind: 'scoped' },
			() => expect(record('sub/a.md')?.status).toBe('missing')
		],
		[
			'a new directory with a note in it',
			() => f.disk.file(`${root}/fresh/inner/c.md`, 'c'),
			[`${root}/fresh`],
			[`${root}/fresh`],
			{ kind: 'scoped' },
			() => expect(record('fresh/inner/c.md')?.status).toBe('synced')
		],
		[
			'a rename inside a directory, which only the full rescan can follow',
			() => {
				f.disk.remove(`${root}/sub/a.md`);
				f.disk.file(`${root}/sub/renamed.md`, 'a');
			},
			[`${root}/sub/a.md`, `${root}/sub/renamed.md`],
			[],
			{ kind: 'full', reason: 'identity' },
			() => expect(record('sub/renamed.md')).toBeDefined()
		],
		[
			'changes in 40 directories',
			() => {
				for (let i = 0; i < 40; i++) f.disk.file(`${root}/d${i}/n.md`, `changed ${i}`, f.clock.now() + 9000);
			},
			Array.from({ length: 40 }, (_, i) => `${root}/d${i}/n.md`),
			[],
			{ kind: 'full', reason: 'cap' },
			() => expect(record('d39/n.md')?.lastModified).toBe(f.clock.now() - 2000 + 9000)
		]
	])('%s', async (_name, change, paths, dirs, expected, check) => {
		const before = watchRefreshes().length;
		change();
		emit('create', paths, dirs);
		await afterQuiet();
		expect(watchRefreshes().slice(before)).toMatchObject([expected]);
		check();
	});

	// The scoped rescan reads only the records of the changed directories, yet
	// a note gone missing elsewhere may be the one that just appeared here.
	it('a note that went missing in one directory and appears in another is left to the full rescan', async () => {
		const before = watchRefreshes().length;
		f.disk.remove(`${root}/sub/a.md`);
		emit('remove', [`${root}/sub/a.md`]);
		await afterQuiet();
		f.disk.file(`${root}/d3/a.md`, 'a');
		emit('create', [`${root}/d3/a.md`]);
		await afterQuiet();
		expect(watchRefreshes().slice(before)).toMatchObject([{ kind: 'scoped' }, { kind: 'full', reason: 'identity' }]);
		expect(record('d3/a.md')?.status).toBe('synced');
		// A note beside the other directories' notes is still compared with its own directory only.
		f.disk.file(`${root}/d4/new.md`, 'new');
		emit('create', [`${root}/d4/new.md`]);
		await afterQuiet();
		expect(watchRefreshes().at(-1)).toMatchObject({ kind: 'scoped' });
		expect(record('d4/new.md')?.status).toBe('synced');
		expect(record('d4/n.md')?.status).toBe('synced');
	});

	it('a root .gitignore change rescans the whole folder for its rules', async () => {
		const before = watchRefreshes().length;
		const scansBefore = scans();
		f.disk.file(`${root}/.gitignore`, 'sub/\n');
		emit('rules', [`${root}/.gitignore`]);
		await afterQuiet();
		expect(watchRefreshes().slice(before)).toMatchObject([{ kind: 'full', reason: 'rules' }]);
		expect(scans()).toBe(scansBefore + 1);
		expect(record('sub/a.md')?.hiddenByGitignore).toBe(true);
	});
});

describe('a missing open file', () => {
	const path = `${root}/notes.md`;

	async function openNotes(): Promise<string> {
		const id = record('notes.md')?.id as string;
		await run(store.openFile(id));
		return id;
	}

	it('deleted outside: marked missing with its buffer kept and its row listed; Restore writes the buffer back', async () => {
		const id = await openNotes();
		store.holdAutosave();
		store.updateContent('notes typed here', { userEdit: true });
		f.disk.remove(path);
		// The open note's own check hears of it first, then the folder's refresh.
		await run(store.checkExternalChanges());
		emit('remove', [path]);
		await afterQuiet();
		expect(state()).toMatchObject({ currentFileId: id, syncStatus: 'missing', currentContent: 'notes typed here' });
		expect(record('notes.md')?.status).toBe('missing');
		expect(await run(store.restoreMissingFile())).toBe(true);
		expect(f.disk.text(path)).toBe('notes typed here');
		expect(state()).toMatchObject({ syncStatus: 'synced', hasUnsavedChanges: false });
		expect(record('notes.md')?.status).toBe('synced');
	});

	it('Restore never writes over a file that came back meanwhile: the disk text is taken', async () => {
		await openNotes();
		f.disk.remove(path);
		await run(store.checkExternalChanges());
		expect(state().syncStatus).toBe('missing');
		f.disk.file(path, 'back from elsewhere', f.clock.now() + 100);
		expect(await run(store.restoreMissingFile())).toBe(false);
		expect(f.disk.text(path)).toBe('back from elsewhere');
		expect(state()).toMatchObject({ syncStatus: 'synced', currentContent: 'back from elsewhere' });
	});

	it.each<[string, string | null, string[], { content: string; origin: string | null; source: string | null }]>([
		['the last accepted text, even an empty one, before any snapshot', '', ['older snapshot'], { content: '', origin: 'recovered', source: 'accepted' }],
		['the newest snapshot with text when nothing was accepted', null, ['older', 'newest'], { content: 'newest', origin: 'recovered', source: 'snapshot' }],
		['nothing at all', null, [], { content: '', origin: null, source: null }]
	])('opening a missing record shows %s', async (_name, accepted, snapshots, expected) => {
		const id = record('sub/a.md')?.id as string;
		await f.t.db.removeLastAccepted(id);
		if (accepted !== null) await f.t.db.putLastAccepted({ fileId: id, content: accepted, mtime: 1 });
		let at = f.clock.now();
		for (const content of snapshots) await f.t.db.putSnapshot({ fileId: id, timestamp: (at += 10), content, source: 'restore' });
		f.disk.remove(`${root}/sub/a.md`);
		await run(store.openFile(id));
		expect(state()).toMatchObject({
			currentFileId: id,
			syncStatus: 'missing',
			currentContent: expected.content,
			currentContentOrigin: expected.origin,
			currentRecoverySource: expected.source
		});
		// Restore writes nothing without a text to restore.
		if (expected.content === '') expect(await run(store.restoreMissingFile())).toBe(false);
		if (expected.content === '') expect(f.disk.nodes.has(`${root}/sub/a.md`)).toBe(false);
	});
});

describe('a watch that could not start', () => {
	it('is started again when asked, and only then', async () => {
		const { f: g, store: s, run: go, idle: rest } = watchedStore();
		let refuse = true;
		g.disk.host.answer('fs_watch_folder', () => {
			if (refuse) throw 'inotify watch limit reached';
			return null;
		});
		g.disk.file(`${root}/a.md`, 'a');
		g.disk.dialogAnswers.push(root);
		await go(s.init());
		await go(s.addFolder());
		await rest();
		const id = s.getState().folders[0]?.id as string;
		const tries = () => g.disk.calls('fs_watch_folder').length;
		const first = tries();
		refuse = false;
		await go(s.ensureWatch(id));
		await rest();
		expect(tries()).toBe(first + 1);
		await go(s.ensureWatch(id));
		await rest();
		expect(tries()).toBe(first + 1);
	});
});

describe('a clean open note rewritten outside', () => {
	it.each<[string, string, string, boolean]>([
		['a real change is announced and counted', `${root}/notes.md`, '# Notes\n\nNew words.\n', true],
		['a re-spelling of the same Markdown is taken quietly', `${root}/notes.md`, '- a\n- b\n', false],
		['a data file announces any change of its text', `${root}/data.yaml`, 'a:   1\n', true]
	])('%s', async (_name, path, text, announced) => {
		const { f: g, store: s, notices, run: go, idle: rest } = watchedStore();
		g.disk.file(`${root}/notes.md`, '* a\n* b\n');
		g.disk.file(`${root}/data.yaml`, 'a: 1\n');
		g.disk.dialogAnswers.push(root);
		await go(s.init());
		await go(s.addFolder());
		await rest();
		const id = s.getState().files.find((file) => file.absolutePath === path)?.id as string;
		await go(s.openFile(id));
		const seq = s.getState().lastExternalAdoption?.seq ?? 0;
		notices.length = 0;
		g.disk.file(path, text, g.clock.now() + 100);
		await go(s.checkExternalChanges());
		expect(s.getState().currentContent).toBe(text);
		expect(notices.includes('File updated externally')).toBe(announced);
		expect((s.getState().lastExternalAdoption?.seq ?? 0) > seq).toBe(announced);
		expect(g.disk.calls('fs_write_text_file')).toEqual([]);
	});
});

describe('a running watch follows the folder', () => {
	it('is told the known empty directories, once per change of the list', async () => {
		const sent = () => f.disk.calls('fs_update_watch_empty_dirs').map((call) => call.args.dirs);
		expect(await run(store.createSubfolder(folderId(), '', 'fresh'))).toBe(true);
		await idle();
		expect(sent()).toEqual([['fresh']]);
		f.disk.file(`${root}/fresh/n.md`, 'n');
		expect(await run(store.createFileInFolder(folderId(), 'fresh/m.md'))).not.toBeNull();
		await idle();
		expect(sent()).toEqual([['fresh'], []]);
	});

	it('a watch that started late catches up with one full refresh', async () => {
		const { f: g, store: s, run: go, idle: rest } = watchedStore();
		g.disk.file(`${root}/a.md`, 'a');
		g.disk.host.answer('fs_watch_folder', () => new Promise((resolve) => g.clock.setTimeout(() => resolve(null), 1000)));
		g.disk.dialogAnswers.push(root);
		await go(s.init());
		const before = watchRefreshes().length;
		await go(s.addFolder());
		await rest();
		g.clock.advance(1000);
		await rest();
		g.clock.advance(2000);
		await rest();
		await go(Promise.resolve());
		expect(watchRefreshes().slice(before)).toMatchObject([{ kind: 'full', reason: 'late-watch' }]);
	});
});

/** The command's first answer is taken when it is called and held until `release`. */
function holdFirst(command: string): { reached: Promise<void>; release: () => void } {
	let reach = () => {};
	let release = () => {};
	const reached = new Promise<void>((resolve) => (reach = resolve));
	const gate = new Promise<void>((resolve) => (release = resolve));
	let held = false;
	f.disk.hold = (name) => {
		if (name !== command || held) return undefined;
		held = true;
		reach();
		return gate;
	};
	return { reached, release };
}

describe('a rename while a rescan reads the disk', () => {
	beforeEach(async () => {
		f.disk.file(`${root}/pair/link.md`, 'see [T](target.md)');
		f.disk.file(`${root}/pair/target.md`, '# T');
		await run(store.refreshFolder(folderId(), { silent: true }));
	});

	it.each<[string, string, () => Promise<void>, () => void]>([
		[
			'a full rescan (listing before the rename, records after it)',
			'fs_scan_tree',
			async () => {
				f.disk.file(`${root}/outside.md`, 'from elsewhere');
				void store.refreshFolder(folderId(), { silent: true });
			},
			() => expect(record('outside.md')?.status).toBe('synced')
		],
		[
			'a watch refresh of the directory (records and listing before the rename, written after it)',
			'fs_read_dir',
			async () => {
				f.disk.file(`${root}/pair/link.md`, 'see [T](target.md) and more', f.clock.now() + 5000);
				emit('modify', [`${root}/pair/link.md`]);
				await idle();
				f.clock.advance(2000);
			},
			() => expect(f.disk.text(`${root}/pair/linker.md`)).toBe('see [T](goal.md) and more')
		]
	])('%s: the linking note follows the next rename and each record stands once', async (_name, command, start, outsideTaken) => {
		const linkId = record('pair/link.md')?.id as string;
		const { reached, release } = holdFirst(command);
		await start();
		await run(reached);
		expect(await run(store.renameFile(linkId, 'linker'))).toBe(true);
		release();
		await afterQuiet();
		expect(await run(store.renameFile(record('pair/target.md')?.id as string, 'goal'))).toBe(true);
		await afterQuiet();

		expect(f.disk.text(`${root}/pair/linker.md`)).toContain('[T](goal.md)');
		const pair = state().files.filter((file) => file.relativePath.startsWith('pair/') || file.id === linkId);
		expect(pair.map((file) => `${file.relativePath}:${file.status}`).sort()).toEqual(['pair/goal.md:synced', 'pair/linker.md:synced']);
		expect(record('pair/linker.md')?.id).toBe(linkId);
		outsideTaken();
	});
});
