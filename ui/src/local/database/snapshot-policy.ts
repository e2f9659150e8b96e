/**
 * What a local snapshot is, when bursts of replacements fold into one entry,
 * and how the ring is pruned. Pure: the database applies these plans inside
 * its snapshot write, and the current time always comes in as `now`.
 */
import { utf8ByteLength } from '../name-validation';
import type { SnapshotInput, SnapshotRecord, SnapshotSource } from '../types';

export interface SnapshotRetention {
	perFile: number;
	maxAgeMs: number;
	maxTotal: number;
	maxTotalBytes: number;
}

export const SNAPSHOT_RETENTION: Readonly<SnapshotRetention> = {
	perFile: 50,
	maxAgeMs: 604_800_000,
	maxTotal: 400,
	maxTotalBytes: 33_554_432
};

/**
 * The longest time one autosave entry may stand for. Without it a day of
 * editing with pauses shorter than the window would fold into one entry
 * holding the text from before the session; 30 minutes keeps restore points
 * close together while fifty entries still cover days of steady work.
 */
export const AUTOSAVE_COALESCING_SPAN_MS = 1_800_000;

export interface SnapshotSourceRule {
	/** A write coalesces when it comes less than this after the entry's `timestamp`; null: never. */
	windowMs: number | null;
	/** ...and at most this after the entry's start; null: no limit. */
	spanMs: number | null;
}

export const SNAPSHOT_SOURCE_RULES: Readonly<Record<SnapshotSource, Readonly<SnapshotSourceRule>>> = {
	'autosave-overwrite': { windowMs: 600_000, spanMs: AUTOSAVE_COALESCING_SPAN_MS },
	'external-adoption': { windowMs: 25_000, spanMs: 600_000 },
	restore: { windowMs: null, spanMs: null },
	'assets-rename': { windowMs: null, spanMs: null },
	'link-repair': { windowMs: null, spanMs: null }
};

export function isSnapshotSource(value: unknown): value is SnapshotSource {
	return typeof value === 'string' && Object.hasOwn(SNAPSHOT_SOURCE_RULES, value);
}

/** Only texts with something besides white space (a byte-order mark counts as such) are kept. */
export function hasSnapshotText(text: string): boolean {
	// String.prototype.trim removes U+FEFF along with the other white space.
	return text.trim() !== '';
}

/** When an entry was first written. */
export function snapshotStart(entry: Pick<SnapshotRecord, 'createdAt' | 'timestamp'>): number {
	return entry.createdAt ?? entry.timestamp;
}

export type NewSnapshot = Omit<SnapshotRecord, 'id'>;

export type SnapshotWritePlan =
	/** Extend the newest entry; its text stays the older one. */
	| { kind: 'coalesce'; id: number; timestamp: number; createdAt: number }
	/** The newest entry already holds this text. */
	| { kind: 'duplicate' }
	| { kind: 'add'; record: NewSnapshot };

/** `newest` is the file's newest entry, if any. */
export function planSnapshotWrite(
	input: SnapshotInput,
	newest: SnapshotRecord | undefined,
	coalesce: boolean,
	now: number,
	retention: Readonly<SnapshotRetention> = SNAPSHOT_RETENTION
): SnapshotWritePlan {
	const record: NewSnapshot = {
		fileId: input.fileId,
		timestamp: input.timestamp,
		content: input.content,
		source: input.source,
		createdAt: input.timestamp,
		size: utf8ByteLength(input.content)
	};
	if (newest === undefined || newest.coalescingStopped === true) return { kind: 'add', record };
	const start = snapshotStart(newest);
	const rule = SNAPSHOT_SOURCE_RULES[input.source];
	if (
		coalesce &&
		rule.windowMs !== null &&
		newest.source === input.source &&
		input.timestamp < newest.timestamp + rule.windowMs &&
		(rule.spanMs === null || input.timestamp <= start + rule.spanMs)
	) {
		return { kind: 'coalesce', id: newest.id, timestamp: input.timestamp, createdAt: start };
	}
	if (newest.content === input.content && newest.timestamp > now - retention.maxAgeMs) {
		return { kind: 'duplicate' };
	}
	return { kind: 'add', record };
}

export interface SnapshotPruneEntry {
	id: number;
	fileId: string;
	timestamp: number;
	size: number;
}

// Newest first; entries of the same time in the order the store returns them
// newest first (the later id first).
function newestFirst(a: SnapshotPruneEntry, b: SnapshotPruneEntry): number {
	return b.timestamp - a.timestamp || b.id - a.id;
}

/**
 * The ids to delete after a write: by age, then beyond the per-file count,
 * then beyond the total count and size. `keepId` (the entry just written or
 * extended) is never deleted.
 */
export function planSnapshotPrune(
	entries: readonly SnapshotPruneEntry[],
	keepId: number | null,
	now: number,
	retention: Readonly<SnapshotRetention> = SNAPSHOT_RETENTION
): number[] {
	const doomed = new Set<number>();
	const cutoff = now - retention.maxAgeMs;
	const ordered = [...entries].sort(newestFirst);
	for (const entry of ordered) {
		if (entry.id !== keepId && entry.timestamp <= cutoff) doomed.add(entry.id);
	}

	const seenPerFile = new Map<string, number>();
	for (const entry of ordered) {
		if (doomed.has(entry.id)) continue;
		const seen = (seenPerFile.get(entry.fileId) ?? 0) + 1;
		seenPerFile.set(entry.fileId, seen);
		if (seen > retention.perFile && entry.id !== keepId) doomed.add(entry.id);
	}

	let kept = 0;
	let bytes = 0;
	for (const entry of ordered) {
		if (doomed.has(entry.id)) continue;
		// The newest entry stays even when it alone is over the byte limit.
		const fits = kept === 0 || (kept + 1 <= retention.maxTotal && bytes + entry.size <= retention.maxTotalBytes);
		if (fits || entry.id === keepId) {
			kept += 1;
			bytes += entry.size;
		} else {
			doomed.add(entry.id);
		}
	}
	return ordered.filter((entry) => doomed.has(entry.id)).map((entry) => entry.id);
}
