import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createEditorTabs, TABS_STORAGE_KEY, SWITCH_FAILED, type HistoryState, type TabsDeps } from './editor-tabs';

function memoryStorage(initial: Record<string, string> = {}) {
	const data = new Map(Object.entries(initial));
	return {
		data,
		getItem: (key: string) => data.get(key) ?? null,
		setItem: (key: string, value: string) => void data.set(key, value)
	};
}

function harness(initial: Record<string, string> = {}, overrides: Partial<TabsDeps> = {}) {
	const storage = memoryStorage(initial);
	let path = '/edit';
	const visited: string[] = [];
	const errors: string[] = [];
	let n = 0;
	let hold: Promise<void> | null = null;
	const tabs = createEditorTabs({
		storage: () => storage,
		navigate: async (url) => {
			visited.push(url);
			const held = hold;
			hold = null;
			if (held) await held;
			path = url.split(/[?#]/)[0] as string;
		},
		currentPath: () => path,
		notifyError: (message) => errors.push(message),
		newId: () => `t${++n}`,
		...overrides
	});
	/** The page shows what the address names and records the visit, as the file page does. */
	async function open(fileId: string, mode: 'current' | 'new' = 'current') {
		return tabs.openInTab(fileId, { tab: mode });
	}
	const listed = new Set(['A', 'B', 'C', 'D']);
	const step = (direction: 'back' | 'forward') =>
		tabs.navigateHistory(direction, {
			canAdopt: () => true,
			hasFile: (entry) => listed.has(entry),
			openFile: (entry) => tabs.openInTab(entry)
		});
	const files = () => tabs.getTabs().tabs.map((tab) => tab.fileId);
	/** The next router step waits until the returned function is called. */
	const holdNext = () => {
		let release: () => void = () => {};
		hold = new Promise<void>((resolve) => (release = resolve));
		return release;
	};
	return { tabs, storage, visited, errors, open, step, listed, files, path: () => path, holdNext };
}

describe('opening files in tabs', () => {
	it('changes the address by replacement and the set only after arrival', async () => {
		const h = harness();
		await h.open('A');
		await h.open('B', 'new');
		expect(h.visited).toEqual(['/edit/A', '/edit/B']);
		expect(h.files()).toEqual(['A', 'B']);
		// Already open in a tab: that tab becomes active, no new history entry.
		await h.open('A');
		expect(h.tabs.activeTab().fileId).toBe('A');
		expect(h.files()).toEqual(['A', 'B']);
	});

	it('a refusing leave gate changes nothing', async () => {
		const h = harness();
		await h.open('A');
		const gate = vi.fn(() => Promise.resolve(false));
		h.tabs.registerLeaveGate(gate);
		expect(await h.open('B', 'new')).toBe(false);
		expect(h.files()).toEqual(['A']);
		expect(h.path()).toBe('/edit/A');
		expect((gate.mock.calls[0] as unknown as [() => string])[0]()).toBe('switch documents');
	});

	it('shares one pending gate answer between overlapping requests', async () => {
		const h = harness();
		await h.open('A');
		let allow: (value: boolean) => void = () => {};
		const gate = vi.fn(() => new Promise<boolean>((resolve) => (allow = resolve)));
		h.tabs.registerLeaveGate(gate);
		const first = h.open('B');
		const second = h.open('C');
		allow(true);
		expect([await first, await second]).toEqual([false, true]);
		expect(gate).toHaveBeenCalledTimes(1);
		expect(h.files()).toEqual(['C']);
	});

	it('a failed router switch tells the user and keeps the set', async () => {
		const h = harness({}, { navigate: () => Promise.reject(new Error('boom')) });
		expect(await h.tabs.openInTab('A')).toBe(false);
		expect(h.errors).toEqual([SWITCH_FAILED]);
		expect(h.files()).toEqual([null]);
	});

	it('closing the active tab navigates to its neighbour; an inactive one goes at once', async () => {
		const h = harness();
		await h.open('A');
		await h.open('B', 'new');
		await h.open('C', 'new');
		const [a, b] = h.tabs.getTabs().tabs;
		await h.tabs.activateTab(b!.id);
		h.visited.length = 0;
		await h.tabs.closeTab(a!.id);
		expect(h.visited).toEqual([]);
		await h.tabs.closeTab(b!.id);
		expect([h.files(), h.path()]).toEqual([['C'], '/edit/C']);
		await h.tabs.closeTab(h.tabs.activeTab().id);
		expect([h.files(), h.path()]).toEqual([[null], '/edit']);
	});

	it('a tab switch keeps the focus where it is; one from the keyboard asks for the tab once it arrived', async () => {
		const focus: boolean[] = [];
		let path = '/edit';
		const h = harness({}, { navigate: async (url, options) => void (focus.push(options.keepFocus), (path = url)), currentPath: () => path });
		await h.open('A');
		await h.open('B', 'new');
		const [a, b] = h.tabs.getTabs().tabs;
		await h.tabs.activateTab(a!.id);
		expect(h.tabs.takeTabFocusRequest()).toBeNull();
		const pending = h.tabs.activateTab(b!.id, true);
		expect(h.tabs.takeTabFocusRequest()).toBeNull();
		await pending;
		expect([h.tabs.takeTabFocusRequest(), h.tabs.takeTabFocusRequest()]).toEqual([b!.id, null]);
		expect(focus.slice(2)).toEqual([true, true]);
	});

	it('a file shown without a navigation of ours fills the active tab', async () => {
		const h = harness();
		await h.open('A');
		h.tabs.arriveAtFile('Z');
		expect(h.files()).toEqual(['Z']);
	});
});

describe('back and forward', () => {
	it('A, B, C: back twice shows A, forward shows B', async () => {
		const h = harness();
		for (const file of ['A', 'B', 'C']) await h.open(file);
		expect(get(h.tabs.editorHistoryState)).toEqual({ canGoBack: true, canGoForward: false });
		await h.step('back');
		await h.step('back');
		expect(h.path()).toBe('/edit/A');
		expect(get(h.tabs.editorHistoryState)).toEqual({ canGoBack: false, canGoForward: true });
		await h.step('forward');
		expect(h.path()).toBe('/edit/B');
		// A new visit from the middle cuts the forward part.
		await h.open('D');
		expect(get(h.tabs.editorHistoryState).canGoForward).toBe(false);
	});

	it('tells the buttons only when going back or forward becomes possible or not', async () => {
		const h = harness();
		for (const file of ['A', 'B']) await h.open(file);
		const seen: HistoryState[] = [];
		const stop = h.tabs.editorHistoryState.subscribe((state) => seen.push(state));
		// The caret and scroll kept on every key change the tabs, not where history can go.
		for (let i = 0; i < 3; i++) h.tabs.rememberTabView('B', i * 10, { from: i, to: i });
		await h.step('back');
		stop();
		expect(seen).toEqual([
			{ canGoBack: true, canGoForward: false },
			{ canGoBack: false, canGoForward: true }
		]);
	});

	it('skips files open in other tabs and drops vanished ones', async () => {
		const h = harness();
		for (const file of ['A', 'B', 'C', 'D']) await h.open(file);
		await h.open('C', 'new');
		await h.tabs.activateTab(h.tabs.getTabs().tabs[0]!.id);
		expect(h.path()).toBe('/edit/D');
		h.listed.delete('B');
		expect(await h.step('back')).toBe(true);
		expect(h.path()).toBe('/edit/A');
		expect(get(h.tabs.editorHistoryState)).toEqual({ canGoBack: false, canGoForward: true });
	});

	it('a history with only entries open elsewhere cannot go back', async () => {
		const h = harness();
		await h.open('A');
		await h.open('B');
		await h.open('A', 'new');
		expect(h.files()).toEqual(['B', 'A']);
		await h.tabs.activateTab(h.tabs.getTabs().tabs[0]!.id);
		expect(get(h.tabs.editorHistoryState).canGoBack).toBe(false);
	});
});

describe('keeping the set across launches', () => {
	it('writes nothing for a session that never touched the tabs', () => {
		const h = harness();
		h.tabs.rememberTabView('A', 10);
		expect(h.storage.data.has(TABS_STORAGE_KEY)).toBe(false);
	});

	it('restores the tabs, the active one and its scroll position', async () => {
		const h = harness();
		await h.open('A');
		await h.open('B', 'new');
		h.tabs.rememberTabView('B', 640, { from: 2, to: 5 });
		const again = harness(Object.fromEntries(h.storage.data));
		expect(again.tabs.tabsWereRestored()).toBe(true);
		expect(again.files()).toEqual(['A', 'B']);
		expect(again.tabs.activeTab()).toMatchObject({ fileId: 'B', scroll: 640, selection: { from: 2, to: 5 } });
	});

	it('a record id change keeps the tab with its position under the new id', async () => {
		const h = harness();
		await h.open('A');
		h.tabs.rememberTabView('A', 300);
		h.tabs.renameFileInTabs('A', 'A2');
		expect(h.tabs.activeTab()).toMatchObject({ fileId: 'A2', scroll: 300 });
		expect(JSON.parse(h.storage.data.get(TABS_STORAGE_KEY)!).tabs[0]).toMatchObject({ fileId: 'A2', scroll: 300 });
	});
});

describe('opens through a resolver, images and the local workspace', () => {
	it('asks the leave gate before the resolver, and a newer open makes an older resolver stale', async () => {
		const h = harness();
		await h.open('A');
		const order: string[] = [];
		h.tabs.registerLeaveGate(() => (order.push('gate'), true));
		let release: (id: string) => void = () => {};
		const slow = h.tabs.openInTab((alive) => (order.push('resolve'), new Promise<string | null>((resolve) => (release = (id) => resolve(alive() ? id : null)))), { tab: 'new' });
		await Promise.resolve();
		const settled = vi.fn();
		void h.tabs.openSettled().then(settled);
		expect(await h.tabs.openInTab(async () => 'C', { tab: 'new' })).toBe(true);
		release('B');
		expect(await slow).toBe(false);
		await h.tabs.openSettled();
		expect(settled).toHaveBeenCalled();
		expect(order.slice(0, 2)).toEqual(['gate', 'resolve']);
		expect(h.files()).toEqual(['A', 'C']);
		// A resolver that finds nothing opens nothing.
		expect(await h.tabs.openInTab(async () => null)).toBe(false);
		expect(h.files()).toEqual(['A', 'C']);
	});

	it('an image joins the tab history; a neighbour replaces it; back returns to the note', async () => {
		const h = harness();
		await h.open('A');
		expect(await h.tabs.showImageInViewer('imageFolder=f&image=a.png')).toBe(true);
		expect(h.visited.at(-1)).toBe('/edit?imageFolder=f&image=a.png');
		await h.tabs.showImageInViewer('imageFolder=f&image=b.png', true);
		expect(h.tabs.recordHistoryVisit('image:imageFolder=f&image=b.png')).toBe('same');
		expect(h.files()).toEqual(['A']);
		expect(await h.step('back')).toBe(true);
		expect(h.path()).toBe('/edit/A');
		expect(get(h.tabs.editorHistoryState)).toEqual({ canGoBack: false, canGoForward: true });
	});

	it('goes to the local workspace only when the address is elsewhere', async () => {
		const h = harness();
		expect(await h.tabs.goToLocalWorkspace()).toBe('shown');
		expect(h.visited).toEqual([]);
		let path = '/settings';
		const away = harness({}, { currentPath: () => path, navigate: async (url) => void (path = url) });
		expect(await away.tabs.goToLocalWorkspace()).toBe('shown');
		expect(path).toBe('/edit');
		const stuck = harness({}, { currentPath: () => '/settings', navigate: () => Promise.reject(new Error('no')) });
		expect(await stuck.tabs.goToLocalWorkspace()).toBe('refused');
	});

	it('heading jumps belong to the tab and file they were made in', async () => {
		const h = harness();
		await h.open('A');
		const jumps = h.tabs.headingJumps;
		jumps.setFile('A');
		jumps.push('A', 0, 800);
		jumps.push('A', 800, 1600);
		expect(get(jumps.anchorJumpHistoryState)).toEqual({ canGoBack: true, canGoForward: false });
		expect(jumps.back('A')).toBe(800);
		expect(jumps.forward('A')).toBe(1600);
		// Another tab showing another file has none; closing the first tab drops its jumps.
		await h.open('B', 'new');
		expect(jumps.back('A')).toBeNull();
		await h.tabs.activateTab(h.tabs.getTabs().tabs[0]!.id);
		expect(jumps.back('A')).toBe(800);
		await h.tabs.closeTab(h.tabs.getTabs().tabs[0]!.id);
		await h.tabs.openInTab('A', { tab: 'new' });
		expect(jumps.back('A')).toBeNull();
	});
});

describe('running a navigation again with a new hash', () => {
	type Case = {
		name: string;
		/** What happens before the capture; `hold` keeps the router from arriving. */
		before: (h: ReturnType<typeof harness>) => Promise<void>;
		between?: (h: ReturnType<typeof harness>) => Promise<void>;
		file: string;
		address: string;
		files: (string | null)[];
	};
	// The captured navigation carried a search: a replay keeps it, a normal open does not.
	const openB = async (h: ReturnType<typeof harness>) => void (await h.tabs.openInTab('B', { tab: 'new', search: '?q=term' }));
	const cases: Case[] = [
		{
			name: 'the last arrival to that file is replayed in its tab',
			before: openB,
			file: 'B',
			address: '/edit/B?q=term#intro',
			files: ['A', 'B']
		},
		{
			name: 'a capture of another file opens normally',
			before: openB,
			file: 'C',
			address: '/edit/C#intro',
			files: ['A', 'C']
		},
		{
			name: 'a capture overtaken by a newer navigation opens normally',
			before: openB,
			between: async (h) => void (await h.tabs.openInTab('C', { tab: 'new' })),
			file: 'B',
			address: '/edit/B#intro',
			files: ['A', 'B', 'C']
		}
	];
	it.each(cases)('$name', async ({ before, between, file, address, files }) => {
		const h = harness();
		await h.open('A');
		await before(h);
		const captured = h.tabs.captureRenavigation();
		await between?.(h);
		const called = vi.fn(() => expect(h.visited).not.toContain(address));
		expect(await h.tabs.renavigateOrOpen(captured, file, { hash: '#intro', onNavigate: called })).toBe(true);
		expect(h.visited.at(-1)).toBe(address);
		expect(called).toHaveBeenCalledTimes(1);
		expect(h.files()).toEqual(files);
		expect(h.tabs.activeTab().fileId).toBe(file);
	});

	it('replays a navigation still under way in the tab it chose, and the older one gives way', async () => {
		const { tabs, visited, holdNext } = harness();
		await tabs.openInTab('A');
		const release = holdNext();
		const slow = tabs.openInTab('B', { tab: 'new' });
		await Promise.resolve();
		const captured = tabs.captureRenavigation();
		expect(captured?.target).toBe('B');
		const again = tabs.renavigateOrOpen(captured, 'B', { hash: '#end' });
		release();
		expect([await slow, await again]).toEqual([false, true]);
		expect(visited).toEqual(['/edit/A', '/edit/B', '/edit/B#end']);
		expect(tabs.getTabs().tabs.map((tab) => tab.fileId)).toEqual(['A', 'B']);
	});

	it('nothing captured before any navigation opens normally', async () => {
		const h = harness();
		expect(h.tabs.captureRenavigation()).toBeNull();
		expect(await h.tabs.renavigateOrOpen(null, 'A', { hash: '#x' })).toBe(true);
		expect(h.visited).toEqual(['/edit/A#x']);
	});
});
