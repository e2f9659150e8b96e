import { describe, expect, it, vi } from 'vitest';
import { IMAGE_TIMEOUT_MS, fetchWithTimeout, loadExportImage, measureImage, type ImageLoadPort } from './export-images';

function bytes(...values: number[]): Uint8Array {
	return Uint8Array.from(values);
}

const png = (() => {
	const b = new Uint8Array(24);
	b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
	b.set([0, 0, 1, 0], 16); // 256
	b.set([0, 0, 0, 100], 20);
	return b;
})();
const gif = bytes(0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x40, 0x01, 0x20, 0x00);
const bmp = (() => {
	const b = new Uint8Array(26);
	b.set([0x42, 0x4d]);
	b.set([0x10, 0, 0, 0], 18);
	b.set([0xf0, 0xff, 0xff, 0xff], 22); // -16: a top-down bitmap
	return b;
})();
// SOI, an APP0 segment, a DHT segment (C4, skipped), then SOF0 with height 300 and width 400.
const jpeg = bytes(0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc4, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0x01, 0x2c, 0x01, 0x90, 3, 0, 0, 0);

describe('export images', () => {
	it.each([
		['png', png, { type: 'png', width: 256, height: 100 }],
		['gif', gif, { type: 'gif', width: 320, height: 32 }],
		['bmp', bmp, { type: 'bmp', width: 16, height: 16 }],
		['jpeg', jpeg, { type: 'jpg', width: 400, height: 300 }],
		['svg', new TextEncoder().encode('<svg/>'), null]
	])('measures %s from its bytes', (_, b, expected) => {
		expect(measureImage(b)).toEqual(expected);
	});

	const port = (over: Partial<ImageLoadPort> = {}): ImageLoadPort => ({
		resolve: vi.fn(async () => ({ ok: true as const, url: 'asset://localhost/x' })),
		fetchBytes: vi.fn(async () => png),
		rasterise: vi.fn(async () => null),
		...over
	});

	it('never fetches a web image and needs the note context for a local one', async () => {
		const p = port();
		expect(await loadExportImage('https://example.org/a.png', { mode: 'local', absolutePath: '/n/a.md' }, p)).toBeNull();
		expect(await loadExportImage('img/a.png', null, p)).toBeNull();
		expect(p.resolve).not.toHaveBeenCalled();
		expect(p.fetchBytes).not.toHaveBeenCalled();
		expect(await loadExportImage('img/a.png', { mode: 'local', absolutePath: '/n/a.md' }, p)).toMatchObject({ type: 'png', width: 256 });
		expect(p.fetchBytes).toHaveBeenCalledWith('asset://localhost/x', IMAGE_TIMEOUT_MS);
	});

	it('gives null when the host refuses the path or the fetch fails', async () => {
		const context = { mode: 'local' as const, absolutePath: '/n/a.md' };
		expect(await loadExportImage('../../etc/x.png', context, port({ resolve: async () => ({ ok: false, reason: 'outside' }) }))).toBeNull();
		expect(await loadExportImage('a.png', context, port({ fetchBytes: async () => null }))).toBeNull();
	});

	it('decodes data URIs and hands other formats to the rasteriser', async () => {
		const p = port();
		const base64 = btoa(String.fromCharCode(...png));
		expect(await loadExportImage(`data:image/png;base64,${base64}`, null, p)).toMatchObject({ type: 'png', height: 100 });
		await loadExportImage(`data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"/>')}`, null, p);
		expect(p.rasterise).toHaveBeenCalledWith(expect.any(Uint8Array), 'image/svg+xml');
	});

	it('gives up on an image that does not answer within the time-out', async () => {
		vi.useFakeTimers();
		try {
			const fetchSpy = vi.spyOn(globalThis, 'fetch').mockImplementation(
				(_url, init) =>
					new Promise((_, reject) => {
						(init as RequestInit).signal?.addEventListener('abort', () => reject(new Error('aborted')));
					})
			);
			const pending = loadExportImage('a.png', { mode: 'local', absolutePath: '/n/a.md' }, {
				resolve: async () => ({ ok: true, url: 'asset://localhost/slow' }),
				fetchBytes: fetchWithTimeout,
				rasterise: async () => null
			});
			await vi.advanceTimersByTimeAsync(IMAGE_TIMEOUT_MS + 1);
			expect(await pending).toBeNull();
			expect(fetchSpy).toHaveBeenCalled();
		} finally {
			vi.useRealTimers();
		}
	});
});
