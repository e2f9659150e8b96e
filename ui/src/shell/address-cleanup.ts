/** Query parameters that only steer a reload, removed from the address once the page is up. */

const RELOAD_PARAMS = ['_reload', '_cleared'];
const RECOVERY_PARAM = '_pl_recovery';
const RECOVERY_WINDOW_MS = 120_000;
const FUTURE_TOLERANCE_MS = 5000;

/**
 * A recovery parameter is spent when malformed (wrong stage, not an integer
 * time, or more than 5 s in the future) or at least two minutes old. A fresh
 * one stays, so that a repeated failure escalates.
 */
export function isRecoveryParamSpent(value: string, now: number): boolean {
	const match = /^(attempt|escalate):(-?\d+)$/.exec(value);
	if (!match) return true;
	const time = Number(match[2]);
	if (!Number.isSafeInteger(time) || time > now + FUTURE_TOLERANCE_MS) return true;
	return now - time >= RECOVERY_WINDOW_MS;
}

/** The address without those parameters, or null when there was nothing to remove. */
export function cleanedAddress(url: URL, now: number): URL | null {
	const next = new URL(url);
	let changed = false;
	for (const name of RELOAD_PARAMS) {
		if (next.searchParams.has(name)) {
			next.searchParams.delete(name);
			changed = true;
		}
	}
	const recovery = next.searchParams.get(RECOVERY_PARAM);
	if (recovery !== null && isRecoveryParamSpent(recovery, now)) {
		next.searchParams.delete(RECOVERY_PARAM);
		changed = true;
	}
	return changed ? next : null;
}
