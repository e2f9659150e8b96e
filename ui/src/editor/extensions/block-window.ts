/**
 * Keeps a long note's editor from laying out and painting what is far off
 * screen. Every repaint of the web view costs time in proportion to the boxes
 * the page holds, whatever is repainted: with 20,000 blocks a caret blink
 * alone takes 50-80 ms, a dropped frame twice a second, and a key pressed
 * then waits for it.
 *
 * Once the blocks are measured, only the top-level blocks a couple of screens
 * around the view are drawn (a node decoration marks them; a style rule takes
 * every unmarked block out of the layout), and the first block drawn after
 * each hidden run is pushed down by the run's measured height, so nothing on
 * screen moves and the scrollbar keeps the note's length. The editor applies
 * the marks itself, as it applies any decoration, so its view of the page
 * stays its own.
 *
 * Always drawn besides: the blocks that hold the selection's two ends (so the
 * caret is never in a hidden block), one block a feature asked for
 * (`revealElement`, `revealPosition`), and whatever an edit changed until it
 * is measured. Positions in hidden blocks are estimated from the measured
 * heights (`estimatedTop`) for features that only place a mark, such as
 * find's scrollbar markers.
 */
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import type { Mapping } from '@tiptap/pm/transform';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';

/** Below this many top-level blocks everything is drawn: a repaint is cheap enough. */
export const WINDOW_MIN_BLOCKS = 2000;
/** Screens drawn beyond the view on each side. */
const REACH_SCREENS = 2;
/** The drawn stretch is moved when the view comes within this many screens of its edge. */
const KEEP_SCREENS = 1;
/** The height assumed for a block never measured (only for estimates: such a block is drawn). */
const GUESS_HEIGHT = 24;
/** The mark of a drawn block. */
export const DRAWN_CLASS = 'pl-block-drawn';

/** On paper the whole note is laid out, as it always was: nothing is hidden or pushed there. */
export const BLOCK_WINDOW_CSS = `
@media screen {
	.ProseMirror[data-block-window] > :not(.${DRAWN_CLASS}):not(.ProseMirror-widget) {
		display: none !important;
	}
	.ProseMirror[data-block-window] > .${DRAWN_CLASS}[style*="--pl-pushed-top"] {
		margin-top: var(--pl-pushed-top) !important;
	}
	.ProseMirror[data-block-window] > .${DRAWN_CLASS}[style*="--pl-pushed-bottom"] {
		margin-bottom: var(--pl-pushed-bottom) !important;
	}
}
`;

/** What is drawn, in document positions: whole top-level blocks. */
interface Plan {
	drawn: Array<[number, number]>;
	/** The first block after a hidden run, pushed down by the run (or the last before the note's hidden end, its bottom margin). */
	pushed: Array<{ pos: number; top?: number; bottom?: number }>;
}

interface WindowState {
	plan: Plan | null;
	/** Changed by an edit and not measured yet. */
	fresh: Array<[number, number]>;
	decorations: DecorationSet;
}

interface Measure {
	/** Read off screen boxes, whose fractions are exact only near the view: used for one block at a time. */
	height: number;
	/** From this block's top to the next one's (its height and their shared margin), when both were drawn; whole pixels. */
	pitch: number | null;
}

/** Heights of the top-level elements, kept on each element (a WeakMap lookup per block cost a scroll event 10 ms): a new or redrawn element has none. */
const MEASURE = Symbol('blockMeasure');
type Measured = Element & { [MEASURE]?: Measure };
const measures = {
	get: (el: Element): Measure | undefined => (el as Measured)[MEASURE],
	has: (el: Element): boolean => (el as Measured)[MEASURE] !== undefined,
	set: (el: Element, m: Measure): void => void ((el as Measured)[MEASURE] = m),
	delete: (el: Element): void => void delete (el as Measured)[MEASURE]
};

interface Desc {
	dom: Node;
	node?: PmNode;
}

