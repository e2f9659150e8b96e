import { describe, expect, it } from 'vitest';
import { createPerfLog, PERF_RING_LIMIT, textFingerprint, type PerfLogDeps } from './perf-log';

function disk(files: Record<string, string> = {}, failCopyTo?: string) {
	const store = new Map(Object.entries(files));
	const writes: string[] = [];
	const dirs: string[] = [];
	let timer: (() => void) | null = null;
	const deps: PerfLogDeps = {
		logDirectory: async () => '/logs/',
		createDirAll: async (path) => void dirs.push(path),
		pathExists: async (path) => store.has(path),
		readText: async (path) => {
			const text = store.get(path);
			if (text === undefined) throw new Error('missing');
			return text;
		},
		writeText: async (path, content) => {
			if (path === failCopyTo) throw new Error('disk full');
			writes.push(path);
			store.set(path, content);
		},
		now: () => 1000,
		schedule: (run) => {
			timer = run;
			return () => (timer = null);
		}
	};
	return { deps, store, writes, dirs, fire: () => timer?.() };
}

describe('the performance log', () => {
	it('stays off and writes nothing without the marker', async () => {
		const d = disk({ '/logs/pellimar-perf.json': 'old' });
		const log = createPerfLog(d.deps);
		await log.start();
		log.logRow({ type: 'x' });
		d.fire();
		await log.flushed();
		expect(log.isEnabled()).toBe(false);
		expect(d.dirs).toEqual(['/logs']);
		expect(d.writes).toEqual([]);
		expect(d.store.get('/logs/pellimar-perf.json')).toBe('old');
	});

	it('keeps three previous logs and the newest 4000 rows, one JSON row per line', async () => {
		const d = disk({ '/logs/pellimar-perf-on': '', '/logs/pellimar-perf.json': 'current', '/logs/pellimar-perf.prev-1.json': 'one' });
		const log = createPerfLog(d.deps);
		await log.start();
		for (let i = 0; i <= PERF_RING_LIMIT; i++) log.logRow({ type: 'row', i });
		d.fire();
		await log.flushed();
		expect(d.store.get('/logs/pellimar-perf.prev-1.json')).toBe('current');
		expect(d.store.get('/logs/pellimar-perf.prev-2.json')).toBe('one');
		expect(d.store.has('/logs/pellimar-perf.prev-3.json')).toBe(false);
		const text = d.store.get('/logs/pellimar-perf.json') as string;
		const rows = JSON.parse(text) as { i: number; t: number }[];
		expect(rows).toHaveLength(PERF_RING_LIMIT);
		expect(rows[0]?.i).toBe(1);
		expect(rows[0]?.t).toBe(1000);
		expect(text.split('\n')).toHaveLength(PERF_RING_LIMIT + 2);
		expect(log.takeWriteStats().writes).toBe(1);
	});

	it('writes beside the earlier logs when keeping them failed', async () => {
		const d = disk({ '/logs/pellimar-perf-on': '', '/logs/pellimar-perf.json': 'current' }, '/logs/pellimar-perf.prev-1.json');
		const log = createPerfLog(d.deps);
		await log.start();
		await log.flushed();
		d.fire();
		await log.flushed();
		expect(d.store.get('/logs/pellimar-perf.json')).toBe('current');
		const rows = JSON.parse(d.store.get('/logs/pellimar-perf.after-failed-copy-1000.json') as string);
		expect(rows[0]).toMatchObject({ type: 'perf-log', outcome: 'previous-copy-failed', step: 'pellimar-perf.json -> pellimar-perf.prev-1.json' });
	});

	it('counts a failing sampler as a marker error on the next row', async () => {
		const d = disk({ '/logs/pellimar-perf-on': '' });
		const log = createPerfLog(d.deps);
		await log.start();
		log.registerMemorySampler('localFiles', () => ({ localFilesCount: 3 }));
		log.registerMemorySampler('localSearch', () => {
			throw new Error('broken');
		});
		log.logMemorySnapshot('os-open');
		d.fire();
		await log.flushed();
		const [row] = JSON.parse(d.store.get('/logs/pellimar-perf.json') as string);
		expect(row).toMatchObject({ type: 'mem-snapshot', reason: 'os-open', localFilesCount: 3, localSearchEntries: 0, markerErrors: 1 });
	});

	it.each([
		['a', { length: 1, hash: 'e40c292c' }],
		['', { length: 0, hash: '811c9dc5' }],
		[null, null]
	])('fingerprints %j', (text, expected) => {
		expect(textFingerprint(text)).toEqual(expected);
	});
});
