import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { LocalFilesStore } from '../store/store-types';
import { settle } from '../test-clock';
import { createFixtureStore } from '../store/test-store';
import { createBackendFixture, type BackendFixture } from '../backend/test-disk';
import FolderSidebar from '../FolderSidebar.svelte';
import { createSidebarPrefs } from './sidebar-prefs';

let f: BackendFixture;
let store: LocalFilesStore;
let component: ReturnType<typeof mount> | null = null;
const ROOT = '/home/u/notes';

async function run<T>(work: Promise<T>): Promise<T> {
	return (await settle(f.clock, work)).value;
}

async function frames(n = 3): Promise<void> {
	for (let i = 0; i < n; i++) await run(new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
	flushSync();
}

beforeEach(async () => {
	for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	f = createBackendFixture();
	f.disk.file(`${ROOT}/README.md`, '# Start');
	for (let i = 0; i < 1000; i++) f.disk.file(`${ROOT}/many/n${String(i).padStart(4, '0')}.md`, `note ${i}`);
	store = createFixtureStore(f);
	f.disk.dialogAnswers.push(ROOT);
	await run(store.init());
	await run(store.addFolder());
	const folderId = store.getState().folders[0]?.id as string;
	store.closeCurrentFile();
	store.expandFolder(folderId);
	store.toggleTreeNode(`${folderId}:many`);
	component = mount(FolderSidebar, {
		target: document.body,
		props: { store, prefs: createSidebarPrefs(() => null), onAddFolder: () => {}, onOpenFile: () => {}, onRemoveFolder: () => {} }
	});
	flushSync();
});

afterEach(() => {
	if (component !== null) unmount(component);
	component = null;
	document.body.innerHTML = '';
	store.dispose();
});

const drawn = () => [...document.querySelectorAll<HTMLAnchorElement>('[data-testid="folder-tree"] a[title]')].map((a) => a.title);

describe('the folder tree in the page', () => {
	it('draws only the rows near the view of a folder of 1000 notes, and the later ones once scrolled to', async () => {
		const first = drawn();
		expect(first[0]).toBe('many/n0000.md');
		expect(first.length).toBeGreaterThan(0);
		expect(first.length).toBeLessThan(100);
		const viewport = document.querySelector('[data-testid="folder-tree"]') as HTMLElement;
		viewport.scrollTop = 26 * 800;
		viewport.dispatchEvent(new Event('scroll'));
		await frames();
		const later = drawn();
		expect(later.length).toBeLessThan(100);
		expect(later.some((title) => title >= 'many/n0780.md' && title <= 'many/n0800.md')).toBe(true);
		expect(later).not.toContain('many/n0000.md');
	});

	it('scrolls to the opened note once, and leaves the view where the user put it after other changes', async () => {
		const viewport = document.querySelector('[data-testid="folder-tree"]') as HTMLElement;
		const last = store.getState().files.find((file) => file.relativePath === 'many/n0999.md')?.id as string;
		expect(await run(store.openFile(last))).toBe(true);
		flushSync();
		expect(drawn()).toContain('many/n0999.md');
		viewport.scrollTop = 0;
		viewport.dispatchEvent(new Event('scroll'));
		await frames();
		await store.toggleFavorite(store.getState().files.find((file) => file.relativePath === 'many/n0003.md')?.id as string);
		flushSync();
		expect(viewport.scrollTop).toBe(0);
		expect(drawn()[0]).toBe('many/n0000.md');
	});

	// The link repair after the rename reads the 1000 notes through the fake host: slow under load.
	it('shows a renamed note under its new name and keeps the rows around it', { timeout: 30_000 }, async () => {
		const id = store.getState().files.find((file) => file.relativePath === 'many/n0001.md')?.id as string;
		const before = document.querySelector('a[title="many/n0002.md"]')?.parentElement;
		// The link repair after it reads 1000 notes through the fake host: many real turns between the clock's timers.
		let renamed: boolean | undefined;
		void store.renameFile(id, 'n0000b').then((value) => (renamed = value));
		while (renamed === undefined) {
			await new Promise((resolve) => setTimeout(resolve, 0));
			f.clock.fireNext();
		}
		expect(renamed).toBe(true);
		flushSync();
		expect(drawn().slice(0, 3)).toEqual(['many/n0000.md', 'many/n0000b.md', 'many/n0002.md']);
		// The neighbour's row element was kept, not drawn again.
		expect(document.querySelector('a[title="many/n0002.md"]')?.parentElement).toBe(before);
	});
});
