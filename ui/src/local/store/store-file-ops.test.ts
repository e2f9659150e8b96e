import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createEditorModes, type EditorModes } from '../editor-modes';
import { createDesktopRescan } from '../backend/folder-rescan';
import { SIDEBAR_CHANGE_KEY } from './store-favorites';
import { linkNeedles } from './file-ops-link-repair';
import type { LocalFilesStore } from './store-types';
import { settle } from '../test-clock';
import { createFixtureStore } from './test-store';
import { createBackendFixture, type BackendFixture } from '../backend/test-disk';

let f: BackendFixture;
let notices: string[];
let store: LocalFilesStore;
let modes: EditorModes;
const ROOT = '/home/u/notes';

function makeStore(): LocalFilesStore {
	return createFixtureStore(f, {
		notices: {
			show: (message) => {
				notices.push(message);
				return String(notices.length);
			},
			dismiss: () => {}
		},
		editorModes: modes,
		rescan: createDesktopRescan(f.backend)
	});
}

async function run<T>(work: Promise<T>): Promise<T> {
	return (await settle(f.clock, work)).value;
}

async function idle(): Promise<void> {
	for (let i = 0; i < 30; i++) await run(new Promise<void>((resolve) => globalThis.setTimeout(resolve, 0)));
}

const state = () => store.getState();
const idOf = (path: string) => state().files.find((file) => file.relativePath === path)?.id as string;

async function track(layout: Record<string, string>): Promise<string> {
	for (const [path, content] of Object.entries(layout)) f.disk.file(`${ROOT}/${path}`, content);
	f.disk.dialogAnswers.push(ROOT);
	await run(store.init());
	await run(store.addFolder());
	await idle();
	return state().folders[0]?.id as string;
}

async function snapshotSources(path: string): Promise<string[]> {
	return (await run(store.listFileSnapshots(idOf(path)))).map((snapshot) => snapshot.source);
}

beforeEach(() => {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	f = createBackendFixture();
	notices = [];
	modes = createEditorModes();
	store = makeStore();
});

describe('what a link to a moved note must contain', () => {
	it.each<[string, string[], string[] | null]>([
		['old and new names, folded', ['My-Plan.md', 'Our Plan.MD'], ['my plan', 'our plan']],
		['a name that would be written escaped', ['plan (draft).md'], null],
		['a name beyond ASCII', ['Über.md'], null],
		['too many names', Array.from({ length: 401 }, (_, i) => `n${i}.md`), null]
	])('%s', (_name, names, expected) => {
		expect(linkNeedles(names)).toEqual(expected);
	});
});

describe('renaming a note', () => {
	const layout = {
		'README.md': '# Start',
		'a.md': '# A',
		'wiki.md': 'see [[a]] and [[a|b]]',
		'rel.md': 'see [A](a.md#top)',
		'open.md': 'also [[a]]'
	};

	it('gives b.md and rewrites the links to it on disk, each after a link-repair snapshot', async () => {
		await track(layout);
		expect(await run(store.renameFile(idOf('a.md'), 'b'))).toBe(true);
		await idle();
		expect(f.disk.exists(`${ROOT}/b.md`)).toBe(true);
		expect(f.disk.exists(`${ROOT}/a.md`)).toBe(false);
		expect(f.disk.text(`${ROOT}/wiki.md`)).toBe('see [[b]] and [[b]]');
		expect(f.disk.text(`${ROOT}/rel.md`)).toBe('see [A](b.md#top)');
		expect(await snapshotSources('wiki.md')).toContain('link-repair');
		expect(await snapshotSources('rel.md')).toContain('link-repair');
		expect(state().files.find((file) => file.id === idOf('b.md'))?.name).toBe('b.md');
		expect(notices).toEqual([]);
	});

	it('leaves a linking note with unsaved edits alone and says so', async () => {
		await track(layout);
		await run(store.openFile(idOf('open.md')));
		store.updateContent('also [[a]] typed', { userEdit: true });
		expect(await run(store.renameFile(idOf('a.md'), 'b'))).toBe(true);
		await idle();
		expect(f.disk.text(`${ROOT}/open.md`)).not.toContain('[[b]]');
		expect(state().currentContent).toBe('also [[a]] typed');
		expect(notices).toContain('1 link could not be updated automatically after the rename — check "open.md"');
	});

	it.each<[string, string, string]>([
		['an existing name', 'README', 'File "README.md" already exists'],
		['a name with a slash', 'x/y', 'Invalid file name']
	])('refuses %s', async (_name, newName, message) => {
		await track(layout);
		expect(await run(store.renameFile(idOf('a.md'), newName))).toBe(false);
		expect(notices).toEqual([message]);
		expect(f.disk.exists(`${ROOT}/a.md`)).toBe(true);
	});

	it('refuses a name another record of the folder still tracks, though its file is gone', async () => {
		await track({ ...layout, 'ghost.md': 'g' });
		f.disk.remove(`${ROOT}/ghost.md`);
		expect(await run(store.renameFile(idOf('a.md'), 'ghost'))).toBe(false);
		expect(notices).toEqual(['Another note already tracks a file with that name']);
		expect(f.disk.exists(`${ROOT}/a.md`)).toBe(true);
	});

	it('runs two renames one after the other', async () => {
		await track(layout);
		const first = store.renameFile(idOf('a.md'), 'b');
		const second = store.renameFile(idOf('rel.md'), 'rel2');
		expect(await run(Promise.all([first, second]))).toEqual([true, true]);
		await idle();
		expect(f.disk.text(`${ROOT}/rel2.md`)).toBe('see [A](b.md#top)');
	});
});

