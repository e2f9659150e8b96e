import { describe, expect, it } from 'vitest';
import { createResponsivenessMonitor, type HealthLog, type MonitorEnv } from './responsiveness-monitor';
import { SampleRing } from './sample-ring';

type Row = { type: string } & Record<string, unknown>;

function harness(options: { enabled?: boolean; ping?: () => Promise<boolean> | null } = {}) {
	const rows: Row[] = [];
	const log: HealthLog = {
		isEnabled: () => options.enabled ?? true,
		logRow: (row) => void rows.push(row),
		healthSamples: () => ({ menu: { items: 3 } }),
		takeWriteStats: () => ({ writes: 0, bytes: 0, maxMs: 0 })
	};
	const target = document.createElement('div');
	const area = document.createElement('textarea');
	target.append(area);
	const timers: (() => void)[] = [];
	const clock = { mono: 0, wall: 1_000_000 };
	let tick: (() => void) | null = null;
	const frames: (() => void)[] = [];
	const env: MonitorEnv = {
		target: target as unknown as MonitorEnv['target'],
		mono: () => clock.mono,
		wall: () => clock.wall,
		timeOrigin: 0,
		visible: () => true,
		focused: () => true,
		dpr: () => 1,
		elementCount: () => 42,
		heapBytes: () => undefined,
		windowExists: () => true,
		every: (run) => {
			tick = run;
			return () => (tick = null);
		},
		after: (run) => {
			timers.push(run);
			return () => {};
		},
		frame: (run) => void frames.push(run),
		ping: options.ping ?? (() => Promise.resolve(true)),
		bridge: () => ({ callbacks: -1, callbacksMax: -1 })
	};
	const monitor = createResponsivenessMonitor(log, env);
	/** Advances both clocks by `ms` (the wall clock by `wallMs` when it jumps) and runs one tick. */
	const step = (ms: number, wallMs = ms) => {
		clock.mono += ms;
		clock.wall += wallMs;
		tick?.();
	};
	const key = (init: KeyboardEventInit, stampAgo = 5, into: EventTarget = target) => {
		const event = new KeyboardEvent('keydown', { ...init, bubbles: true });
		Object.defineProperty(event, 'timeStamp', { value: clock.mono - stampAgo });
		into.dispatchEvent(event);
	};
	return { monitor, rows, step, key, clock, frames, timers, area, hasTimer: () => tick !== null };
}

