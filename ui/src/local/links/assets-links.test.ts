import { describe, expect, it } from 'vitest';
import { referencesAssetsDir, rewriteAssetsLinks } from './assets-links';

const plan = { dir: '/notes', oldAssetsDir: '/notes/plan.assets', newAssetsDir: '/notes/done.assets' };

describe('rewriteAssetsLinks', () => {
	it.each([
		['an image link', '![x](plan.assets/x.png)\n', '![x](done.assets/x.png)\n'],
		['a link in angle brackets with a blank', 'See ![a](<plan.assets/a b.png>).\n', 'See ![a](<done.assets/a b.png>).\n'],
		['a ./ link and an untouched one', '[f](./plan.assets/f.pdf) [o](other.md)\n', '[f](./done.assets/f.pdf) [o](other.md)\n'],
		['a percent-encoded link', '![x](plan.assets/a%20b.png)\n', '![x](done.assets/a%20b.png)\n']
	])('rewrites %s', (_name, text, rewritten) => {
		expect(rewriteAssetsLinks(text, plan)).toEqual({ kind: 'rewrite', content: rewritten, changed: 1 });
	});

	it('encodes what the new name needs inside a link', () => {
		const result = rewriteAssetsLinks('![x](plan.assets/x.png)', { ...plan, newAssetsDir: '/notes/my (v2).assets' });
		expect(result).toEqual({ kind: 'rewrite', content: '![x](my%20%28v2%29.assets/x.png)', changed: 1 });
	});

	it.each([
		['no link into the folder', '![x](img/x.png) [w](https://example.com/plan.assets/x)\n', 'none'],
		['raw HTML naming the folder', '<img src="plan.assets/x.png">\n', 'html-reference'],
		['a reference definition', '![x][r]\n\n[r]: plan.assets/x.png\n', 'unverified'],
		['the folder name twice in one path', '![x](plan.assets/plan.assets/x.png)\n', 'unverified'],
		['a link-looking text inside code', '`![x](plan.assets/y.png)` and ![x](plan.assets/x.png)\n', 'unverified']
	])('leaves %s alone', (_name, text, kind) => {
		expect(rewriteAssetsLinks(text, plan).kind).toBe(kind);
	});
});

describe('referencesAssetsDir', () => {
	it('holds only when the link leads into the folder from both places', () => {
		const text = '![x](plan.assets/x.png)';
		const here = { dir: '/notes', assetsDir: '/notes/plan.assets' };
		expect(referencesAssetsDir(text, here, { dir: '/archive', assetsDir: '/archive/plan.assets' })).toBe(true);
		expect(referencesAssetsDir('![x](../plan.assets/x.png)', here, { dir: '/archive', assetsDir: '/archive/plan.assets' })).toBe(false);
		expect(referencesAssetsDir('![x](img/x.png)', here, here)).toBe(false);
	});
});
