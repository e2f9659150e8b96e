import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { compareResults, sortResults, type SearchResult } from './search-engine';
import { createSearchKit, FOLDER, note } from './search-test-kit';
import { LOCAL_SEARCH_UNAVAILABLE } from './search-backend';

const names = (rows: SearchResult[] | null) => (rows ?? []).map((row) => (row.type === 'folder' ? `[${row.folder.name}]` : `${row.file.relativePath}:${row.matchType}`));

async function ready(texts: Record<string, string>, options: Parameters<typeof createSearchKit>[1] = {}) {
	const kit = createSearchKit(texts, options);
	kit.upkeep.start();
	await kit.upkeep.whenIdle();
	return kit;
}

describe('search', () => {
	it('lists name matches first, content-only matches after, and drops the rest', async () => {
		const { engine } = await ready({
			'garden/plan.md': 'nothing here',
			'diary.md': 'the garden plan grew',
			'plans-old.md': 'about the garden',
			'other.md': 'unrelated'
		});
		expect(names(await engine.search('plan'))).toEqual(['garden/plan.md:name', 'plans-old.md:name', 'diary.md:content']);
		expect(get(engine.resultsQuery)).toBe('plan');
	});

	it('puts a file named exactly like the query first, before folders', async () => {
		const { engine } = await ready({ 'projects/readme.md': 'x', 'projects.md': 'x', 'my projects list.md': 'x' }, {
			folders: [FOLDER, { id: 'g', name: 'Projects', lastScanned: 0, isGitRepo: false }]
		});
		expect(names(await engine.search('projects'))).toEqual(['projects.md:name', '[Projects]', 'my projects list.md:name', 'projects/readme.md:name']);
	});

	it('searches names only below three characters and scans contents from three', async () => {
		const { engine, host } = await ready({ 'al.md': 'x', 'b.md': 'al al al' });
		expect(names(await engine.search('al'))).toEqual(['al.md:name']);
		expect(host.scans.at(-1)?.needle).toBe('');
		await engine.search('al al');
		expect(host.scans.at(-1)?.needle).toBe('al al');
	});

	it('keeps only YAML files with the front-matter value, matched by name or content', async () => {
		const { engine } = await ready({
			'tasks.yaml': 'status: done\ntitle: Release notes\n',
			'open.yaml': 'status: open\ntitle: More notes\n',
			'done.md': '---\nstatus: done\n---\nnotes',
			'other.yaml': 'status: done\n'
		});
		expect(names(await engine.search('@yaml status:done notes'))).toEqual(['tasks.yaml:content']);
		// The prefix after free text is free text, not a kind filter.
		expect(names(await engine.search('notes @yaml'))).toEqual([]);
	});

	it('answers date filters from the front-matter index alone', async () => {
		const { engine } = await ready({
			'a.md': '---\ndue: 2020-01-05\n---\n',
			'b.md': '---\ndue: 2999-01-01\n---\n',
			'c.md': '---\ndue: someday\n---\n'
		});
		expect(names(await engine.search('due:<today'))).toEqual(['a.md:content']);
		expect(names(await engine.search('due:<2024-02-30'))).toEqual([]);
	});

	it('ranks content matches by phrase, then matched terms, then path', async () => {
		const { engine, host } = await ready({ 'b.md': 'x', 'a.md': 'x', 'c.md': 'x' });
		host.scan = async () => [
			{ id: 'a.md', snippet: '', contentMatchedTerms: 1 },
			{ id: 'b.md', snippet: '', contentMatchedTerms: 2 },
			{ id: 'c.md', snippet: '', contentMatchedTerms: 2, contentPhraseMatch: true }
		];
		expect(names(await engine.search('red fox'))).toEqual(['c.md:content', 'b.md:content', 'a.md:content']);
	});

	it('leaves out missing, excluded and (while hidden) gitignored files', async () => {
		let show = true;
		const kit = await ready({ 'keep.md': 'word', 'gone.md': 'word', 'skip/x.md': 'word', 'ignored.md': 'word' }, { showGitignored: () => show });
		kit.set({
			files: kit.state().files.map((file) =>
				file.id === 'gone.md' ? { ...file, status: 'missing' as const } : file.id === 'ignored.md' ? { ...file, hiddenByGitignore: true } : file
			),
			excludedPathsByFolder: { f: ['skip'] }
		});
		show = false;
		expect(names(await kit.engine.search('word'))).toEqual(['keep.md:content']);
	});

	it('lets only the newest search write results, and a clear cancels the host scan', async () => {
		const { engine, host } = await ready({ 'a.md': 'alpha', 'b.md': 'beta' });
		const first = engine.search('alpha');
		const second = engine.search('beta');
		expect(await first).toBeNull();
		expect(names(await second)).toEqual(['b.md:content']);
		engine.clearSearch();
		expect(get(engine.results)).toEqual([]);
		await new Promise((resolve) => setTimeout(resolve, 0));
		const last = host.scans.at(-1);
		expect(last?.needle).toBe('');
		expect(last?.generation).toBeGreaterThan(host.scans.at(-2)?.generation ?? 0);
	});

	it('shows the unavailable notice once when the registry cannot be reset, and recovers', async () => {
		const kit = await ready({ 'a.md': 'alpha' });
		kit.host.failNext.add('clear');
		await kit.backend.clearLocalSearch().catch(() => undefined);
		kit.host.failNext.add('clear');
		expect(await kit.engine.search('alpha')).toBeNull();
		expect(await kit.engine.search('alpha')).toBeTruthy();
		expect(kit.notices).toEqual([LOCAL_SEARCH_UNAVAILABLE]);
	});

	it('shows the name matches while the contents are still scanned', async () => {
		const { engine, host } = await ready({ 'plan.md': 'x', 'other.md': 'a plan inside' });
		let answer: () => void = () => {};
		const scan = host.scan.bind(host);
		host.scan = (...args) => new Promise((resolve) => (answer = () => void scan(...args).then(resolve)));
		const searched = engine.search('plan');
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(get(engine.namePreview)).toMatchObject({ query: 'plan', rows: [{ file: { id: 'plan.md' }, matchType: 'name' }] });
		expect(get(engine.resultsQuery)).toBe('');
		answer();
		expect(names(await searched)).toEqual(['plan.md:name', 'other.md:content']);
		expect(get(engine.namePreview).query).toBe('');
	});

	it('matches names and folder paths word by word, whichever holds the words', async () => {
		const { engine } = await ready({ 'plans/2024 budget.md': 'x', 'plans/notes.md': 'x', 'budget plans.md': 'x', 'misc/b-side.md': 'x', 'misc/abc.md': 'x' });
		const cases: [string, string[]][] = [
			// Words split between the folder and the name: a path match.
			['plans 2024', ['plans/2024 budget.md:name']],
			['budget plans', ['budget plans.md:name', 'plans/2024 budget.md:name']],
			// One letter: at a word start of the name only.
			['b', ['budget plans.md:name', 'misc/b-side.md:name', 'plans/2024 budget.md:name']],
			['side b', ['misc/b-side.md:name']],
			// Neighbouring files holding the word, in their folder's name or their own.
			['plans', ['budget plans.md:name', 'plans/2024 budget.md:name', 'plans/notes.md:name']],
			['nothing', []]
		];
		for (const [query, expected] of cases) expect(names(await engine.search(query)), query).toEqual(expected);
	});

	it('matches a file by its folder path for longer texts', async () => {
		const { engine } = await ready({ 'recipes/soup.md': 'x', 'notes.md': 'x' });
		expect(names(await engine.search('recipes/so'))).toEqual(['recipes/soup.md:name']);
		expect(note('x.md').folderId).toBe('f');
	});
});

