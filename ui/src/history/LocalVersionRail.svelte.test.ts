import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { createFakeLocalStore } from '../editor/page/fake-local-store';
import type { SnapshotSummary } from '../local/types';
import LocalVersionRail from './LocalVersionRail.svelte';

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (component) unmount(component);
	component = null;
	localStorage.clear();
});

const SNAPSHOTS: SnapshotSummary[] = [
	{ id: 2, fileId: 'f1', timestamp: Date.now() - 60_000, source: 'autosave-overwrite', size: 10 },
	{ id: 1, fileId: 'f1', timestamp: Date.now() - 120_000, source: 'autosave-overwrite', size: 10 }
];

async function setup(options: { refused?: boolean; contents?: Record<number, string | null>; flushes?: boolean[] } = {}) {
	localStorage.setItem('prompt-editor-version-sidebar-open', 'true');
	const fake = createFakeLocalStore({ f1: 'live text\n' });
	await fake.openFile('f1');
	const store = Object.assign(fake, {
		listFileSnapshots: async () => SNAPSHOTS,
		getFileSnapshotContent: async (_f: string, id: number) => (options.contents ?? { 1: 'one\n', 2: 'two\n' })[id] ?? null,
		deleteFileSnapshot: async () => true,
		getTrackedFolderRootPath: async () => '/notes'
	});
	const notices = { error: vi.fn(() => ''), info: vi.fn(() => ''), success: vi.fn(() => '') };
	const flushes = [...(options.flushes ?? [])];
	const flushEditor = vi.fn(() => flushes.shift() ?? true);
	const props = $state({
		fileId: 'f1',
		file: { id: 'f1', folderId: 'folder', name: 'a.md', relativePath: 'a.md', absolutePath: '/notes/a.md', lastSynced: 0, lastModified: 0, status: 'synced' },
		store,
		notices,
		fontSize: 16,
		reading: true,
		flushEditor,
		refused: options.refused ?? false,
		onFontStep: vi.fn(),
		preview: null as { id: string | number; label: string | null; text: string } | null
	});
	component = mount(LocalVersionRail, { target: document.body, props: props as never });
	await vi.waitFor(() => expect(document.querySelectorAll('[data-version-item]')).toHaveLength(2));
	return { props, notices, flushEditor };
}

const pick = async (id: number) => {
	document.querySelector<HTMLButtonElement>(`[data-version-item="${id}"]`)!.click();
	await tick();
	await new Promise((r) => setTimeout(r, 0));
	flushSync();
};

describe('the version rail on the editor page', () => {
	it('previews a snapshot read-only under its banner, flushing the editor before and after the read', async () => {
		const { props, flushEditor } = await setup();
		await pick(2);
		await vi.waitFor(() => expect(props.preview).toEqual({ id: 2, label: '2', text: 'two\n' }));
		expect(flushEditor).toHaveBeenCalledTimes(2);
		expect(document.querySelector('[data-testid="version-preview-banner"] span')?.textContent).toBe('Viewing version 2 — not the live document.');
		document.querySelector<HTMLButtonElement>('[data-testid="version-preview-back"]')!.click();
		flushSync();
		expect(props.preview).toBeNull();
	});

	it('compares the selected snapshot with the file as it is now, and steps "from" when an older "to" is chosen', async () => {
		await setup();
		await pick(2);
		document.querySelector<HTMLButtonElement>('[data-testid="history-compare"]')!.click();
		await vi.waitFor(() => expect(document.querySelector('[data-testid="diff-counts"]')?.textContent).toContain('+1 additions'));
		const pressed = (row: string) =>
			[...document.querySelectorAll<HTMLButtonElement>(`[data-testid="${row}"] [aria-pressed="true"]`)].map((b) => b.dataset.chip);
		expect([pressed('diff-from-chips'), pressed('diff-to-chips')]).toEqual([['2'], ['current']]);
		document.querySelector<HTMLButtonElement>('[data-testid="diff-to-chips"] [data-chip="2"]')!.click();
		flushSync();
		expect([pressed('diff-from-chips'), pressed('diff-to-chips')]).toEqual([['1'], ['2']]);
		document.querySelector<HTMLButtonElement>('[data-diff-close]')!.click();
		flushSync();
		expect(document.querySelector('[data-testid="diff-view"]')).toBeNull();
	});

	it('refuses to replace text that could not be saved', async () => {
		const { props, notices } = await setup({ refused: true });
		await pick(1);
		expect(notices.error).toHaveBeenCalledWith(
			'This version cannot replace text that could not be saved. Copy your text out before switching versions.',
			undefined,
			'serializer-refusal'
		);
		expect(props.preview).toBeNull();
	});

	it.each([
		['an unreadable version', { contents: { 1: null, 2: 'two\n' } }, 'Could not read that version'],
		['a failed flush', { flushes: [false] }, null]
	])('keeps the live text on %s', async (_name, options, message) => {
		const { props, notices } = await setup(options);
		await pick(1);
		await new Promise((r) => setTimeout(r, 10));
		expect(props.preview).toBeNull();
		if (message) expect(notices.error).toHaveBeenCalledWith(message);
		else expect(notices.error).not.toHaveBeenCalled();
	});
});
