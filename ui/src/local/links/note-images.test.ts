import { describe, expect, it } from 'vitest';
import { IMAGE_UNAVAILABLE, imageRouteHref, imageRouteOf, readImageDirectory, resolveViewerImageSrc } from './note-images';

describe('the image route', () => {
	it.each([
		['an image of the folder', 'imageFolder=f1&image=pics%2Fa.png', { folderId: 'f1', image: 'pics/a.png' }],
		['an upper-case extension', 'imageFolder=f1&image=A.JPG', { folderId: 'f1', image: 'A.JPG' }],
		['a climbing path', 'imageFolder=f1&image=..%2Fa.png', null],
		['an empty segment', 'imageFolder=f1&image=pics%2F%2Fa.png', null],
		['a dot segment', 'imageFolder=f1&image=.%2Fa.png', null],
		['a name that is only the extension', 'imageFolder=f1&image=.png', null],
		['a kind the viewer does not show', 'imageFolder=f1&image=a.webp', null],
		['no folder', 'image=a.png', null]
	])('%s', (_name, query, expected) => {
		expect(imageRouteOf(new URLSearchParams(query))).toEqual(expected);
	});

	it('round-trips through its address', () => {
		const href = imageRouteHref('f 1', 'my pics/a&b.png');
		expect(imageRouteOf(new URL(href, 'http://x').searchParams)).toEqual({ folderId: 'f 1', image: 'my pics/a&b.png' });
	});
});

describe('reading a directory of images', () => {
	it('keeps viewer images only, in name order, with their folder paths', async () => {
		const calls: [string, readonly string[]][] = [];
		const entry = (name: string, isDir = false) => ({ name, is_dir: isDir, is_file: !isDir, mtime_ms: 5, image_version: `v-${name}` });
		const images = await readImageDirectory('f1', '/home/u/notes/', 'pics', {
			readDir: async (path, ext) => {
				calls.push([path, ext]);
				return { ok: true, value: [entry('b.png'), entry('a.GIF'), entry('notes.md'), entry('x.webp'), entry('sub.png', true), entry('A.jpg')] };
			}
		});
		expect(calls).toEqual([['/home/u/notes/pics', ['.png', '.jpg', '.jpeg', '.svg', '.gif']]]);
		expect(images.map((i) => i.relativePath)).toEqual(['pics/a.GIF', 'pics/A.jpg', 'pics/b.png']);
		expect(images[0]).toEqual({ folderId: 'f1', relativePath: 'pics/a.GIF', name: 'a.GIF', mtimeMs: 5, version: 'v-a.GIF' });
	});

	it('answers no images when the directory cannot be read', async () => {
		expect(await readImageDirectory('f1', '/r', '', { readDir: async () => ({ ok: false, error: 'gone' }) })).toEqual([]);
	});
});

describe('the viewer address', () => {
	it('asks the host inside the folder root only, with the viewer kinds, and versions the address', async () => {
		const asked: unknown[] = [];
		const answer = await resolveViewerImageSrc('pics/a b.png', '/home/u/notes', async (path, roots, ext) => {
			asked.push([path, roots, ext]);
			return { ok: true, value: { path: '/home/u/notes/pics/a b.png', version: '1f-20' } };
		});
		expect(asked).toEqual([['/home/u/notes/pics/a b.png', ['/home/u/notes'], ['.png', '.jpg', '.jpeg', '.svg', '.gif']]]);
		expect(answer).toEqual({ ok: true, url: 'asset://localhost/%2Fhome%2Fu%2Fnotes%2Fpics%2Fa%20b.png?v=1f-20' });
	});

	it.each([
		['no root', 'a.png', null],
		['a kind the viewer does not show', 'a.bmp', '/r']
	])('is unavailable with %s', async (_name, path, root) => {
		expect(await resolveViewerImageSrc(path, root, async () => ({ ok: false, error: 'not called' }))).toEqual({ ok: false, reason: IMAGE_UNAVAILABLE });
	});
});