describe('moving', () => {
	it('carries a moved note’s relative links and keeps an escaping one pointing outside', async () => {
		const folderId = await track({
			'README.md': '#',
			'other.md': 'o',
			'notes/x.md': '[o](../other.md) [out](../../elsewhere.md)',
			'notes/deep/keep.md': 'k'
		});
		expect(await run(store.moveFile(idOf('notes/x.md'), folderId, 'notes/deep'))).toBe(true);
		await idle();
		expect(f.disk.text(`${ROOT}/notes/deep/x.md`)).toBe('[o](../../other.md) [out](../../../elsewhere.md)');
	});

	it('renames a folder with its records, expanded rows and the links into it', async () => {
		const folderId = await track({ 'README.md': 'see [p](docs/plan.md)', 'docs/plan.md': 'p' });
		store.toggleTreeNode(`${folderId}:docs`);
		expect(await run(store.renameFolder(folderId, 'docs', 'papers'))).toBe(true);
		await idle();
		expect(idOf('papers/plan.md')).toBeDefined();
		expect(state().expandedFolders.has(`${folderId}:papers`)).toBe(true);
		expect(f.disk.text(`${ROOT}/README.md`)).toBe('see [p](papers/plan.md)');
	});
});

describe('links into the files of a renamed or moved subfolder', () => {
	// Each case: the layout, the operation, the texts expected on disk afterwards.
	it.each<[string, Record<string, string>, (folderId: string) => Promise<boolean>, Record<string, string>]>([
		[
			'a rename: other notes follow into it, its notes keep links inside it and mend one back in by the old name',
			{
				'README.md': '![a](docs/img/a.png) [p](docs/plan.md) ![o](shared/o.png)',
				'docs/plan.md': '![x](img/x.png) ![y](../docs/img/y.png) ![o](../shared/o.png)'
			},
			(folderId) => store.renameFolder(folderId, 'docs', 'papers'),
			{
				'README.md': '![a](papers/img/a.png) [p](papers/plan.md) ![o](shared/o.png)',
				'papers/plan.md': '![x](img/x.png) ![y](img/y.png) ![o](../shared/o.png)'
			}
		],
		[
			'a move one level down: its notes climb one more to reach files outside it',
			{
				'README.md': '![a](docs/img/a.png)',
				'archive/keep.md': 'k',
				'docs/plan.md': '![x](img/x.png) ![o](../shared/o.png) [r](../README.md)'
			},
			(folderId) => store.moveFolder(folderId, 'docs', folderId, 'archive'),
			{
				'README.md': '![a](archive/docs/img/a.png)',
				'archive/docs/plan.md': '![x](img/x.png) ![o](../../shared/o.png) [r](../../README.md)'
			}
		],
		[
			'a folder of images only',
			{ 'README.md': '![p](pics/a.png) ![q](./pics/sub/b.png#top)' },
			(folderId) => store.renameFolder(folderId, 'pics', 'photos'),
			{ 'README.md': '![p](photos/a.png) ![q](./photos/sub/b.png#top)' }
		]
	])('%s', async (_name, layout, operation, expected) => {
		for (const path of ['docs/img/a.png', 'docs/img/x.png', 'docs/img/y.png', 'shared/o.png', 'pics/a.png', 'pics/sub/b.png']) f.disk.file(`${ROOT}/${path}`, 'png');
		const folderId = await track(layout);
		expect(await run(operation(folderId))).toBe(true);
		await idle();
		for (const [path, text] of Object.entries(expected)) expect(f.disk.text(`${ROOT}/${path}`), path).toBe(text);
		expect(await snapshotSources('README.md')).toContain('link-repair');
		expect(notices).toEqual([]);
	});

	it('leaves a linking note with unsaved edits alone and names it', async () => {
		f.disk.file(`${ROOT}/pics/a.png`, 'png');
		const folderId = await track({ 'README.md': '# r', 'open.md': '![p](pics/a.png)', 'other.md': '![p](pics/a.png)' });
		await run(store.openFile(idOf('open.md')));
		store.updateContent('![p](pics/a.png) typed');
		expect(await run(store.renameFolder(folderId, 'pics', 'photos'))).toBe(true);
		await idle();
		expect(f.disk.text(`${ROOT}/other.md`)).toBe('![p](photos/a.png)');
		expect(f.disk.text(`${ROOT}/open.md`)).toBe('![p](pics/a.png)');
		expect(notices.join('\n')).toContain('could not be updated automatically after the rename — check "open.md"');
	});
});

