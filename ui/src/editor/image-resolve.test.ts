import { describe, expect, it, vi } from 'vitest';
import { REMOTE_REFUSAL, resolveImageSrc, resolveNoteImages, type ResolveCommand } from './image-resolve';
import { renderNoteContentHtml } from './render-note';

const granted: ResolveCommand = async (path) => ({ ok: true, value: { path, version: '18c-2a' } });
const local = { mode: 'local' as const, absolutePath: '/home/u/notes/plan.md', extraRoots: ['/home/u/shared'] };

describe('resolveImageSrc', () => {
	it.each([
		['an empty reference', '  ', local, { ok: false, reason: 'empty src' }],
		['a web image', 'https://example.com/a.png', local, { ok: false, reason: REMOTE_REFUSAL }],
		['a network path', '//host/share/a.png', local, { ok: false, reason: REMOTE_REFUSAL }],
		['a note without a path', 'a.png', { mode: 'local' as const, absolutePath: null }, { ok: false, reason: 'no local file context to resolve a relative image path against' }],
		['a note without a directory', 'a.png', { mode: 'local' as const, absolutePath: 'plan.md' }, { ok: false, reason: 'the open file has no directory context to resolve against' }],
		['a relative path', 'plan.assets/a%20b.png', local, { ok: true, url: 'asset://localhost/%2Fhome%2Fu%2Fnotes%2Fplan.assets%2Fa%20b.png?v=18c-2a' }]
	])('answers %s', async (_name, src, context, expected) => {
		expect(await resolveImageSrc(src, context, granted)).toEqual(expected);
	});

	it('asks the host with the note folder first and passes its refusal on', async () => {
		const command = vi.fn<ResolveCommand>(async () => ({ ok: false, error: 'path escapes the allowed image directories' }));
		expect(await resolveImageSrc('../../etc/x.png', local, command)).toEqual({ ok: false, reason: 'path escapes the allowed image directories' });
		expect(command).toHaveBeenCalledWith('/home/u/notes/../../etc/x.png', ['/home/u/notes', '/home/u/shared']);
	});
});

describe('resolveNoteImages', () => {
	function note(markdown: string): HTMLDivElement {
		const root = document.createElement('div');
		root.innerHTML = renderNoteContentHtml(markdown, { inertImages: 'resolvable' });
		document.body.append(root);
		return root;
	}

	it('shows local images through the asset scheme and never asks for a web image', async () => {
		const command = vi.fn(granted);
		const root = note('![Plan](plan.assets/a.png "Title") ![web](https://example.com/t.png)');
		await resolveNoteImages(root, local, command);
		expect(command).toHaveBeenCalledTimes(1);
		const img = root.querySelector('.markdown-image-node > img');
		expect(img?.getAttribute('src')).toBe('asset://localhost/%2Fhome%2Fu%2Fnotes%2Fplan.assets%2Fa.png?v=18c-2a');
		expect([img?.getAttribute('alt'), img?.getAttribute('title'), img?.getAttribute('role'), img?.getAttribute('aria-label')]).toEqual(['Plan', 'Title', 'button', 'Expand Plan']);
		expect(root.querySelector('.markdown-image-node .durable-block-expand-btn')).not.toBeNull();
		expect(root.querySelector('.markdown-image-chip')?.getAttribute('data-src')).toBe('https://example.com/t.png');
		// Tried once per context: a second pass asks nothing.
		await resolveNoteImages(root, local, command);
		expect(command).toHaveBeenCalledTimes(1);
	});

	it('turns an image that fails to load back into its chip, and leaves refused ones as chips', async () => {
		const root = note('![a](ok.png) ![b](missing.png)');
		const command: ResolveCommand = async (path) => (path.endsWith('missing.png') ? { ok: false, error: 'image not found' } : granted(path, []));
		await resolveNoteImages(root, local, command);
		expect(root.querySelectorAll('.markdown-image-chip')).toHaveLength(1);
		root.querySelector('img')?.dispatchEvent(new Event('error'));
		expect([...root.querySelectorAll('.markdown-image-chip')].map((c) => c.textContent)).toEqual(['![a](ok.png)', '![b](missing.png)']);
		expect(root.querySelector('img')).toBeNull();
	});
});
