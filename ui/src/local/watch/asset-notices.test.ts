import { describe, expect, it } from 'vitest';
import { ManualClock } from '../test-clock';
import { createAssetNotices, touchesAssets } from './asset-notices';
import type { WatchBatch } from './desktop-watch';

const root = '/v/notes';
const batch = (extra: Partial<WatchBatch>): WatchBatch => ({
	folderId: 'f',
	kind: 'change',
	paths: [],
	assetPaths: [],
	directoryPaths: [],
	contentParentPaths: [],
	root,
	...extra
});

describe('a batch that touches images', () => {
	it.each<[string, Partial<WatchBatch>, boolean]>([
		['an image', { assetPaths: [`${root}/pics/a.png`] }, true],
		['a webp image', { assetPaths: [`${root}/a.webp`] }, true],
		['an image in an ignored directory', { assetPaths: [`${root}/node_modules/x/a.png`] }, false],
		['an assets folder', { directoryPaths: [`${root}/note.assets`] }, true],
		['a note only', { paths: [`${root}/a.md`] }, false],
		['a rules change', { kind: 'rules' }, true],
		['a lost-events rescan', { kind: 'rescan' }, true]
	])('%s → %s', (_name, extra, touches) => {
		expect(touchesAssets(batch(extra))).toBe(touches);
	});
});

describe('asset-change notices', () => {
	function setup(watched = true) {
		const clock = new ManualClock();
		const seen: { at: number; folderId: string }[] = [];
		const notices = createAssetNotices({ clock, watched: () => watched, log: () => {} });
		notices.onAssetChange(({ folderId }) => seen.push({ at: clock.now(), folderId }));
		return { clock, notices, seen, start: clock.now() };
	}
	const image = batch({ assetPaths: [`${root}/a.png`] });

	it('gathers a burst: 500 ms after the latest image, never later than 2000 ms after the first', () => {
		const t = setup();
		for (let i = 0; i < 10; i++) {
			t.notices.consider(image);
			t.clock.advance(300);
		}
		expect(t.seen.map((s) => s.at - t.start)).toEqual([2000]);
		t.notices.consider(image);
		t.clock.advance(499);
		expect(t.seen).toHaveLength(1);
		t.clock.advance(1);
		expect(t.seen).toHaveLength(2);
	});

	it('stays quiet for an unwatched or forgotten folder, and for a failing listener the others still hear', () => {
		const quiet = setup(false);
		quiet.notices.consider(image);
		quiet.clock.advance(3000);
		expect(quiet.seen).toEqual([]);

		const t = setup();
		t.notices.consider(image);
		t.notices.forget('f');
		t.clock.advance(3000);
		expect(t.seen).toEqual([]);
		t.notices.onAssetChange(() => {
			throw new Error('boom');
		});
		t.notices.consider(image);
		t.clock.advance(500);
		expect(t.seen).toHaveLength(1);
	});
});
