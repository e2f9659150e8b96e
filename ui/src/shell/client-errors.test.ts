import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanedAddress, isRecoveryParamSpent } from './address-cleanup';
import { isDynamicImportError, isNetworkFailure } from './chunk-error';
import { handleClientError, installPreloadErrorListener, type RecoveryDeps } from './client-errors';
import { setErrorTracker } from './error-tracker';

afterEach(() => setErrorTracker(null));

function deps(overrides: Partial<RecoveryDeps> = {}) {
	return {
		startRecovery: vi.fn(async () => {}),
		isRecoveryRunning: () => false,
		reload: vi.fn(),
		...overrides
	};
}

describe('failure kinds', () => {
	it.each([
		[new TypeError('Failed to fetch dynamically imported module: /_app/x.js'), true],
		[new Error('Importing a module script failed.'), true],
		[new Error('Loading chunk 42 failed.'), true],
		[new Error('Loading CSS chunk 7 failed'), true],
		[new Error('Loading chunk 42'), false],
		[{ message: 'Unable to preload CSS for /_app/a.css' }, true],
		['dynamically imported module', false]
	])('isDynamicImportError(%o) = %s', (error, expected) => {
		expect(isDynamicImportError(error)).toBe(expected);
	});

	it.each([
		[new TypeError('Failed to fetch'), true],
		[new TypeError('Failed to fetch (localhost)'), true],
		[new TypeError('Failed to fetch (local host)'), false],
		[new TypeError('Load failed'), true],
		[new TypeError('NetworkError when attempting to fetch resource.'), true],
		[new Error('Failed to fetch'), false]
	])('isNetworkFailure(%o) = %s', (error, expected) => {
		expect(isNetworkFailure(error)).toBe(expected);
	});
});

describe('handleClientError', () => {
	function reported() {
		const reports: unknown[] = [];
		setErrorTracker((_error, context) => reports.push(context));
		return reports;
	}

	it.each([
		{ name: 'a 404', input: { status: 404, message: 'Not Found' }, message: 'Not Found', reports: [] },
		{
			name: 'a thrown error without status',
			input: { message: 'boom', routeId: null, path: '/edit' },
			message: 'boom',
			reports: [{ tags: { route: 'unknown', status: 'unknown' }, extras: { url: '/edit', message: 'boom' } }]
		},
		{
			name: 'a 500 on a route',
			input: { status: 500, routeId: '/edit/[fileId]', path: '/edit/1' },
			message: 'An unexpected error occurred',
			reports: [{ tags: { route: '/edit/[fileId]', status: '500' }, extras: { url: '/edit/1', message: undefined } }]
		}
	])('$name', ({ input, message, reports }) => {
		const seen = reported();
		expect(handleClientError({ error: new Error('x'), ...input }, deps())).toEqual({ message });
		expect(seen).toEqual(reports);
	});

	it('does not report network failures', () => {
		const seen = reported();
		const result = handleClientError({ error: new TypeError('Load failed'), status: 500, message: 'Load failed' }, deps());
		expect([result.message, seen]).toEqual(['Load failed', []]);
	});

	it('starts recovery for a module-load failure, and reloads plainly when it cannot start', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const failing = deps({ startRecovery: vi.fn(async () => Promise.reject(new Error('no storage'))) });
		const result = handleClientError({ error: new TypeError('error loading dynamically imported module'), status: 500 }, failing);

		expect(result).toEqual({ message: 'Loading new version...' });
		expect(failing.startRecovery).toHaveBeenCalledWith({ source: 'handleError', asset: 'error loading dynamically imported module' });
		await vi.waitFor(() => expect(failing.reload).toHaveBeenCalledTimes(1));
		expect(error).toHaveBeenCalledWith('[hooks.client] Failed to handle dynamic import error:', expect.any(Error));
	});

	it('a preload failure is taken over from the loader', () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const recovery = deps();
		const remove = installPreloadErrorListener(recovery);
		const event = Object.assign(new Event('vite:preloadError', { cancelable: true }), {
			payload: new Error('Unable to preload CSS for /_app/immutable/assets/0.css')
		});
		window.dispatchEvent(event);
		remove();
		expect(event.defaultPrevented).toBe(true);
		expect(recovery.startRecovery).toHaveBeenCalledWith({
			source: 'preloadError',
			asset: 'Unable to preload CSS for /_app/immutable/assets/0.css'
		});
	});
});

describe('address clean-up', () => {
	const now = 1_700_000_000_000;
	it.each([
		['/edit?_reload=1&_cleared=2&q=x', '/edit?q=x'],
		['/edit?q=x', null],
		[`/notes?_pl_recovery=attempt:${now - 1000}`, null],
		[`/notes?_pl_recovery=attempt:${now - 120_000}`, '/notes'],
		[`/notes?_pl_recovery=escalate:${now + 10_000}`, '/notes'],
		['/notes?_pl_recovery=retry:1', '/notes']
	])('%s → %s', (address, expected) => {
		const cleaned = cleanedAddress(new URL(address, 'app://localhost'), now);
		expect(cleaned && cleaned.pathname + cleaned.search).toBe(expected);
	});

	it.each([
		[`attempt:${now + 5000}`, false],
		[`attempt:${now + 5001}`, true],
		['attempt:1.5', true]
	])('isRecoveryParamSpent(%s) = %s', (value, spent) => {
		expect(isRecoveryParamSpent(value, now)).toBe(spent);
	});
});
