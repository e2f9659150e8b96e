import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SaveStateIndicator from './SaveStateIndicator.svelte';
import type { LocalStoreView } from './local-store-port';

type Status = LocalStoreView['syncStatus'];

// Frames run only when the test paints one: the header's wait for painted frames is then exact.
let frameQueue: FrameRequestCallback[] = [];
function paintFrame(): void {
	const due = frameQueue;
	frameQueue = [];
	for (const callback of due) callback(performance.now());
	vi.advanceTimersByTime(0);
	flushSync();
}
let mounted: (() => void)[] = [];

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
	frameQueue = [];
	vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frameQueue.push(callback));
});
afterEach(() => {
	for (const stop of mounted) stop();
	mounted = [];
	vi.unstubAllGlobals();
	vi.useRealTimers();
});

function render(status: Status) {
	const props = $state({ status, savedHere: true });
	const component = mount(SaveStateIndicator, { target: document.body, props });
	flushSync();
	const label = () => document.querySelector('[data-testid="save-state"]')?.textContent?.trim();
	const seen: (string | undefined)[] = [label()];
	// What the header showed after each step (a status change, a painted frame).
	const note = () => {
		if (seen[seen.length - 1] !== label()) seen.push(label());
	};
	const set = (next: Status) => {
		props.status = next;
		flushSync();
		note();
	};
	const frame = () => {
		paintFrame();
		note();
	};
	mounted.push(() => unmount(component));
	return { set, frame, label, seen };
}

describe('the header during a save', () => {
	it.each<[string, [Status, ...Status[]], number, (string | undefined)[]]>([
		// A save done within its first frames changes the header once.
		['a save done within a frame goes from Unsaved straight to Saved', ['syncing', 'synced'], 1, ['Unsaved', 'Saved']],
		['a save ending with typing meanwhile stays Unsaved throughout', ['syncing', 'unsaved'], 1, ['Unsaved']],
		// A longer one shows that it is saving.
		['a save running past two frames shows Saving... then Saved', ['syncing', 'synced'], 2, ['Unsaved', 'Saving...', 'Saved']],
		['a save that finds the file gone says so at once', ['syncing', 'missing'], 0, ['Unsaved', 'File Missing']]
	])('%s', (_name, statuses, framesBetween, expected) => {
		const page = render('unsaved');
		page.set(statuses[0]);
		expect(page.label()).toBe('Unsaved');
		for (let i = 0; i < framesBetween; i++) page.frame();
		for (const next of statuses.slice(1)) page.set(next);
		for (let i = 0; i < 3; i++) page.frame();
		expect(page.seen).toEqual(expected);
	});

	it('a second save starting while the first still shows Saving... keeps it shown', () => {
		const page = render('syncing');
		expect(page.label()).toBe('Saving...');
		page.set('unsaved');
		expect(page.label()).toBe('Unsaved');
		page.set('syncing');
		page.frame();
		page.frame();
		expect(page.label()).toBe('Saving...');
	});

	it('a window that paints no frames still shows Saving... for a long save', () => {
		const page = render('unsaved');
		page.set('syncing');
		vi.advanceTimersByTime(300);
		flushSync();
		expect(page.label()).toBe('Saving...');
	});
});
