/**
 * Timed traces written to the performance log: opening a note until its first
 * paint, drawing a diff until its first paint, and the rows of the last-changes
 * highlight that repeat in place. Every entry point is a no-op while the log
 * is off, and a newer trace replaces an older one (the older one's work is not
 * counted).
 */

export interface TraceLog {
	isEnabled(): boolean;
	logRow(row: { type: string } & Record<string, unknown>): Record<string, unknown> | null;
	holds(row: Record<string, unknown>): boolean;
	touch(): void;
}

export interface TraceEnv {
	/** Monotonic milliseconds, for durations. */
	now(): number;
	/** Milliseconds since the epoch, for stamps. */
	wall(): number;
	frame(run: () => void): void;
}

const round1 = (value: number) => Math.round(value * 10) / 10;

type OpenPhase = 'read' | 'parse' | 'serializeBaseline' | 'sanitize' | 'domInsert' | 'enhance' | 'marks';
type DiffPhase = 'ipc' | 'parse' | 'project' | 'render' | 'domInsert' | 'enhance' | 'marks';

/** One trace: phases add up their milliseconds while it is current. */
export interface Trace<P extends string> {
	/** The file id or key the trace is for ("" for the idle trace). */
	readonly id: string;
	/** Runs `work` as one call of the phase; its time counts when the trace is still current. */
	time<T>(phase: P, work: () => T): T;
	/** Adds measured milliseconds to a phase. */
	add(phase: P, ms: number): void;
	bytes(count: number, which?: string): void;
	/** Sub-phase timings of parse (open) or enhance (diff), by name. */
	subPhase(name: string, ms: number): void;
	/** Sets a field of the row (layout, segments, changes). */
	set(field: string, value: unknown): void;
	/** Writes the row on the next animation frame, with the container's element count. */
	finish(container?: Element | null): void;
	cancel(): void;
}

interface TraceShape<P extends string> {
	type: 'open-painted' | 'diff-painted';
	idField: 'fileId' | 'key';
	phases: readonly P[];
	subPhasesField: 'parsePhases' | 'enhancePhases';
	callsAs: 'flat' | 'record';
	optional: readonly P[];
}

const OPEN: TraceShape<OpenPhase> = {
	type: 'open-painted',
	idField: 'fileId',
	phases: ['read', 'parse', 'serializeBaseline', 'sanitize', 'domInsert', 'enhance', 'marks'],
	subPhasesField: 'parsePhases',
	callsAs: 'flat',
	optional: ['marks']
};

const DIFF: TraceShape<DiffPhase> = {
	type: 'diff-painted',
	idField: 'key',
	phases: ['ipc', 'parse', 'project', 'render', 'domInsert', 'enhance', 'marks'],
	subPhasesField: 'enhancePhases',
	callsAs: 'record',
	optional: []
};

export interface PerfTraces {
	beginOpenTrace(fileId: string): Trace<OpenPhase>;
	/** The open trace under way, for the code that renders the note (an idle one when none is). */
	currentOpenTrace(): Trace<OpenPhase>;
	beginDiffTrace(key: string): Trace<DiffPhase>;
	/** A "diff-rail" row: drawing the change markers of the version rail. */
	logDiffRail(fields: { ms: number; changeNodes: number; markers: number; yields: number }): void;
	createLastChangesLogger(): LastChangesLogger;
}

export type LastChangesLogger = (
	fileId: string,
	phase: string,
	data: Record<string, unknown> | (() => Record<string, unknown>),
	key?: (data: Record<string, unknown>) => unknown
) => void;

const IDLE: Trace<never> = {
	id: '',
	time: (_phase, work) => work(),
	add() {},
	bytes() {},
	subPhase() {},
	set() {},
	finish() {},
	cancel() {}
};

