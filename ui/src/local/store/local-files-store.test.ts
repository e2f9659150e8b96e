import { beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeMarkdownForComparison } from '../../markdown';
import { createEditorModes } from '../editor-modes';
import { createExternalConflicts, type ExternalConflicts } from './external-conflict';
import { createFolderRules } from '../rules/folder-rules';
import { createDesktopRescan } from '../backend/folder-rescan';
import { createLocalFilesStore, type LocalFilesStoreDeps } from './local-files-store';
import type { EditorBufferFlush, LocalFilesStore, SyncStatus } from './store-types';
import type { FileRecord } from '../types';
import { settle } from '../test-clock';
import { createBackendFixture, textHash, type BackendFixture } from '../backend/test-disk';

let f: BackendFixture;
let notices: { message: string; type: string | undefined }[];
let logs: string[];
let store: LocalFilesStore;
let conflicts: ExternalConflicts;

function makeStore(overrides: Partial<LocalFilesStoreDeps> = {}): LocalFilesStore {
	return createLocalFilesStore({
		backend: f.backend,
		db: f.t.db,
		clock: f.clock,
		notices: {
			show: (message, type) => {
				notices.push({ message, type });
				return String(notices.length);
			},
			dismiss: () => {}
		},
		storage: () => f.storage,
		rules: createFolderRules(() => f.storage),
		identity: f.registry,
		editorModes: createEditorModes(),
		normalize: normalizeMarkdownForComparison,
		rescan: createDesktopRescan(f.backend),
		conflicts,
		desktop: true,
		reload: () => {},
		log: (message) => logs.push(message),
		...overrides
	});
}

beforeEach(() => {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	f = createBackendFixture();
	notices = [];
	logs = [];
	conflicts = createExternalConflicts();
	store = makeStore();
});

async function run<T>(work: Promise<T>): Promise<T> {
	return (await settle(f.clock, work)).value;
}

/** Lets queued background work (baseline writes, database commits) finish. */
async function idle(): Promise<void> {
	await run(new Promise<void>((resolve) => globalThis.setTimeout(resolve, 0)));
	for (let i = 0; i < 30; i++) await new Promise<void>((resolve) => globalThis.setTimeout(resolve, 0));
}

const writes = () => f.disk.calls('fs_write_text_file');
const state = () => store.getState();
const fileId = (name: string) => state().files.find((file) => file.name === name)?.id as string;

async function addFolder(root: string): Promise<string | null> {
	f.disk.dialogAnswers.push(root);
	await run(store.init());
	return run(store.addFolder());
}

const readmePath = '/home/u/notes/README.md';
const snapshotTexts = async (id: string) =>
	Promise.all((await f.t.db.listSnapshots(id)).map((s) => f.t.db.getSnapshot(s.id).then((r) => r?.content)));

/** A tracked folder whose one note is open, read from the disk holding `text`. */
function readmeInFolder(text: string) {
	return async () => {
		f.disk.file(readmePath, text);
		await addFolder('/home/u/notes');
		await idle();
	};
}

describe('adding a folder', () => {
	it.each<[string, Record<string, [string, number]>, string | null]>([
		['a root README, even among newer files', { 'README.md': ['# Readme', 1], 'new.md': ['new', 9] }, 'README.md'],
		['the newest non-HTML file without a README', { 'old.md': ['old', 1], 'new.md': ['new', 5], 'page.html': ['<p>', 9], 'sub/README.md': ['s', 2] }, 'new.md'],
		['nothing in a folder of HTML only', { 'page.html': ['<p>', 1] }, null]
	])('opens %s', async (_name, layout, expected) => {
		const base = f.clock.now();
		for (const [path, [content, age]] of Object.entries(layout)) f.disk.file(`/home/u/notes/${path}`, content, base + age * 1000);
		const opened = await addFolder('/home/u/notes');
		expect(state().folders.map((folder) => folder.name)).toEqual(['notes']);
		if (expected === null) {
			expect(opened).toBeNull();
			expect(state().currentFileId).toBeNull();
			return;
		}
		const [content, age] = layout[expected] as [string, number];
		expect(opened).toBe(fileId(expected));
		expect(state()).toMatchObject({
			currentFileId: opened,
			currentContent: content,
			syncStatus: 'synced',
			hasUnsavedChanges: false,
			lastKnownModified: base + age * 1000,
			currentContentOrigin: 'loaded',
			loading: false,
			justAddedFolderId: null
		});
	});

	it.each([
		[['/home/u/a', '/home/u/b'], 'This folder contains 2 watched folders, including a. Remove them first.'],
		[['/home/u/a'], 'This folder contains a, which is already watched. Remove it first.']
	])('refuses a parent of tracked folders %j', async (tracked, message) => {
		for (const root of tracked) f.disk.file(`${root}/x.md`, 'x');
		for (const root of tracked) await addFolder(root);
		const outcomes: string[] = [];
		f.disk.dialogAnswers.push('/home/u');
		expect(await run(store.addFolder((outcome) => outcomes.push(outcome.kind)))).toBeNull();
		expect(notices.at(-1)).toEqual({ message, type: 'info' });
		expect(outcomes).toEqual(['refused']);
		expect(state().folders).toHaveLength(tracked.length);
		expect(state().loading).toBe(false);
	});
});

