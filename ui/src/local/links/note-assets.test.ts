import { describe, expect, it, vi } from 'vitest';
import { noteAssetsDir, saveLocalImage, type NoteAssetsHost } from './note-assets';

function host(fail?: 'mkdir' | 'write'): NoteAssetsHost & { calls: unknown[][]; own: string[] } {
	const calls: unknown[][] = [];
	const own: string[] = [];
	return {
		calls,
		own,
		createDirAll: async (path, root) => {
			calls.push(['mkdir', path, root]);
			return fail === 'mkdir' ? { ok: false, error: 'path escapes the tracked folder' } : { ok: true, value: null };
		},
		writeBinaryFile: async (path, bytes, root) => {
			calls.push(['write', path, [...bytes], root]);
			return fail === 'write' ? { ok: false, error: 'file already exists' } : { ok: true, value: null };
		},
		copyFile: async (src, dest, root) => {
			calls.push(['copy', src, dest, root]);
			return { ok: true, value: null };
		},
		recordOwnWrite: (path) => own.push(path),
		randomId: () => '1b4e28ba-2fa1-11d2-883f-0016d3cca427'
	};
}

describe('note assets', () => {
	it.each([
		['/v/notes/plan.md', '/v/notes/plan.assets', 'plan.assets'],
		['/v/notes/my.plan.md', '/v/notes/my.plan.assets', 'my.plan.assets'],
		['/v/README', '/v/README.assets', 'README.assets']
	])('%s keeps its images in %s', (note, dir, name) => {
		expect(noteAssetsDir(note)).toMatchObject({ assetsDir: dir, assetsName: name });
	});

	it('writes pasted bytes under a fresh name and links them relative to the note', async () => {
		const h = host();
		const result = await saveLocalImage('/v/notes/plan.md', { kind: 'bytes', bytes: Uint8Array.of(137, 80), extension: 'PNG' }, h);
		const name = 'img-1b4e28ba-2fa1-11d2-883f-0016d3cca427.png';
		expect(result).toEqual({ ok: true, relativeSrc: `plan.assets/${name}` });
		expect(h.calls).toEqual([
			['mkdir', '/v/notes/plan.assets', '/v/notes'],
			['write', `/v/notes/plan.assets/${name}`, [137, 80], '/v/notes']
		]);
		expect(h.own).toEqual([`/v/notes/plan.assets/${name}`]);
	});

	it('copies a chosen file by path, keeping its extension', async () => {
		const h = host();
		const result = await saveLocalImage('/v/plan.md', { kind: 'path', path: '/pics/Photo.JPG' }, h);
		expect(result).toEqual({ ok: true, relativeSrc: 'plan.assets/img-1b4e28ba-2fa1-11d2-883f-0016d3cca427.jpg' });
		expect(h.calls[1]).toEqual(['copy', '/pics/Photo.JPG', '/v/plan.assets/img-1b4e28ba-2fa1-11d2-883f-0016d3cca427.jpg', '/v']);
	});

	it.each([
		['no note path', null, 'png', undefined, 'no-path'],
		['an extension that is no image', '/v/plan.md', 'exe', undefined, 'invalid-extension'],
		['a refused folder', '/v/plan.md', 'png', 'mkdir' as const, 'error'],
		['a refused write', '/v/plan.md', 'png', 'write' as const, 'error']
	])('answers %s', async (_name, note, extension, fail, reason) => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const result = await saveLocalImage(note, { kind: 'bytes', bytes: Uint8Array.of(1), extension }, host(fail));
		expect(result).toEqual({ ok: false, reason });
		error.mockRestore();
	});
});
