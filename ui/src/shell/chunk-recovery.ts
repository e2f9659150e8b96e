/**
 * Recovery when the app's own code fails to load. The embedded desktop
 * bundle cannot go stale, so a missing chunk here is a build fault, and a
 * reload only helps when something transient got in the way: reload once,
 * and when the same happens again within two minutes, stay put (the error
 * page offers a manual reload) instead of reloading forever.
 */

const KEY = 'pl_chunk_reload';
const WINDOW_MS = 120_000;

let running = false;

export function isChunkRecoveryRunning(): boolean {
	return running;
}

export async function startChunkRecovery(info: { source: string; asset: string | null }, now = Date.now()): Promise<void> {
	if (running) return;
	let last = Number.NaN;
	try {
		last = Number(sessionStorage.getItem(KEY));
	} catch {
		// Without session storage there is no loop guard; stay put.
		console.error('[chunk-recovery] no session storage; not reloading', info);
		return;
	}
	if (last > 0 && now - last >= 0 && now - last < WINDOW_MS) {
		console.error('[chunk-recovery] still failing after a reload; not reloading again', info);
		return;
	}
	running = true;
	try {
		sessionStorage.setItem(KEY, String(now));
	} catch (error) {
		running = false;
		throw error;
	}
	location.reload();
}
