import { describe, expect, it } from 'vitest';
import { createCrashLoopBreaker, routePattern, type CrashLoopEnv } from './crash-loop';
import type { KeyValueStore } from './safe-storage';
import { memoryStore } from '$testing/memory-store';


/** What a session that died while in use leaves behind: its record and a heartbeat `ago` ms before `now`. */
function diedUncleanly(store: KeyValueStore, sid: string, now: number, ago = 5000, cleanExit = false) {
	store.setItem('pwa-diagnostics', JSON.stringify({ events: [{ timestamp: now - ago, type: 'focus' }], lastHeartbeat: now - ago, sessionId: sid, cleanExit }));
	store.setItem('pwa-diagnostics-heartbeat', String(now - ago));
}

function breaker(store: KeyValueStore, options: { launch?: CrashLoopEnv['launch']; alive?: Set<string> } = {}) {
	const reports: string[] = [];
	let forgot = 0;
	const b = createCrashLoopBreaker({
		store,
		home: '/edit',
		launch: options.launch ?? (() => undefined),
		isSessionAlive: async (sid) => options.alive?.has(sid) ?? false,
		forgetRoute: () => void forgot++,
		report: (message) => void reports.push(message)
	});
	return { b, reports, forgot: () => forgot };
}

describe('the crash-loop breaker', () => {
	it('opens home at the second unclean restart on one route within 90 s, and shows its notice once', async () => {
		const store = memoryStore();
		const t0 = 1_000_000;
		diedUncleanly(store, 's1', t0);
		expect(breaker(store).b.checkCrashLoop('/edit/f1', t0)).toBe(false);
		diedUncleanly(store, 's2', t0 + 20_000);
		const second = breaker(store);
		await expect(second.b.checkCrashLoop('/edit/f1', t0 + 20_000)).resolves.toBe(true);
		expect(second.b.isCrashLoopBreakerActive()).toBe(true);
		expect(second.forgot()).toBe(1);
		// The breaker fired in this page: the notice waits for the home page's start.
		expect(second.b.takeCrashLoopNotice()).toBeNull();
		const home = breaker(store);
		expect(home.b.checkCrashLoop('/edit', t0 + 21_000)).toBe(false);
		expect(home.b.takeCrashLoopNotice()).toMatchObject({ routePattern: '/[id]/[id]', count: 2, windowMs: 90_000 });
		expect(home.reports).toEqual(['PWA crash-loop breaker fired — auto-open of crashing route suppressed']);
		expect(home.b.takeCrashLoopNotice()).toBeNull();
		expect(breaker(store).b.takeCrashLoopNotice()).toBeNull();
	});

	it.each([
		['the restarts lie more than 90 s apart', { gapMs: 95_000 }],
		['the second follows a deliberate quit', { deliberateSecond: true }],
		['the previous session ended with a lifecycle event', { cleanSecond: true }],
		['the heartbeat is 40 s old', { heartbeatAgoSecond: 40_000 }],
		['the heartbeat is under 2 s old (a plain reload)', { heartbeatAgoSecond: 1000 }],
		['the crashed session still answers in another window', { aliveSecond: true }],
		['the route is home itself', { path: '/edit' }]
	])('does not fire when %s', async (_name, c: { gapMs?: number; deliberateSecond?: boolean; cleanSecond?: boolean; heartbeatAgoSecond?: number; aliveSecond?: boolean; path?: string }) => {
		const store = memoryStore();
		const path = c.path ?? '/edit/f1';
		const t0 = 1_000_000;
		diedUncleanly(store, 's1', t0);
		breaker(store, { launch: () => ({ id: 'L1' }) }).b.checkCrashLoop(path, t0);
		const t1 = t0 + (c.gapMs ?? 20_000);
		diedUncleanly(store, 's2', t1, c.heartbeatAgoSecond ?? 5000, c.cleanSecond === true);
		const second = breaker(store, {
			launch: () => ({ id: c.deliberateSecond ? 'L2' : 'L1', deliberatePreviousExit: c.deliberateSecond === true }),
			alive: new Set(c.aliveSecond ? ['s1', 's2'] : [])
		});
		const answer = second.b.checkCrashLoop(path, t1);
		expect(answer === false ? false : await answer).toBe(false);
		expect(second.b.isCrashLoopBreakerActive()).toBe(false);
	});

	it('counts a restart against the route the crashed session showed, also when the start is home', async () => {
		const store = memoryStore();
		const t0 = 1_000_000;
		for (const [sid, at] of [['s1', t0], ['s2', t0 + 20_000]] as const) {
			diedUncleanly(store, sid, at);
			const record = JSON.parse(store.getItem('pwa-diagnostics') as string);
			store.setItem('pwa-diagnostics', JSON.stringify({ ...record, route: '/edit/f1' }));
			const answer = breaker(store).b.checkCrashLoop('/edit', at);
			if (sid === 's1') expect(answer).toBe(false);
			else {
				const start = breaker(store);
				expect(await answer).toBe(true);
				expect(start.b.isCrashLoopBreakerActive()).toBe(true);
			}
		}
		const home = breaker(store);
		expect(home.b.takeCrashLoopNotice(true)).toMatchObject({ routePattern: '/[id]/[id]', count: 2 });
	});

	it('counts one crashed session once, however often its record is read', async () => {
		const store = memoryStore();
		diedUncleanly(store, 's1', 1_000_000);
		breaker(store).b.checkCrashLoop('/edit/f1', 1_000_000);
		const again = breaker(store).b.checkCrashLoop('/edit/f1', 1_001_000);
		expect(again).toBe(false);
	});

	it('treats unreadable storage as empty', () => {
		const broken: KeyValueStore = {
			getItem: () => {
				throw new Error('denied');
			},
			setItem: () => {
				throw new Error('denied');
			},
			removeItem: () => {}
		};
		const { b } = breaker(broken);
		expect(b.checkCrashLoop('/edit/f1', 1)).toBe(false);
		expect(b.takeCrashLoopNotice()).toBeNull();
		expect(b.isCrashLoopBreakerActive()).toBe(false);
	});

	it.each([
		['/notes/abc', '/notes/[id]'],
		['/edit/f1', '/[id]/[id]'],
		['/org/o1/settings', '/org/[id]/settings'],
		['/', '/']
	])('names the route %s as %s', (path, pattern) => {
		expect(routePattern(path)).toBe(pattern);
	});
});