describe('a note renamed while its images folder and its own links part ways', () => {
	it('still points other notes at the folder’s new name, and says the note’s own links may be wrong', async () => {
		f.disk.file(`${ROOT}/trip.assets/v.png`, 'png');
		await track({ 'README.md': '# r', 'trip.md': '![v](trip.assets/v.png)', 'other.md': '![v](trip.assets/v.png)' });
		const tripId = idOf('trip.md');
		let moves = 0;
		// The note's rewritten text cannot be written, and its folder cannot be put back.
		f.disk.fail = (command, args) => {
			if (command === 'fs_write_text_file' && String(args.path).endsWith('/journey.md')) return 'Permission denied (os error 13)';
			if (command === 'fs_move_dir' && ++moves > 1) return 'Permission denied (os error 13)';
			return undefined;
		};
		expect(await run(store.renameFile(tripId, 'journey'))).toBe(true);
		f.disk.fail = () => undefined;
		await idle();
		expect(f.disk.text(`${ROOT}/other.md`)).toBe('![v](journey.assets/v.png)');
		expect(f.disk.text(`${ROOT}/journey.md`)).toBe('![v](trip.assets/v.png)');
		expect(notices).toContain(
			'Note renamed, but writing its image references failed — the images folder is now "journey.assets" and the note\'s image links may be wrong.'
		);
		expect(await snapshotSources('journey.md')).toContain('assets-rename');
	});
});

describe('creating', () => {
	it('creates the file, marks it for editing and refuses a clash of letter case', async () => {
		const folderId = await track({ 'README.md': '#', 'Notes.md': 'n' });
		expect(await run(store.createFileInFolder(folderId, 'notes'))).toBeNull();
		expect(notices).toEqual(['File "notes.md" already exists']);
		const id = await run(store.createFileInFolder(folderId, 'sub/fresh'));
		expect(id).not.toBeNull();
		expect(f.disk.text(`${ROOT}/sub/fresh.md`)).toBe('');
		expect(modes.getEditorMode(id as string)).toBe('editing');
		expect(state().files.find((file) => file.id === id)?.editedInAppAt).toBeGreaterThan(0);
	});

	it('lists a new subfolder as a known empty directory until a file lands in it', async () => {
		const folderId = await track({ 'README.md': '#' });
		expect(await run(store.createSubfolder(folderId, '', 'inbox'))).toBe(true);
		const empty = () => {
			let value: ReadonlyMap<string, ReadonlySet<string>> = new Map();
			store.emptyDirs.subscribe((v) => (value = v))();
			return [...(value.get(folderId) ?? [])];
		};
		expect(empty()).toEqual(['inbox']);
		await run(store.createFileInFolder(folderId, 'inbox/first'));
		expect(empty()).toEqual([]);
	});
});

describe('importing dropped notes', () => {
	it('copies new notes in and names the ones that exist, never overwriting them', async () => {
		const folderId = await track({ 'README.md': '#', 'in/a.md': 'A', 'in/b.md': 'B', 'in/c.md': 'C', 'in/d.md': 'D' });
		const dropped = ['a.md', 'b.md', 'c.md', 'd.md', 'new.md'].map((path) => ({ path, content: `dropped ${path}` }));
		expect(await run(store.importDroppedFiles(folderId, 'in', dropped))).toBe(1);
		expect(notices).toEqual(['Skipped (already exists): a.md, b.md, c.md, +1 more']);
		expect(f.disk.text(`${ROOT}/in/a.md`)).toBe('A');
		expect(f.disk.text(`${ROOT}/in/new.md`)).toBe('dropped new.md');
		expect(idOf('in/new.md')).toBeDefined();
	});
});

