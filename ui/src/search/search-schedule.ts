/**
 * When the box's text runs a search: 350 ms after the last change, so a
 * word typed quickly costs one search, and at once when the box is cleared,
 * so emptying it never leaves old results on screen.
 */
import { trimSearchText } from './query';

export const SEARCH_DELAY_MS = 350;

export interface ScheduleTimers {
	setTimeout(run: () => void, ms: number): unknown;
	clearTimeout(handle: unknown): void;
}

export interface SearchScheduleDeps {
	run: (text: string) => Promise<unknown>;
	clear: () => void;
	/** A search is scheduled or running. */
	onPending?: (pending: boolean) => void;
	/** The results on screen belong to the text in the box. */
	onShown?: (shown: boolean) => void;
	onError?: (error: unknown) => void;
	/** A store search starts now. */
	onRun?: (text: string) => void;
	timers?: ScheduleTimers;
	delayMs?: number;
}

const globalTimers: ScheduleTimers = {
	setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
	clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>)
};

export function createSearchSchedule(deps: SearchScheduleDeps) {
	const timers = deps.timers ?? globalTimers;
	const delay = deps.delayMs ?? SEARCH_DELAY_MS;
	let timer: unknown = null;
	let request = 0;

	function cancel(): void {
		if (timer !== null) timers.clearTimeout(timer);
		timer = null;
	}

	return {
		/** The box's text changed (or Enter was pressed with `immediate`). */
		schedule(text: string, immediate = false): void {
			cancel();
			const trimmed = trimSearchText(text);
			const mine = ++request;
			if (trimmed === '') {
				deps.onPending?.(false);
				deps.onShown?.(false);
				deps.clear();
				return;
			}
			deps.onPending?.(true);
			const fire = () => {
				timer = null;
				deps.onRun?.(trimmed);
				void deps
					.run(trimmed)
					.catch((error: unknown) => deps.onError?.(error))
					.finally(() => {
						if (mine !== request) return;
						deps.onShown?.(true);
						deps.onPending?.(false);
					});
			};
			if (immediate) fire();
			else timer = timers.setTimeout(fire, delay);
		},
		cancel,
		dispose: cancel
	};
}
