import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$testing/fake-host';
import { createWindowHelpers, type WindowApi } from './window-api';
import { windowApi } from './window-commands';

function recordingApi(calls: unknown[]): WindowApi {
	return {
		setTheme: async (theme) => void calls.push(['theme', theme]),
		setFocus: async () => void calls.push(['focus']),
		setWebviewZoom: async (factor) => void calls.push(['zoom', factor])
	};
}

describe('window helpers', () => {
	it('applies only the latest theme request made while the interface loads', async () => {
		const calls: unknown[] = [];
		let finishLoad!: (api: WindowApi) => void;
		const helpers = createWindowHelpers(() => new Promise((resolve) => (finishLoad = resolve)));

		const first = helpers.setNativeWindowTheme('dark');
		const second = helpers.setNativeWindowTheme(null);
		finishLoad(recordingApi(calls));
		await Promise.all([first, second]);

		expect(calls).toEqual([['theme', null]]);
	});

	it('retries a failed load on the next call, and the helpers never reject', async () => {
		const calls: unknown[] = [];
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const load = vi
			.fn<() => Promise<WindowApi>>()
			.mockRejectedValueOnce(new Error('chunk missing'))
			.mockResolvedValue(recordingApi(calls));
		const helpers = createWindowHelpers(load);

		await expect(helpers.focusWindow()).resolves.toBeUndefined();
		expect(warn).toHaveBeenCalledWith('[window-api] focusWindow failed:', expect.any(Error));
		await helpers.focusWindow();
		await helpers.loadWindowApi();

		expect(calls).toEqual([['focus']]);
		expect(load).toHaveBeenCalledTimes(2);
	});
});

it('speaks the shell plug-in commands', async () => {
	const host = installFakeHost({
		commands: {
			'plugin:window|set_theme': () => null,
			'plugin:window|set_focus': () => null,
			'plugin:webview|set_webview_zoom': () => null
		}
	});
	await windowApi.setTheme('dark');
	await windowApi.setFocus();
	await windowApi.setWebviewZoom(1.2);
	expect(host.calls).toEqual([
		{ command: 'plugin:window|set_theme', args: { value: 'dark' } },
		{ command: 'plugin:window|set_focus', args: {} },
		{ command: 'plugin:webview|set_webview_zoom', args: { value: 1.2 } }
	]);
});
