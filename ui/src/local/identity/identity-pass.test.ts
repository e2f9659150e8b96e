import { describe, expect, it, vi } from 'vitest';
import { CROSS_WINDOW_IDENTITY_LOCK, IdentityLock, createCrossWindowIdentityLock } from './identity-lock';
import { IDENTITY_DEFERRED_KEY, IdentityPass, parseDeferral } from './identity-pass';
import { ManualClock, settle } from '../test-clock';
import { MemoryStorage } from '../backend/test-disk';

function sweepWith(clock: ManualClock, storage: MemoryStorage, canonical: string | null) {
	return new IdentityPass(clock, async () => canonical, { sweep: true, storage });
}

describe('IdentityPass', () => {
	it('backs off a path that keeps failing: three failures, then nine skipped sweeps, then a probe', async () => {
		const clock = new ManualClock();
		const storage = new MemoryStorage();
		const probed: boolean[] = [];
		for (let sweep = 0; sweep < 13; sweep++) {
			const canonicalize = vi.fn(async () => null);
			const pass = new IdentityPass(clock, canonicalize, { sweep: true, storage });
			await pass.resolve('f1', '/gone/a.md');
			probed.push(canonicalize.mock.calls.length > 0);
			pass.persist(() => true);
		}
		expect(probed).toEqual([true, true, true, ...Array(9).fill(false), true]);
		expect(parseDeferral(storage.getItem(IDENTITY_DEFERRED_KEY)).backoff.f1).toEqual({ failures: 3, skipped: 0 });
	});

	it('clears the backoff once the path resolves, and drops it from the retries', async () => {
		const clock = new ManualClock();
		const storage = new MemoryStorage();
		const failing = sweepWith(clock, storage, null);
		await failing.resolve('f1', '/a.md');
		failing.persist(() => true);
		const healed = sweepWith(clock, storage, '/real/a.md');
		expect(await healed.resolve('f1', '/a.md')).toBe('/real/a.md');
		healed.persist(() => true);
		expect(parseDeferral(storage.getItem(IDENTITY_DEFERRED_KEY))).toEqual({ deferred: [], retries: [], backoff: {} });
	});

	it('visits fresh records first, then last time’s deferrals, then its retries', () => {
		const storage = new MemoryStorage();
		storage.setItem(IDENTITY_DEFERRED_KEY, JSON.stringify({ deferred: ['d'], retries: ['r'], backoff: {} }));
		const pass = new IdentityPass(new ManualClock(), async () => null, { storage });
		expect(pass.order([{ id: 'r' }, { id: 'd' }, { id: 'n' }]).map((r) => r.id)).toEqual(['n', 'd', 'r']);
	});

	it('outside a sweep defers a retried id instead of probing it again', async () => {
		const storage = new MemoryStorage();
		storage.setItem(IDENTITY_DEFERRED_KEY, JSON.stringify({ deferred: [], retries: ['r'], backoff: {} }));
		const canonicalize = vi.fn(async () => '/x');
		const pass = new IdentityPass(new ManualClock(), canonicalize, { storage });
		expect(await pass.resolve('r', '/a', true)).toBeNull();
		expect(await pass.resolve('r', '/a', true)).toBeNull();
		expect(canonicalize).not.toHaveBeenCalled();
		expect(pass.deferred.has('r')).toBe(true);
	});

	it.each([
		['a text over 262144 characters', JSON.stringify({ deferred: ['a'], retries: [], backoff: {}, pad: 'x'.repeat(300000) })],
		['not JSON', '{deferred'],
		['a backoff with a count out of range', JSON.stringify({ deferred: [], retries: [], backoff: { a: { failures: 4, skipped: 0 } } })]
	])('ignores %s', (_name, text) => {
		const parsed = parseDeferral(text);
		expect(parsed.deferred.length + Object.keys(parsed.backoff).length).toBe(0);
	});

	it('stops probing when the pass runs out of time', async () => {
		const clock = new ManualClock();
		const canonicalize = vi.fn(async () => '/x');
		const pass = new IdentityPass(clock, canonicalize);
		clock.advance(3995);
		expect(await pass.resolve('a', '/a')).toBeNull();
		expect(canonicalize).not.toHaveBeenCalled();
	});
});

describe('IdentityLock', () => {
	it('runs operations in call order, past a failure, and reports who held it', async () => {
		const clock = new ManualClock();
		const lock = new IdentityLock(clock, () => {});
		const order: string[] = [];
		let release!: () => void;
		const first = lock.run('sweep', () => new Promise<void>((resolve) => (release = () => (order.push('sweep'), resolve()))));
		const second = lock.run('open', async () => {
			order.push('open');
			throw new Error('boom');
		});
		await Promise.resolve();
		const third = lock.run('rename', async (wait) => {
			order.push('rename');
			return wait.heldBy;
		});
		release();
		await first;
		await expect(second).rejects.toThrow('boom');
		expect(await third).toBe('sweep');
		expect(order).toEqual(['sweep', 'open', 'rename']);
	});

	it('logs a stalled operation after 30000 ms, naming it and the holder', async () => {
		const clock = new ManualClock();
		const logged: string[] = [];
		const lock = new IdentityLock(clock, (message) => logged.push(message));
		void lock.run('sweep', () => new Promise(() => {}));
		const waiting = lock.run('open', async () => 'done');
		await expect(settle(clock, Promise.race([waiting, new Promise((r) => clock.setTimeout(() => r('gave up'), 31000))]))).resolves.toMatchObject({ value: 'gave up' });
		expect(logged).toHaveLength(1);
		expect(logged[0]).toMatch(/^identity lock has not advanced in 30000ms — `open` is stalled; currently held by `sweep`\./);
	});
});

describe('the cross-window identity lock', () => {
	it('takes the named Web Lock when the page has Web Locks', async () => {
		const request = vi.fn((_name: string, task: () => Promise<unknown>) => task());
		const withLock = createCrossWindowIdentityLock(() => ({ request }) as never);
		expect(await withLock(async () => 7)).toBe(7);
		expect(request).toHaveBeenCalledWith(CROSS_WINDOW_IDENTITY_LOCK, expect.any(Function));
	});

	it('only chains the tasks without Web Locks', async () => {
		const withLock = createCrossWindowIdentityLock(() => null);
		const order: number[] = [];
		let finish!: () => void;
		const slow = withLock(async () => {
			await new Promise<void>((resolve) => (finish = resolve));
			order.push(1);
		});
		const fast = withLock(async () => void order.push(2));
		await Promise.resolve();
		await Promise.resolve();
		expect(order).toEqual([]);
		finish();
		await Promise.all([slow, fast]);
		expect(order).toEqual([1, 2]);
	});
});