describe('the responsiveness monitor', () => {
	it('does not start while the log is off', () => {
		const h = harness({ enabled: false });
		expect(h.monitor.start()).toBe(false);
		expect(h.rows).toEqual([]);
		expect(h.hasTimer()).toBe(false);
	});

	it('writes a start row, then an interval row after five minutes, with the loop lag and its counters', () => {
		const h = harness({ ping: () => null });
		h.clock.mono = 100;
		expect(h.monitor.start()).toBe(true);
		expect(h.rows[0]).toMatchObject({ type: 'health', reason: 'start', seq: 1, menu: { items: 3 }, dom: { nodes: 42 } });
		h.step(1000);
		h.step(1600); // 600 ms late: over both stall marks
		for (let i = 0; i < 298; i++) h.step(1000);
		expect(h.rows).toHaveLength(2);
		const row = h.rows[1] as Row & { loop: Record<string, unknown>; ping: { ms: { n: number } } };
		expect(row).toMatchObject({ reason: 'interval', seq: 2, sinceLastWallMs: 300_600 });
		expect(row.loop).toMatchObject({ ticks: 300, stalls100: 1, stalls500: 1, lagMs: { n: 300, max: 600 } });
		expect(row.ping.ms.n).toBe(0);
		// Counters restart after a row.
		h.step(1000);
		for (let i = 0; i < 299; i++) h.step(1000);
		expect((h.rows[2] as Row & { loop: { stalls500: number } }).loop.stalls500).toBe(0);
	});

	it('writes one gap row for a twenty-minute sleep and an after-gap row a minute after waking', () => {
		const h = harness();
		h.monitor.start();
		h.step(1000, 20 * 60_000);
		expect(h.rows.map((r) => r.reason)).toEqual(['start', 'gap']);
		expect(h.rows[1]).toMatchObject({ gaps: { count: 1, totalWallMs: 20 * 60_000 } });
		for (let i = 0; i < 59; i++) h.step(1000);
		expect(h.rows).toHaveLength(2);
		h.step(1000);
		expect(h.rows.map((r) => r.reason)).toEqual(['start', 'gap', 'after-gap']);
		expect(h.rows[2]).toMatchObject({ gaps: { count: 1, suppressedRows: 0 } });
		// A second sleep within ten minutes of the gap row is counted, not written.
		h.step(1000, 15_000);
		expect(h.rows.map((r) => r.reason)).toEqual(['start', 'gap', 'after-gap']);
	});

	it('times key delivery, counts unstamped and out-of-order keys, and keeps their order', () => {
		const h = harness();
		h.monitor.start();
		h.clock.mono = 5000;
		h.key({ key: 'a' }, 4);
		h.key({ key: 'Backspace' }, 8);
		h.key({ key: 'x' }, 5000); // stamped at 0: unstamped
		for (let i = 0; i < 300; i++) h.step(1000, 1000);
		const row = h.rows.find((r) => r.reason === 'interval') as Row & { keys: Record<string, unknown>; keyOrder: Record<string, unknown>[] };
		// Synthetic events are not trusted, so their order is not judged.
		expect(row.keys).toMatchObject({ count: 3, unstamped: 1, badStamp: 0, deliveryMs: { n: 2, p50: 4, max: 8 }, outOfOrder: { n: 0 } });
		expect(row.keyOrder.map((k) => [k.type, k.category])).toEqual([
			['keydown', 'ins'],
			['keydown', 'del'],
			['keydown', 'ins']
		]);
	});

	it('times a text key typed into an editable element to the next frame, one at a time, and counts a lost frame', () => {
		const h = harness({ ping: () => null });
		h.monitor.start();
		h.key({ key: 'a' }, 1, h.area);
		h.key({ key: 'b' }, 1, h.area); // its frame is the one already awaited
		h.key({ key: 'a', ctrlKey: true }, 1, h.area);
		h.key({ key: 'a' }, 1); // not typed into an editable element
		expect(h.frames).toHaveLength(1);
		h.clock.mono += 16;
		h.frames.splice(0).forEach((run) => run());
		h.key({ key: 'Enter' }, 1, h.area);
		h.clock.mono += 2500;
		h.timers.splice(0).forEach((run) => run());
		for (let i = 0; i < 300; i++) h.step(1000);
		const keys = (h.rows.find((r) => r.reason === 'interval') as Row & { keys: Record<string, unknown> }).keys;
		expect(keys).toMatchObject({ count: 5, keyToRafMs: { n: 1, max: 16 }, framesLost: 1 });
	});

	it('times host pings every ten ticks, counts failures, and a stalled one once', async () => {
		const answers = [true, false];
		const h0 = harness({ ping: () => Promise.resolve(answers.shift() ?? true) });
		h0.monitor.start();
		for (let i = 0; i < 300; i++) {
			h0.step(1000);
			await Promise.resolve();
			await Promise.resolve();
			await Promise.resolve();
		}
		expect((h0.rows[1] as Row & { ping: Record<string, unknown> }).ping).toMatchObject({ errors: 1, stalls: 0, ms: { n: 29 } }); // the 30th is still on its way

		let answer: (ok: boolean) => void = () => {};
		let first = true;
		const h = harness({
			ping: () => {
				if (!first) return null;
				first = false;
				return new Promise<boolean>((resolve) => (answer = resolve));
			}
		});
		h.monitor.start();
		for (let i = 0; i < 75; i++) h.step(1000);
		answer(true);
		for (let i = 0; i < 5; i++) await Promise.resolve();
		for (let i = 0; i < 225; i++) h.step(1000);
		const row = h.rows.find((r) => r.reason === 'interval') as Row & { ping: Record<string, unknown> };
		expect(row.ping).toMatchObject({ stalls: 1, stallMs: 65_000, errors: 0, ms: { n: 0 } });
	});
});

describe('sample rings', () => {
	it('summarise with nearest-rank percentiles over the last 512 samples', () => {
		const ring = new SampleRing();
		expect(ring.summary()).toEqual({ n: 0 });
		for (let i = 1; i <= 100; i++) ring.add(i);
		expect(ring.summary()).toEqual({ n: 100, p50: 50, p95: 95, max: 100 });
		for (let i = 0; i < 600; i++) ring.add(1);
		expect(ring.summary()).toEqual({ n: 700, p50: 1, p95: 1, max: 1 });
	});
});
