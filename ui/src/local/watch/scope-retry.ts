/**
 * A folder whose scope cannot be settled yet (whether it is the home folder,
 * which decides what of it is shown) is refreshed again: after 750 ms, then
 * twice as long each time up to 30 s, until a refresh goes through. The
 * retries end when the page goes away for good.
 */
import type { Clock, TimerHandle } from '../clock';

export const SCOPE_RETRY_FIRST_MS = 750;
export const SCOPE_RETRY_MAX_MS = 30_000;

export interface ScopeRetryDeps {
	clock: Clock;
	/** One silent refresh of the folder; it reports the outcome through `unknown` or `known`. */
	retry(folderId: string): Promise<unknown>;
	log(message: string, ...details: unknown[]): void;
}

export interface ScopeRetry {
	/** A refresh of the folder found its scope unknown. */
	unknown(folderId: string): void;
	/** A refresh of the folder went through. */
	known(folderId: string): void;
	stop(): void;
}

export function createScopeRetry(deps: ScopeRetryDeps): ScopeRetry {
	const timers = new Map<string, TimerHandle>();
	const delays = new Map<string, number>();
	let stopped = false;

	return {
		unknown(folderId) {
			if (stopped || timers.has(folderId)) return;
			const delay = delays.get(folderId) ?? SCOPE_RETRY_FIRST_MS;
			delays.set(folderId, Math.min(delay * 2, SCOPE_RETRY_MAX_MS));
			timers.set(
				folderId,
				deps.clock.setTimeout(() => {
					timers.delete(folderId);
					if (stopped) return;
					deps.retry(folderId).catch((error: unknown) => deps.log('scope retry failed:', error));
				}, delay)
			);
		},
		known(folderId) {
			const timer = timers.get(folderId);
			if (timer !== undefined) deps.clock.clearTimeout(timer);
			timers.delete(folderId);
			delays.delete(folderId);
		},
		stop() {
			stopped = true;
			for (const timer of timers.values()) deps.clock.clearTimeout(timer);
			timers.clear();
		}
	};
}