export const blockWindowKey = new PluginKey<WindowState>('blockWindow');
const windowByView = new WeakMap<EditorView, BlockWindow>();
const windows = new Set<BlockWindow>();

function mapRanges(ranges: Array<[number, number]>, mapping: Mapping): Array<[number, number]> {
	const out: Array<[number, number]> = [];
	for (const [from, to] of ranges) {
		const a = mapping.map(from, -1);
		const b = mapping.map(to, 1);
		if (b >= a) out.push([a, b]);
	}
	return out;
}

/** The stretch of the new document an edit touched. */
function changedRange(tr: Transaction): [number, number] | null {
	let from = Infinity;
	let to = -Infinity;
	tr.mapping.maps.forEach((map, i) => {
		const after = tr.mapping.slice(i + 1);
		map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
			from = Math.min(from, after.map(newStart, -1));
			to = Math.max(to, after.map(newEnd, 1));
		});
	});
	return from <= to ? [from, to] : null;
}

function inside(ranges: Array<[number, number]>, from: number, to: number): boolean {
	return ranges.some(([a, b]) => a <= from && to <= b);
}

/** Calls `each` with the start of every top-level block that meets [from, to]. */
function blocksMeeting(doc: PmNode, from: number, to: number, each: (start: number, node: PmNode) => void): void {
	const count = doc.childCount;
	if (count === 0) return;
	const clamped = Math.max(0, Math.min(from, doc.content.size));
	let index = 0;
	let offset = 0;
	while (index < count - 1 && offset + doc.child(index).nodeSize <= clamped) offset += doc.child(index++).nodeSize;
	for (let i = index; i < count; i++) {
		const node = doc.child(i);
		if (offset > to || (offset === to && i > index)) break;
		each(offset, node);
		offset += node.nodeSize;
	}
}

function buildDecorations(state: EditorState, plan: Plan | null, fresh: Array<[number, number]>): DecorationSet {
	if (!plan) return DecorationSet.empty;
	const doc = state.doc;
	const attrs = new Map<number, { end: number; style?: string }>();
	const mark = (start: number, node: PmNode) => {
		if (!attrs.has(start)) attrs.set(start, { end: start + node.nodeSize });
	};
	for (const [from, to] of plan.drawn) blocksMeeting(doc, from, Math.max(from, to - 1), mark);
	for (const [from, to] of fresh) blocksMeeting(doc, from, to, mark);
	const { anchor, head } = state.selection;
	blocksMeeting(doc, anchor, anchor, mark);
	blocksMeeting(doc, head, head, mark);
	for (const push of plan.pushed) {
		const at = attrs.get(push.pos);
		if (!at) continue;
		const rule = push.top !== undefined ? `--pl-pushed-top: ${push.top.toFixed(2)}px` : `--pl-pushed-bottom: ${(push.bottom ?? 0).toFixed(2)}px`;
		// One drawn block between two runs is pushed down by the first and holds the second up.
		at.style = at.style ? `${at.style}; ${rule}` : rule;
	}
	const decorations: Decoration[] = [];
	for (const [start, at] of attrs) decorations.push(Decoration.node(start, at.end, at.style ? { class: DRAWN_CLASS, style: at.style } : { class: DRAWN_CLASS }));
	return DecorationSet.create(doc, decorations);
}

function scrollParent(el: Element): HTMLElement | null {
	for (let at = el.parentElement; at; at = at.parentElement) {
		const overflow = getComputedStyle(at).overflowY;
		if (overflow === 'auto' || overflow === 'scroll') return at;
	}
	return null;
}

/**
 * An element's top in whole pixels from its offset parent. The screen boxes
 * carry fractions but, a million pixels down a long note, not enough of
 * them: heights read from them came out short by about 0.03 px a block,
 * 600 px over 20,000 blocks. Whole-pixel tops err by under a pixel each, and
 * the steps from one top to the next, read in one layout, add up to the
 * difference of two of them.
 */
function offsetTop(el: Element): number {
	return (el as HTMLElement).offsetTop ?? el.getBoundingClientRect().top;
}

