/**
 * Keeps the view steady across a reading/editing switch: a few visible
 * blocks are recorded with their offset from the container's top and found
 * again, by tag, text and depth, in the other surface.
 */
import { revealElement } from '../extensions/block-window';

export const ANCHOR_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'li', 'blockquote', 'pre', 'td', 'th'];
const ANCHOR_SELECTOR = ANCHOR_TAGS.join(',');
const SKIPPED = '.note-mermaid, [data-durable-block], [data-durable-fence], .durable-static';
export const MAX_ANCHORS = 5;

export interface ModeTransitionAnchor {
	tag: string;
	ordinal: number;
	text: string;
	depth: number;
	textOrdinal: number;
	offset: number;
}

export function anchorText(el: Element): string {
	return (el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 60);
}

function depthOf(el: Element, root: Element): number {
	let depth = 0;
	for (let p = el.parentElement; p && p !== root; p = p.parentElement) if (p.matches(ANCHOR_SELECTOR)) depth++;
	return depth;
}

interface Candidate {
	el: Element;
	tag: string;
	ordinal: number;
	text: string;
	depth: number;
	textOrdinal: number;
}

function* candidates(root: Element, stop?: (el: Element) => boolean): Generator<Candidate> {
	const byTag = new Map<string, number>();
	const byKey = new Map<string, number>();
	for (const el of root.querySelectorAll(ANCHOR_SELECTOR)) {
		if (stop?.(el)) return;
		if (el.closest(SKIPPED)) continue;
		const tag = el.tagName.toLowerCase();
		const ordinal = byTag.get(tag) ?? 0;
		byTag.set(tag, ordinal + 1);
		const text = anchorText(el);
		const depth = depthOf(el, root);
		const key = `${tag}|${depth}|${text}`;
		const textOrdinal = byKey.get(key) ?? 0;
		byKey.set(key, textOrdinal + 1);
		yield { el, tag, ordinal, text, depth, textOrdinal };
	}
}

/** Up to five blocks visible below the container's top. */
export function collectAnchors(root: Element, container: Element): ModeTransitionAnchor[] {
	const top = container.getBoundingClientRect().top;
	const bottom = container.getBoundingClientRect().bottom;
	const out: ModeTransitionAnchor[] = [];
	// Ordinals need every block before the visible ones, but nothing after them is read.
	for (const c of candidates(root, (el) => {
		const rect = el.getBoundingClientRect();
		return rect.top > bottom && out.length > 0;
	})) {
		const rect = c.el.getBoundingClientRect();
		if (rect.bottom <= top || rect.height === 0) continue;
		out.push({ tag: c.tag, ordinal: c.ordinal, text: c.text, depth: c.depth, textOrdinal: c.textOrdinal, offset: rect.top - top });
		if (out.length >= MAX_ANCHORS) break;
	}
	return out;
}

/** The element an anchor names in `root`: same tag, text, depth and text ordinal, else the nearest tag ordinal. */
export function findAnchor(root: Element, anchor: Pick<ModeTransitionAnchor, 'tag' | 'text' | 'depth' | 'textOrdinal' | 'ordinal'>): Element | null {
	const same: Candidate[] = [];
	for (const c of candidates(root)) {
		if (c.tag !== anchor.tag || c.text !== anchor.text || c.depth !== anchor.depth) continue;
		// Text ordinals count up per tag, depth and text: the first hit is the only one, so the rest of a long note is not walked.
		if (c.textOrdinal === anchor.textOrdinal) return c.el;
		same.push(c);
	}
	if (same.length === 0) return null;
	let best = same[0] as Candidate;
	for (const c of same) if (Math.abs(c.ordinal - anchor.ordinal) < Math.abs(best.ordinal - anchor.ordinal)) best = c;
	return best.el;
}

/** Scrolls so the first anchor found sits at its recorded offset; false when none was found. */
export function applyAnchors(root: Element, container: HTMLElement, anchors: ModeTransitionAnchor[]): boolean {
	return anchorPlacer(root, container, anchors)();
}

/**
 * `applyAnchors` for a view held in place: the anchor is looked for once (a
 * walk over the whole note) and the same element is put back at its offset
 * on every later call while it stays in the page.
 */
export function anchorPlacer(root: Element, container: HTMLElement, anchors: ModeTransitionAnchor[]): () => boolean {
	let found: { el: Element; offset: number } | null | undefined;
	return () => {
		if (found === undefined || (found && !found.el.isConnected)) {
			found = null;
			for (const anchor of anchors) {
				const el = findAnchor(root, anchor);
				if (el) {
					found = { el, offset: anchor.offset };
					break;
				}
			}
		}
		if (!found) return false;
		revealElement(found.el);
		container.scrollTop += found.el.getBoundingClientRect().top - container.getBoundingClientRect().top - found.offset;
		return true;
	};
}

/** The pins holding a scroll container now, and what its listeners tell them. */
interface ContainerPins {
	stops: Set<() => void>;
	scrolls: Set<() => void>;
}

const containerPins = new WeakMap<HTMLElement, ContainerPins>();

/**
 * The listeners every pin of `container` hears, added once and kept for the
 * container's life: removing a wheel or pointer listener makes the web view
 * style everything inside the container again (which of those listeners an
 * element is under is part of its style), a whole layout of a long note:
 * over a second in one still coming in.
 */
function pinsOf(container: HTMLElement): ContainerPins {
	let pins = containerPins.get(container);
	if (pins) return pins;
	const made: ContainerPins = { stops: new Set(), scrolls: new Set() };
	const stopAll = () => {
		for (const stop of [...made.stops]) stop();
	};
	const scrolled = () => {
		for (const onScroll of [...made.scrolls]) onScroll();
	};
	container.addEventListener('wheel', stopAll, { passive: true });
	container.addEventListener('keydown', stopAll);
	container.addEventListener('pointerdown', stopAll);
	container.addEventListener('scroll', scrolled, { passive: true });
	containerPins.set(container, made);
	return made;
}

/**
 * Holds the view on `apply` while images and diagrams load, for at most `limitMs`.
 * Any scroll the pin did not make (a jump to a heading, a find match, a script)
 * ends it, as a wheel or a key does: the content growing afterwards must not
 * pull the reader back.
 */
export function pinScroll(container: HTMLElement, apply: () => void, limitMs = 3000): () => void {
	let stopped = false;
	let held = container.scrollTop;
	const started = performance.now();
	const hold = () => {
		if (stopped) return;
		apply();
		held = container.scrollTop;
	};
	const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(hold) : null;
	const onScroll = () => {
		if (Math.abs(container.scrollTop - held) > 2) stop();
	};
	const pins = pinsOf(container);
	const stop = () => {
		stopped = true;
		observer?.disconnect();
		pins.stops.delete(stop);
		pins.scrolls.delete(onScroll);
	};
	for (const child of container.children) observer?.observe(child);
	pins.stops.add(stop);
	pins.scrolls.add(onScroll);
	const timer = setTimeout(stop, Math.max(0, limitMs - (performance.now() - started)));
	return () => {
		clearTimeout(timer);
		stop();
	};
}