describe('autosave', () => {
	beforeEach(readmeInFolder('hello'));

	it('writes once, about 1000 ms after the last edit, moving unsaved → syncing → synced', async () => {
		const seen: SyncStatus[] = [];
		store.subscribe((value) => {
			if (seen.at(-1) !== value.syncStatus) seen.push(value.syncStatus);
		});
		store.updateContent('hello w', { userEdit: true });
		f.clock.advance(600);
		store.updateContent('hello world', { userEdit: true });
		f.clock.advance(999);
		await idle();
		expect(writes()).toEqual([]);
		f.clock.advance(1);
		await run(store.saveCurrentFile());
		expect(writes()).toHaveLength(1);
		expect(f.disk.text('/home/u/notes/README.md')).toBe('hello world');
		expect(seen).toEqual(['synced', 'unsaved', 'syncing', 'synced']);
		expect(state().hasUnsavedChanges).toBe(false);
		const node = f.disk.nodes.get('/home/u/notes/README.md') as { mtime: number };
		expect(state().lastKnownModified).toBe(node.mtime);
		expect((await f.t.db.listSnapshots(state().currentFileId as string)).map((s) => s.source)).toEqual(['autosave-overwrite']);
	});

	it('does not overwrite what another program wrote since the last read, and keeps both texts', async () => {
		const id = state().currentFileId as string;
		f.disk.file('/home/u/notes/README.md', 'their text', f.clock.now() + 50);
		store.updateContent('my text', { userEdit: true });
		f.clock.advance(1000);
		expect(await run(store.saveCurrentFile())).toBe(false);
		expect(writes()).toEqual([]);
		expect(f.disk.text('/home/u/notes/README.md')).toBe('their text');
		expect(state()).toMatchObject({ currentContent: 'my text', hasUnsavedChanges: true, syncStatus: 'unsaved' });
		const kept = await f.t.db.listSnapshots(id);
		const texts = await Promise.all(kept.map((s) => f.t.db.getSnapshot(s.id).then((r) => r?.content)));
		expect(texts).toContain('my text');
		// One conflict notice, and no toast beside it.
		expect(conflicts.current()).toMatchObject({ fileId: id });
		expect(notices).toEqual([]);
		// Further typing autosaves again into the same refusal; still nothing written.
		store.updateContent('my text!', { userEdit: true });
		f.clock.advance(1000);
		await run(store.saveCurrentFile());
		expect(writes()).toEqual([]);
		// Ctrl+S goes through the same check: it does not write over text the program never read.
		expect(await run(store.flushSave({ explicit: true }))).toBe(false);
		expect(f.disk.text('/home/u/notes/README.md')).toBe('their text');
		// Keeping their text is the user's explicit choice: written, and the disk's kept as a snapshot.
		expect(await run(store.flushSave({ explicit: true, keepMine: true }))).toBe(true);
		expect(conflicts.current()).toBeNull();
		expect(f.disk.text('/home/u/notes/README.md')).toBe('my text!');
		const after = await Promise.all((await f.t.db.listSnapshots(id)).map((s) => f.t.db.getSnapshot(s.id).then((r) => r?.content)));
		expect(after).toContain('their text');
	});

	it('checks the disk before each save by the hash of the text it holds, never letting an outside change of the same length through', async () => {
		const id = state().currentFileId as string;
		const reads = () => f.disk.calls('fs_read_text_file');
		const save = async (text: string) => {
			store.updateContent(text, { userEdit: true });
			f.clock.advance(1000);
			return run(store.saveCurrentFile());
		};
		// Opened from the disk, then saved twice: each check names the text the page last read or wrote.
		for (const [text, held] of [
			['hello world', 'hello'],
			['hello world!', 'hello world']
		] as const) {
			const before = reads().length;
			expect(await save(text)).toBe(true);
			expect(f.disk.text(readmePath)).toBe(text);
			const checked = reads().slice(before);
			expect(checked).toHaveLength(1);
			expect(checked[0]?.args.unlessHash).toBe(textHash(held));
		}
		// Another program writes a text of the same length at the same time: the hash differs, nothing is written over it.
		const mtime = (f.disk.nodes.get(readmePath) as { mtime: number }).mtime;
		f.disk.file(readmePath, 'HELLO WORLD!', mtime);
		expect(await save('hello world!?')).toBe(false);
		expect(f.disk.text(readmePath)).toBe('HELLO WORLD!');
		expect(state()).toMatchObject({ currentContent: 'hello world!?', hasUnsavedChanges: true, syncStatus: 'unsaved' });
		expect(conflicts.current()).toMatchObject({ fileId: id });
	});

	it('keeps a conflicted buffer, with a snapshot, for a file git tracks and for an expected prior text', async () => {
		store.dispose();
		store = makeStore({ history: { isGitTracked: async () => true, invalidate: () => {} } });
		await run(store.init());
		const id = fileId('README.md');
		await run(store.openFile(id));
		store.updateContent('- [x] task', { userEdit: true });
		expect(await run(store.flushSave({ expectedPriorContent: '- [ ] task' }))).toBe(false);
		expect(writes()).toEqual([]);
		expect(state()).toMatchObject({ currentContent: '- [x] task', hasUnsavedChanges: true });
		const kept = await f.t.db.listSnapshots(id);
		expect(await f.t.db.getSnapshot(kept[0]?.id as number)).toMatchObject({ content: '- [x] task' });
	});

});

