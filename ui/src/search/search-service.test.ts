import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import type { LocalFilesState } from '../local/store/store-types';
import { createFakeSearchHost } from './fake-search-host';
import { createSearchService, type SearchPerfSink } from './search-service';
import { FOLDER, note } from './search-test-kit';

describe('search service performance rows', () => {
	it('writes one local-search row per finished search and samples the index size', async () => {
		const state = { files: [note('alpha.md'), note('beta.md')], folders: [FOLDER], filesLoaded: true, excludedPathsByFolder: {} } as unknown as LocalFilesState;
		const source = { ...writable(state), getState: () => state };
		const rows: ({ type: string } & Record<string, unknown>)[] = [];
		const samplers = new Map<string, () => Record<string, number>>();
		const sink: SearchPerfSink = { logRow: (row) => rows.push(row), registerMemorySampler: (name, sample) => samplers.set(name, sample) };
		const service = createSearchService(source, createFakeSearchHost({ '/notes/alpha.md': 'x', '/notes/beta.md': 'alpha here' }), sink);
		await service.engine.search('alpha');
		const searches = rows.filter((row) => row.type === 'local-search');
		expect(searches).toHaveLength(1);
		expect(Object.keys(searches[0] ?? {}).sort()).toEqual(['content', 'contentHits', 'files', 'queryUnits', 'results', 'scanMs', 'totalMs', 'type']);
		expect(searches[0]).toMatchObject({ files: 2, queryUnits: 5, content: true });
		expect(samplers.get('localSearch')?.()).toEqual({ localSearchEntries: 0, localSearchContentLength: 0, localSearchLargeEntries: 0, localSearchWideEntries: 0 });
		service.stop();
	});
});
