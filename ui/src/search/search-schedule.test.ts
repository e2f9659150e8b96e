import { describe, expect, it, vi } from 'vitest';
import { createSearchSchedule, SEARCH_DELAY_MS } from './search-schedule';

function setup() {
	vi.useFakeTimers();
	const runs: string[] = [];
	const clears: number[] = [];
	const flags = { pending: false, shown: false };
	let settle: () => void = () => {};
	const schedule = createSearchSchedule({
		run: (text) => {
			runs.push(text);
			return new Promise<void>((resolve) => (settle = resolve));
		},
		clear: () => clears.push(Date.now()),
		onPending: (value) => (flags.pending = value),
		onShown: (value) => (flags.shown = value)
	});
	return { schedule, runs, clears, flags, settle: () => settle() };
}

describe('search scheduling', () => {
	it('runs one search for quick keys, 350 ms after the last', async () => {
		const { schedule, runs, flags, settle } = setup();
		for (const text of ['q', 'qu', 'qui']) {
			schedule.schedule(text);
			vi.advanceTimersByTime(100);
		}
		schedule.schedule('quil ');
		vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
		expect(runs).toEqual([]);
		expect(flags.pending).toBe(true);
		vi.advanceTimersByTime(1);
		expect(runs).toEqual(['quil']);
		settle();
		await vi.runAllTimersAsync();
		expect(flags).toEqual({ pending: false, shown: true });
		vi.useRealTimers();
	});

	it('clears at once and drops the pending search', () => {
		const { schedule, runs, clears, flags } = setup();
		schedule.schedule('word');
		schedule.schedule('   ');
		expect(clears.length).toBe(1);
		expect(flags).toEqual({ pending: false, shown: false });
		vi.advanceTimersByTime(1000);
		expect(runs).toEqual([]);
		vi.useRealTimers();
	});

	it('lets only the latest request mark the results as shown', async () => {
		const { schedule, flags, settle } = setup();
		schedule.schedule('first', true);
		const settleFirst = settle;
		schedule.schedule('second');
		settleFirst();
		await Promise.resolve();
		await Promise.resolve();
		expect(flags).toEqual({ pending: true, shown: false });
		vi.useRealTimers();
	});
});