describe('autosave of format-only changes', () => {
	beforeEach(readmeInFolder('hello'));

	it('saves a format-only change when the user made it, and only then', async () => {
		store.updateContent('- a\n- b\n', { userEdit: true });
		await run(store.flushSave());
		const cases: [string, boolean | undefined, boolean][] = [
			['* a\n* b\n', undefined, false],
			['* a\n* b\n', true, true]
		];
		for (const [text, userEdit, dirty] of cases) {
			await run(store.flushSave());
			store.updateContent('- a\n- b\n', { userEdit: true });
			await run(store.flushSave());
			store.updateContent(text, userEdit === undefined ? {} : { userEdit });
			expect(state().hasUnsavedChanges).toBe(dirty);
		}
		await run(store.flushSave());
		expect(f.disk.text('/home/u/notes/README.md')).toBe('* a\n* b\n');
	});

	it('treats a normalised match whose raw length moved by over 15 % as a real change', async () => {
		store.updateContent('a\n\nb\n', { userEdit: true });
		await run(store.flushSave());
		store.updateContent('a\n\n\n\n\nb\n');
		expect(state().hasUnsavedChanges).toBe(true);
		expect(logs.some((line) => line.startsWith('Safety check triggered: normalized match but raw differs by'))).toBe(true);
	});
});

describe('opening another file', () => {
	beforeEach(async () => {
		f.disk.file('/home/u/notes/README.md', 'A').file('/home/u/notes/b.md', 'B');
		await addFolder('/home/u/notes');
		await idle();
	});

	it('saves the dirty document first', async () => {
		store.updateContent('A edited', { userEdit: true });
		expect(await run(store.openFile(fileId('b.md')))).toBe(true);
		expect(f.disk.text('/home/u/notes/README.md')).toBe('A edited');
		expect(writes()).toHaveLength(1);
		expect(state()).toMatchObject({ currentFileId: fileId('b.md'), currentContent: 'B', syncStatus: 'synced' });
	});

	it('keeps the dirty document open when that save fails', async () => {
		const a = fileId('README.md');
		f.disk.host.rejectWith('fs_write_text_file', 'Permission denied (os error 13)');
		store.updateContent('A edited', { userEdit: true });
		expect(await run(store.openFile(fileId('b.md')))).toBe(false);
		expect(state()).toMatchObject({ currentFileId: a, currentContent: 'A edited', hasUnsavedChanges: true, syncStatus: 'unsaved' });
		expect(logs).toContain('Open aborted: the open file could not be saved first');
		expect(notices.map((n) => n.message)).toContain('Failed to save file');
	});

	it('re-opening the dirty document keeps its buffer without reading the disk', async () => {
		store.updateContent('A edited', { userEdit: true });
		const reads = f.disk.calls('fs_read_text_file').length;
		expect(await run(store.openFile(fileId('README.md')))).toBe(true);
		expect(f.disk.calls('fs_read_text_file')).toHaveLength(reads);
		expect(state().currentContent).toBe('A edited');
	});

	it('coming back with the watch vouching for the file uses the last text read while the record still has its time', async () => {
		const a = fileId('README.md');
		const b = fileId('b.md');
		await run(store.openFile(b));
		await run(store.openFile(a));
		const reads = () => f.disk.calls('fs_read_text_file').length;
		let before = reads();
		expect(await run(store.openFile(b, { reuseAccepted: true }))).toBe(true);
		expect(reads()).toBe(before);
		expect(state()).toMatchObject({ currentFileId: b, currentContent: 'B', hasUnsavedChanges: false, syncStatus: 'synced' });
		// Changed on disk and the record told so: read again.
		await run(store.openFile(a));
		f.disk.file('/home/u/notes/b.md', 'B changed', f.clock.now() + 5000);
		await run(store.refreshFolder(state().folders[0]?.id as string, { silent: true }));
		before = reads();
		expect(await run(store.openFile(b, { reuseAccepted: true }))).toBe(true);
		expect(reads()).toBe(before + 1);
		expect(state().currentContent).toBe('B changed');
	});
});

