import { describe, expect, it } from 'vitest';
import { ManualClock } from '../test-clock';
import type { WatchBatch } from './desktop-watch';
import { createWatchIntake, type WatchRefreshRequest } from './watch-intake';

const root = '/v/notes';

function batch(kind: string, paths: string[], extra: Partial<WatchBatch> = {}): WatchBatch {
	return { folderId: 'f', kind, paths, assetPaths: [], directoryPaths: [], contentParentPaths: [], root, ...extra };
}

function setup() {
	const clock = new ManualClock();
	const refreshes: { at: number; request: WatchRefreshRequest }[] = [];
	let release: (() => void) | null = null;
	let holdRefreshes = false;
	let ready = true;
	const intake = createWatchIntake({
		clock,
		refresh: async (_folderId, request) => {
			refreshes.push({ at: clock.now(), request });
			if (holdRefreshes) await new Promise<void>((resolve) => (release = resolve));
		},
		ready: () => ready,
		log: () => {}
	});
	const start = clock.now();
	return {
		clock,
		intake,
		refreshes,
		start,
		hold: () => (holdRefreshes = true),
		release: () => release?.(),
		setReady: (value: boolean) => (ready = value)
	};
}

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('the watch intake: timing', () => {
	it('three saves of one file 300 ms apart give one scoped refresh 750 ms after the last', () => {
		const t = setup();
		for (let i = 0; i < 3; i++) {
			t.intake.take(batch('modify', [`${root}/notes.md`]));
			t.clock.advance(300);
		}
		t.clock.advance(449);
		expect(t.refreshes).toEqual([]);
		t.clock.advance(1);
		expect(t.refreshes).toEqual([
			{ at: t.start + 1350, request: { changedPaths: [`${root}/notes.md`], contentParentPaths: [] } }
		]);
	});

	it('a continuous five-second burst is refreshed at least every two seconds', async () => {
		const t = setup();
		for (let ms = 0; ms < 5000; ms += 100) {
			t.intake.take(batch('modify', [`${root}/n${ms}.md`]));
			t.clock.advance(100);
			await tick();
		}
		const times = t.refreshes.map((entry) => entry.at - t.start);
		expect(times.length).toBeGreaterThanOrEqual(2);
		let last = 0;
		for (const at of times) {
			expect(at - last).toBeLessThanOrEqual(2000);
			last = at;
		}
	});
});

describe('the watch intake: full refreshes and ignored changes', () => {
	it.each<[string, WatchBatch[], WatchRefreshRequest]>([
		['a root .gitignore change', [batch('modify', [`${root}/a.md`]), batch('rules', [`${root}/.gitignore`])], { fallback: 'rules' }],
		['"rules" stays over a later rescan request', [batch('rules', []), batch('rescan', [])], { fallback: 'rules' }],
		['lost events', [batch('rescan', [])], { fallback: 'kernel-rescan' }],
		[
			'5000 new files at once',
			[batch('create', Array.from({ length: 5000 }, (_, i) => `${root}/bulk/n${i}.md`))],
			{ fallback: 'cap' }
		],
		[
			'changes split over several batches past the cap',
			Array.from({ length: 5 }, (_, b) => batch('create', Array.from({ length: 1000 }, (_, i) => `${root}/d${b}/n${i}.md`))),
			{ fallback: 'cap' }
		]
	])('%s gives one full refresh with its reason', (_name, batches, request) => {
		const t = setup();
		for (const entry of batches) t.intake.take(entry);
		t.clock.advance(2000);
		expect(t.refreshes.map((entry) => entry.request)).toEqual([request]);
	});

	it.each<[string, WatchBatch]>([
		['a file of an untracked type', batch('modify', [`${root}/script.js`])],
		['a note inside an ignored directory', batch('modify', [`${root}/node_modules/pkg/README.md`])],
		['an image with no directory change', batch('modify', [`${root}/pic.png`], { assetPaths: [`${root}/pic.png`] })]
	])('ignores %s', (_name, entry) => {
		const t = setup();
		t.intake.take(entry);
		t.clock.advance(3000);
		expect(t.refreshes).toEqual([]);
	});
});

describe('the watch intake: while a refresh runs or the folder loads', () => {
	it('keeps new changes while a refresh runs and refreshes once more after it', async () => {
		const t = setup();
		t.hold();
		t.intake.take(batch('modify', [`${root}/a.md`]));
		t.clock.advance(750);
		t.intake.take(batch('modify', [`${root}/b.md`]));
		t.clock.advance(750);
		expect(t.refreshes).toHaveLength(1);
		t.release();
		await tick();
		await tick();
		expect(t.refreshes.map((entry) => entry.request.changedPaths)).toEqual([[`${root}/a.md`], [`${root}/b.md`]]);
	});

	it('holds a batch while the folder loads and runs it when the load flushes', () => {
		const t = setup();
		t.setReady(false);
		t.intake.take(batch('modify', [`${root}/a.md`]));
		t.clock.advance(3000);
		expect(t.refreshes).toEqual([]);
		t.setReady(true);
		t.intake.flush('f');
		expect(t.refreshes).toHaveLength(1);
	});
});
