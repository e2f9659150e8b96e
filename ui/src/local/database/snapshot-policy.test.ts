import { describe, expect, it } from 'vitest';
import {
	AUTOSAVE_COALESCING_SPAN_MS,
	SNAPSHOT_RETENTION,
	hasSnapshotText,
	planSnapshotPrune,
	planSnapshotWrite,
	type SnapshotPruneEntry
} from './snapshot-policy';
import type { SnapshotRecord, SnapshotSource } from '../types';

const T0 = 1_700_000_000_000;
const MIN = 60_000;

function newest(overrides: Partial<SnapshotRecord> = {}): SnapshotRecord {
	return {
		id: 7,
		fileId: 'f',
		timestamp: T0,
		createdAt: T0,
		content: 'before',
		source: 'autosave-overwrite',
		size: 6,
		...overrides
	};
}

const write = (source: SnapshotSource, at: number, content = 'later') => ({ fileId: 'f', timestamp: at, content, source });

describe('planSnapshotWrite', () => {

	it.each<[string, SnapshotRecord | undefined, ReturnType<typeof write>, boolean, string]>([
		['autosave 9 min after the entry', newest(), write('autosave-overwrite', T0 + 9 * MIN), true, 'coalesce'],
		['autosave exactly 10 min after', newest(), write('autosave-overwrite', T0 + 10 * MIN), true, 'add'],
		['coalescing not asked', newest(), write('autosave-overwrite', T0 + MIN), false, 'add'],
		['another source', newest(), write('external-adoption', T0 + 1000), true, 'add'],
		['a source without a window', newest({ source: 'restore' }), write('restore', T0 + 1000), true, 'add'],
		['an entry that stopped coalescing', newest({ coalescingStopped: true }), write('autosave-overwrite', T0 + MIN), true, 'add'],
		[
			'autosave within the window but past the span',
			newest({ timestamp: T0 + AUTOSAVE_COALESCING_SPAN_MS - MIN }),
			write('autosave-overwrite', T0 + AUTOSAVE_COALESCING_SPAN_MS + 1),
			true,
			'add'
		],
		[
			'external change within the window, 10 min from the start',
			newest({ source: 'external-adoption', timestamp: T0 + 10 * MIN - 20_000 }),
			write('external-adoption', T0 + 10 * MIN),
			true,
			'coalesce'
		],
		[
			'external change just past 10 min from the start',
			newest({ source: 'external-adoption', timestamp: T0 + 10 * MIN - 20_000 }),
			write('external-adoption', T0 + 10 * MIN + 1),
			true,
			'add'
		],
		['the same text as the newest entry', newest(), write('restore', T0 + MIN, 'before'), true, 'duplicate'],
		[
			'the same text as an entry older than 7 days',
			newest(),
			write('restore', T0 + SNAPSHOT_RETENTION.maxAgeMs, 'before'),
			true,
			'add'
		],
		['the same text after coalescing stopped', newest({ coalescingStopped: true }), write('restore', T0 + MIN, 'before'), true, 'add'],
		['no entry yet', undefined, write('autosave-overwrite', T0), true, 'add']
	])('%s: %s', (_name, entry, input, coalesce, kind) => {
		expect(planSnapshotWrite(input, entry, coalesce, input.timestamp).kind).toBe(kind);
	});

	it('extends the entry with the new time and keeps its start and older text', () => {
		const entry = newest();
		delete entry.createdAt;
		expect(planSnapshotWrite(write('autosave-overwrite', T0 + 9 * MIN), entry, true, T0 + 9 * MIN)).toEqual({
			kind: 'coalesce',
			id: 7,
			timestamp: T0 + 9 * MIN,
			createdAt: T0
		});
	});

	it('completes a new record with its start and UTF-8 size', () => {
		expect(planSnapshotWrite(write('link-repair', T0, 'né'), undefined, false, T0)).toEqual({
			kind: 'add',
			record: { fileId: 'f', timestamp: T0, content: 'né', source: 'link-repair', createdAt: T0, size: 3 }
		});
	});

});

describe('planSnapshotWrite over a run of autosaves', () => {
	it('splits a long run of autosaves with short pauses at the span', () => {
		// An autosave every 9 minutes for 3 hours.
		let entry: SnapshotRecord | undefined;
		const starts: number[] = [];
		for (let at = T0; at <= T0 + 180 * MIN; at += 9 * MIN) {
			const plan = planSnapshotWrite(write('autosave-overwrite', at, `text ${at}`), entry, true, at);
			if (plan.kind === 'coalesce' && entry) entry = { ...entry, timestamp: plan.timestamp, createdAt: plan.createdAt };
			else if (plan.kind === 'add') {
				entry = { ...plan.record, id: starts.length };
				starts.push(at);
			}
		}
		expect(starts.length).toBeGreaterThanOrEqual(180 / (AUTOSAVE_COALESCING_SPAN_MS / MIN));
		for (let i = 1; i < starts.length; i++) {
			expect((starts[i] as number) - (starts[i - 1] as number)).toBeLessThanOrEqual(AUTOSAVE_COALESCING_SPAN_MS + 9 * MIN);
		}
	});
});

describe('hasSnapshotText', () => {
	it.each([
		['', false],
		[' \n\t', false],
		['\ufeff \n', false],
		['\ufeffx', true],
		['a', true]
	])('%j: %s', (text, expected) => {
		expect(hasSnapshotText(text)).toBe(expected);
	});
});

describe('planSnapshotPrune', () => {
	const entry = (id: number, fileId: string, timestamp: number, size = 1): SnapshotPruneEntry => ({ id, fileId, timestamp, size });

	it('deletes entries at or before the age limit, but never the one just written', () => {
		const limit = T0 - SNAPSHOT_RETENTION.maxAgeMs;
		const entries = [entry(1, 'a', limit), entry(2, 'b', limit + 1), entry(3, 'a', limit - 5)];
		expect(planSnapshotPrune(entries, 3, T0)).toEqual([1]);
	});

	it("keeps each file's 50 newest entries", () => {
		const entries = Array.from({ length: 52 }, (_, i) => entry(i + 1, 'a', T0 - i * MIN));
		entries.push(entry(100, 'b', T0 - 100 * MIN));
		expect(planSnapshotPrune(entries, 1, T0)).toEqual([51, 52]);
	});

	it('keeps the newest 400 entries over all files', () => {
		const entries = Array.from({ length: 402 }, (_, i) => entry(i + 1, `f${i % 20}`, T0 - i));
		expect(planSnapshotPrune(entries, 1, T0)).toEqual([401, 402]);
	});

	it('deletes older entries until the bytes fit, and keeps a newest entry that alone is too large', () => {
		const max = SNAPSHOT_RETENTION.maxTotalBytes;
		expect(
			planSnapshotPrune([entry(1, 'a', T0, max - 10), entry(2, 'b', T0 - 1, 20), entry(3, 'c', T0 - 2, 10)], 1, T0)
		).toEqual([2]);
		expect(planSnapshotPrune([entry(1, 'a', T0, max + 1), entry(2, 'b', T0 - 1, 1)], 1, T0)).toEqual([2]);
	});
});
