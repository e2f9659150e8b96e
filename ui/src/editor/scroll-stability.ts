/**
 * Scrolling that holds still while the page is still settling. Diagrams and
 * images above a target change height as they render; a pin keeps the target
 * where it was asked for until they are done, and a smooth scroll in flight
 * is finished at once when a render would otherwise move its target. Any
 * scrolling input of the reader ends both: the reader always wins.
 */
import { diagramScheduler, type MermaidRenderScheduler } from './diagram-scheduler';
import { scrollTargetFor } from './scroll';
import { revealElement } from './extensions/block-window';

const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

function isEditable(target: EventTarget | null): boolean {
	const el = target as HTMLElement | null;
	if (!el || typeof el.closest !== 'function') return false;
	return el.isContentEditable || el.closest('input, textarea, [contenteditable=""], [contenteditable="true"]') !== null;
}

/** Calls `onInput` on the reader's own scrolling input; answers a stop function. */
function watchUserScrolling(onInput: () => void): () => void {
	const onKey = (event: KeyboardEvent) => {
		if (SCROLL_KEYS.has(event.key) && !isEditable(event.target)) onInput();
	};
	window.addEventListener('wheel', onInput, { passive: true, capture: true });
	window.addEventListener('touchmove', onInput, { passive: true, capture: true });
	window.addEventListener('keydown', onKey, true);
	return () => {
		window.removeEventListener('wheel', onInput, { capture: true });
		window.removeEventListener('touchmove', onInput, { capture: true });
		window.removeEventListener('keydown', onKey, true);
	};
}

function largestScroll(container: Element): number {
	return Math.max(0, container.scrollHeight - container.clientHeight);
}

export interface PinOptions {
	maxMs?: number;
	onStop?: () => void;
	scheduler?: MermaidRenderScheduler;
}

export type PinTarget = number | (() => number | null);

let activePin: { container: Element; stop: () => void } | null = null;

/**
 * Keeps `container` scrolled to `target` while `content` resizes. Stops once
 * the target is reachable and no pending diagram is visible, on the reader's
 * scrolling input, when either element leaves the document, or after `maxMs`.
 * Only one pin exists at a time. Answers a stop function.
 */
export function pinScrollPosition(container: HTMLElement, content: Element, target: PinTarget, options: PinOptions = {}): () => void {
	activePin?.stop();
	const scheduler = options.scheduler ?? diagramScheduler;
	const wanted = () => (typeof target === 'number' ? target : target());
	let stopped = false;
	const cleanups: Array<() => void> = [];
	const stop = () => {
		if (stopped) return;
		stopped = true;
		for (const undo of cleanups) undo();
		scheduler.registerScrollPin(container, null);
		if (activePin?.stop === stop) activePin = null;
		options.onStop?.();
	};
	activePin = { container, stop };

	const apply = () => {
		if (stopped) return;
		if (!container.isConnected || !content.isConnected) {
			stop();
			return;
		}
		const goal = wanted();
		if (goal === null) return;
		const reachable = goal <= largestScroll(container);
		// Heights above a numeric target settle sooner when their diagrams start now.
		if (!reachable && typeof target === 'number') scheduler.startPendingAbove(container, goal);
		container.scrollTop = Math.min(goal, largestScroll(container));
		if (reachable && !scheduler.hasPendingVisible(container)) stop();
	};

	scheduler.registerScrollPin(container, { element: null, target: wanted, settle: apply });
	if (typeof ResizeObserver !== 'undefined') {
		const observer = new ResizeObserver(apply);
		observer.observe(content);
		cleanups.push(() => observer.disconnect());
	}
	cleanups.push(watchUserScrolling(stop));
	const timer = setTimeout(stop, options.maxMs ?? 8000);
	cleanups.push(() => clearTimeout(timer));
	apply();
	return stop;
}

// --- smooth scrolls that may be finished early -----------------------------------------

interface PendingScroll {
	target: number;
	finish: () => void;
}

const pendingScrolls = new Map<Element, PendingScroll>();

/** Jumps a smooth scroll in flight in `container` straight to its target. */
export function finishPendingScroll(container: Element): void {
	pendingScrolls.get(container)?.finish();
}

/**
 * Scrolls smoothly to `top`. The scroll is tracked until it arrives (within
 * 1 px), the reader scrolls, or the container leaves the document; while it
 * is in flight a diagram render that would move the target finishes it
 * instantly instead.
 */
export function scrollToPosition(container: HTMLElement, top: number, behaviour: ScrollBehavior = 'smooth', scheduler: MermaidRenderScheduler = diagramScheduler): void {
	pendingScrolls.get(container)?.finish();
	const target = Math.min(Math.max(0, top), largestScroll(container));
	if (behaviour !== 'smooth') {
		container.scrollTop = target;
		return;
	}
	let done = false;
	const cleanups: Array<() => void> = [];
	const end = () => {
		if (done) return;
		done = true;
		for (const undo of cleanups) undo();
		pendingScrolls.delete(container);
		scheduler.registerScrollPin(container, null);
	};
	const finish = () => {
		if (done) return;
		container.scrollTo({ top: target, behavior: 'instant' as ScrollBehavior });
		end();
	};
	pendingScrolls.set(container, { target, finish });
	scheduler.registerScrollPin(container, { element: null, target: () => target, settle: finish });
	const onScroll = () => {
		if (!container.isConnected || Math.abs(container.scrollTop - target) <= 1) end();
	};
	container.addEventListener('scroll', onScroll, { passive: true });
	cleanups.push(() => container.removeEventListener('scroll', onScroll));
	cleanups.push(watchUserScrolling(end));
	container.scrollTo({ top: target, behavior: 'smooth' });
	onScroll();
}

function offsetWithin(container: HTMLElement, element: Element): number {
	revealElement(element);
	return element.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop;
}

/** Scrolls so `element` shows with context above it; answers the target. */
export function scrollToMatch(container: HTMLElement, element: Element, behaviour: ScrollBehavior = 'smooth'): number {
	const target = scrollTargetFor(offsetWithin(container, element), container.clientHeight, container.scrollHeight);
	scrollToPosition(container, target, behaviour);
	return target;
}

export function scrollToElement(container: HTMLElement, element: Element, behaviour: ScrollBehavior = 'smooth'): number {
	return scrollToMatch(container, element, behaviour);
}

/** Scrolls a heading to the top; without a container the heading is scrolled into view. */
export function scrollToHeading(container: HTMLElement | null, heading: Element, behaviour: ScrollBehavior = 'smooth'): void {
	if (!container) {
		revealElement(heading);
		heading.scrollIntoView({ behavior: behaviour, block: 'start' });
		return;
	}
	scrollToPosition(container, offsetWithin(container, heading), behaviour);
}