export function createPerfTraces(log: TraceLog, env: TraceEnv): PerfTraces {
	const current: Record<string, object | null> = { 'open-painted': null, 'diff-painted': null };

	function begin<P extends string>(shape: TraceShape<P>, id: string): Trace<P> {
		if (!log.isEnabled()) return IDLE as Trace<P>;
		const ms = new Map<string, number>();
		const calls = new Map<string, number>();
		const subPhases: Record<string, number> = {};
		const fields: Record<string, unknown> = {};
		let bytes = 0;
		const started = env.now();
		let lastPhaseEnd = started;
		let insertFrom = -1;
		let done = false;
		const trace: Trace<P> = {
			id,
			time(phase, work) {
				const from = env.now();
				if (phase === 'enhance' && insertFrom >= 0 && isCurrent()) {
					trace.add('domInsert' as P, from - insertFrom);
					insertFrom = -1;
				}
				try {
					return work();
				} finally {
					const to = env.now();
					if (isCurrent()) {
						trace.add(phase, to - from);
						calls.set(phase, (calls.get(phase) ?? 0) + 1);
						lastPhaseEnd = to;
						// The time from the sanitized text to the enhance step is the browser inserting it.
						if (phase === 'sanitize') insertFrom = to;
					}
				}
			},
			add(phase, value) {
				if (!isCurrent()) return;
				ms.set(phase, (ms.get(phase) ?? 0) + value);
			},
			bytes(count, which) {
				if (!isCurrent()) return;
				if (which === undefined) bytes = count;
				else fields[which] = count;
			},
			subPhase(name, value) {
				if (isCurrent()) subPhases[name] = round1((subPhases[name] ?? 0) + value);
			},
			set(field, value) {
				if (isCurrent()) fields[field] = value;
			},
			finish(container) {
				if (!isCurrent()) return;
				env.frame(() => {
					if (!isCurrent()) return;
					done = true;
					current[shape.type] = null;
					const paint = env.now();
					const row: { type: string } & Record<string, unknown> = { type: shape.type, [shape.idField]: id };
					if (shape.type === 'open-painted') row.bytes = bytes;
					row.nodes = container ? container.getElementsByTagName('*').length : 0;
					Object.assign(row, fields);
					row.totalMs = round1(paint - started);
					for (const phase of shape.phases) {
						if (shape.optional.includes(phase) && !ms.has(phase)) continue;
						row[`${phase}Ms`] = round1(ms.get(phase) ?? 0);
					}
					if (shape.callsAs === 'flat') {
						row.readCalls = calls.get('read') ?? 0;
						row.parseCalls = calls.get('parse') ?? 0;
					} else {
						row.calls = Object.fromEntries(['ipc', 'parse', 'project', 'render', 'enhance', 'marks'].map((p) => [p, calls.get(p) ?? 0]));
					}
					row[shape.subPhasesField] = subPhases;
					row.firstPaintMs = round1(paint - lastPhaseEnd);
					log.logRow(row);
				});
			},
			cancel() {
				if (isCurrent()) current[shape.type] = null;
				done = true;
			}
		};
		const isCurrent = () => !done && current[shape.type] === trace;
		current[shape.type] = trace;
		return trace;
	}

	return {
		beginOpenTrace: (fileId) => begin(OPEN, fileId),
		currentOpenTrace: () => (current['open-painted'] as Trace<OpenPhase> | null) ?? (IDLE as Trace<OpenPhase>),
		beginDiffTrace: (key) => begin(DIFF, key),
		logDiffRail(fields) {
			if (log.isEnabled()) log.logRow({ type: 'diff-rail', ...fields, ms: round1(fields.ms) });
		},
		createLastChangesLogger() {
			const lastByPhase = new Map<string, { identity: string; row: Record<string, unknown> }>();
			return (fileId, phase, data, key) => {
				if (!log.isEnabled()) return;
				try {
					const values = typeof data === 'function' ? data() : data;
					const identity = JSON.stringify(['last-changes', fileId, phase, key ? key(values) : values]);
					const previous = lastByPhase.get(phase);
					if (previous && previous.identity === identity && log.holds(previous.row)) {
						Object.assign(previous.row, values);
						previous.row.repeat = (previous.row.repeat as number) + 1;
						previous.row.lastSeen = env.wall();
						log.touch();
						return;
					}
					const row = log.logRow({ type: 'last-changes', fileId, phase, ...values, repeat: 0, lastSeen: env.wall() });
					if (row) lastByPhase.set(phase, { identity, row });
				} catch {
					// A row builder that fails must not disturb the highlight it describes.
				}
			};
		}
	};
}
