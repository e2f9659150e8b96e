/**
 * The parent's side of a frame that has no scroll room of its own: sized
 * to its content, the page around it scrolls, so the frame asks the parent
 * to bring its anchors into view; a frame that grows with its own height
 * is given the room left below it instead.
 */

/** The page's scroll container; the window scrolls when there is none. */
const SCROLL_CONTAINER = 'main.overflow-y-auto';
/** An anchor is put this far below the top of the view, clear of the bars above it. */
export const ANCHOR_OFFSET_PX = 120;

export type RevealBlock = 'start' | 'nearest' | 'center' | 'end' | string;

export interface RevealSpan {
	/** The span's edges and the view's, all in the scroller's content coordinates. */
	top: number;
	bottom: number;
	viewTop: number;
	viewHeight: number;
	/** The largest scroll position. */
	max: number;
}

/** Where to scroll so the span shows as `block` asks; null when it shows well enough already. */
export function revealTarget(span: RevealSpan, block: RevealBlock): number | null {
	const { top, bottom, viewTop, viewHeight, max } = span;
	const viewBottom = viewTop + viewHeight;
	let target: number;
	if (block === 'nearest') {
		if (top >= viewTop && bottom <= viewBottom) return null;
		if (top <= viewTop && bottom >= viewBottom) return null;
		// Above the view, or taller than it: its start; below: its end.
		target = top < viewTop || bottom - top > viewHeight ? top : bottom - viewHeight;
	} else if (block === 'center') target = (top + bottom) / 2 - viewHeight / 2;
	else if (block === 'end') target = bottom - viewHeight;
	else target = top - ANCHOR_OFFSET_PX;
	return Math.min(Math.max(0, target), Math.max(0, max));
}

function scrollContainerOf(frame: Element): HTMLElement | null {
	return frame.closest<HTMLElement>(SCROLL_CONTAINER);
}

/** Whether the page was just used by the person (true when the platform cannot tell). */
function hasUserActivation(): boolean {
	const activation = (navigator as Navigator & { userActivation?: { isActive: boolean } }).userActivation;
	return activation === undefined ? true : activation.isActive;
}

/**
 * Scrolls the page so the frame's span `top`..`bottom` (in the frame's own
 * coordinates) shows. Only for a frame the person is using: a document may
 * not move the page on its own.
 */
export function revealFrameAnchor(frame: HTMLElement, top: unknown, bottom: unknown, block: unknown): boolean {
	if (typeof top !== 'number' || !Number.isFinite(top)) return false;
	if (!hasUserActivation() || frame.ownerDocument.activeElement !== frame) return false;
	const end = typeof bottom === 'number' && Number.isFinite(bottom) ? bottom : top;
	const container = scrollContainerOf(frame);
	const view = frame.ownerDocument.defaultView;
	if (!view) return false;
	const frameTop = frame.getBoundingClientRect().top;
	const viewTop = container ? container.scrollTop : view.scrollY;
	const viewHeight = container ? container.clientHeight : view.innerHeight;
	const originTop = container ? container.getBoundingClientRect().top : 0;
	const scrollHeight = container ? container.scrollHeight : frame.ownerDocument.documentElement.scrollHeight;
	const offset = viewTop + frameTop - originTop;
	const target = revealTarget(
		{ top: offset + top, bottom: offset + Math.max(top, end), viewTop, viewHeight, max: scrollHeight - viewHeight },
		typeof block === 'string' ? block : 'start'
	);
	if (target === null) return false;
	(container ?? view).scrollTo({ top: target, behavior: 'smooth' });
	return true;
}

/** The room below the frame's parent inside the page's scroll container, or the window's height. */
export function viewportRoom(frame: HTMLElement): number {
	const view = frame.ownerDocument.defaultView;
	const container = scrollContainerOf(frame);
	const parent = frame.parentElement;
	if (!container || !parent) return Math.max(0, Math.round(view?.innerHeight ?? 0));
	const room = container.getBoundingClientRect().bottom - Math.max(parent.getBoundingClientRect().top, container.getBoundingClientRect().top);
	return Math.max(0, Math.round(room));
}

/** Calls `onRoom` with the room now and whenever it changes; returns the function that stops watching. */
export function watchViewportRoom(frame: HTMLElement, onRoom: (room: number) => void): () => void {
	const view = frame.ownerDocument.defaultView;
	let last: number | null = null;
	let stopped = false;
	const check = () => {
		if (stopped) return;
		const room = viewportRoom(frame);
		if (room === last) return;
		last = room;
		onRoom(room);
	};
	const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
	const container = scrollContainerOf(frame);
	if (observer) {
		if (container) observer.observe(container);
		if (frame.parentElement) observer.observe(frame.parentElement);
	}
	view?.addEventListener('resize', check);
	check();
	return () => {
		stopped = true;
		observer?.disconnect();
		view?.removeEventListener('resize', check);
	};
}