describe('removing folders', () => {
	beforeEach(async () => {
		f.disk.file('/home/u/notes/README.md', 'A');
		await addFolder('/home/u/notes');
		await idle();
	});

	it.each([
		['removeFolder', () => store.removeFolder(state().folders[0]?.id as string)],
		['closeAllFolders', () => store.closeAllFolders()]
	])('%s stops, keeping everything, when the open document cannot be saved', async (_name, remove) => {
		f.disk.host.rejectWith('fs_write_text_file', 'Permission denied (os error 13)');
		store.updateContent('unsaved', { userEdit: true });
		expect(await run(remove())).toBe(false);
		expect(state().folders).toHaveLength(1);
		expect(state()).toMatchObject({ currentContent: 'unsaved', hasUnsavedChanges: true });
		expect(await f.t.db.getAllFolders()).toHaveLength(1);
	});

	it.each([
		['removeFolder', () => store.removeFolder(state().folders[0]?.id as string)],
		['closeAllFolders', () => store.closeAllFolders()]
	])('%s saves the open document first, then drops the folder', async (_name, remove) => {
		store.updateContent('saved on the way out', { userEdit: true });
		expect(await run(remove())).toBe(true);
		expect(f.disk.text('/home/u/notes/README.md')).toBe('saved on the way out');
		expect(state()).toMatchObject({ folders: [], files: [], currentFileId: null, currentContent: '' });
		expect(await f.t.db.getAllFolders()).toEqual([]);
	});
});

