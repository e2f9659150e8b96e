import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFolderImagesStore, RECENT_IMAGE_DAYS_MS, type ImageRecord, type ImagesClock } from './folder-images-store';

const DAY = 24 * 60 * 60 * 1000;

function fakeClock(start: number) {
	let now = start;
	const timers: { at: number; run: () => void }[] = [];
	const clock: ImagesClock = {
		now: () => now,
		setTimeout: (run, ms) => {
			const timer = { at: now + ms, run };
			timers.push(timer);
			return timer;
		},
		clearTimeout: (timer) => {
			const at = timers.indexOf(timer as (typeof timers)[number]);
			if (at >= 0) timers.splice(at, 1);
		}
	};
	const advance = (ms: number) => {
		now += ms;
		for (const timer of timers.filter((t) => t.at <= now)) {
			timers.splice(timers.indexOf(timer), 1);
			timer.run();
		}
	};
	return { clock, advance };
}

const NOW = 100 * DAY;
const image = (relativePath: string, mtimeMs: number, folderId = 'f'): ImageRecord => ({
	folderId,
	relativePath,
	name: relativePath.split('/').pop()!,
	mtimeMs,
	version: String(mtimeMs),
	gitignored: false
});
const paths = (list: ImageRecord[]) => list.map((i) => `${i.folderId}:${i.relativePath}`);

describe('the folder images store', () => {
	it('keeps images of the last seven days, newest first, and lets them age out on time', () => {
		const { clock, advance } = fakeClock(NOW);
		const store = createFolderImagesStore(clock);
		store.beginScan('f').finish({ recentImages: [image('a.png', NOW - DAY), image('old.png', NOW - 8 * DAY), image('b/c.png', NOW)], imageDirs: ['', 'b'], gitignore: [] }, true);
		store.beginScan('g').finish({ recentImages: [image('z.png', NOW - DAY, 'g')], imageDirs: [''], gitignore: null }, true);
		expect(paths(get(store.recent))).toEqual(['f:b/c.png', 'f:a.png', 'g:z.png']);
		const seen = vi.fn();
		store.recent.subscribe(seen);
		advance(RECENT_IMAGE_DAYS_MS - DAY + 1);
		expect(paths(get(store.recent))).toEqual(['f:b/c.png']);
		// The same members publish nothing new.
		const calls = seen.mock.calls.length;
		store.beginScan('f').finish({ recentImages: [image('b/c.png', NOW)], imageDirs: ['', 'b'], gitignore: [] }, true);
		expect(seen.mock.calls.length).toBe(calls);
		expect([...store.imageDirectories('f')].sort()).toEqual(['', 'b']);
		expect(store.policy('g')).toEqual({ gitignore: null });
	});

	it('a scan older than a watcher update leaves what the update found', async () => {
		const { clock } = fakeClock(NOW);
		const store = createFolderImagesStore(clock);
		store.beginScan('f').finish({ recentImages: [image('a.png', NOW - DAY), image('d/b.png', NOW - DAY)], imageDirs: ['', 'd'], gitignore: [] }, true);
		const scan = store.beginScan('f');
		await store.watch('f', async () => [
			{ relativePath: 'd/b.png', image: null, directoryHasImages: false },
			{ relativePath: 'new.png', image: image('new.png', NOW), directoryHasImages: true }
		]);
		// Listed before the deletion and before the new image: neither is taken back.
		scan.finish({ recentImages: [image('a.png', NOW - DAY), image('d/b.png', NOW - DAY)], imageDirs: ['', 'd'], gitignore: [] }, true);
		expect(paths(get(store.recent))).toEqual(['f:new.png', 'f:a.png']);
		expect([...store.imageDirectories('f')]).toEqual(['']);
	});

	it('a complete scan forgets what it no longer finds; an incomplete one only within the directories it listed', () => {
		const { clock } = fakeClock(NOW);
		const store = createFolderImagesStore(clock);
		const all = [image('a.png', NOW), image('x/b.png', NOW), image('y/c.png', NOW)];
		store.beginScan('f').finish({ recentImages: all, imageDirs: ['', 'x', 'y'], gitignore: [] }, true);
		store.beginScan('f').finish({ recentImages: [], imageDirs: [], gitignore: [], listedDirs: ['x'] }, false);
		expect(paths(get(store.recent)).sort()).toEqual(['f:a.png', 'f:y/c.png']);
		expect([...store.imageDirectories('f')].sort()).toEqual(['', 'y']);
		store.beginScan('f').finish({ recentImages: [image('y/c.png', NOW)], imageDirs: ['y'], gitignore: [] }, true);
		expect(paths(get(store.recent))).toEqual(['f:y/c.png']);
		store.removeFolder('f');
		expect(get(store.recent)).toEqual([]);
	});

	it("calls the subscribers of the directories whose images changed, after the folder's previous update", async () => {
		const { clock } = fakeClock(NOW);
		const store = createFolderImagesStore(clock);
		const inX = vi.fn();
		const inRoot = vi.fn();
		store.subscribeDirectory('f', 'x', inX);
		const stop = store.subscribeDirectory('f', '', inRoot);
		let release: () => void = () => {};
		const first = store.watch('f', () => new Promise((resolve) => (release = () => resolve([{ relativePath: 'x/a.png', image: image('x/a.png', NOW), directoryHasImages: true }]))));
		const second = store.watch('f', async () => [{ relativePath: 'x/a.png', image: null, directoryHasImages: false }]);
		await Promise.resolve();
		expect(inX).not.toHaveBeenCalled();
		release();
		await Promise.all([first, second]);
		expect(inX).toHaveBeenCalledTimes(2);
		expect(get(store.recent)).toEqual([]);
		stop();
		store.beginScan('f').finish({ recentImages: [image('r.png', NOW)], imageDirs: [''], gitignore: [] }, true);
		expect(inRoot).not.toHaveBeenCalled();
	});
});
