import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, type FakeHost } from '$testing/fake-host';

type ZoomModule = typeof import('./interface-zoom');

/** A fresh module, as after a page load with the given storage. */
async function loadZoom(stored?: string): Promise<ZoomModule> {
	if (stored !== undefined) localStorage.setItem('interface-zoom', stored);
	vi.resetModules();
	return import('./interface-zoom');
}

function webviewZooms(host: FakeHost): unknown[] {
	return host.calls
		.filter((call) => call.command === 'plugin:webview|set_webview_zoom')
		.map((call) => (call.args as { value: unknown }).value);
}

const press = (key: string) =>
	window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));

afterEach(() => {
	localStorage.clear();
	document.documentElement.removeAttribute('style');
});

describe('stored factor', () => {
	it.each([
		[undefined, 1],
		['1.5', 1.5],
		['3', 2],
		['0.2', 0.5],
		['abc', 1],
		['Infinity', 1]
	])('%s loads as %s', async (stored, expected) => {
		const zoom = await loadZoom(stored);
		expect(get(zoom.interfaceZoom)).toBe(expected);
	});
});

describe('on the desktop', () => {
	let host: FakeHost;
	beforeEach(() => {
		host = installFakeHost({ commands: { 'plugin:webview|set_webview_zoom': () => null } });
	});

	it('Ctrl+= twice stores the unrounded factor and the web view follows to it', async () => {
		const zoom = await loadZoom();
		const remove = zoom.installZoomShortcuts();
		press('=');
		press('=');
		await zoom.applyInterfaceZoom();
		remove();

		expect(localStorage.getItem('interface-zoom')).toBe('1.2000000000000002');
		expect(webviewZooms(host).at(-1)).toBe(1.2000000000000002);
		expect(zoom.zoomToPercent(get(zoom.interfaceZoom))).toBe(120);
	});

	it('Ctrl+- and Ctrl+0 step down and reset; other keys are left alone', async () => {
		const zoom = await loadZoom('1.5');
		const remove = zoom.installZoomShortcuts();
		press('-');
		await zoom.applyInterfaceZoom();
		expect(get(zoom.interfaceZoom)).toBe(1.4);
		expect(press('s')).toBe(true);
		press('0');
		await zoom.applyInterfaceZoom();
		remove();
		expect([get(zoom.interfaceZoom), localStorage.getItem('interface-zoom')]).toEqual([1, '1']);
	});

	it('a slow earlier application never overwrites a later factor', async () => {
		let releaseFirst!: () => void;
		const applied: unknown[] = [];
		host.answer('plugin:webview|set_webview_zoom', (args) => {
			applied.push((args as { value: number }).value);
			if (applied.length === 1) return new Promise<void>((resolve) => (releaseFirst = resolve));
			return null;
		});
		const zoom = await loadZoom();
		const first = zoom.setInterfaceZoom(1.5);
		await vi.waitFor(() => expect(applied).toHaveLength(1));
		const second = zoom.setInterfaceZoom(0.8);
		releaseFirst();
		await Promise.all([first, second]);
		expect(applied).toEqual([1.5, 0.8]);
	});

	it('nine steps up give 1.9000000000000008, the tenth exactly 2, and the bounds hold', async () => {
		const zoom = await loadZoom();
		for (let i = 0; i < 9; i++) await zoom.zoomIn();
		expect(get(zoom.interfaceZoom)).toBe(1.9000000000000008);
		expect(zoom.zoomToPercent(get(zoom.interfaceZoom))).toBe(190);
		await zoom.zoomIn();
		await zoom.zoomIn();
		expect(get(zoom.interfaceZoom)).toBe(2);
		await zoom.setInterfaceZoom(0.5);
		await zoom.zoomOut();
		expect(get(zoom.interfaceZoom)).toBe(0.5);
	});

	it('zooms the document instead when the host has no web view zoom', async () => {
		host.rejectWith('plugin:webview|set_webview_zoom', 'plugin:webview|set_webview_zoom is not available on this platform');
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const zoom = await loadZoom('1.3');
		zoom.applyStoredZoom();
		await zoom.applyInterfaceZoom();
		expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.3');

		await zoom.resetZoom();
		expect([document.documentElement.style.getPropertyValue('zoom'), localStorage.getItem('interface-zoom')]).toEqual(['', '1']);
	});
});

it('does nothing to the page outside the desktop', async () => {
	const zoom = await loadZoom('1.5');
	const remove = zoom.installZoomShortcuts();
	expect(press('=')).toBe(true);
	zoom.applyStoredZoom();
	remove();
	expect(document.documentElement.style.getPropertyValue('zoom')).toBe('');
});
