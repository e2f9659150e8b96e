/**
 * The desktop's diagnostic performance log, off unless the user made the
 * marker file `pellimar-perf-on` in the log folder. Rows go to a ring of
 * 4000 kept in memory and written, debounced, as one JSON array; three
 * previous logs are kept. Nothing here may disturb the program: every
 * sampler runs guarded and every write failure is dropped.
 */

export const PERF_RING_LIMIT = 4000;
const WRITE_DEBOUNCE_MS = 1000;
const MARKER = 'pellimar-perf-on';
const CURRENT = 'pellimar-perf.json';
const previous = (n: number) => `pellimar-perf.prev-${n}.json`;

export type PerfRow = { type: string } & Record<string, unknown>;

/** The host's file commands and the log folder; tests replace them. */
export interface PerfLogDeps {
	logDirectory(): Promise<string>;
	createDirAll(path: string): Promise<void>;
	pathExists(path: string): Promise<boolean>;
	readText(path: string): Promise<string>;
	writeText(path: string, content: string): Promise<void>;
	now(): number;
	schedule(run: () => void, ms: number): () => void;
}

/** FNV-1a 32-bit over the UTF-16 code units, as 8 lower-case hex digits. */
export function textFingerprint(text: string | null): { length: number; hash: string } | null {
	if (text === null) return null;
	let hash = 2166136261;
	for (let i = 0; i < text.length; i++) {
		hash ^= text.charCodeAt(i);
		hash = Math.imul(hash, 16777619) >>> 0;
	}
	return { length: text.length, hash: hash.toString(16).padStart(8, '0') };
}

export function diffSegmentSummary(segments: readonly { type: number }[]) {
	let added = 0;
	let removed = 0;
	let equal = 0;
	for (const s of segments) {
		if (s.type === 1) added++;
		else if (s.type === -1) removed++;
		else if (s.type === 0) equal++;
	}
	return { segments: segments.length, addedSegments: added, removedSegments: removed, equalSegments: equal };
}

type MemoryFields = Partial<Record<'localSearchEntries' | 'localSearchContentLength' | 'localSearchLargeEntries' | 'localSearchWideEntries' | 'localFilesCount' | 'fileExtractionCacheSize', number>>;

export interface PerfLog {
	start(): Promise<void>;
	isEnabled(): boolean;
	/** Adds a row; answers the stamped row as kept in the ring (null while off). */
	logRow(row: PerfRow): Record<string, unknown> | null;
	/** Whether a row answered by `logRow` is still in the ring. */
	holds(row: Record<string, unknown>): boolean;
	/** Schedules a write of the ring as it is (after a row changed in place). */
	touch(): void;
	logMemorySnapshot(reason: string): void;
	registerMemorySampler(name: string, sample: () => MemoryFields): void;
	registerHealthSampler(name: string, sample: () => unknown): () => void;
	healthSamples(): Record<string, unknown>;
	takeWriteStats(): { writes: number; bytes: number; maxMs: number };
	/** Resolves when the writes queued so far have been issued. */
	flushed(): Promise<void>;
}

export function createPerfLog(deps: PerfLogDeps): PerfLog {
	let enabled = false;
	let path = '';
	let rotation: Promise<void> = Promise.resolve();
	let ring: Record<string, unknown>[] = [];
	let markerErrors = 0;
	let cancelTimer: (() => void) | null = null;
	let chain: Promise<void> = Promise.resolve();
	const stats = { writes: 0, bytes: 0, maxMs: 0 };
	const memorySamplers = new Map<string, () => MemoryFields>();
	const healthSamplers: { name: string; sample: () => unknown }[] = [];

	const guarded = <T>(sample: () => T): T | undefined => {
		try {
			return sample();
		} catch {
			markerErrors++;
			return undefined;
		}
	};

	function writeNow(): void {
		chain = chain.then(async () => {
			await rotation;
			const start = deps.now();
			const text = `[\n${ring.map((row) => JSON.stringify(row)).join(',\n')}\n]`;
			stats.writes++;
			stats.bytes = text.length;
			const pending = deps.writeText(path, text);
			stats.maxMs = Math.max(stats.maxMs, deps.now() - start);
			await pending.catch(() => undefined);
		});
	}

	async function copy(from: string, to: string, folder: string): Promise<void> {
		if (!(await deps.pathExists(`${folder}/${from}`))) return;
		await deps.writeText(`${folder}/${to}`, await deps.readText(`${folder}/${from}`));
	}

	return {
		async start() {
			enabled = false;
			try {
				const folder = (await deps.logDirectory()).replace(/[/\\]+$/, '');
				await deps.createDirAll(folder);
				if (!(await deps.pathExists(`${folder}/${MARKER}`))) return;
				path = `${folder}/${CURRENT}`;
				enabled = true;
				rotation = (async () => {
					const steps: [string, string][] = [
						[previous(2), previous(3)],
						[previous(1), previous(2)],
						[CURRENT, previous(1)]
					];
					for (const [from, to] of steps) {
						try {
							await copy(from, to, folder);
						} catch {
							// The earlier logs stay as they are; this run writes beside them.
							path = `${folder}/pellimar-perf.after-failed-copy-${Math.round(deps.now())}.json`;
							this.logRow({ type: 'perf-log', outcome: 'previous-copy-failed', step: `${from} -> ${to}` });
							return;
						}
					}
				})();
			} catch {
				enabled = false;
			}
		},
		isEnabled: () => enabled,
		logRow(row) {
			if (!enabled) return null;
			const stamped: Record<string, unknown> = { t: deps.now(), ...row };
			if (row.type.startsWith('cloud-') || markerErrors !== 0) stamped.markerErrors = markerErrors;
			markerErrors = 0;
			ring.push(stamped);
			if (ring.length > PERF_RING_LIMIT) ring = ring.slice(ring.length - PERF_RING_LIMIT);
			this.touch();
			return stamped;
		},
		holds: (row) => ring.includes(row),
		touch() {
			if (!enabled) return;
			cancelTimer?.();
			cancelTimer = deps.schedule(() => {
				cancelTimer = null;
				writeNow();
			}, WRITE_DEBOUNCE_MS);
		},
		logMemorySnapshot(reason) {
			if (!enabled) return;
			const fields: Required<MemoryFields> = {
				localSearchEntries: 0,
				localSearchContentLength: 0,
				localSearchLargeEntries: 0,
				localSearchWideEntries: 0,
				localFilesCount: 0,
				fileExtractionCacheSize: 0
			};
			for (const sample of memorySamplers.values()) Object.assign(fields, guarded(sample) ?? {});
			this.logRow({ type: 'mem-snapshot', reason, ...fields });
		},
		registerMemorySampler(name, sample) {
			memorySamplers.set(name, sample);
		},
		registerHealthSampler(name, sample) {
			const entry = { name, sample };
			healthSamplers.push(entry);
			return () => {
				const at = healthSamplers.indexOf(entry);
				if (at >= 0) healthSamplers.splice(at, 1);
			};
		},
		healthSamples() {
			const out: Record<string, unknown> = {};
			for (const { name, sample } of healthSamplers) {
				const value = guarded(sample);
				if (value !== undefined) out[name] = value;
			}
			return out;
		},
		takeWriteStats() {
			const out = { ...stats };
			stats.writes = 0;
			stats.maxMs = 0;
			return out;
		},
		flushed: async () => {
			await rotation;
			await chain;
		}
	};
}
