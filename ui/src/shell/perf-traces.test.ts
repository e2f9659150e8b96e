import { describe, expect, it } from 'vitest';
import { createPerfTraces, type TraceLog } from './perf-traces';

type Row = Record<string, unknown>;

function harness(limit = 10) {
	let rows: Row[] = [];
	let touches = 0;
	const log: TraceLog = {
		isEnabled: () => true,
		logRow(row) {
			const kept = { ...row };
			rows.push(kept);
			rows = rows.slice(-limit);
			return kept;
		},
		holds: (row) => rows.includes(row),
		touch: () => void touches++
	};
	const clock = { now: 0 };
	const frames: (() => void)[] = [];
	const traces = createPerfTraces(log, { now: () => clock.now, wall: () => 5000 + clock.now, frame: (run) => void frames.push(run) });
	const paint = () => frames.splice(0).forEach((run) => run());
	const spend = (ms: number) => () => void (clock.now += ms);
	return { traces, rows: () => rows, clock, paint, spend, touches: () => touches };
}

describe('open traces', () => {
	it('add up phases until the paint and measure the insertion between sanitize and enhance', () => {
		const h = harness();
		const trace = h.traces.beginOpenTrace('f1');
		trace.bytes(120);
		trace.time('read', h.spend(2));
		trace.time('parse', h.spend(3));
		trace.subPhase('lex', 1.25);
		trace.time('sanitize', h.spend(1));
		h.clock.now += 4; // the browser inserts the sanitized text
		trace.time('enhance', h.spend(5));
		trace.finish(null);
		h.clock.now += 6;
		h.paint();
		expect(h.rows()).toEqual([
			{
				type: 'open-painted',
				fileId: 'f1',
				bytes: 120,
				nodes: 0,
				totalMs: 21,
				readMs: 2,
				parseMs: 3,
				serializeBaselineMs: 0,
				sanitizeMs: 1,
				domInsertMs: 4,
				enhanceMs: 5,
				readCalls: 1,
				parseCalls: 1,
				parsePhases: { lex: 1.3 },
				firstPaintMs: 6
			}
		]);
	});

	it('count only the newest trace: a replaced one writes nothing', () => {
		const h = harness();
		const older = h.traces.beginOpenTrace('a');
		older.time('read', h.spend(50));
		const newer = h.traces.beginOpenTrace('b');
		older.time('parse', h.spend(50));
		older.finish();
		newer.time('read', h.spend(1));
		newer.finish();
		h.paint();
		expect(h.rows().map((r) => [r.fileId, r.readMs, r.parseMs])).toEqual([['b', 1, 0]]);
	});

	it('diff traces name their calls by phase', () => {
		const h = harness();
		const trace = h.traces.beginDiffTrace('k');
		trace.time('ipc', h.spend(7));
		trace.set('layout', 'split');
		trace.bytes(10, 'diffBytes');
		trace.finish();
		h.paint();
		expect(h.rows()[0]).toMatchObject({ type: 'diff-painted', key: 'k', layout: 'split', diffBytes: 10, ipcMs: 7, marksMs: 0, calls: { ipc: 1, parse: 0 } });
	});
});

describe('the last-changes logger', () => {
	it('updates a repeated row in place while it is still in the ring', () => {
		const h = harness(2);
		const log = h.traces.createLastChangesLogger();
		log('f', 'mark', { changes: 2 });
		h.clock.now = 10;
		log('f', 'mark', () => ({ changes: 2 }));
		expect(h.rows()).toEqual([{ type: 'last-changes', fileId: 'f', phase: 'mark', changes: 2, repeat: 1, lastSeen: 5010 }]);
		expect(h.touches()).toBe(1);
		log('f', 'mark', { changes: 3 });
		log('f', 'other', { x: 1 });
		log('g', 'other', { x: 1 });
		// The first "mark" row has left the ring: the same data again is a new row.
		log('f', 'mark', { changes: 3 });
		expect(h.rows().map((r) => [r.phase, r.repeat])).toEqual([
			['other', 0],
			['mark', 0]
		]);
	});

	it('uses the key function for identity and merges the data', () => {
		const h = harness();
		const log = h.traces.createLastChangesLogger();
		log('f', 'mark', { changes: 2, ms: 1 }, (d) => d.changes);
		log('f', 'mark', { changes: 2, ms: 9 }, (d) => d.changes);
		expect(h.rows()).toEqual([{ type: 'last-changes', fileId: 'f', phase: 'mark', changes: 2, ms: 9, repeat: 1, lastSeen: 5000 }]);
	});
});
