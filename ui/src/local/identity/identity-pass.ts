/**
 * One identity resolution pass: canonical paths of record anchors, worked out
 * against a deadline because canonicalisation can hang on network volumes.
 * What a pass could not settle is deferred and written to local storage, so
 * the next pass visits it last and a path that keeps failing backs off.
 */
import type { Clock } from '../clock';
import type { RuleStorage } from '../rules/folder-rules';

export const IDENTITY_PASS_BUDGET_MS = 4000;
/** A start-up sweep stops probing this long before its deadline, leaving time to commit. */
export const SWEEP_PROBE_MARGIN_MS = 1000;
export const IDENTITY_DEFERRED_KEY = 'pellimar-local-identity-deferred';
export const IDENTITY_CANONICAL_MARKER_KEY = 'pellimar-local-identity-canonical';
export const IDENTITY_CANONICAL_MARKER = '2';

const MAX_STORED_TEXT = 262144;
const MAX_STORED_IDS = 10000;
const MAX_ID_LENGTH = 1024;
const MIN_PROBE_TIME_MS = 10;
const MAX_FAILURES = 3;
const MAX_SKIPS = 9;

export interface Backoff {
	failures: number;
	skipped: number;
}

export interface StoredDeferral {
	deferred: string[];
	retries: string[];
	backoff: Record<string, Backoff>;
}

function idList(value: unknown): string[] {
	if (!Array.isArray(value) || value.length > MAX_STORED_IDS) return [];
	return value.filter((id): id is string => typeof id === 'string' && id.length <= MAX_ID_LENGTH);
}

function isCount(value: unknown, max: number): value is number {
	return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= max;
}

/** The stored deferral record, or an empty one when the text is absent, too long or malformed. */
export function parseDeferral(text: string | null | undefined): StoredDeferral {
	const empty: StoredDeferral = { deferred: [], retries: [], backoff: {} };
	if (typeof text !== 'string' || text.length > MAX_STORED_TEXT) return empty;
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return empty;
	}
	if (typeof value !== 'object' || value === null) return empty;
	const record = value as { deferred?: unknown; retries?: unknown; backoff?: unknown };
	const backoff: Record<string, Backoff> = {};
	if (typeof record.backoff === 'object' && record.backoff !== null) {
		const entries = Object.entries(record.backoff as Record<string, unknown>);
		const valid = entries.every(([, entry]) => {
			const b = entry as Partial<Backoff> | null;
			return b !== null && typeof b === 'object' && isCount(b.failures, MAX_FAILURES) && isCount(b.skipped, MAX_SKIPS);
		});
		if (entries.length <= MAX_STORED_IDS && valid) {
			for (const [id, entry] of entries) backoff[id] = { ...(entry as Backoff) };
		}
	}
	return { deferred: idList(record.deferred), retries: idList(record.retries), backoff };
}

interface MemoEntry {
	anchor: string;
	canonical: string | null;
}

export interface IdentityPassOptions {
	sweep?: boolean;
	storage?: RuleStorage | null;
}

export class IdentityPass {
	readonly deadline: number;
	readonly probeDeadline: number;
	readonly sweep: boolean;
	readonly deferred = new Set<string>();
	readonly failed = new Set<string>();
	private readonly resolved = new Set<string>();
	private readonly memo = new Map<string, MemoEntry>();
	private readonly lastDeferred: Set<string>;
	private readonly lastRetries: Set<string>;
	private readonly backoff: Map<string, Backoff>;
	private readonly storage: RuleStorage | null;

	constructor(
		private readonly clock: Clock,
		private readonly canonicalize: (path: string, deadline: number) => Promise<string | null>,
		options: IdentityPassOptions = {}
	) {
		this.sweep = options.sweep ?? false;
		this.storage = options.storage ?? null;
		this.deadline = clock.now() + IDENTITY_PASS_BUDGET_MS;
		this.probeDeadline = this.sweep ? this.deadline - SWEEP_PROBE_MARGIN_MS : this.deadline;
		let stored: StoredDeferral;
		try {
			stored = parseDeferral(this.storage?.getItem(IDENTITY_DEFERRED_KEY));
		} catch {
			stored = parseDeferral(null);
		}
		this.lastDeferred = new Set(stored.deferred);
		this.lastRetries = new Set(stored.retries);
		this.backoff = new Map(Object.entries(stored.backoff));
	}

