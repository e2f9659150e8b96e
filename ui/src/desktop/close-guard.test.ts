import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$testing/fake-host';
import { createCloseGuard, type CloseGuardDeps } from './close-guard';
import type { CloseRequestedEvent, CloseRequestedHandler } from './close-request';
import type { CommandResult } from './bridge';

/** Deps whose host guard calls the test answers one by one. */
function scriptedDeps() {
	const guardCalls: boolean[] = [];
	const answers: Array<(result: CommandResult<null>) => void> = [];
	const reports: Array<[string, unknown]> = [];
	let listener: CloseRequestedHandler | null = null;
	const subscribe = vi.fn(async (l: CloseRequestedHandler) => {
		listener = l;
		return () => (listener = null);
	});
	const deps: CloseGuardDeps = {
		isDesktop: () => true,
		subscribe,
		setGuard: (active) => {
			guardCalls.push(active);
			return new Promise((resolve) => answers.push(resolve));
		},
		reportInitFailure: (tag, error) => void reports.push([tag, error])
	};
	const settle = async (result: CommandResult<null> = { ok: true, value: null }) => {
		await Promise.resolve();
		answers.shift()?.(result);
		await new Promise((r) => setTimeout(r, 0));
	};
	return { deps, guardCalls, reports, subscribe, settle, fire: (e: CloseRequestedEvent) => listener?.(e) };
}

function closeEvent() {
	let prevented = false;
	return {
		preventDefault: () => void (prevented = true),
		get defaultPrevented() {
			return prevented;
		}
	};
}

describe('close guard', () => {
	it('keeps the newer handler when an older disposer runs', async () => {
		const s = scriptedDeps();
		const guard = createCloseGuard(s.deps);
		const seen: string[] = [];
		const disposeA = guard.setCloseGuard(() => void seen.push('A'));
		guard.setCloseGuard(() => void seen.push('B'));
		await s.settle();
		disposeA();
		await s.settle();

		await guard.ensureCloseRequestedListener();
		s.fire(closeEvent());
		expect(seen).toEqual(['B']);
		expect(s.guardCalls).toEqual([true]);
	});

	it('ends a quick install, remove, install in the latest state', async () => {
		const s = scriptedDeps();
		const guard = createCloseGuard(s.deps);
		const dispose = guard.setCloseGuard(() => {});
		dispose();
		guard.setCloseGuard(() => {});
		await s.settle();
		// The one running loop saw "on" wanted after its call and stopped there.
		expect(s.guardCalls).toEqual([true]);

		const second = guard.setCloseGuard(() => {});
		second();
		await s.settle();
		await s.settle();
		expect(s.guardCalls).toEqual([true, false]);
	});

	it('reports a failure to switch on, logs a failure to switch off, and tries again later', async () => {
		const s = scriptedDeps();
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const guard = createCloseGuard(s.deps);
		const dispose = guard.setCloseGuard(() => {});
		await s.settle({ ok: false, error: 'no host' });
		expect(s.reports).toEqual([['window-close', 'no host']]);

		guard.setCloseGuard(() => {});
		await s.settle();
		dispose(); // not the current handler any more: nothing changes
		expect(s.guardCalls).toEqual([true, true]);

		const third = guard.setCloseGuard(() => {});
		third();
		await s.settle({ ok: false, error: 'gone' });
		expect(error).toHaveBeenCalledWith('[window-close] Could not update native guard state', 'gone');
		expect(s.reports).toHaveLength(1);
	});

	it('subscribes once, shares a pending attempt and retries after a failure', async () => {
		const s = scriptedDeps();
		s.subscribe.mockRejectedValueOnce(new Error('no window api'));
		const guard = createCloseGuard(s.deps);
		await expect(guard.ensureCloseRequestedListener()).rejects.toThrow('no window api');

		const [first, second] = await Promise.all([
			guard.ensureCloseRequestedListener(),
			guard.ensureCloseRequestedListener()
		]);
		expect(first).toBeTypeOf('function');
		expect(second).toBe(first);
		expect(await guard.ensureCloseRequestedListener()).toBe(first);
		expect(s.subscribe).toHaveBeenCalledTimes(2);

		first?.();
		await guard.ensureCloseRequestedListener();
		expect(s.subscribe).toHaveBeenCalledTimes(3);
	});

	it('does nothing in the web edition', async () => {
		const s = scriptedDeps();
		const guard = createCloseGuard({ ...s.deps, isDesktop: () => false });
		guard.setCloseGuard(() => {})();
		expect(await guard.ensureCloseRequestedListener()).toBeUndefined();
		expect(s.guardCalls).toEqual([]);
		expect(s.subscribe).not.toHaveBeenCalled();
	});
});

describe('close guard on the host bridge', () => {
	it('a handler that holds the close acknowledges it and the window stays; without one it closes', async () => {
		const host = installFakeHost({
			commands: {
				'plugin:event|listen': () => 7,
				'plugin:event|unlisten': () => null,
				'plugin:window|destroy': () => null,
				set_window_close_guard: () => null,
				quit_ack: () => true
			}
		});
		const { ensureCloseRequestedListener, setCloseGuard } = await import('./close-guard');
		const { quitAck } = await import('./bridge');
		const remove = await ensureCloseRequestedListener();
		const flush = () => new Promise((r) => setTimeout(r, 0));

		host.emit('window:close-requested');
		await flush();
		expect(host.calls.map((c) => c.command)).toContain('plugin:window|destroy');

		host.calls.length = 0;
		let isQuit: boolean | undefined;
		const dispose = setCloseGuard((event) => {
			event.preventDefault();
			void quitAck().then((r) => (isQuit = r.ok ? r.value : undefined));
		});
		host.emit('window:close-requested');
		await flush();
		expect(isQuit).toBe(true);
		expect(host.calls.map((c) => c.command)).toEqual(['set_window_close_guard', 'quit_ack']);
		expect(host.calls[0]?.args).toEqual({ active: true });

		dispose();
		remove?.();
		await flush();
		expect(host.calls.at(-1)?.command).toBe('plugin:event|unlisten');
	});
});
