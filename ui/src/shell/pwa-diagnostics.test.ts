import { afterEach, describe, expect, it } from 'vitest';
import { createPwaDiagnostics, newSessionId, type DiagnosticsEnv, type PwaDiagnostics } from './pwa-diagnostics';
import type { KeyValueStore } from './safe-storage';
import { memoryStore } from '$testing/memory-store';


const started: PwaDiagnostics[] = [];
afterEach(() => started.splice(0).forEach((d) => d.destroy()));

function session(local: KeyValueStore, now: number, options: { launch?: DiagnosticsEnv['launch']; alive?: boolean } = {}) {
	const reports: { message: string; extras: Record<string, unknown> }[] = [];
	const diagnostics = createPwaDiagnostics({
		local,
		session: memoryStore(),
		now: () => now,
		random: () => 0.123456789,
		window,
		launch: options.launch ?? (() => undefined),
		isSessionAlive: async () => options.alive ?? false,
		answerPings: () => () => {},
		report: (message, context) => void reports.push({ message, extras: context?.extras ?? {} }),
		breakerFired: () => false,
		debug: () => {},
		warn: () => {}
	});
	diagnostics.initialize();
	started.push(diagnostics);
	const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
	return { diagnostics, reports, settled };
}

describe('session diagnostics', () => {
	it('tells the next start nothing after a page that was hidden, then unloaded', async () => {
		const local = memoryStore();
		const first = session(local, 1_000_000);
		first.diagnostics.log('focus');
		window.dispatchEvent(new Event('pagehide'));
		expect(JSON.parse(local.getItem('pwa-diagnostics') as string).cleanExit).toBe(true);
		first.diagnostics.destroy();
		const next = session(local, 1_010_000);
		await next.settled();
		expect(next.reports).toEqual([]);
		expect(next.diagnostics.hasCrashRecovery()).toBe(true);
	});

	it.each([
		['10 s later: one report', 10_000, {}, 1],
		['40 s later: none, the heartbeat is too old', 40_000, {}, 0],
		['after a deliberate quit: none', 10_000, { launch: () => ({ id: 'L9', deliberatePreviousExit: true }) }, 0],
		['while the session lives in another window: none', 10_000, { alive: true }, 0]
	])('a page killed while focused, restarted %s', async (_name, later, options: { launch?: DiagnosticsEnv['launch']; alive?: boolean }, count) => {
		const local = memoryStore();
		const first = session(local, 1_000_000);
		window.dispatchEvent(new Event('focus'));
		first.diagnostics.log('editor-typing', { count: 3 });
		// Killed: no lifecycle event, the timers simply stop.
		first.diagnostics.destroy();
		const next = session(local, 1_000_000 + later, options);
		await next.settled();
		expect(next.reports).toHaveLength(count);
		if (count === 1) {
			expect(next.reports[0]?.message).toBe('PWA restart without lifecycle event (likely active-use crash)');
			expect(next.reports[0]?.extras).toMatchObject({ timeSinceHeartbeatMs: later, previousSessionId: expect.stringMatching(/^1000000-/) });
		}
		// The report is settled: a third start does not send it again.
		const third = session(local, 1_000_000 + later + 1000);
		await third.settled();
		expect(third.reports).toEqual([]);
	});

	it('keeps the last 100 events and exports them', () => {
		const { diagnostics } = session(memoryStore(), 5);
		for (let i = 0; i < 120; i++) diagnostics.log('tick', { i });
		const exported = JSON.parse(diagnostics.exportLog());
		expect(exported.eventCount).toBe(100);
		expect(exported.events.at(-1)).toMatchObject({ type: 'tick', data: { i: 119 } });
		expect(newSessionId(7, () => 0.5)).toMatch(/^7-[0-9a-z]{9}$/);
	});
});
