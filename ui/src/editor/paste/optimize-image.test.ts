import { describe, expect, it, vi } from 'vitest';
import { hasMetadataBlock, optimizeImage, scaledSize, type DecodedImage, type ImageCodec } from './optimize-image';

const bytes = (...parts: (number[] | string)[]) =>
	Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));

const JPEG_EXIF = bytes([0xff, 0xd8], [0xff, 0xe0, 0, 4, 0, 0], [0xff, 0xe1, 0, 8], 'Exif', [0, 0], [0xff, 0xda, 0, 2]);
const JPEG_PLAIN = bytes([0xff, 0xd8], [0xff, 0xe0, 0, 4, 0, 0], [0xff, 0xda, 0, 2], 'Exif');
const PNG_EXIF = bytes([0x89], 'PNG', [13, 10, 26, 10], [0, 0, 0, 0], 'IHDR', [0, 0, 0, 0], [0, 0, 0, 2], 'eXIf', [1, 2], [0, 0, 0, 0], [0, 0, 0, 0], 'IEND', [0, 0, 0, 0]);
const PNG_PLAIN = bytes([0x89], 'PNG', [13, 10, 26, 10], [0, 0, 0, 0], 'IEND', [0, 0, 0, 0], [0, 0, 0, 2], 'eXIf');
const WEBP_EXIF = bytes('RIFF', [0, 0, 0, 0], 'WEBP', 'VP8X', [2, 0, 0, 0], [0, 0], 'EXIF', [1, 0, 0, 0], [7, 0]);

describe('metadata blocks', () => {
	it.each([
		['a JPEG with an Exif segment', JPEG_EXIF, true],
		['a JPEG with "Exif" only after the start of scan', JPEG_PLAIN, false],
		['a PNG with an eXIf chunk', PNG_EXIF, true],
		['a PNG with "eXIf" only after IEND', PNG_PLAIN, false],
		['a WebP with an EXIF chunk', WEBP_EXIF, true],
		['something else', bytes('GIF89a'), false]
	])('%s', (_name, data, expected) => {
		expect(hasMetadataBlock(data)).toBe(expected);
	});
});

describe('scaling', () => {
	it.each([
		[4000, 3000, 2560, 1920],
		[3000, 4000, 1920, 2560],
		[2560, 100, 2560, 100],
		[800, 600, 800, 600],
		[100000, 10, 2560, 1]
	])('%s×%s becomes %s×%s', (w, h, ew, eh) => {
		expect(scaledSize(w, h)).toEqual({ width: ew, height: eh });
	});
});

function codec(options: { width?: number; height?: number; webp?: boolean; alpha?: boolean; outSize?: number; fail?: 'decode' | 'encode' | undefined } = {}) {
	const encoded: [number, number, string][] = [];
	const c: ImageCodec = {
		decode: vi.fn(async () => {
			if (options.fail === 'decode') throw new Error('bad image');
			const image: DecodedImage = {
				width: options.width ?? 4000,
				height: options.height ?? 3000,
				encode: async (w, h, type) => {
					if (options.fail === 'encode') throw new Error('no memory');
					encoded.push([w, h, type]);
					if (type === 'image/webp' && !options.webp) return null;
					return new Uint8Array(options.outSize ?? 10);
				},
				hasAlpha: () => options.alpha ?? false,
				close: () => {}
			};
			return image;
		})
	};
	return { codec: c, encoded };
}

describe('optimizeImage', () => {
	const big = new Uint8Array(1000);

	it('stores a large opaque screenshot at 2560×1920, as JPEG where WebP cannot be written', async () => {
		const { codec: c, encoded } = codec();
		const out = await optimizeImage(big, 'image/png', 'png', c);
		expect(encoded).toEqual([
			[2560, 1920, 'image/webp'],
			[2560, 1920, 'image/jpeg']
		]);
		expect(out).toMatchObject({ mimeType: 'image/jpeg', extension: 'jpg', verdict: 'reencoded-jpeg' });
	});

	it.each([
		['WebP where it can be written', { webp: true }, 'reencoded-webp', 'webp'],
		['PNG for transparency', { alpha: true }, 'reencoded-png', 'png']
	])('re-encodes as %s', async (_name, options, verdict, extension) => {
		const out = await optimizeImage(big, 'image/png', 'png', codec(options).codec);
		expect(out).toMatchObject({ verdict, extension });
	});

	it('keeps the source when the result is not smaller, but never keeps EXIF', async () => {
		const plain = await optimizeImage(JPEG_PLAIN, 'image/jpeg', 'jpg', codec({ outSize: 5000 }).codec);
		expect(plain.verdict).toBe('passthrough');
		expect(plain.bytes).toBe(JPEG_PLAIN);
		const exif = await optimizeImage(JPEG_EXIF, 'image/jpeg', 'jpg', codec({ outSize: 5000 }).codec);
		expect(exif.verdict).toBe('reencoded-jpeg');
		expect(exif.bytes.length).toBe(5000);
	});

	it.each([
		['a GIF, untouched', 'gif', undefined],
		['an SVG, untouched', 'svg', undefined],
		['bytes that do not decode', 'png', 'decode' as const],
		['an encoder failure', 'png', 'encode' as const]
	])('passes through %s', async (_name, extension, fail) => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const out = await optimizeImage(big, `image/${extension}`, extension, codec({ fail }).codec);
		expect(out).toMatchObject({ verdict: 'passthrough', extension });
		expect(out.bytes).toBe(big);
		warn.mockRestore();
	});
});
