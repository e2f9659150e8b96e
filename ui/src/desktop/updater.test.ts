import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createDesktopUpdater, NOTHING_DOWNLOADED, UPDATE_CHECK_FOCUS_MIN_AGE_MS, type UpdaterDeps } from './updater';

function harness(answer: () => Promise<{ version: string } | null>) {
	let now = 0;
	const calls: string[] = [];
	const reports: string[] = [];
	let focus: () => void = () => {};
	const deps: UpdaterDeps = {
		check: async () => {
			calls.push('check');
			return answer();
		},
		download: async () => void calls.push('download'),
		install: async () => void calls.push('install'),
		close: async () => void calls.push('close'),
		logEvent: async (event, version) => void calls.push(`log ${event} ${version}`),
		restart: async () => void calls.push('restart'),
		report: (tag) => reports.push(tag),
		now: () => now,
		setTimer: () => () => {},
		onFocus: (run) => {
			focus = run;
			return () => {};
		},
		setDeadline: () => () => {}
	};
	return { updater: createDesktopUpdater(deps), calls, reports, focus: () => focus(), advance: (ms: number) => (now += ms) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('update checks', () => {
	it('downloads a found update, shows its version and never asks the server again', async () => {
		const h = harness(async () => ({ version: '0.1.13' }));
		const [a, b] = [h.updater.checkForDesktopUpdate(), h.updater.checkForDesktopUpdate()];
		expect(await a).toBe('update-ready');
		expect(await b).toBe('update-ready');
		expect(h.calls).toEqual(['check', 'download', 'log downloaded 0.1.13']);
		expect(get(h.updater.updateReady)).toBe('0.1.13');
		expect(await h.updater.checkForDesktopUpdate()).toBe('update-ready');
		expect(h.calls.filter((c) => c === 'check')).toHaveLength(1);
	});

	it('focus events every few seconds check at most once an hour', async () => {
		const h = harness(async () => null);
		h.updater.startDesktopUpdateChecks();
		for (let i = 0; i < 2000; i++) {
			h.focus();
			if (i % 100 === 0) await settle();
			h.advance(5000);
		}
		const hours = Math.ceil((2000 * 5000) / UPDATE_CHECK_FOCUS_MIN_AGE_MS);
		expect(h.calls.filter((c) => c === 'check').length).toBeLessThanOrEqual(hours);
		expect(h.calls.filter((c) => c === 'check').length).toBeGreaterThan(1);
	});

	it('twenty failed checks in a day give one failure report', async () => {
		const h = harness(async () => {
			throw new Error('offline');
		});
		for (let i = 0; i < 20; i++) {
			expect(await h.updater.checkForDesktopUpdate()).toBe('failed');
			h.advance(60 * 60 * 1000);
		}
		expect(h.reports).toEqual(['updater']);
	});

	it('applies once however often the pill is clicked, and not before a download', async () => {
		const h = harness(async () => ({ version: '0.1.13' }));
		await expect(h.updater.applyDesktopUpdate()).rejects.toThrow(NOTHING_DOWNLOADED);
		expect(h.calls).toEqual([]);
		await h.updater.checkForDesktopUpdate();
		await Promise.all([h.updater.applyDesktopUpdate(), h.updater.applyDesktopUpdate()]);
		expect(h.calls.slice(3)).toEqual(['log applying 0.1.13', 'install', 'restart']);
		// A second apply after a restart that did not happen only restarts.
		await h.updater.applyDesktopUpdate();
		expect(h.calls.slice(6)).toEqual(['restart']);
	});
});