	expired(): boolean {
		return this.clock.now() >= this.deadline;
	}

	/** Records neither retried nor deferred last time first, then deferred ones, then retried ones. */
	order<T extends { id: string }>(records: readonly T[]): T[] {
		const rank = (id: string): number => (this.lastRetries.has(id) ? 2 : this.lastDeferred.has(id) ? 1 : 0);
		return [...records].sort((a, b) => rank(a.id) - rank(b.id));
	}

	backoffOf(id: string): Backoff | undefined {
		return this.backoff.get(id);
	}

	private defer(id: string, anchor: string): null {
		this.deferred.add(id);
		this.memo.set(id, { anchor, canonical: null });
		return null;
	}

	/** The canonical path of `anchor`, or null when this pass could not settle it. */
	async resolve(id: string, anchor: string, deferIfRetry = false): Promise<string | null> {
		const known = this.memo.get(id);
		if (known !== undefined) return known.anchor === anchor ? known.canonical : null;
		if (!this.sweep && deferIfRetry && this.lastRetries.has(id)) return this.defer(id, anchor);
		const backoff = this.backoff.get(id);
		if (this.sweep && backoff !== undefined && backoff.failures >= MAX_FAILURES && backoff.skipped < MAX_SKIPS) {
			backoff.skipped += 1;
			return this.defer(id, anchor);
		}
		if (this.probeDeadline - this.clock.now() < MIN_PROBE_TIME_MS) return this.defer(id, anchor);
		const canonical = await this.canonicalize(anchor, this.probeDeadline);
		if (canonical === null) {
			this.failed.add(id);
			if (this.sweep) {
				this.backoff.set(id, { failures: Math.min((backoff?.failures ?? 0) + 1, MAX_FAILURES), skipped: 0 });
			}
			return this.defer(id, anchor);
		}
		this.resolved.add(id);
		if (this.sweep) this.backoff.delete(id);
		this.memo.set(id, { anchor, canonical });
		return canonical;
	}

	/** Writes what stays unsettled for the next pass; `exists` says whether an id still has a record. */
	persist(exists: (id: string) => boolean): void {
		if (this.storage === null) return;
		const retries = new Set([...this.lastRetries, ...this.failed].filter((id) => exists(id)));
		for (const id of this.resolved) if (!this.deferred.has(id)) retries.delete(id);
		const deferred = [...this.deferred].filter((id) => exists(id));
		const backoff: Record<string, Backoff> = {};
		for (const id of retries) {
			const entry = this.backoff.get(id);
			if (entry !== undefined) backoff[id] = entry;
		}
		const record: StoredDeferral = { deferred, retries: [...retries], backoff };
		const text = JSON.stringify(record);
		if (text.length > MAX_STORED_TEXT || deferred.length > MAX_STORED_IDS || retries.size > MAX_STORED_IDS) return;
		try {
			this.storage.setItem(IDENTITY_DEFERRED_KEY, text);
		} catch {
			// Storage refused: the next pass simply starts without this one's notes.
		}
	}
}

/** Whether the start-up sweep has once completed without failures. */
export function canonicalMarkerSet(storage: RuleStorage | null): boolean {
	try {
		return storage?.getItem(IDENTITY_CANONICAL_MARKER_KEY) === IDENTITY_CANONICAL_MARKER;
	} catch {
		return false;
	}
}

export function setCanonicalMarker(storage: RuleStorage | null): void {
	try {
		storage?.setItem(IDENTITY_CANONICAL_MARKER_KEY, IDENTITY_CANONICAL_MARKER);
	} catch {
		// Without storage the sweep keeps probing every anchor, which is only slower.
	}
}
