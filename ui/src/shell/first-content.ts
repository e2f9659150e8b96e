/**
 * Tells whoever is watching (the host's start-up benchmark) that the page has
 * put its first content on screen. The event fires once per page load, after
 * the first animation frame following the call, i.e. once that frame's
 * rendering is done.
 */
export const FIRST_CONTENT_EVENT = 'pl:first-content';

let signalled = false;

/** Schedules the signal; returns a function that cancels it if it has not fired yet. */
export function signalFirstContent(): () => void {
	if (signalled) return () => {};
	let timer: ReturnType<typeof setTimeout> | undefined;
	const frame = requestAnimationFrame(() => {
		// rAF callbacks run before the frame is painted; a task queued from one
		// runs after it.
		timer = setTimeout(() => {
			timer = undefined;
			if (signalled) return;
			signalled = true;
			window.dispatchEvent(new Event(FIRST_CONTENT_EVENT));
		}, 0);
	});
	return () => {
		cancelAnimationFrame(frame);
		if (timer !== undefined) clearTimeout(timer);
	};
}
