import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$testing/fake-host';
import { CLOSE_REQUESTED_EVENT, onCloseRequested, type CloseRequestedHandler } from './close-request';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('close requests', () => {
	const cases: Array<[string, CloseRequestedHandler, boolean]> = [
		['lets it go', () => {}, true],
		['prevents it', (e) => e.preventDefault(), false],
		['prevents it later in an async handler', async (e) => {
			await Promise.resolve();
			e.preventDefault();
		}, false],
		['fails before claiming it', () => {
			throw new Error('broken');
		}, true]
	];
	it.each(cases)('closes the window only when the handler %s without preventing', async (_name, handler, closes) => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const host = installFakeHost({
			commands: { 'plugin:event|listen': () => 3, 'plugin:window|destroy': () => null }
		});
		await onCloseRequested(handler);
		expect(host.calls[0]).toEqual({ command: 'plugin:event|listen', args: { event: CLOSE_REQUESTED_EVENT } });
		host.emit(CLOSE_REQUESTED_EVENT);
		await flush();
		expect(host.calls.some((c) => c.command === 'plugin:window|destroy')).toBe(closes);
	});

	it('stops delivering once removed and tells the host', async () => {
		const host = installFakeHost({
			commands: { 'plugin:event|listen': () => 3, 'plugin:event|unlisten': () => null }
		});
		const handler = vi.fn();
		const remove = await onCloseRequested(handler);
		remove();
		remove();
		host.emit(CLOSE_REQUESTED_EVENT);
		await flush();
		expect(handler).not.toHaveBeenCalled();
		expect(host.calls.filter((c) => c.command === 'plugin:event|unlisten')).toEqual([
			{ command: 'plugin:event|unlisten', args: { event: CLOSE_REQUESTED_EVENT, eventId: 3 } }
		]);
	});

	it('fails and leaves no listener behind when the host refuses the subscription', async () => {
		const host = installFakeHost({ commands: { 'plugin:event|listen': () => Promise.reject('refused') } });
		await expect(onCloseRequested(() => {})).rejects.toBe('refused');
		expect(host.listenerCount(CLOSE_REQUESTED_EVENT)).toBe(0);
	});
});