describe('refreshing a folder', () => {
	it.each([
		['the same text keeps its record id', 'note', true],
		['other text is a new record, the old one missing', 'changed', false]
	])('a same-directory rename with the time unchanged: %s', async (_name, newText, keeps) => {
		const mtime = f.clock.now() - 5000;
		f.disk.file('/home/u/notes/README.md', 'readme').file('/home/u/notes/old.md', 'note', mtime);
		await addFolder('/home/u/notes');
		const id = fileId('old.md');
		await run(store.openFile(id));
		await run(store.openFile(fileId('README.md')));
		await idle();
		f.disk.remove('/home/u/notes/old.md');
		f.disk.file('/home/u/notes/new.md', newText, mtime);
		await run(store.refreshFolder(state().folders[0]?.id as string));
		const renamed = state().files.find((file) => file.name === 'new.md');
		expect(renamed?.id === id).toBe(keeps);
		expect(state().files.find((file) => file.id === id)?.status).toBe(keeps ? 'synced' : 'missing');
	});

	it('never pairs by the name alone: of two plan.md, the one left in place keeps its record when the other moves away', async () => {
		const mtime = f.clock.now() - 5000;
		f.disk.file('/home/u/notes/work/plan.md', 'plan', mtime).file('/home/u/notes/archive/plan.md', 'plan', mtime);
		await addFolder('/home/u/notes');
		const idAt = (path: string) => state().files.find((file) => file.relativePath === path)?.id as string;
		const work = idAt('work/plan.md');
		const archive = idAt('archive/plan.md');
		await run(store.openFile(work));
		await run(store.openFile(archive));
		await idle();
		f.disk.remove('/home/u/notes/work/plan.md');
		f.disk.file('/home/u/notes/later/plan.md', 'plan', mtime);
		await run(store.refreshFolder(state().folders[0]?.id as string));
		const byId = (id: string) => state().files.find((file) => file.id === id);
		expect(byId(archive)).toMatchObject({ relativePath: 'archive/plan.md', status: 'synced' });
		expect(byId(work)?.relativePath === 'archive/plan.md').toBe(false);
		expect(state().files.filter((file) => file.relativePath === 'later/plan.md' && file.status !== 'missing')).toHaveLength(1);
	});

	it.each<[string, { yielding?: boolean }[]]>([
		['a yielding one beside a superseding one', [{}, { yielding: true }]],
		['two yielding ones', [{ yielding: true }, { yielding: true }]],
		['a superseding one after a yielding one', [{ yielding: true }, {}]]
	])('overlapping refreshes of one folder store a new file once: %s', async (_name, options) => {
		f.disk.file('/home/u/notes/README.md', 'readme');
		await addFolder('/home/u/notes');
		await idle();
		const folderId = state().folders[0]?.id as string;
		f.disk.file('/home/u/notes/deep/new.md', 'new');
		await run(Promise.all(options.map((option) => store.refreshFolder(folderId, { silent: true, ...option }))));
		await idle();
		const stored = (await f.t.db.getFilesForFolder(folderId)).filter((file) => file.relativePath === 'deep/new.md');
		expect(stored).toHaveLength(1);
		expect(state().files.filter((file) => file.relativePath === 'deep/new.md')).toHaveLength(1);
	});

	it.each<[string, 'saveNewFiles' | 'markFilesMissing', { changedPaths?: string[] }]>([
		['a deletion found by a full rescan', 'markFilesMissing', {}],
		['a deletion found by a scoped rescan', 'markFilesMissing', { changedPaths: ['/home/u/notes/b.md'] }],
		['a new file found by a scoped rescan', 'saveNewFiles', { changedPaths: ['/home/u/notes/new.md'] }]
	])('a refresh superseded after it stored its findings still brings them into the state: %s', async (_name, write, scope) => {
		f.disk.file('/home/u/notes/README.md', 'readme').file('/home/u/notes/b.md', 'b');
		await addFolder('/home/u/notes');
		await idle();
		const folderId = state().folders[0]?.id as string;
		if (write === 'markFilesMissing') f.disk.remove('/home/u/notes/b.md');
		else f.disk.file('/home/u/notes/new.md', 'new');
		// A full refresh asked for (a window focus) just as the first one stores what it found.
		const db = f.t.db as unknown as Record<typeof write, (ids: unknown[]) => Promise<unknown>>;
		const stored = db[write].bind(db);
		let newer: Promise<void> | null = null;
		db[write] = async (ids, ...rest: unknown[]) => {
			const done = await (stored as (...args: unknown[]) => Promise<unknown>)(ids, ...rest);
			if (ids.length > 0) newer ??= store.refreshFolder(folderId, { silent: true });
			return done;
		};
		await run(store.refreshFolder(folderId, { silent: true, yielding: true, ...scope }));
		await run(newer ?? Promise.resolve());
		await idle();
		const names = state()
			.files.filter((file) => file.status !== 'missing')
			.map((file) => file.relativePath)
			.sort();
		expect(newer).not.toBeNull();
		expect(names).toEqual(write === 'markFilesMissing' ? ['README.md'] : ['README.md', 'b.md', 'new.md']);
	});

	it('reloads the clean open document changed on disk, and keeps a dirty one', async () => {
		f.disk.file('/home/u/notes/README.md', 'v1');
		await addFolder('/home/u/notes');
		f.disk.file('/home/u/notes/README.md', 'v2', f.clock.now() + 10);
		await run(store.refreshFolder(state().folders[0]?.id as string));
		expect(state()).toMatchObject({ currentContent: 'v2', syncStatus: 'synced' });
		store.updateContent('mine', { userEdit: true });
		f.disk.file('/home/u/notes/README.md', 'v3', f.clock.now() + 20);
		store.holdAutosave();
		await run(store.refreshFolder(state().folders[0]?.id as string));
		expect(state()).toMatchObject({ currentContent: 'mine', hasUnsavedChanges: true });
	});
});

describe('start-up and tree state', () => {
	it('is single-flight and keeps only expansion keys that still name something', async () => {
		f.disk.file('/home/u/notes/sub/a.md', 'a');
		await addFolder('/home/u/notes');
		const folder = state().folders[0]?.id as string;
		store.toggleTreeNode(folder);
		store.toggleTreeNode(`${folder}:sub`);
		f.storage.setItem('localFiles_expandedFolders', JSON.stringify([folder, `${folder}:sub`, `${folder}:gone`, 'other']));
		const fresh = makeStore();
		const first = fresh.init();
		expect(fresh.init()).toBe(first);
		await run(first);
		expect([...fresh.getState().expandedFolders].sort()).toEqual([folder, `${folder}:sub`]);
		expect(fresh.getState()).toMatchObject({ initialized: true, filesLoaded: true, loading: false });
	});

	it('reports a failed start-up once and does not retry', async () => {
		const failing = makeStore({ db: { ...f.t.db, init: () => Promise.reject(new Error('boom')) } as never });
		await run(failing.init());
		await run(failing.init());
		expect(failing.getState().initError).toBe('Local files could not load. Reload Pellimar to try again.');
		expect(await run(failing.waitForInit())).toBe(false);
		expect(notices.filter((n) => n.type === 'error')).toHaveLength(1);
	});
});

