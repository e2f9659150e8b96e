import { writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { createFolderRules, EXCLUDED_PATHS_BY_ID_PREFIX, EXCLUDED_PATHS_BY_NAME_PREFIX } from '../rules/folder-rules';
import { rerunSearchOnRuleChange } from './rules-search';

describe('a rule change and the search shown', () => {
	function setup(query: string, state: 'idle' | 'building' | 'ready' = 'ready') {
		const store = writable<{ excludedPathsByFolder: Record<string, string[]> }>({ excludedPathsByFolder: {} });
		const buildState = writable(state);
		const runs: string[] = [];
		let text = query;
		const stop = rerunSearchOnRuleChange({ store, buildState, query: () => text, run: (q) => runs.push(q) });
		return { store, buildState, runs, stop, setText: (next: string) => (text = next) };
	}
	const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

	it('runs the search again; not at start, not without a search, not for the same rules', async () => {
		const t = setup('plans');
		await tick();
		expect(t.runs).toEqual([]);
		t.store.set({ excludedPathsByFolder: { f: ['docs'] } });
		await tick();
		expect(t.runs).toEqual(['plans']);
		t.store.update((s) => ({ ...s }));
		await tick();
		expect(t.runs).toEqual(['plans']);
		t.setText('');
		t.store.set({ excludedPathsByFolder: {} });
		await tick();
		expect(t.runs).toEqual(['plans']);
		t.stop();
	});

	it('waits for the index being built, at most two seconds', async () => {
		const t = setup('plans', 'building');
		t.store.set({ excludedPathsByFolder: { f: ['docs'] } });
		await tick();
		expect(t.runs).toEqual([]);
		t.buildState.set('ready');
		await tick();
		expect(t.runs).toEqual(['plans']);
		t.stop();
	});
});

describe('saving a folder’s rules', () => {
	it('leaves a same-named folder that read the name’s list with the list it had', () => {
		const items = new Map<string, string>();
		const storage = {
			getItem: (key: string) => items.get(key) ?? null,
			setItem: (key: string, value: string) => void items.set(key, value),
			removeItem: (key: string) => void items.delete(key),
			key: (i: number) => [...items.keys()][i] ?? null,
			get length() {
				return items.size;
			}
		};
		items.set(`${EXCLUDED_PATHS_BY_NAME_PREFIX}Notes`, '["old"]');
		const rules = createFolderRules(() => storage);
		const a = { id: 'a', name: 'Notes' };
		const b = { id: 'b', name: 'Notes' };
		const c = { id: 'c', name: 'Other' };
		expect(rules.rulesOf(b)).toEqual(['old']);
		expect(rules.save(a, ['new'], [a, b, c])).toBe(true);
		expect(rules.rulesOf(a)).toEqual(['new']);
		expect(rules.rulesOf(b)).toEqual(['old']);
		expect(items.has(`${EXCLUDED_PATHS_BY_ID_PREFIX}c`)).toBe(false);
		// Once b has its own list, later saves of a leave it alone.
		rules.save(a, ['newer'], [a, b]);
		expect(rules.rulesOf(b)).toEqual(['old']);
	});
});
