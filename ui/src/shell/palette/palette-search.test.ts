import { describe, expect, it } from 'vitest';
import { buildCommandRegistry, matchActions } from './command-registry';
import { createPaletteSearch, type PaletteSearchDeps, type SearchOutcome, type PaletteNote } from './palette-search';

function harness(notes: () => Promise<SearchOutcome<PaletteNote>> = async () => ({ outcome: 'success', results: [{ id: 'n1', title: 'Dark mode notes' }] })) {
	const timers: { run: () => void; ms: number; live: boolean }[] = [];
	const searched: string[] = [];
	const deps: PaletteSearchDeps = {
		searchFolders: async (query) => {
			searched.push(`folders:${query}`);
			return { outcome: 'success', results: [{ id: 'f1', name: 'Dark' }] };
		},
		searchNotes: async (query) => {
			searched.push(`notes:${query}`);
			return notes();
		},
		after: (run, ms) => {
			const timer = { run, ms, live: true };
			timers.push(timer);
			return () => (timer.live = false);
		},
		onChange: () => {}
	};
	const search = createPaletteSearch(deps);
	const elapse = async () => {
		for (const timer of timers.splice(0)) if (timer.live) timer.run();
		await new Promise((resolve) => setTimeout(resolve, 0));
	};
	return { search, searched, elapse, timers };
}

describe('the palette search', () => {
	it('searches once, 350 ms after the last change', async () => {
		const h = harness();
		h.search.setQuery('d');
		h.search.setQuery('da');
		h.search.setQuery('dark');
		expect(h.timers.filter((t) => t.live).map((t) => t.ms)).toEqual([350]);
		await h.elapse();
		expect(h.searched).toEqual(['folders:dark', 'notes:dark']);
		expect(h.search.state()).toMatchObject({ searched: true, notes: [{ id: 'n1' }], folders: [{ id: 'f1' }] });
	});

	it('starts no search when closed within 350 ms of typing', async () => {
		const h = harness();
		h.search.setQuery('dark');
		h.search.reset();
		await h.elapse();
		expect(h.searched).toEqual([]);
	});

	it('drops the answer of a search overtaken by a newer query', async () => {
		let answer: (value: SearchOutcome<PaletteNote>) => void = () => {};
		const h = harness(() => new Promise((resolve) => (answer = resolve)));
		h.search.setQuery('old');
		await h.elapse();
		h.search.setQuery('');
		answer({ outcome: 'success', results: [{ id: 'late', title: 'Late' }] });
		await h.elapse();
		expect(h.search.state()).toMatchObject({ notes: [], searched: false });
	});

	it.each([
		[{ outcome: 'error', message: 'Search failed' }, { error: 'Search failed', searched: true }],
		[{ outcome: 'success', results: [], offline: true }, { offline: true, searched: true }],
		[{ outcome: 'cancelled' }, { error: null }]
	] as const)('takes the outcome %j', async (outcome, expected) => {
		const h = harness(async () => outcome as SearchOutcome<PaletteNote>);
		h.search.setQuery('x');
		await h.elapse();
		expect(h.search.state()).toMatchObject(expected);
	});
});

describe('the palette actions', () => {
	const noop = { newNote() {}, newFolder() {}, toggleTheme() {}, sidebarView() {}, go() {} };
	const titles = (query: string) => matchActions(buildCommandRegistry(noop), query).map((a) => a.title);

	it.each([
		['dark', ['Toggle theme']],
		['FOLDER', ['New folder', 'Go to Folders']],
		['invoice', ['Billing']],
		['', ['New note', 'New folder', 'Toggle theme', 'Go to My notes', 'Go to Folders', 'Organizations']]
	])('a query %j lists %j', (query, expected) => {
		expect(titles(query)).toEqual(expected);
	});
});
