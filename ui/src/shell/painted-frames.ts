/**
 * Work that must wait until the window has painted: frame callbacks run before
 * the paint, a task queued from the last of them after it.
 */

/** A window out of sight paints no frames: waits that must not stall give up after this. */
export const PAINT_WAIT_LIMIT_MS = 250;

/**
 * Runs `work` in a task once `frames` more frames have been painted, or after
 * `limitMs` at the latest (no limit when left out).
 */
export function afterPaintedFrames(frames: number, work: () => void, limitMs?: number): void {
	let done = false;
	let limit: ReturnType<typeof setTimeout> | undefined;
	const run = () => {
		if (done) return;
		done = true;
		if (limit !== undefined) clearTimeout(limit);
		work();
	};
	if (limitMs !== undefined) limit = setTimeout(run, limitMs);
	if (typeof requestAnimationFrame !== 'function') {
		setTimeout(run, 0);
		return;
	}
	const step = (left: number) => requestAnimationFrame(() => (left > 1 ? step(left - 1) : setTimeout(run, 0)));
	step(Math.max(1, frames));
}
