import { describe, expect, it } from 'vitest';
import { splitFrontmatter } from '../markdown/frontmatter';
import { createFakeSearchHost } from './fake-search-host';
import { createSearchBackend, headCutsFrontmatter, LocalSearchResetError } from './search-backend';

function backend(disk: Record<string, string> = {}, whole: Record<string, string> = {}) {
	const host = createFakeSearchHost(disk);
	const paths: Record<string, string> = Object.fromEntries(Object.keys(disk).map((path) => [path.slice(1), path]));
	const api = createSearchBackend(
		{
			host,
			pathOf: (id) => paths[id],
			readWhole: async (id) => (whole[id] === undefined ? null : { content: whole[id] as string, lastModified: 7, stable: true })
		},
		splitFrontmatter
	);
	return { host, api };
}

describe('pending-clear gate', () => {
	it('runs one clear before anything else reaches the registry', async () => {
		const { host, api } = backend({ '/a.md': 'x' });
		const clear = api.clearLocalSearch();
		const register = api.registerLocalSearch(['a.md'], new Map(), true);
		await Promise.all([clear, register]);
		expect(host.calls.map((call) => call.command)).toEqual(['clear', 'register']);
		expect(api.registrySize()).toBe(1);
	});

	it('keeps the clear pending when it fails, and the waiting call fails with the reset error', async () => {
		const { host, api } = backend({ '/a.md': 'x' });
		host.failNext.add('clear');
		await expect(api.clearLocalSearch()).rejects.toBeInstanceOf(LocalSearchResetError);
		await expect(api.scanLocalContent(1, 'word', 4, new Set())).resolves.toEqual([]);
		expect(host.calls.map((call) => call.command)).toEqual(['clear', 'clear', 'scan']);
	});

	it('removes ids without a path instead of registering them', async () => {
		const { host, api } = backend({ '/a.md': 'x' });
		await api.registerLocalSearch(['a.md', 'ghost']);
		expect(host.calls).toEqual([
			{ command: 'remove', detail: ['ghost'] },
			{ command: 'register', detail: ['a.md'] }
		]);
	});
});

describe('content scan and heads', () => {
	it('sends the needle as code units, drops hits outside the allowed ids, and gives snippets back as text', async () => {
		const { api, host } = backend({ '/a.md': 'Ünïcode 😀 word', '/b.md': 'word' });
		await api.registerLocalSearch(['a.md', 'b.md'], new Map(), true);
		const hits = await api.scanLocalContent(3, 'WORD', 4, new Set(['a.md']));
		expect(hits).toEqual([{ id: 'a.md', snippet: 'Ünïcode 😀 word' }]);
		expect(host.scans.at(-1)).toEqual({ generation: 3, needle: 'WORD' });
	});

	it('reads the whole file when a head cuts through its front matter', async () => {
		const head = '---\ntitle: long\nbody: ' + 'x'.repeat(50);
		expect(headCutsFrontmatter(head, splitFrontmatter)).toBe(true);
		expect(headCutsFrontmatter('---\na: 1\n---\nbody', splitFrontmatter)).toBe(false);
		expect(headCutsFrontmatter('no front matter', splitFrontmatter)).toBe(false);
		const whole = `${head}\n---\nrest`;
		const { api, host } = backend({ '/a.md': head }, { 'a.md': whole });
		await api.registerLocalSearch(['a.md'], new Map(), true);
		const original = host.heads.bind(host);
		host.heads = async (ids) => (await original(ids)).map((row) => ({ ...row, truncated: true, utf16Units: whole.length }));
		expect(await api.localSearchHeads(['a.md'])).toEqual([
			{ id: 'a.md', content: whole, lastModified: 7, stable: true, truncated: false, utf16Units: whole.length }
		]);
	});
});