describe('result order', () => {
	it('sorts with precomputed keys exactly as the row comparison orders', () => {
		const seed = Number(process.env.SEARCH_TEST_SEED ?? Date.now() % 100000);
		let state = seed;
		const random = () => ((state = (state * 1664525 + 1013904223) >>> 0) / 2 ** 32);
		const pick = <T,>(items: readonly T[]) => items[Math.floor(random() * items.length)] as T;
		const rows: SearchResult[] = Array.from({ length: 300 }, (_, i) => {
			if (random() < 0.1) return { type: 'folder', folder: { ...FOLDER, id: `d${i}`, name: pick(['B', 'a', 'é', 'c']) }, matchType: 'folder', folderMatch: true, nameMatchTier: 2, nameMatchIndex: 0 };
			const content = random() < 0.5;
			const tier = content ? 4 : pick([0, 1, 2, 3, 3.5] as const);
			return {
				type: 'file',
				file: note(`${pick(['x', 'Y', 'é', 'a-b'])}/${pick(['n', 'N', 'm'])}${i % 7}.md`, { folderId: random() < 0.2 ? null : 'f' }),
				matchType: content ? 'content' : pick(['name', 'both'] as const),
				fileNameMatch: !content,
				folderMatch: false,
				nameMatchTier: tier,
				nameMatchIndex: content ? -1 : pick([-1, 0, 2, 5]),
				...(content ? { contentPhraseMatch: random() < 0.3, contentMatchedTerms: pick([1, 2, 3]) } : {})
			};
		});
		expect(sortResults(rows).map((row) => rows.indexOf(row)), `seed ${seed}`).toEqual([...rows].sort((a, b) => compareResults(a, b)).map((row) => rows.indexOf(row)));
	});
});
