/**
 * Time as the local files code receives it: a wall clock and one-shot timers,
 * passed in so tests drive them by hand instead of waiting.
 */

export type TimerHandle = unknown;

export interface Clock {
	/** Milliseconds since the Unix epoch. */
	now(): number;
	setTimeout(callback: () => void, ms: number): TimerHandle;
	clearTimeout(handle: TimerHandle): void;
}

export const systemClock: Clock = {
	now: () => Date.now(),
	setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
	clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>)
};

/** Raised by `withTimeout` when the limit passes first. */
export class ProbeTimeoutError extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'ProbeTimeoutError';
	}
}

/**
 * Races `work` against a timer of `ms` (never below 0). The work keeps running
 * on the host when the timer wins; only the caller stops waiting for it.
 */
export function withTimeout<T>(clock: Clock, work: Promise<T>, ms: number, message: string): Promise<T> {
	return new Promise<T>((resolve, reject) => {
		const timer = clock.setTimeout(() => reject(new ProbeTimeoutError(message)), Math.max(0, ms));
		work.then(
			(value) => {
				clock.clearTimeout(timer);
				resolve(value);
			},
			(error: unknown) => {
				clock.clearTimeout(timer);
				reject(error);
			}
		);
	});
}
