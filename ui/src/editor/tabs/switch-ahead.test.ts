import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createEditorTabs } from './editor-tabs';
import { createSwitchAhead } from './switch-ahead';
import { afterPaintedFrames } from '../../shell/painted-frames';
import { createShownFileOpen } from './shown-file-open';
import type { FileRecord } from '../../local/types';

/** Tabs on A and B (B shown), with the events of a switch recorded in order. */
async function switching(options: { keptPages?: string[]; failNavigation?: boolean } = {}) {
	const events: string[] = [];
	const ahead = createSwitchAhead();
	const kept = new Set(options.keptPages ?? ['A', 'B']);
	ahead.attach((id) => kept.has(id));
	let paint: (() => void) | null = null;
	let path = '/edit';
	let armed = false;
	const tabs = createEditorTabs({
		storage: () => null,
		navigate: async (url) => {
			if (armed) events.push(`navigate ${url}`);
			if (armed && options.failNavigation) throw new Error('router');
			path = url;
		},
		currentPath: () => path,
		notifyError: (message) => events.push(`error ${message}`),
		newId: (() => {
			let n = 0;
			return () => `t${++n}`;
		})(),
		showAhead: (id) => {
			if (!armed) return false;
			const shown = ahead.show(id);
			events.push(`ahead ${id} ${shown}`);
			return shown;
		},
		dropAhead: () => ahead.settle(),
		afterPaint: () =>
			new Promise<void>((resolve) => {
				events.push('wait for paint');
				paint = resolve;
			})
	});
	const release = async () => {
		await vi.waitFor(() => expect(paint).not.toBeNull());
		const go = paint as unknown as () => void;
		paint = null;
		go();
	};
	await tabs.openInTab('A');
	await tabs.openInTab('B', { tab: 'new' });
	armed = true;
	return { tabs, ahead, events, release, path: () => path };
}

describe('showing a kept page ahead of the switch', () => {
	it('paints the kept page before the router runs, and the address follows', async () => {
		const h = await switching();
		const done = h.tabs.activateTab(h.tabs.getTabs().tabs[0]?.id as string);
		await vi.waitFor(() => expect(h.events).toContain('wait for paint'));
		expect(get(h.ahead.ahead)).toBe('A');
		expect(h.events).toEqual(['ahead A true', 'wait for paint']);
		await h.release();
		expect(await done).toBe(true);
		expect(h.events).toEqual(['ahead A true', 'wait for paint', 'navigate /edit/A']);
		expect(h.tabs.activeTab().fileId).toBe('A');
	});

	it('goes straight to the router when the tab has no kept page', async () => {
		const h = await switching({ keptPages: ['B'] });
		expect(await h.tabs.activateTab(h.tabs.getTabs().tabs[0]?.id as string)).toBe(true);
		expect(h.events).toEqual(['ahead A false', 'navigate /edit/A']);
		expect(get(h.ahead.ahead)).toBeNull();
	});

	it('a newer switch during the wait wins, and a failed one brings the shown page back', async () => {
		const h = await switching();
		const [a, b] = h.tabs.getTabs().tabs;
		const first = h.tabs.activateTab(a?.id as string);
		await vi.waitFor(() => expect(h.events).toContain('wait for paint'));
		// Back to B before the paint: B is the shown tab, nothing to navigate.
		const second = h.tabs.openInTab('B', { tabId: b?.id as string });
		await h.release();
		expect(await first).toBe(false);
		expect(await second).toBe(true);
		expect(get(h.ahead.ahead)).toBeNull();
		expect(h.events.filter((event) => event.startsWith('navigate'))).toEqual(['navigate /edit/B']);

		const failing = await switching({ failNavigation: true });
		const attempt = failing.tabs.activateTab(failing.tabs.getTabs().tabs[0]?.id as string);
		await failing.release();
		expect(await attempt).toBe(false);
		expect(get(failing.ahead.ahead)).toBeNull();
		expect(failing.tabs.activeTab().fileId).toBe('B');
	});

	it('only the route page may say which pages can be shown ahead, and its leaving ends it', () => {
		const ahead = createSwitchAhead();
		expect(ahead.show('A')).toBe(false);
		const detach = ahead.attach((id) => id === 'A');
		expect(ahead.show('B')).toBe(false);
		expect(ahead.show('A')).toBe(true);
		// Settling another file's open leaves A ahead; settling A's ends it.
		ahead.settle('B');
		expect(get(ahead.ahead)).toBe('A');
		ahead.settle('A');
		expect(get(ahead.ahead)).toBeNull();
		ahead.show('A');
		detach();
		expect(get(ahead.ahead)).toBeNull();
	});
});

describe('opening the shown file', () => {
	const record = (id: string): FileRecord => ({ id, folderId: 'f', name: `${id}.md`, relativePath: `${id}.md`, lastSynced: 0, lastModified: 1, status: 'synced' });

	function opener(watched: boolean, opens = true) {
		let currentFileId: string | null = 'A';
		const calls: string[] = [];
		const painted: Array<() => void> = [];
		const open = createShownFileOpen({
			store: {
				getState: () => ({ files: [record('A'), record('B')], currentFileId }) as never,
				openFile: async (id, options) => {
					calls.push(`open ${id} ${JSON.stringify(options ?? {})}`);
					if (opens) currentFileId = id;
					return opens;
				},
				checkExternalChanges: async () => {
					calls.push('check');
					return 'unchanged' as never;
				}
			},
			watched: async (file) => watched && file !== null,
			afterPaint: (work) => void painted.push(work)
		});
		return { open, calls, paint: () => painted.splice(0).forEach((work) => work()), leave: () => (currentFileId = 'C') };
	}

	it.each([
		['a watched file reuses its last text and checks the disk after the paint', true, true, ['open B {"reuseAccepted":true}', 'check']],
		['an unwatched file is read', false, true, ['open B {}']],
		['a refused open checks nothing', true, false, ['open B {"reuseAccepted":true}']]
	])('%s', async (_name, watched, opens, expected) => {
		const o = opener(watched, opens);
		expect(await o.open('B')).toBe(opens);
		o.paint();
		expect(o.calls).toEqual(expected);
	});

	it('does not check a file that is no longer the open one by the time the frame is painted', async () => {
		const o = opener(true);
		await o.open('B');
		o.leave();
		o.paint();
		expect(o.calls).toEqual(['open B {"reuseAccepted":true}']);
	});
});

describe('waiting for painted frames', () => {
	it('runs once after the frames, or after the limit when no frame comes (a window out of sight)', () => {
		vi.useFakeTimers();
		const frames: Array<() => void> = [];
		vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
		try {
			let runs = 0;
			afterPaintedFrames(2, () => runs++, 250);
			frames.shift()?.();
			vi.advanceTimersByTime(0);
			expect(runs).toBe(0);
			frames.shift()?.();
			vi.advanceTimersByTime(0);
			expect(runs).toBe(1);
			vi.advanceTimersByTime(300);
			expect(runs).toBe(1);

			afterPaintedFrames(2, () => runs++, 250);
			vi.advanceTimersByTime(249);
			expect(runs).toBe(1);
			vi.advanceTimersByTime(1);
			expect(runs).toBe(2);
			frames.splice(0).forEach((frame) => frame());
			vi.advanceTimersByTime(300);
			expect(runs).toBe(2);
		} finally {
			vi.unstubAllGlobals();
			vi.useRealTimers();
		}
	});
});