function stride(m: Measure | undefined): number {
	return m ? (m.pitch ?? m.height) : GUESS_HEIGHT;
}

/** The index just past the last block whose top is at or above `y`. */
function upperBound(tops: Float64Array, n: number, y: number): number {
	let lo = 0;
	let hi = n;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (tops[mid]! <= y) lo = mid + 1;
		else hi = mid;
	}
	return lo;
}

export class BlockWindow {
	private container: HTMLElement | null = null;
	private scrollTop = 0;
	private viewHeight = 0;
	private width = 0;
	/** The editor's top inside the scroll container's content, and its top padding, as last laid out. */
	private domOffset = 0;
	private padTop = 0;
	/** The first block's top inside the editor, when last drawn. */
	private origin = 0;
	/** The drawn stretch around the view, as block indices, when last planned. */
	private near: [number, number] = [0, -1];
	private revealed: Element | null = null;
	private frame = 0;
	private resizeTimer: ReturnType<typeof setTimeout> | null = null;
	private observer: ResizeObserver | null = null;
	private planning = false;
	/** The top-level elements and their tops, until the document changes or a block is measured. */
	private list: Element[] | null = null;
	private topList: Float64Array | null = null;
	/** Elements changed by edits since the last measure. */
	private pending = new Set<Element>();
	private everything = true;
	private readonly onScroll = () => this.scrolled();

	constructor(readonly view: EditorView) {
		windows.add(this);
		windowByView.set(view, this);
		this.update(null);
	}

	/** Whether blocks may be hidden now. */
	get active(): boolean {
		return !!blockWindowKey.getState(this.view.state)?.plan;
	}

	destroy(): void {
		windows.delete(this);
		this.detach();
	}

	update(prev: EditorState | null): void {
		if (this.planning) return;
		const state = this.view.state;
		if (state.doc.childCount < WINDOW_MIN_BLOCKS) {
			if (this.active) this.dispatch(null);
			this.detach();
			return;
		}
		if (!this.container && !this.attach()) return;
		if (!this.active) this.everything = true;
		if (prev && prev.doc !== state.doc) {
			this.list = null;
			this.topList = null;
			for (const el of this.changedElements(prev.doc, state.doc)) {
				measures.delete(el);
				this.pending.add(el);
			}
		}
		const plan = blockWindowKey.getState(state)?.plan;
		if (plan) {
			// A selection moved into a hidden run is drawn at once; the run's height is put right here.
			const { anchor, head } = state.selection;
			if (!inside(plan.drawn, anchor, anchor) || !inside(plan.drawn, head, head)) {
				this.plan();
				this.placeCaretAgain();
			}
		}
		this.scheduleMeasure();
	}

	/**
	 * A selection the page set inside a hidden block reads back as set, but the
	 * web view keeps its caret at the nearest drawn place, and the next key
	 * would go in there. Set again once its block is drawn, it is placed where
	 * it says.
	 */
	private placeCaretAgain(): void {
		if (!this.view.hasFocus()) return;
		const selection = this.view.dom.ownerDocument.getSelection();
		if (!selection || !selection.rangeCount || !selection.anchorNode || !selection.focusNode) return;
		if (!this.view.dom.contains(selection.anchorNode) || !this.view.dom.contains(selection.focusNode)) return;
		selection.setBaseAndExtent(selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset);
	}

	/** Draws the block holding `el` (and keeps it drawn until another is asked for); false when `el` is not in this editor. */
	reveal(el: Element): boolean {
		const block = this.topLevelOf(el);
		if (!block) return false;
		this.revealed = block;
		if (this.active && !block.classList.contains(DRAWN_CLASS)) this.plan();
		return true;
	}

