import { describe, expect, it } from 'vitest';
import { createChunkRecovery, recoveryStage, type RecoveryEnv } from './chunk-recovery';
import type { KeyValueStore } from './safe-storage';
import { memoryStore } from '$testing/memory-store';


/** One page load: the shared session storage, the address it was loaded at, what it did. */
function pageAt(session: KeyValueStore, href: string, now: number, options: { online?: boolean; workers?: () => Promise<void> } = {}) {
	const seen: string[] = [];
	let reloadByHand: (() => void) | null = null;
	const env: RecoveryEnv = {
		session,
		href: () => href,
		navigate: (url) => void seen.push(`navigate ${new URL(url).search}`),
		online: () => options.online ?? true,
		now: () => now,
		unregisterWorkers: options.workers ?? (async () => void seen.push('unregister')),
		deleteCaches: async () => void seen.push('caches'),
		flushTracker: async () => void seen.push('flush'),
		overlay: () => void seen.push('overlay'),
		failureScreen: (reload) => {
			seen.push('failure screen');
			reloadByHand = reload;
		},
		report: (message, level) => void seen.push(`${level}: ${message}`),
		log: (message) => void seen.push(message)
	};
	return { recovery: createChunkRecovery(env), seen, reloadByHand: () => reloadByHand?.() };
}

const info = { source: 'handleError', asset: '/_app/immutable/nodes/3.js' };
const T = 1_700_000_000_000;

describe('stale-chunk recovery', () => {
	it('goes attempt, escalate, failure screen across the reloads it causes, and one page starts it once', async () => {
		const session = memoryStore();
		const first = pageAt(session, 'app://localhost/edit/f1', T);
		await Promise.all([first.recovery.start(info), first.recovery.start(info)]);
		expect(first.seen).toEqual(['warning: Stale-deploy chunk recovery', 'overlay', 'caches', 'flush', `navigate ?_pl_recovery=attempt%3A${T}`]);

		const second = pageAt(session, `app://localhost/edit/f1?_pl_recovery=attempt:${T}`, T + 30_000);
		await second.recovery.start(info);
		expect(second.seen).toEqual([
			'warning: Stale-deploy chunk recovery escalated (unregistering service worker)',
			'overlay',
			'unregister',
			'caches',
			'flush',
			`navigate ?_pl_recovery=escalate%3A${T + 30_000}`
		]);

		const third = pageAt(session, `app://localhost/edit/f1?_pl_recovery=escalate:${T + 30_000}`, T + 60_000);
		await third.recovery.start(info);
		expect(third.seen).toEqual([
			'[chunk-recovery] Chunk error persists after SW unregister + reload, showing failure UI',
			'error: Stale-deploy chunk recovery failed (persists after reload)',
			'failure screen'
		]);
		third.reloadByHand();
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(third.seen.slice(3)).toEqual(['unregister', 'caches', `navigate ?_pl_recovery=escalate%3A${T + 60_000}`]);
	});

	it.each([
		['a malformed parameter', `?_pl_recovery=later:${T}`, 'attempt'],
		['a parameter 10 s in the future', `?_pl_recovery=attempt:${T + 10_000}`, 'attempt'],
		['a parameter older than two minutes', `?_pl_recovery=escalate:${T - 120_000}`, 'attempt'],
		['a fresh escalate parameter', `?_pl_recovery=escalate:${T - 1000}`, 'persist']
	])('takes %s as stage %s', (_name, search, stage) => {
		expect(recoveryStage(`app://localhost/edit${search}`, memoryStore(), T)).toBe(stage);
	});

	it('does nothing offline or while the conflict dialog is open', async () => {
		const offline = pageAt(memoryStore(), 'app://localhost/edit', T, { online: false });
		await offline.recovery.start(info);
		expect(offline.seen).toEqual(['[chunk-recovery] Skipping recovery while offline (chunk missing from cache, not stale)']);
		const session = memoryStore();
		session.setItem('pl_conflict_modal', '1');
		const resolving = pageAt(session, 'app://localhost/edit', T);
		await resolving.recovery.start(info);
		expect(resolving.seen).toEqual(['[chunk-recovery] Skipping auto-reload: conflict modal is open']);
		expect(resolving.recovery.isRunning()).toBe(false);
	});

	it('goes on when a step never settles', async () => {
		const stuck = pageAt(memoryStore(), `app://localhost/edit?_pl_recovery=attempt:${T}`, T + 1000, { workers: () => new Promise(() => {}) });
		const started = Date.now();
		await stuck.recovery.start(info);
		expect(Date.now() - started).toBeGreaterThanOrEqual(2900);
		expect(stuck.seen.at(-1)).toMatch(/^navigate \?_pl_recovery=escalate/);
	}, 10_000);
});
