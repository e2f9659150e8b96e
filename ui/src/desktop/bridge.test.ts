import { describe, expect, it } from 'vitest';
import { channelIdOf, installFakeHost } from '$testing/fake-host';
import {
	BRIDGE_FAILURE,
	NOT_DESKTOP,
	createChannel,
	errorMessage,
	hostIsWindows,
	invokeCommand,
	invokeRaw,
	isDesktop,
	launchInfo,
	listen,
	setWindowCloseGuard,
	takePendingOpenFiles
} from '.';

describe('commands', () => {
	const sizeError = { error_type: 'TooLarge', message: 'file is over 50 MB', limit: 52428800 };

	it.each([
		{ name: 'a result', script: { resolve: { words: 3 } }, expected: { ok: true, value: { words: 3 } } },
		{ name: 'no result', script: { resolve: undefined }, expected: { ok: true, value: null } },
		{ name: 'a string error', script: { reject: 'permission denied' }, expected: { ok: false, error: 'permission denied' } },
		{ name: 'a typed error, extra fields kept', script: { reject: sizeError }, expected: { ok: false, error: sizeError } },
		{ name: 'an unknown command', script: {}, expected: { ok: false, error: 'unknown command: count_words' } }
	])('$name comes back as a result record', async ({ script, expected }) => {
		const host = installFakeHost();
		if ('resolve' in script) host.resolveWith('count_words', script.resolve);
		if ('reject' in script) host.rejectWith('count_words', script.reject);

		await expect(invokeCommand('count_words', { path: '/tmp/a.md' })).resolves.toEqual(expected);
		expect(host.calls).toEqual([{ command: 'count_words', args: { path: '/tmp/a.md' } }]);
	});

	it.each([
		{ name: 'string', error: 'permission denied' },
		{ name: 'record', error: sizeError }
	])('invokeRaw rejects with the host error value as is ($name)', async ({ error }) => {
		installFakeHost().rejectWith('open', error);
		await expect(invokeRaw('open')).rejects.toEqual(error);
	});

	it('turns plumbing failures into a BridgeFailure record instead of throwing', async () => {
		const host = installFakeHost();
		host.rejectWith('open', new Error('socket closed'));
		await expect(invokeCommand('open')).resolves.toMatchObject({
			ok: false,
			error: { error_type: BRIDGE_FAILURE, message: 'socket closed' }
		});

		// A host whose invoke throws before returning a promise, e.g. on unserialisable args.
		Object.defineProperty(window, '__PELLIMAR_IPC__', {
			configurable: true,
			value: {
				invoke() {
					throw new TypeError('cyclic object value');
				}
			}
		});
		try {
			await expect(invokeCommand('open', {})).resolves.toMatchObject({
				ok: false,
				error: { error_type: BRIDGE_FAILURE, message: 'cyclic object value' }
			});
		} finally {
			Reflect.deleteProperty(window, '__PELLIMAR_IPC__');
		}
	});

	it('typed commands use the host names and argument shapes', async () => {
		const host = installFakeHost({
			commands: { take_pending_open_files: () => ['/home/a/notes.md'], set_window_close_guard: () => null }
		});

		await expect(takePendingOpenFiles()).resolves.toEqual({ ok: true, value: ['/home/a/notes.md'] });
		await expect(setWindowCloseGuard(true)).resolves.toEqual({ ok: true, value: null });
		expect(host.calls).toEqual([
			{ command: 'take_pending_open_files', args: {} },
			{ command: 'set_window_close_guard', args: { active: true } }
		]);
	});
});

describe('events and channels', () => {
	it('delivers events until unlistened, per subscription', () => {
		const host = installFakeHost();
		const first: unknown[] = [];
		const second: unknown[] = [];
		const stopFirst = listen('file-changed', (payload) => first.push(payload));
		listen('file-changed', (payload) => second.push(payload));

		host.emit('file-changed', { path: '/a.md' });
		stopFirst();
		stopFirst();
		host.emit('file-changed', { path: '/b.md' });
		host.emit('other', 1);

		expect(first).toEqual([{ path: '/a.md' }]);
		expect(second).toEqual([{ path: '/a.md' }, { path: '/b.md' }]);
		expect(host.listenerCount('file-changed')).toBe(1);
	});

	it('a channel passed as an argument reaches the host by id and receives its messages', async () => {
		const host = installFakeHost({ commands: { export_pdf: () => null } });
		const progress: unknown[] = [];
		const channel = createChannel((message) => progress.push(message));

		await invokeCommand('export_pdf', { onProgress: channel });
		const sent = host.calls[0]?.args as { onProgress: unknown };
		const id = channelIdOf(sent.onProgress);
		host.send(id, { done: 0.5 });

		expect(id).toBe(channel.id);
		expect(progress).toEqual([{ done: 0.5 }]);
	});
});

describe('outside the desktop', () => {
	it('reports no host and degrades without throwing', async () => {
		expect(isDesktop()).toBe(false);
		expect(hostIsWindows()).toBe(false);
		expect(launchInfo()).toBeUndefined();

		const result = await invokeCommand('open');
		expect(result).toMatchObject({ ok: false, error: { error_type: NOT_DESKTOP } });
		await expect(invokeRaw('open')).rejects.toMatchObject({ error_type: NOT_DESKTOP });
		await expect(takePendingOpenFiles()).resolves.toMatchObject({ ok: false });

		const unlisten = listen('file-changed', () => {
			throw new Error('must not be called');
		});
		expect(() => unlisten()).not.toThrow();
		expect(createChannel(() => {}).id).toBe(-1);
	});

	it('sees the host globals once a host is installed', () => {
		const launch = { deliberatePreviousExit: true, afterAppliedUpdate: false, id: 'l-1' };
		installFakeHost({ isWindows: true, launch });
		expect([isDesktop(), hostIsWindows(), launchInfo()]).toEqual([true, true, launch]);
	});
});

describe('errorMessage', () => {
	it.each([
		{ error: 'disk full', text: 'disk full' },
		{ error: { error_type: 'TooLarge', message: 'file is over 50 MB' }, text: 'file is over 50 MB' },
		{ error: { error_type: 'TooLarge', message: '' }, text: 'TooLarge' },
		{ error: new Error('socket closed'), text: 'socket closed' },
		{ error: 42, text: '42' }
	])('$text', ({ error, text }) => {
		expect(errorMessage(error)).toBe(text);
	});
});