describe('trashing', () => {
	it('saves the open note before its folder goes, and trashes nothing when that save fails', async () => {
		const folderId = await track({ 'README.md': '#', 'box/open.md': 'old' });
		await run(store.openFile(idOf('box/open.md')));
		f.disk.host.rejectWith('fs_write_text_file', 'Permission denied (os error 13)');
		store.updateContent('typed', { userEdit: true });
		expect(await run(store.trashFolder(folderId, 'box'))).toBe(false);
		expect(f.disk.trashed).toEqual([]);
		expect(state().currentContent).toBe('typed');
	});

	it('saves first and then trashes the folder with its records', async () => {
		const folderId = await track({ 'README.md': '#', 'box/open.md': 'old', 'box/two.md': '2' });
		await run(store.openFile(idOf('box/open.md')));
		store.updateContent('typed', { userEdit: true });
		expect(await run(store.trashFolder(folderId, 'box'))).toBe(true);
		expect(f.disk.trashed).toEqual([`${ROOT}/box`]);
		expect(state().files.map((file) => file.relativePath)).toEqual(['README.md']);
		expect(state().currentFileId).toBeNull();
		expect(notices).toEqual(['Deleted folder: box']);
	});

	it('keeps a note’s assets folder when another note links into it', async () => {
		await track({
			'README.md': '![x](gone.assets/x.png)',
			'gone.md': '![x](gone.assets/x.png)',
			'solo.md': '![y](solo.assets/y.png)'
		});
		f.disk.file(`${ROOT}/gone.assets/x.png`, 'png').file(`${ROOT}/solo.assets/y.png`, 'png');
		expect(await run(store.trashTrackedFile(idOf('gone.md')))).toBe(true);
		expect(await run(store.trashTrackedFile(idOf('solo.md')))).toBe(true);
		expect(f.disk.trashed).toEqual([`${ROOT}/gone.md`, `${ROOT}/solo.md`, `${ROOT}/solo.assets`]);
		expect(state().files.map((file) => file.name)).toEqual(['README.md']);
	});
});

describe('standalone files', () => {
	it('Remove from Recents drops the record and leaves the file; Trash moves the file away', async () => {
		f.disk.file('/home/u/loose.md', 'loose').file('/home/u/other.md', 'other');
		await run(f.backend.openFileByPath('/home/u/loose.md'));
		await run(f.backend.openFileByPath('/home/u/other.md'));
		await run(store.init());
		const id = (name: string) => state().files.find((file) => file.name === name)?.id as string;
		expect(await run(store.removeStandaloneFile(id('loose.md')))).toBe(true);
		expect(state().files.map((file) => file.name)).toEqual(['other.md']);
		expect(f.disk.text('/home/u/loose.md')).toBe('loose');
		expect(await run(store.trashStandaloneFile(id('other.md')))).toBe(true);
		expect(state().files).toEqual([]);
		expect(f.disk.trashed).toEqual(['/home/u/other.md']);
	});
});

describe('favourites', () => {
	it('lists new stars first, reorders on a drop, and tells other windows', async () => {
		await track({ 'README.md': '#', 'one.md': '1', 'two.md': '2', 'three.md': '3' });
		const posted: string[] = [];
		const setItem = f.storage.setItem.bind(f.storage);
		f.storage.setItem = (key: string, value: string) => {
			if (key === SIDEBAR_CHANGE_KEY) posted.push(value);
			setItem(key, value);
		};
		for (const name of ['one.md', 'two.md', 'three.md']) await run(store.toggleFavorite(idOf(name)));
		const order = () =>
			state()
				.files.filter((file) => file.favoritedAt !== undefined)
				.sort((a, b) => (a.favoriteRank as number) - (b.favoriteRank as number))
				.map((file) => file.name);
		expect(order()).toEqual(['three.md', 'two.md', 'one.md']);
		const visible = ['three.md', 'two.md', 'one.md'].map(idOf);
		expect(await run(store.reorderFavorite(idOf('one.md'), idOf('three.md'), visible))).toEqual(['one.md', 'three.md', 'two.md'].map(idOf));
		expect(order()).toEqual(['one.md', 'three.md', 'two.md']);
		expect(posted.length).toBe(4);

		// A second window over the same database follows the notice.
		const other = makeStore();
		await run(other.init());
		await run(store.toggleFavorite(idOf('two.md')));
		window.dispatchEvent(new StorageEvent('storage', { key: SIDEBAR_CHANGE_KEY, newValue: posted.at(-1) as string }));
		await idle();
		const otherOrder = other
			.getState()
			.files.filter((file) => file.favoritedAt !== undefined)
			.map((file) => file.name)
			.sort();
		expect(otherOrder).toEqual(['one.md', 'three.md']);
		other.dispose();
	});
});
