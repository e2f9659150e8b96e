import { describe, expect, it } from 'vitest';
import { extractLinks } from './link-extraction';
import { planLinkRepair, type LinkMove } from './link-repair';
import { resolveRelativeMarkdownLink, resolveWikilink, shortestWikilink, type LinkTarget } from './link-resolution';

function note(relativePath: string, folderId: string | null = 'f', id = `${folderId}:${relativePath}`): LinkTarget {
	return { id, folderId, relativePath, name: relativePath.split('/').pop() as string };
}

const timing = { now: () => 0, yieldToPage: () => Promise.resolve() };

describe('wikilink resolution', () => {
	const files = [
		note('work/plan.md'),
		note('archive/plan.md'),
		note('a/plan.md', 'g'),
		note('my-note.md'),
		note('docs/Guide.md'),
		note('loose.md', null)
	];
	it.each<[string, string, string | null, string | null]>([
		['a shorter path beats a longer one', 'plan', 'f', 'f:work/plan.md'],
		['the preferred folder beats a shorter path elsewhere', 'plan', 'g', 'g:a/plan.md'],
		['a path suffix names the note', 'archive/plan', 'f', 'f:archive/plan.md'],
		['case and a label do not matter', 'GUIDE|the guide', 'f', 'f:docs/Guide.md'],
		['blanks match dashes', 'my note', 'f', 'f:my-note.md'],
		['a heading is not part of the target', 'Guide#Intro', 'f', 'f:docs/Guide.md'],
		['standalone files are never targets', 'loose', null, null],
		['an empty target is broken', '  ', 'f', null]
	])('%s', (_name, target, folderId, expected) => {
		const result = resolveWikilink(target, files, folderId);
		expect(result.file?.id ?? null).toBe(expected);
		expect(result.broken).toBe(expected === null);
	});

	it('breaks equal lengths by the smaller path', () => {
		const even = [note('bb/plan.md'), note('aa/plan.md')];
		expect(resolveWikilink('plan', even, 'f').file?.id).toBe('f:aa/plan.md');
	});

	it('gives the shortest wikilink that still reaches the note', () => {
		const files2 = [note('work/plan.md'), note('archive/plan.md'), note('solo.md')];
		expect(shortestWikilink(files2[1] as LinkTarget, files2, 'f')).toBe('archive/plan');
		expect(shortestWikilink(files2[0] as LinkTarget, files2, 'f')).toBe('plan');
		expect(shortestWikilink(files2[2] as LinkTarget, files2, 'f')).toBe('solo');
	});

	it.each<[string, string, string | null]>([
		['climbs one level', '../other.md', 'f:other.md'],
		['percent-encoded blanks', '../docs/My%20File.md', 'f:docs/My File.md'],
		['dot segments', './../docs/./My File.md', 'f:docs/My File.md'],
		['climbing above the root', '../../other.md', null],
		['an absolute path', '/other.md', null]
	])('relative link: %s', (_name, href, expected) => {
		const files3 = [note('other.md'), note('docs/My File.md'), note('notes/x.md')];
		expect(resolveRelativeMarkdownLink(files3[2] as LinkTarget, href, files3)?.id ?? null).toBe(expected);
	});
});

describe('link extraction', () => {
	it('places links with exact ranges and leaves code, comments and front matter alone', () => {
		const text = [
			'---',
			'link: "[[fm]]"',
			'---',
			'See [[a#Intro|x]] and [b](docs/b.md#top) and <!-- [[hidden]] -->.',
			'',
			'```',
			'[[fenced]]',
			'```',
			'',
			'Inline `[[code]]` and ![img](<my pic.md>).',
			'',
			'    [[indented]]',
			'',
			'[ref]: ../r.md',
			'[site](https://example.com/x.md) [amp](a&amp;b.md)'
		].join('\n');
		const result = extractLinks(text);
		const found = result?.candidates.map((c) => [c.kind, text.slice(c.charStart, c.charEnd), c.heading, c.line]);
		expect(found).toEqual([
			['wikilink', 'a', 'Intro', 4],
			['markdown-link', 'docs/b.md', 'top', 4],
			['markdown-link', 'my pic.md', null, 10],
			['markdown-link', '../r.md', null, 14]
		]);
		expect(result?.candidates[2]?.angleBracket).toBe(true);
		expect(result?.unplaced.map((u) => [u.reason, u.line])).toEqual([['ambiguous-position', 15]]);
	});

	it('has nothing to say about a text without link marks', () => {
		expect(extractLinks('plain [text] and (parens)')).toBeNull();
	});
});

