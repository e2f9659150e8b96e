/**
 * A clock for tests that only moves when the test says so, and `settle`,
 * which runs an operation to its end on that clock: real work (the fake
 * database) gets real ticks, and only when nothing else can happen does the
 * clock jump to its next timer. Time spent waiting is measured, never waited.
 */
import type { Clock, TimerHandle } from './clock';
import { T0 } from './database/test-db';

interface Timer {
	at: number;
	seq: number;
	callback: () => void;
}

export class ManualClock implements Clock {
	private time: number;
	private seq = 0;
	private readonly timers = new Map<number, Timer>();

	constructor(start = T0) {
		this.time = start;
	}

	now(): number {
		return this.time;
	}

	setTimeout(callback: () => void, ms: number): TimerHandle {
		const seq = ++this.seq;
		this.timers.set(seq, { at: this.time + Math.max(0, ms), seq, callback });
		return seq;
	}

	clearTimeout(handle: TimerHandle): void {
		this.timers.delete(handle as number);
	}

	get pending(): number {
		return this.timers.size;
	}

	/** Fires the earliest timer, moving the time to it; false when none is set. */
	fireNext(): boolean {
		let next: Timer | undefined;
		for (const timer of this.timers.values()) {
			if (next === undefined || timer.at < next.at || (timer.at === next.at && timer.seq < next.seq)) next = timer;
		}
		if (next === undefined) return false;
		this.timers.delete(next.seq);
		this.time = Math.max(this.time, next.at);
		next.callback();
		return true;
	}

	/** Moves the time by `ms`, firing every timer that falls due on the way. */
	advance(ms: number): void {
		const end = this.time + ms;
		for (;;) {
			let due: Timer | undefined;
			for (const timer of this.timers.values()) {
				if (timer.at <= end && (due === undefined || timer.at < due.at || (timer.at === due.at && timer.seq < due.seq))) due = timer;
			}
			if (due === undefined) break;
			this.timers.delete(due.seq);
			this.time = Math.max(this.time, due.at);
			due.callback();
		}
		this.time = end;
	}
}

const realTick = () => new Promise<void>((resolve) => globalThis.setTimeout(resolve, 0));
const IDLE_TICKS = 20;

/**
 * Awaits `work` while driving `clock`: returns its value (or throws its error)
 * and the clock time that passed. Fails when the work can never finish.
 */
export async function settle<T>(clock: ManualClock, work: Promise<T>, limitMs = 600_000): Promise<{ value: T; elapsed: number }> {
	const start = clock.now();
	let state: { done: true; value: T } | { done: true; error: unknown } | { done: false } = { done: false };
	work.then(
		(value) => (state = { done: true, value }),
		(error: unknown) => (state = { done: true, error })
	);
	while (!state.done) {
		for (let i = 0; i < IDLE_TICKS && !state.done; i++) await realTick();
		if (state.done) break;
		if (clock.now() - start > limitMs || !clock.fireNext()) throw new Error('settle: the work is stuck with no timer left to fire');
	}
	const elapsed = clock.now() - start;
	const finished = state as { done: true; value: T } | { done: true; error: unknown };
	if ('error' in finished) throw finished.error;
	return { value: finished.value, elapsed };
}