describe('the open document under concurrent work', () => {
	beforeEach(async () => {
		f.disk.file('/home/u/notes/README.md', 'A').file('/home/u/notes/b.md', 'B').file('/home/u/notes/c.md', 'C');
		await addFolder('/home/u/notes');
		await idle();
	});

	it('lets only the later of two quick opens change the document', async () => {
		const superseded: string[] = [];
		const first = store.openFile(fileId('b.md'), { onSuperseded: () => superseded.push('b') });
		const second = store.openFile(fileId('c.md'));
		expect(await run(Promise.all([first, second]))).toEqual([false, true]);
		expect(superseded).toEqual(['b']);
		expect(state()).toMatchObject({ currentFileId: fileId('c.md'), currentContent: 'C', loading: false, syncStatus: 'synced' });
	});

	it('keeps autosave held until the last hold is released', async () => {
		const one = store.holdAutosave();
		const two = store.holdAutosave();
		store.updateContent('A edited', { userEdit: true });
		one();
		one();
		f.clock.advance(5000);
		await idle();
		expect(writes()).toEqual([]);
		two();
		f.clock.advance(1000);
		await run(store.saveCurrentFile());
		expect(writes()).toHaveLength(1);
	});

	it('refuses a fold of the open document while the editor cannot hand over its buffer, and follows one that commits', async () => {
		const observer = f.registry.observers.at(-1);
		const openId = state().currentFileId as string;
		const unregister = store.registerEditorBufferFlusher(() => false, () => {});
		await expect(run(Promise.resolve(observer?.before([openId], Infinity)))).rejects.toThrow('Cannot fold an unserializable live buffer');
		unregister();
		store.updateContent('typed', { userEdit: true });
		const release = await run(Promise.resolve(observer?.before([openId], Infinity)));
		const survivor = { ...(state().files.find((file) => file.id === openId) as FileRecord), id: 'survivor' };
		await observer?.after(survivor, [openId]);
		release?.();
		expect(state()).toMatchObject({ currentFileId: 'survivor', currentContent: 'typed', hasUnsavedChanges: true });
		expect(state().files.some((file) => file.id === openId)).toBe(false);
	});

	it('saves the text the editor hands over, asking the editor once, and leaves a buffer it could not read unsaved', async () => {
		let asked = 0;
		let answer: ReturnType<EditorBufferFlush> = { ok: true, text: { markdown: 'A typed', options: { userEdit: true } }, finish: { clean: false } };
		const unregister = store.registerEditorBufferFlusher(() => (asked++, answer), () => {});
		store.markEditorBufferPending();
		expect(await run(store.flushSave())).toBe(true);
		expect(asked).toBe(1);
		expect(writes().map((call) => call.args.content)).toEqual(['A typed']);
		expect(state()).toMatchObject({ currentContent: 'A typed', editorBufferPending: false, hasUnsavedChanges: false, syncStatus: 'synced' });

		answer = { ok: false };
		store.markEditorBufferPending();
		expect(await run(store.flushSave())).toBe(false);
		expect(writes()).toHaveLength(1);
		expect(state()).toMatchObject({ editorBufferPending: true, hasUnsavedChanges: true });
		unregister();
	});
});

describe('Save As and missing roots', () => {
	beforeEach(async () => {
		f.disk.file('/home/u/notes/README.md', 'on disk');
		await addFolder('/home/u/notes');
		await idle();
	});

	it('moves the unsaved edits to the new file and leaves the old one as it was on disk', async () => {
		const oldId = state().currentFileId as string;
		store.updateContent('edited', { userEdit: true });
		f.disk.dialogAnswers.push('/home/u/notes/copy.md');
		const newId = await run(store.saveCurrentFileAs());
		expect(newId).not.toBeNull();
		expect(newId).not.toBe(oldId);
		expect(f.disk.text('/home/u/notes/copy.md')).toBe('edited');
		expect(f.disk.text('/home/u/notes/README.md')).toBe('on disk');
		expect(state()).toMatchObject({ currentFileId: newId, currentContent: 'edited', hasUnsavedChanges: false, syncStatus: 'synced' });
	});

	it('marks a folder whose root vanished as missing and keeps its records', async () => {
		const folderId = state().folders[0]?.id as string;
		const before = state().files.map((file) => file.id);
		f.disk.remove('/home/u/notes');
		await run(store.refreshFolder(folderId));
		expect(state().missingRootFolderIds.has(folderId)).toBe(true);
		expect(state().files.map((file) => file.id)).toEqual(before);
	});
});

describe('a slow start-up', () => {
	it('shows the slow notice after 10 s, once, and finishes loading', async () => {
		let open: () => void = () => {};
		const slowDb = Object.create(f.t.db) as typeof f.t.db;
		slowDb.init = () => new Promise<void>((resolve) => (open = () => void f.t.db.init().then(resolve)));
		const slow = makeStore({ db: slowDb });
		const started = slow.init();
		f.clock.advance(10_000);
		expect(slow.getState()).toMatchObject({ initSlow: true, loading: false, filesLoaded: false });
		f.clock.advance(10_000);
		open();
		await run(started);
		expect(notices.filter((n) => n.message === 'Local files are taking longer than usual to load.')).toHaveLength(1);
		expect(slow.getState()).toMatchObject({ initSlow: false, filesLoaded: true, initialized: true });
		slow.dispose();
	});
});