async function repair(
	files: LinkTarget[],
	texts: Record<string, string>,
	moves: [string, string, string?][]
): Promise<{ out: Record<string, string>; plan: Awaited<ReturnType<typeof planLinkRepair>> }> {
	const pairs: LinkMove<LinkTarget>[] = moves.map(([from, to, toFolder]) => {
		const oldFile = files.find((file) => file.relativePath === from) as LinkTarget;
		return { oldFile, newFile: { ...oldFile, relativePath: to, name: to.split('/').pop() as string, folderId: toFolder ?? oldFile.folderId } };
	});
	const after = files.map((file) => pairs.find((pair) => pair.oldFile.id === file.id)?.newFile ?? file);
	const byPath = new Map(files.map((file) => [file.id, texts[file.relativePath]]));
	const plan = await planLinkRepair(pairs, files, after, { getContent: (id) => byPath.get(id) }, timing);
	const out: Record<string, string> = {};
	for (const change of plan.changes) out[files.find((file) => file.id === change.fileId)?.relativePath as string] = change.newContent;
	return { out, plan };
}

describe('link repair', () => {
	it.each<[string, string, string]>([
		['a bare wikilink', 'x [[a]] y', 'x [[b]] y'],
		['a label that equals the new name is dropped', '[[a|b]]', '[[b]]'],
		['a heading and another label stay', '[[a#Intro|x]]', '[[b#Intro|x]]'],
		['a relative link', '[A](a.md) and [A2](./a.md#top)', '[A](b.md) and [A2](./b.md#top)'],
		['a reference definition', '[r]: a.md\n\nuse [r]', '[r]: b.md\n\nuse [r]'],
		['links in code stay', '`[[a]]` and\n\n```\n[x](a.md)\n```\n', '']
	])('renaming a.md to b.md rewrites %s', async (_name, text, expected) => {
		const files = [note('a.md'), note('other.md')];
		const { out } = await repair(files, { 'other.md': text, 'a.md': '# A' }, [['a.md', 'b.md']]);
		expect(out['other.md'] ?? '').toBe(expected);
	});

	it('moves the relative links of a moved note with it, and keeps an escaping link pointing outside', async () => {
		const files = [note('notes/x.md'), note('other.md'), note('notes/y.md')];
		const text = '[o](../other.md) [y](y.md) [out](../../outside.md) [[other]]';
		const { out, plan } = await repair(files, { 'notes/x.md': text }, [['notes/x.md', 'notes/deep/x.md']]);
		expect(out['notes/x.md']).toBe('[o](../../other.md) [y](../y.md) [out](../../../outside.md) [[other]]');
		expect(plan.changes[0]?.isRenamedSource).toBe(true);
		expect(plan.failures).toEqual([]);
	});

	it('reports a link that would climb out of another folder as unsafe and leaves it', async () => {
		const files = [note('notes/x.md'), note('other.md')];
		const text = '[out](../../outside.md) and [o](../other.md)';
		const { out, plan } = await repair(files, { 'notes/x.md': text }, [['notes/x.md', 'x.md', 'g']]);
		expect(plan.failures.map((f) => f.reason).sort()).toEqual(['cross-folder-relative-link', 'unsafe-escaping-relative-link']);
		expect(out['notes/x.md']).toBeUndefined();
	});

	it('keeps percent encoding and reports links the rename turned to another note', async () => {
		const files = [note('docs/My File.md'), note('index.md'), note('sub/c.md'), note('z.md')];
		const texts = { 'index.md': '[f](docs/My%20File.md) and [[a]]' };
		const { out, plan } = await repair(
			[...files, note('deep/a.md')],
			texts,
			[
				['docs/My File.md', 'docs/moved/My File.md'],
				['sub/c.md', 'a.md']
			]
		);
		expect(out['index.md']).toBe('[f](docs/moved/My%20File.md) and [[a]]');
		expect(plan.retargeted).toEqual([{ sourceFileId: 'f:index.md', line: 1 }]);
	});
});