	/** The top on screen of `el`'s block as it would be drawn, while that block is hidden; null when it is drawn. */
	estimatedTop(el: Element): number | null {
		if (!this.active) return null;
		const block = this.topLevelOf(el);
		if (!block || block.classList.contains(DRAWN_CLASS) || block.classList.contains('ProseMirror-widget')) return null;
		const blocks = this.blocks();
		const index = blocks.indexOf(block);
		if (index < 0) return null;
		return this.view.dom.getBoundingClientRect().top + (this.tops(blocks)[index] ?? 0);
	}

	private attach(): boolean {
		const dom = this.view.dom;
		if (typeof document === 'undefined' || !dom.isConnected) {
			// Mounted after the view is made: try again once it is in the page.
			this.scheduleMeasure();
			return false;
		}
		this.container = scrollParent(dom);
		if (!this.container) return false;
		this.scrollTop = this.container.scrollTop;
		this.viewHeight = this.container.clientHeight;
		this.width = dom.clientWidth;
		this.container.addEventListener('scroll', this.onScroll, { passive: true });
		if (typeof ResizeObserver !== 'undefined') {
			this.observer = new ResizeObserver(() => this.resized());
			this.observer.observe(this.container);
		}
		return true;
	}

	private detach(): void {
		this.container?.removeEventListener('scroll', this.onScroll);
		this.container = null;
		this.observer?.disconnect();
		this.observer = null;
		if (this.frame && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(this.frame);
		this.frame = 0;
		if (this.resizeTimer) clearTimeout(this.resizeTimer);
		this.resizeTimer = null;
	}

	private dispatch(plan: Plan | null): void {
		this.planning = true;
		try {
			this.view.dispatch(this.view.state.tr.setMeta(blockWindowKey, plan).setMeta('addToHistory', false));
		} finally {
			this.planning = false;
		}
	}

	/** The elements of the top-level blocks, in document order (widgets left out). */
	private blocks(): Element[] {
		return (this.list ??= this.readBlocks());
	}

	private readBlocks(): Element[] {
		const descs = (this.view as unknown as { docView?: { children?: Desc[] } }).docView?.children;
		const out: Element[] = [];
		if (Array.isArray(descs)) {
			for (const desc of descs) if (desc.node && desc.dom instanceof Element) out.push(desc.dom);
			if (out.length === this.view.state.doc.childCount) return out;
		}
		return Array.from(this.view.dom.children).filter((el) => !el.classList.contains('ProseMirror-widget'));
	}

	private topLevelOf(el: Element): Element | null {
		const dom = this.view.dom;
		let at: Element | null = el;
		while (at && at.parentElement !== dom) at = at.parentElement;
		return at;
	}

	/** Each block's top inside the editor, as drawn with nothing hidden (from the measured heights). */
	private tops(blocks: Element[]): Float64Array {
		if (this.topList && blocks === this.list) return this.topList;
		const tops = new Float64Array(blocks.length + 1);
		let y = this.origin;
		for (let i = 0; i < blocks.length; i++) {
			tops[i] = y;
			y += stride(measures.get(blocks[i]!));
		}
		tops[blocks.length] = y;
		if (blocks === this.list) this.topList = tops;
		return tops;
	}

	/** The view's top inside the editor (from the scroll offset seen last, so nothing is laid out to know it). */
	private viewTop(): number {
		return this.scrollTop - this.domOffset;
	}

	private scrolled(): void {
		if (!this.container || !this.active) return;
		this.scrollTop = this.container.scrollTop;
		const blocks = this.blocks();
		const tops = this.tops(blocks);
		const [a, b] = this.near;
		const top = this.viewTop();
		const keep = KEEP_SCREENS * this.viewHeight;
		const leaving = (a > 0 && top - keep < tops[a]!) || (b < blocks.length - 1 && top + this.viewHeight + keep > tops[b + 1]!);
		if (!leaving) return;
		// Heights estimated for hidden blocks can be off (a font, an image or a diagram that arrived since):
		// whatever is at the view's top stays there when blocks above it are drawn or hidden.
		const at = Math.max(0, upperBound(tops, blocks.length, top) - 1);
		const anchor = blocks[at]?.classList.contains(DRAWN_CLASS) ? blocks[at]! : null;
		const before = anchor?.getBoundingClientRect().top;
		this.plan();
		if (!anchor || before === undefined || !anchor.isConnected) return;
		const moved = anchor.getBoundingClientRect().top - before;
		if (Math.abs(moved) >= 0.5) {
			this.container.scrollTop += moved;
			this.scrollTop = this.container.scrollTop;
		}
	}

	/** A new width wraps every line anew: every block is measured again, with everything drawn. */
	private resized(): void {
		if (!this.container) return;
		this.viewHeight = this.container.clientHeight;
		const width = this.view.dom.clientWidth;
		if (Math.abs(width - this.width) < 1) return;
		this.width = width;
		if (this.resizeTimer) clearTimeout(this.resizeTimer);
		this.resizeTimer = setTimeout(() => {
			this.resizeTimer = null;
			for (const el of this.blocks()) measures.delete(el);
			this.everything = true;
			this.topList = null;
			if (this.active) this.dispatch(null);
			this.scheduleMeasure();
		}, 150);
	}

	/**
	 * Decides what is drawn: the blocks near the view, the selection's, the
	 * one asked for and every one not measured; and how far each block after
	 * a hidden run is pushed down.
	 */
	private plan(): void {
		const view = this.view;
		const doc = view.state.doc;
		const blocks = this.blocks();
		const n = blocks.length;
		if (n !== doc.childCount || n < WINDOW_MIN_BLOCKS) return;
		const active = this.active;
		const tops = this.tops(blocks);
		const reach = REACH_SCREENS * Math.max(this.viewHeight, 300);
		const top = this.viewTop();
		const a = Math.max(0, upperBound(tops, n, top - reach) - 1);
		const b = Math.min(n - 1, upperBound(tops, n, top + this.viewHeight + reach));
		this.near = [a, b];
		const drawn = new Uint8Array(n);
		drawn.fill(1, a, b + 1);
		const starts = new Float64Array(n + 1);
		let pos = 0;
		for (let i = 0; i < n; i++) {
			starts[i] = pos;
			pos += doc.child(i).nodeSize;
		}
		starts[n] = pos;
		const indexAt = (p: number) => Math.max(0, Math.min(n - 1, upperBound(starts, n, p) - 1));
		const { anchor, head } = view.state.selection;
		drawn[indexAt(anchor)] = 1;
		drawn[indexAt(head)] = 1;
		if (this.revealed) {
			const i = blocks.indexOf(this.revealed);
			if (i >= 0) drawn[i] = 1;
		}
		for (let i = 0; i < n; i++) {
			const el = blocks[i]!;
			if (!measures.has(el)) {
				drawn[i] = 1;
				this.pending.add(el);
			}
			// A block about to be hidden is measured again first (an image may have come in since), so hiding it moves nothing.
			else if (active && !drawn[i] && el.classList.contains(DRAWN_CLASS)) this.remeasure(blocks, i);
		}
		const plan: Plan = { drawn: [], pushed: [] };
		const remeasured = this.tops(blocks);
		for (let i = 0; i < n; i++) {
			const from = i;
			const hide = !drawn[i];
			while (i + 1 < n && !drawn[i + 1] === hide) i++;
			if (!hide) {
				plan.drawn.push([starts[from]!, starts[i + 1]!]);
				continue;
			}
			// From the bottom of the drawn block before the run to the top of the one after it.
			const last = from > 0 ? measures.get(blocks[from - 1]!) : undefined;
			const height = from === 0 ? remeasured[i + 1]! - this.padTop : remeasured[i + 1]! - remeasured[from - 1]! - (last?.height ?? GUESS_HEIGHT);
			if (i + 1 < n) plan.pushed.push({ pos: starts[i + 1]!, top: height });
			else if (from > 0) plan.pushed.push({ pos: starts[from - 1]!, bottom: height });
		}
		this.dispatch(plan);
		if (this.pending.size) this.scheduleMeasure();
	}

	/** Reads the height of drawn block `i` and its step to the next one, when that is drawn too. */
	private remeasure(blocks: Element[], i: number): void {
		const el = blocks[i]!;
		const m = measures.get(el);
		if (!m) return;
		m.height = el.getBoundingClientRect().height;
		const next = blocks[i + 1];
		if (next?.classList.contains(DRAWN_CLASS)) m.pitch = offsetTop(next) - offsetTop(el);
		this.topList = null;
	}

	private scheduleMeasure(): void {
		if (this.frame || typeof requestAnimationFrame === 'undefined') return;
		this.frame = requestAnimationFrame(() => {
			this.frame = 0;
			if (this.view.state.doc.childCount < WINDOW_MIN_BLOCKS) return;
			if (!this.container && !this.attach()) return;
			this.measure();
		});
	}

	/** Reads the heights of the blocks edits changed (of every block, the first time), then hides what is far from the view. */
	private measure(): void {
		// An editor in a tab not shown has no boxes to read; its container's resize on showing measures it.
		if (!this.view.dom.isConnected || !this.container || !this.view.dom.getClientRects().length) return;
		const blocks = this.blocks();
		if (blocks.length !== this.view.state.doc.childCount) return;
		const active = this.active;
		const base = this.view.dom.getBoundingClientRect().top;
		this.domOffset = base - this.container.getBoundingClientRect().top + this.container.scrollTop;
		this.padTop = (parseFloat(getComputedStyle(this.view.dom).paddingTop) || 0) + this.view.dom.clientTop;
		this.scrollTop = this.container.scrollTop;
		const drawnAt = (i: number) => !active || blocks[i]!.classList.contains(DRAWN_CLASS);
		const read = (i: number): number => {
			const el = blocks[i]!;
			const rect = el.getBoundingClientRect();
			if (i === 0) this.origin = rect.top - base;
			measures.set(el, { height: rect.height, pitch: measures.get(el)?.pitch ?? null });
			return offsetTop(el);
		};
		// Each block read with the one after it, so its step to that one is known.
		const readFrom = (from: number, to: number) => {
			let previous: { i: number; top: number } | null = null;
			for (let i = Math.max(0, from); i <= Math.min(blocks.length - 1, to); i++) {
				if (!drawnAt(i)) {
					previous = null;
					continue;
				}
				const top = read(i);
				if (previous) measures.get(blocks[previous.i]!)!.pitch = top - previous.top;
				previous = { i, top };
			}
		};
		if (this.everything || !active) {
			readFrom(0, blocks.length - 1);
			this.everything = false;
		} else {
			const indices: number[] = [];
			for (const el of this.pending) if (el.isConnected) indices.push(blocks.indexOf(el));
			indices.sort((a, b) => a - b);
			for (const i of indices) if (i >= 0) readFrom(i - 1, i + 1);
		}
		this.pending.clear();
		this.topList = null;
		const fresh = blockWindowKey.getState(this.view.state)?.fresh ?? [];
		if (!active || fresh.length) this.plan();
	}

	/**
	 * The elements of the top-level blocks an update changed: those of the new
	 * document between the first and last block that is not the very same node
	 * as before (the editor keeps an unchanged block's node), and the block
	 * before them, whose step to the next one may have changed.
	 */
	private changedElements(before: PmNode, after: PmNode): Element[] {
		const n = after.childCount;
		const m = before.childCount;
		let start = 0;
		while (start < n && start < m && after.child(start) === before.child(start)) start++;
		let end = 0;
		while (end < n - start && end < m - start && after.child(n - 1 - end) === before.child(m - 1 - end)) end++;
		const first = Math.max(0, start - 1);
		const last = n - 1 - end;
		if (last < start) return [];
		return this.blocks().slice(first, last + 1);
	}
}

/** The window of the editor that holds `el`, if it hides blocks now. */
function windowHolding(el: Element): BlockWindow | null {
	for (const w of windows) if (w.active && w.view.dom.contains(el)) return w;
	return null;
}

/** Draws the block holding `el` before a feature reads its place or scrolls to it. */
export function revealElement(el: Element): void {
	windowHolding(el)?.reveal(el);
}

/** Draws the block holding document position `pos` of `view`. */
export function revealPosition(view: EditorView, pos: number): void {
	const w = windowByView.get(view);
	if (!w?.active) return;
	try {
		const { node } = view.domAtPos(pos);
		const el = node instanceof Element ? node : node.parentElement;
		if (el) w.reveal(el);
	} catch {
		// A position outside the document: nothing to draw.
	}
}

/** The estimated top on screen of the block holding `el` while that block is hidden; null when it is drawn. */
export function estimatedTop(el: Element): number | null {
	return windowHolding(el)?.estimatedTop(el) ?? null;
}

/** Ctrl+Home and Ctrl+End: the web view's own moves stop at the last drawn block. */
function toEdge(view: EditorView, end: boolean, extend: boolean): boolean {
	if (!windowByView.get(view)?.active) return false;
	const { state } = view;
	const doc = state.doc;
	// The first or last place text can go, as the web view's own move finds it: a note that ends in a
	// block the caret cannot enter (a rule, a kept block) is not selected whole, where a key would replace it.
	const target = Selection.findFrom(doc.resolve(end ? doc.content.size : 0), end ? -1 : 1, true) ?? (end ? Selection.atEnd(doc) : Selection.atStart(doc));
	const selection = extend ? TextSelection.between(state.selection.$anchor, target.$head) : target;
	view.dispatch(state.tr.setSelection(selection).scrollIntoView());
	return true;
}

export const BlockWindowing = Extension.create({
	name: 'blockWindow',
	onBeforeCreate() {
		if (typeof document === 'undefined' || !document.head || document.head.querySelector('style[data-block-window-style]')) return;
		const style = document.createElement('style');
		style.dataset.blockWindowStyle = '';
		style.textContent = BLOCK_WINDOW_CSS;
		document.head.append(style);
	},
	addKeyboardShortcuts() {
		const at = (end: boolean, extend: boolean) => () => toEdge(this.editor.view, end, extend);
		return {
			'Mod-Home': at(false, false),
			'Mod-End': at(true, false),
			'Shift-Mod-Home': at(false, true),
			'Shift-Mod-End': at(true, true)
		};
	},
	addProseMirrorPlugins() {
		return [
			new Plugin<WindowState>({
				key: blockWindowKey,
				state: {
					init: () => ({ plan: null, fresh: [], decorations: DecorationSet.empty }),
					apply(tr, value, _old, state) {
						const meta = tr.getMeta(blockWindowKey) as Plan | null | undefined;
						if (meta !== undefined) return { plan: meta, fresh: [], decorations: buildDecorations(state, meta, []) };
						if (!value.plan) return value;
						if (!tr.docChanged && !tr.selectionSet) return value;
						const plan = tr.docChanged
							? { drawn: mapRanges(value.plan.drawn, tr.mapping), pushed: value.plan.pushed.map((p) => ({ ...p, pos: tr.mapping.map(p.pos, -1) })) }
							: value.plan;
						let fresh = tr.docChanged ? mapRanges(value.fresh, tr.mapping) : value.fresh;
						const changed = tr.docChanged ? changedRange(tr) : null;
						if (changed) fresh = [...fresh, changed];
						// What changed near the view is drawn anyway.
						fresh = fresh.filter(([from, to]) => !inside(plan.drawn, from, to));
						return { plan, fresh, decorations: buildDecorations(state, plan, fresh) };
					}
				},
				props: {
					decorations: (state) => blockWindowKey.getState(state)?.decorations,
					attributes: (state): Record<string, string> => (blockWindowKey.getState(state)?.plan ? { 'data-block-window': '' } : {})
				},
				view: (view) => {
					const w = new BlockWindow(view);
					return { update: (_view, prev) => w.update(prev), destroy: () => w.destroy() };
				}
			})
		];
	}
});