describe('gitignore marks', () => {
	it('re-marks records from the root .gitignore as it is now on every refresh', async () => {
		f.disk.file('/home/u/notes/README.md', 'r').file('/home/u/notes/drafts/out.md', 'o').file('/home/u/notes/.gitignore', 'drafts/\n');
		await addFolder('/home/u/notes');
		const folderId = state().folders[0]?.id as string;
		const hidden = () => state().files.find((file) => file.name === 'out.md')?.hiddenByGitignore;
		expect(hidden()).toBe(true);
		f.disk.file('/home/u/notes/.gitignore', '# nothing ignored\n');
		await run(store.refreshFolder(folderId, { silent: true }));
		expect(hidden()).toBe(false);
		expect((await f.t.db.getFile(fileId('out.md')))?.hiddenByGitignore).toBe(false);
		f.disk.file('/home/u/notes/.gitignore', '*.md\n!README.md\n');
		await run(store.setShowGitignored(false));
		expect(hidden()).toBe(true);
		expect(state().files.find((file) => file.name === 'README.md')?.hiddenByGitignore).not.toBe(true);
		expect(f.storage.getItem('desktop-show-gitignored')).toBe('false');
	});

	it('marks the files a refresh finds and the ones it keeps, and leaves a vanished file as it was', async () => {
		f.disk.file('/home/u/notes/README.md', 'r').file('/home/u/notes/drafts/out.md', 'o').file('/home/u/notes/gone.md', 'g');
		await addFolder('/home/u/notes');
		const folderId = state().folders[0]?.id as string;
		const goneId = fileId('gone.md');
		f.disk.file('/home/u/notes/.gitignore', 'drafts/\ngone.md\n').file('/home/u/notes/drafts/new.md', 'n');
		f.disk.remove('/home/u/notes/gone.md');
		await run(store.refreshFolder(folderId, { silent: true }));
		const stored = async (name: string) => f.t.db.getFile(name === 'gone.md' ? goneId : fileId(name));
		expect(await stored('new.md')).toMatchObject({ hiddenByGitignore: true });
		expect(await stored('out.md')).toMatchObject({ hiddenByGitignore: true });
		expect((await stored('README.md'))?.hiddenByGitignore).not.toBe(true);
		expect(await stored('gone.md')).toMatchObject({ status: 'missing' });
		expect((await stored('gone.md'))?.hiddenByGitignore).toBe(false);
		expect(state().files.find((file) => file.name === 'new.md')?.hiddenByGitignore).toBe(true);
	});
});

describe('outside changes of the open document', () => {
	const path = readmePath;
	beforeEach(readmeInFolder('v1'));

	it('follows a rewrite of a clean note at once, with nothing written and no conflict', async () => {
		const before = state().lastExternalAdoption?.seq ?? 0;
		f.disk.file(path, 'theirs', f.clock.now() + 50);
		expect(await run(store.checkExternalChanges())).toMatchObject({ changed: true, content: 'theirs' });
		expect(state()).toMatchObject({ currentContent: 'theirs', hasUnsavedChanges: false, syncStatus: 'synced' });
		expect(state().lastExternalAdoption?.seq).toBeGreaterThan(before);
		expect(writes()).toEqual([]);
		expect(conflicts.current()).toBeNull();
		expect(await run(store.checkExternalChanges())).toMatchObject({ changed: false });
	});

	it('leaves unsaved typing alone while the disk still holds what the program read', async () => {
		store.holdAutosave();
		store.updateContent('mine', { userEdit: true });
		expect(await run(store.checkExternalChanges())).toMatchObject({ changed: false });
		expect(conflicts.current()).toBeNull();
		expect(state()).toMatchObject({ currentContent: 'mine', hasUnsavedChanges: true });
	});

	it.each([
		['the disk version', 'theirs'],
		['my text', 'mine']
	])('raises one conflict for unsaved typing, and choosing %s does what it says', async (choice, kept) => {
		const id = state().currentFileId as string;
		store.holdAutosave();
		store.updateContent('mine', { userEdit: true });
		f.disk.file(path, 'theirs', f.clock.now() + 50);
		await run(store.checkExternalChanges());
		const first = conflicts.current();
		expect(first).toMatchObject({ fileId: id });
		// Checked again for the same disk text: still the one notice.
		await run(store.checkExternalChanges());
		expect(conflicts.current()).toEqual(first);
		expect(notices).toEqual([]);
		expect(f.disk.text(path)).toBe('theirs');
		expect(state()).toMatchObject({ currentContent: 'mine', hasUnsavedChanges: true });
		// Ctrl+S cannot settle it behind the user's back.
		expect(await run(store.flushSave({ explicit: true }))).toBe(false);
		expect(f.disk.text(path)).toBe('theirs');

		if (kept === 'mine') expect(await run(store.flushSave({ explicit: true, keepMine: true }))).toBe(true);
		else expect(await run(store.reloadCurrentFile({ force: true }))).toBe(true);
		expect(f.disk.text(path)).toBe(kept);
		expect(state()).toMatchObject({ currentContent: kept, hasUnsavedChanges: false, syncStatus: 'synced' });
		expect(conflicts.current()).toBeNull();
		// The text not kept stays in the history.
		expect(await snapshotTexts(id)).toContain(kept === 'mine' ? 'theirs' : 'mine');
	});

});

