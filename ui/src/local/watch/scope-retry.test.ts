import { describe, expect, it } from 'vitest';
import { ManualClock } from '../test-clock';
import { createScopeRetry } from './scope-retry';

describe('retrying a folder whose scope is unknown', () => {
	function setup(knownAfter = Infinity) {
		const clock = new ManualClock();
		const start = clock.now();
		const tries: number[] = [];
		const retry = createScopeRetry({
			clock,
			retry: async (folderId) => {
				tries.push(clock.now() - start);
				// The refresh reports back, as the store's does.
				if (tries.length >= knownAfter) retry.known(folderId);
				else retry.unknown(folderId);
			},
			log: () => {}
		});
		return { clock, retry, tries };
	}
	const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
	async function advance(clock: ManualClock, ms: number) {
		for (let i = 0; i < ms / 250; i++) {
			clock.advance(250);
			await flush();
		}
	}

	it('waits 750 ms, then twice as long each time, at most 30 s', async () => {
		const t = setup();
		t.retry.unknown('f');
		await advance(t.clock, 120_000);
		const gaps = t.tries.map((at, i) => at - (t.tries[i - 1] ?? 0));
		expect(gaps.slice(0, 7)).toEqual([750, 1500, 3000, 6000, 12000, 24000, 30000]);
	});

	it('stops once a refresh goes through, and starts from 750 ms when the scope is lost again', async () => {
		const t = setup(2);
		t.retry.unknown('f');
		await advance(t.clock, 10_000);
		expect(t.tries).toEqual([750, 2250]);
		t.retry.unknown('f');
		await advance(t.clock, 1000);
		expect(t.tries.length).toBe(3);
	});

	it('a second report while a retry waits adds none, and the page going away ends them', async () => {
		const t = setup();
		t.retry.unknown('f');
		t.retry.unknown('f');
		await advance(t.clock, 1000);
		expect(t.tries).toEqual([750]);
		t.retry.stop();
		await advance(t.clock, 60_000);
		expect(t.tries).toEqual([750]);
	});
});
