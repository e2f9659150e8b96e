/**
 * Paths the page itself changed in the last two seconds, so that the folder
 * watcher's echo of a save or a rename and the next rescan can tell the
 * page's own writes from another program's.
 */
import type { Clock, TimerHandle } from '../clock';
import { comparablePath, isBelow, joinNativePath, pathKey } from './path-forms';

export const OWN_WRITE_TTL_MS = 2000;

export interface OwnWriteEntry {
	recordedAt: number;
	/** The text written, when the write was a text save. */
	content?: string;
	/** The host's hash of that text once the write answered: an echo's read then needs no text back. */
	hash?: string;
}

export interface OwnWriteTokens {
	absolute: OwnWriteEntry | undefined;
	joined: OwnWriteEntry | undefined;
	/** Which of the two holds the newer own write; null when neither has one. */
	newest: 'absolute' | 'joined' | null;
}

export class OwnWriteRegistry {
	private readonly entries = new Map<string, OwnWriteEntry>();
	private sweepTimer: TimerHandle | null = null;
	private lastPrune = Number.NEGATIVE_INFINITY;

	constructor(private readonly clock: Clock) {}

	get size(): number {
		return this.entries.size;
	}

	record(path: string, content?: string): OwnWriteEntry {
		const entry: OwnWriteEntry = { recordedAt: this.clock.now() };
		if (content !== undefined) entry.content = content;
		this.entries.set(pathKey(path), entry);
		if (this.sweepTimer === null) this.arm(OWN_WRITE_TTL_MS);
		return entry;
	}

	lookup(path: string): OwnWriteEntry | undefined {
		const now = this.clock.now();
		if (now - this.lastPrune >= OWN_WRITE_TTL_MS) this.prune(now);
		const entry = this.entries.get(pathKey(path));
		return entry !== undefined && now - entry.recordedAt <= OWN_WRITE_TTL_MS ? entry : undefined;
	}

	ownContent(path: string): string | undefined {
		return this.lookup(path)?.content;
	}

	/** A failed write's text must not be taken for what the disk holds. */
	forgetContent(path: string): void {
		const entry = this.entries.get(pathKey(path));
		if (entry !== undefined) delete entry.content;
	}

	superseded(path: string, entry: OwnWriteEntry | undefined): boolean {
		return this.entries.get(pathKey(path)) !== entry;
	}

	release(path: string, entry: OwnWriteEntry): void {
		const key = pathKey(path);
		if (this.entries.get(key) === entry) this.entries.delete(key);
		if (this.entries.size === 0) this.disarm();
	}

	/** Keys recorded within the lifetime that lie below `directory`. */
	recentPathsUnder(directory: string): string[] {
		const now = this.clock.now();
		const out: string[] = [];
		for (const [key, entry] of this.entries) {
			if (now - entry.recordedAt <= OWN_WRITE_TTL_MS && isBelow(key, directory)) out.push(key);
		}
		return out;
	}

	tokens(absolutePath: string, root: string, relativePath: string): OwnWriteTokens {
		const absolute = this.lookup(absolutePath);
		const joinedPath = joinNativePath(root, relativePath);
		const joined = comparablePath(joinedPath) === comparablePath(absolutePath) ? absolute : this.lookup(joinedPath);
		let newest: OwnWriteTokens['newest'] = null;
		if (absolute !== undefined || joined !== undefined) {
			newest = (joined?.recordedAt ?? -Infinity) > (absolute?.recordedAt ?? -Infinity) ? 'joined' : 'absolute';
		}
		return { absolute, joined, newest };
	}

	/** Drops entries at or below `directory` (a folder that stops being tracked). */
	removeAtOrBelow(directory: string): void {
		const place = comparablePath(directory);
		for (const key of [...this.entries.keys()]) {
			if (comparablePath(key) === place || isBelow(key, directory)) this.entries.delete(key);
		}
		if (this.entries.size === 0) this.disarm();
	}

	clear(): void {
		this.entries.clear();
		this.disarm();
	}

	private prune(now: number): void {
		this.lastPrune = now;
		for (const [key, entry] of this.entries) {
			if (now - entry.recordedAt > OWN_WRITE_TTL_MS) this.entries.delete(key);
		}
	}

	private arm(ms: number): void {
		this.sweepTimer = this.clock.setTimeout(() => this.sweep(), ms);
	}

	private disarm(): void {
		if (this.sweepTimer !== null) this.clock.clearTimeout(this.sweepTimer);
		this.sweepTimer = null;
	}

	private sweep(): void {
		this.sweepTimer = null;
		const now = this.clock.now();
		this.prune(now);
		let earliest = Number.POSITIVE_INFINITY;
		for (const entry of this.entries.values()) earliest = Math.min(earliest, entry.recordedAt);
		if (Number.isFinite(earliest)) this.arm(Math.max(1, earliest + OWN_WRITE_TTL_MS - now + 1));
	}
}