describe('outside changes of the open document: missing files and shown text', () => {
	const path = readmePath;
	beforeEach(readmeInFolder('v1'));

	it('marks the note missing when its file goes, and present again, unsaved text intact, when it comes back', async () => {
		store.holdAutosave();
		store.updateContent('mine', { userEdit: true });
		f.disk.remove(path);
		expect(await run(store.checkExternalChanges())).toMatchObject({ missing: true });
		expect(state()).toMatchObject({ syncStatus: 'missing', currentContent: 'mine' });
		f.disk.file(path, 'v1', f.clock.now() + 50);
		await run(store.checkExternalChanges());
		// Back with the text the program last read: nothing changed outside, the typing saves normally.
		expect(state()).toMatchObject({ syncStatus: 'unsaved', currentContent: 'mine', hasUnsavedChanges: true });
		expect(conflicts.current()).toBeNull();
		expect(await run(store.flushSave())).toBe(true);
		expect(f.disk.text(path)).toBe('mine');
	});

	it('keeps my text only over the disk text the user was shown', async () => {
		store.holdAutosave();
		store.updateContent('mine', { userEdit: true });
		f.disk.file(path, 'theirs', f.clock.now() + 50);
		await run(store.checkExternalChanges());
		const shown = conflicts.current()?.seq ?? 0;
		f.disk.file(path, 'theirs again', f.clock.now() + 100);
		expect(await run(store.flushSave({ explicit: true, keepMine: true }))).toBe(false);
		expect(f.disk.text(path)).toBe('theirs again');
		expect(conflicts.current()?.seq).toBeGreaterThan(shown);
		expect(await run(store.flushSave({ explicit: true, keepMine: true }))).toBe(true);
		expect(f.disk.text(path)).toBe('mine');
	});
});

describe('unsaved text and an outside change merged three ways', () => {
	const path = readmePath;
	const base = '# Title\n\n* first item\n* second item\n\nClosing line.  \nwith a hard break\n';

	beforeEach(async () => {
		f.disk.file(path, base);
		await addFolder('/home/u/notes');
		await idle();
	});

	it.each<[string, () => Promise<unknown>]>([
		['the open-document check', () => store.checkExternalChanges()],
		['an autosave that meets the change', () => (f.clock.advance(1000), store.saveCurrentFile())]
	])('saves both changes when they touch different paragraphs (%s), untouched lines as written', async (_name, trigger) => {
		const id = state().currentFileId as string;
		store.updateContent(base.replace('# Title', '# My title'), { userEdit: true });
		f.disk.file(path, base.replace('Closing line.', 'Their closing line.'), f.clock.now() + 50);
		await run(trigger());
		await idle();
		const merged = '# My title\n\n* first item\n* second item\n\nTheir closing line.  \nwith a hard break\n';
		expect(f.disk.text(path)).toBe(merged);
		expect(state()).toMatchObject({ currentContent: merged, hasUnsavedChanges: false, syncStatus: 'synced' });
		expect(conflicts.current()).toBeNull();
		expect(await snapshotTexts(id)).toContain(base.replace('Closing line.', 'Their closing line.'));
		// A save that was scheduled with the older buffer writes nothing over the merge.
		f.clock.advance(2000);
		await idle();
		expect(f.disk.text(path)).toBe(merged);
	});

	it('keeps both texts when both changed the same line: disk untouched, its text in a snapshot, the user told', async () => {
		const id = state().currentFileId as string;
		store.holdAutosave();
		const mine = base.replace('second item', 'my second');
		const theirs = base.replace('second item', 'their second');
		store.updateContent(mine, { userEdit: true });
		f.disk.file(path, theirs, f.clock.now() + 50);
		await run(store.checkExternalChanges());
		expect(f.disk.text(path)).toBe(theirs);
		expect(state()).toMatchObject({ currentContent: mine, hasUnsavedChanges: true });
		expect(conflicts.current()).toMatchObject({ fileId: id });
		const kept = await snapshotTexts(id);
		expect(kept).toContain(theirs);
		expect(kept).toContain(mine);
	});
});
