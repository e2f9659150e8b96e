import { describe, expect, it } from 'vitest';
import { referencesAssetsDir, rewriteAssetsLinks, rewriteLinksIntoMovedDir, type AssetsRewriteResult, type MovedDirLocation } from './assets-links';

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

describe("another note's links into a moved images folder", () => {
	it.each<[string, string, { dir: string; oldDir: string; newDir: string }, string]>([
		[
			'renamed beside it, anchors kept',
			'![v](trip.assets/view.png) [m](./trip.assets/map.pdf#p2) [t](trip.md)\n',
			{ dir: '/n', oldDir: '/n/trip.assets', newDir: '/n/journey.assets' },
			'![v](journey.assets/view.png) [m](./journey.assets/map.pdf#p2) [t](trip.md)\n'
		],
		[
			'moved one level down',
			'![v](trip.assets/view.png)\n',
			{ dir: '/n', oldDir: '/n/trip.assets', newDir: '/n/box/trip.assets' },
			'![v](box/trip.assets/view.png)\n'
		],
		[
			'seen from a deeper note, into a name with blanks',
			'![v](../trip.assets/a%20b.png)\n',
			{ dir: '/n/sub', oldDir: '/n/trip.assets', newDir: '/n/other place/trip.assets' },
			'![v](../other%20place/trip.assets/a%20b.png)\n'
		],
		[
			'moved out of the linking note’s directory',
			'![v](./box/trip.assets/v.png)\n',
			{ dir: '/n', oldDir: '/n/box/trip.assets', newDir: '/trip.assets' },
			'![v](../trip.assets/v.png)\n'
		]
	])('%s', (_name, text, location, expected) => {
		const changed = [...text.matchAll(/assets\//g)].length;
		expect(rewriteLinksIntoMovedDir(text, location)).toEqual({ kind: 'rewrite', content: expected, changed });
	});

	it.each<[string, string, string]>([
		['no link into the folder', '![x](other.assets/x.png)\n', 'none'],
		['raw HTML naming it', '<img src="trip.assets/x.png">\n', 'html-reference'],
		['a reference definition', '![x][v]\n\n[v]: trip.assets/x.png\n', 'unverified'],
		['a link only in code', '`![x](trip.assets/x.png)` ![y](trip.assets/y.png)\n', 'unverified']
	])('leaves alone %s', (_name, text, kind) => {
		expect(rewriteLinksIntoMovedDir(text, { dir: '/n', oldDir: '/n/trip.assets', newDir: '/n/j.assets' }).kind).toBe(kind);
	});
});

describe('links into a renamed or moved subfolder, and the links of the notes that moved with it', () => {
	const isNote = (target: string) => target.endsWith('.md');
	// The tracked folder is /v; the subfolder /v/trip moves.
	it.each<[string, string, Partial<MovedDirLocation>, AssetsRewriteResult]>([
		[
			'another note: files below the folder follow it, notes are left to the note links',
			'![p](trip/photos/a.png) [d](trip/plan.md) ![o](other/b.png)\n',
			{ dir: '/v', newDir: '/v/voyage' },
			{ kind: 'rewrite', content: '![p](voyage/photos/a.png) [d](trip/plan.md) ![o](other/b.png)\n', changed: 1 }
		],
		[
			'a note inside the renamed folder: links inside it need nothing, a link back in by the old name is mended',
			'![a](photos/a.png) ![b](../trip/photos/b.png) ![c](../other/c.png)\n',
			{ dir: '/v/trip', newNoteDir: '/v/voyage', newDir: '/v/voyage' },
			{ kind: 'rewrite', content: '![a](photos/a.png) ![b](photos/b.png) ![c](../other/c.png)\n', changed: 1 }
		],
		[
			'a note inside a folder moved one level down: links out of it climb one more',
			'![a](photos/a.png) ![c](../other/c.png) [n](../other/n.md)\n',
			{ dir: '/v/trip', newNoteDir: '/v/box/trip', newDir: '/v/box/trip' },
			{ kind: 'rewrite', content: '![a](photos/a.png) ![c](../../other/c.png) [n](../other/n.md)\n', changed: 1 }
		],
		[
			'a link that led outside the tracked folder keeps leading there',
			'![c](../../outside/c.png)\n',
			{ dir: '/v/trip', newNoteDir: '/v/box/trip', newDir: '/v/box/trip' },
			{ kind: 'rewrite', content: '![c](../../../outside/c.png)\n', changed: 1 }
		],
		[
			'a link that would climb out of the tracked folder is left and counted',
			'![c](../other/c.png) ![a](photos/a.png)\n',
			{ dir: '/v/trip', newNoteDir: '/w/trip', newDir: '/w/trip', root: '/w', oldRoot: '/v' },
			{ kind: 'none', unsafe: 1 }
		],
		['nothing to change', '![a](photos/a.png) [w](https://example.org/trip/x.png)\n', { dir: '/v/trip', newNoteDir: '/v/voyage', newDir: '/v/voyage' }, { kind: 'none' }]
	])('%s', (_name, text, location, expected) => {
		expect(rewriteLinksIntoMovedDir(text, { dir: '/v', oldDir: '/v/trip', newDir: '/v/voyage', skip: isNote, root: '/v', ...location })).toEqual(expected);
	});
});
