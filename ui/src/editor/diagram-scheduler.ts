/**
 * When diagrams render. A diagram is costly, so it renders only once it comes
 * near the viewport (and every pending one before printing); meanwhile its
 * code block keeps a reserved height so the page does not jump, and when the
 * drawing replaces it above the reader, the scroll position moves with it.
 */
import { diagramDisplayWidth, mermaidLightboxStore, ReservedHeights } from './diagram-layout';
import { finishRenderedSvg, isDarkMode, renderMermaidSvg, renderMermaidSvgIfStillWanted } from './diagram-render';
import { renderDisplayMathBlock } from './math-render';
import { ensureReadingStyles } from './reading-styles';

export type StartFn = () => void;

/** A position a view keeps while content above it resizes; consulted before a diagram replaces its placeholder. */
export interface ScrollPin {
	element: Element | null;
	/** Called after a replacement moved things, so the pin can finish its jump. */
	settle(): void;
	target(): number | null;
}

export interface MermaidRenderScheduler {
	whenNearViewport(element: Element, start: StartFn, source?: Element, options?: { estimated?: boolean }): () => void;
	startPendingAbove(scroller: Element, y: number): void;
	hasPendingVisible(scroller: Element): boolean;
	replacePreservingScroll(element: Element, replace: () => void, anchorSource?: Element): void;
	registerScrollPin(container: Element, pin: ScrollPin | null): void;
	/** Starts every pending element now (printing, tests). */
	startAll(): void;
}

const SCROLLING = new Set(['auto', 'scroll', 'overlay']);

/** The element whose scrolling moves `el`, or null when nothing scrolls. */
export function scrollContainerOf(el: Element): Element | null {
	for (let node = el.parentElement; node; node = node.parentElement) {
		if (node === document.body || node === document.documentElement) break;
		if (node.clientHeight <= 0) continue;
		const overflow = getComputedStyle(node).overflowY;
		if (!SCROLLING.has(overflow)) continue;
		if (node.matches('main.overflow-y-auto, .diff-rendered-scroll') || node.scrollHeight > node.clientHeight) return node;
	}
	const doc = document.scrollingElement;
	return doc && doc.scrollHeight > doc.clientHeight ? doc : null;
}

function isDocumentScroller(container: Element): boolean {
	return container === document.scrollingElement || container === document.documentElement || container === document.body;
}

function viewportOf(container: Element): { top: number; bottom: number } {
	if (isDocumentScroller(container)) return { top: 0, bottom: window.innerHeight };
	const rect = container.getBoundingClientRect();
	return { top: rect.top, bottom: rect.bottom };
}

function hasLayoutBox(el: Element): boolean {
	const rect = el.getBoundingClientRect();
	return rect.width > 0 || rect.height > 0;
}

interface Pending {
	start: StartFn;
	source: Element;
	container: Element | null;
	estimated: boolean;
	forced: boolean;
	cleanup: Array<() => void>;
}

function twoFrames(work: () => void): () => void {
	if (typeof requestAnimationFrame !== 'function') {
		const timer = setTimeout(work, 0);
		return () => clearTimeout(timer);
	}
	let inner = 0;
	const outer = requestAnimationFrame(() => {
		inner = requestAnimationFrame(work);
	});
	return () => {
		cancelAnimationFrame(outer);
		if (inner) cancelAnimationFrame(inner);
	};
}

export function createMermaidRenderScheduler(): MermaidRenderScheduler {
	const pending = new Map<Element, Pending>();
	const waiting = new Map<Element, () => void>();
	const observers = new Map<Element | null, { observer: IntersectionObserver; height: number }>();
	const pins = new Map<Element, ScrollPin>();
	let documentWatch: MutationObserver | null = null;
	let printListening = false;

	function onPrint(): void {
		for (const [el, entry] of [...pending]) if (hasLayoutBox(el) || hasLayoutBox(entry.source)) fire(el);
	}

	function updatePrintListener(): void {
		if (typeof window === 'undefined') return;
		if (pending.size && !printListening) {
			window.addEventListener('beforeprint', onPrint);
			printListening = true;
		} else if (!pending.size && printListening) {
			window.removeEventListener('beforeprint', onPrint);
			printListening = false;
		}
	}

	function fire(el: Element): void {
		const entry = pending.get(el);
		if (!entry) return;
		pending.delete(el);
		for (const undo of entry.cleanup) undo();
		updatePrintListener();
		entry.start();
	}

	function observerFor(container: Element | null): IntersectionObserver {
		const height = container && !isDocumentScroller(container) ? container.clientHeight : window.innerHeight;
		const key = container && isDocumentScroller(container) ? null : container;
		const known = observers.get(key);
		if (known && known.height === height) return known.observer;
		// The container changed height: the margin must follow, so the observer is rebuilt with its targets.
		const observer = new IntersectionObserver(
			(entries) => {
				for (const entry of entries) if (entry.isIntersecting) fire(entry.target);
			},
			{ root: key, rootMargin: `${height}px 0px ${height}px 0px` }
		);
		if (known) {
			known.observer.disconnect();
			for (const [el, entry] of pending) if ((entry.container && isDocumentScroller(entry.container) ? null : entry.container) === key) observer.observe(el);
		}
		observers.set(key, { observer, height });
		return observer;
	}

	function nearViewport(el: Element, container: Element): boolean {
		const { top, bottom } = viewportOf(container);
		const height = bottom - top;
		const rect = el.getBoundingClientRect();
		return rect.bottom >= top - height && rect.top <= bottom + height;
	}

	function schedule(el: Element, entry: Pending): void {
		const container = scrollContainerOf(entry.source);
		entry.container = container;
		if (!container && document.documentElement.scrollHeight === 0) {
			fire(el);
			return;
		}
		entry.cleanup.push(
			twoFrames(() => {
				if (!pending.has(el)) return;
				const c = entry.container;
				if (entry.forced || !c || !el.isConnected || nearViewport(el, c) || typeof IntersectionObserver === 'undefined') {
					fire(el);
					return;
				}
				const observer = observerFor(c);
				observer.observe(el);
				entry.cleanup.push(() => observer.unobserve(el));
			})
		);
	}

	function watchDocument(): void {
		if (documentWatch || typeof MutationObserver === 'undefined') return;
		documentWatch = new MutationObserver(() => {
			for (const [el, go] of [...waiting]) {
				if (!el.isConnected) continue;
				waiting.delete(el);
				go();
			}
			if (!waiting.size) {
				documentWatch?.disconnect();
				documentWatch = null;
			}
		});
		documentWatch.observe(document, { childList: true, subtree: true });
	}

	function whenNearViewport(element: Element, start: StartFn, source: Element = element, options: { estimated?: boolean } = {}): () => void {
		const entry: Pending = { start, source, container: null, estimated: options.estimated ?? false, forced: false, cleanup: [] };
		pending.set(element, entry);
		updatePrintListener();
		if (element.isConnected) schedule(element, entry);
		else {
			waiting.set(element, () => schedule(element, entry));
			entry.cleanup.push(() => waiting.delete(element));
			watchDocument();
		}
		return () => {
			const current = pending.get(element);
			if (current !== entry) return;
			pending.delete(element);
			for (const undo of entry.cleanup) undo();
			updatePrintListener();
		};
	}

	function sameContainer(entry: Pending, scroller: Element): boolean {
		const c = entry.container ?? scrollContainerOf(entry.source);
		return c === scroller || (c !== null && isDocumentScroller(c) && isDocumentScroller(scroller));
	}

	function startPendingAbove(scroller: Element, y: number): void {
		const origin = isDocumentScroller(scroller) ? 0 : scroller.getBoundingClientRect().top;
		for (const [el, entry] of [...pending]) {
			if (!entry.estimated || !sameContainer(entry, scroller)) continue;
			const top = el.getBoundingClientRect().top - origin + scroller.scrollTop;
			if (top < y) fire(el);
		}
	}

	function hasPendingVisible(scroller: Element): boolean {
		const { top, bottom } = viewportOf(scroller);
		for (const [el, entry] of pending) {
			if (!sameContainer(entry, scroller)) continue;
			const rect = el.getBoundingClientRect();
			if (rect.bottom > top && rect.top < bottom) return true;
		}
		return false;
	}

	function nextAnchor(el: Element): Element | null {
		for (let node: Element | null = el; node; node = node.parentElement) {
			if (node.nextElementSibling) return node.nextElementSibling;
		}
		return null;
	}

	function replacePreservingScroll(element: Element, replace: () => void, anchorSource: Element = element): void {
		const container = anchorSource.isConnected ? scrollContainerOf(anchorSource) : null;
		if (!container) {
			replace();
			return;
		}
		const { top: viewTop, bottom: viewBottom } = viewportOf(container);
		const pin = pins.get(container);
		let anchor: Element | null = null;
		if (pin?.element?.isConnected) {
			const rect = pin.element.getBoundingClientRect();
			if (rect.bottom > viewTop && rect.top < viewBottom) anchor = pin.element;
		}
		if (!anchor && element.getBoundingClientRect().bottom <= viewTop) anchor = nextAnchor(element);
		const before = anchor?.getBoundingClientRect().top ?? null;
		const rangeBefore = container.scrollHeight - container.clientHeight;
		replace();
		const target = pin?.target() ?? null;
		// The range grew towards a pinned target that was out of reach: the pin makes the jump.
		if (pin && target !== null && container.scrollHeight - container.clientHeight > rangeBefore && rangeBefore < target) {
			pin.settle();
			return;
		}
		if (!anchor || before === null) return;
		const after = anchor.getBoundingClientRect().top;
		if (pin && anchor === pin.element && Math.abs(after - before) > 0.5) {
			pin.settle();
			return;
		}
		if (before < viewBottom && Math.abs(after - before) > 0.5) container.scrollTop += after - before;
	}

	return {
		whenNearViewport,
		startPendingAbove,
		hasPendingVisible,
		replacePreservingScroll,
		registerScrollPin(container, pin) {
			if (pin) pins.set(container, pin);
			else pins.delete(container);
		},
		startAll() {
			for (const el of [...pending.keys()]) fire(el);
		}
	};
}

/** The page's one scheduler: reading view, editor blocks and previews share the viewport. */
export const diagramScheduler: MermaidRenderScheduler = createMermaidRenderScheduler();

// --- diagrams and display math held in code blocks ---------------------------------

const reservedHeights = new ReservedHeights();
const inFlight = new Map<Element, () => void>();

function codeOf(pre: Element): Element | null {
	return pre.querySelector(':scope > code') ?? pre.querySelector('code');
}

function blockKind(pre: Element): 'mermaid' | 'math' | null {
	const code = codeOf(pre);
	if (!code) return null;
	if (code.classList.contains('language-mermaid')) return 'mermaid';
	if (code.classList.contains('language-math')) return 'math';
	return null;
}

/** Diagram and math code blocks are drawn, not highlighted. */
export function markStaticDurableBlocks(root: ParentNode): void {
	for (const pre of root.querySelectorAll('pre')) if (blockKind(pre)) pre.classList.add('durable-static');
}

function paneWidth(frame: Element): number | null {
	const pane = frame.closest('.editor-section, .local-markdown-read-section');
	if (pane) return pane.clientWidth || null;
	return typeof window === 'undefined' ? null : window.innerWidth || null;
}

/** Sizes a rendered diagram: a little larger than drawn, centred on its column when wider. */
export function layoutDiagram(frame: HTMLElement): void {
	const svg = frame.querySelector('svg');
	if (!svg) return;
	let natural = Number(frame.getAttribute('data-mermaid-natural-width'));
	if (!natural) {
		natural = Number.parseFloat(svg.style.maxWidth) || Number(svg.viewBox?.baseVal?.width) || 0;
		if (!natural) return;
		frame.setAttribute('data-mermaid-natural-width', String(natural));
	}
	frame.style.width = '';
	frame.style.marginLeft = '';
	const column = frame.parentElement?.clientWidth || null;
	const display = diagramDisplayWidth(natural, column, paneWidth(frame));
	svg.style.maxWidth = `${display}px`;
	svg.style.width = '100%';
	if (column !== null && display > column) {
		frame.style.width = `${display}px`;
		frame.style.marginLeft = `${-(display - column) / 2}px`;
	}
}

export function relayoutDiagrams(root: ParentNode): void {
	for (const frame of root.querySelectorAll<HTMLElement>('.note-mermaid')) layoutDiagram(frame);
}

function expandRow(doc: Document, frame: Element): HTMLElement {
	const row = doc.createElement('div');
	row.className = 'durable-block-actions';
	const button = doc.createElement('button');
	button.type = 'button';
	button.className = 'durable-block-action-btn durable-block-expand-btn';
	button.setAttribute('aria-label', 'Expand Mermaid diagram');
	button.title = 'Expand';
	button.textContent = '⤢';
	button.addEventListener('click', (event) => {
		event.stopPropagation();
		const svg = frame.querySelector('svg');
		if (svg) mermaidLightboxStore.open(svg, 'Diagram');
	});
	row.append(button);
	return row;
}

/** The frame a rendered diagram lives in; built with DOM calls around the cleaned SVG. */
export function diagramFrame(doc: Document, source: string, svg: SVGSVGElement): HTMLElement {
	const frame = doc.createElement('div');
	frame.className = 'note-mermaid mermaid-diagram-frame';
	frame.setAttribute('data-mermaid-source', source);
	frame.append(svg, expandRow(doc, frame));
	frame.addEventListener('click', (event) => {
		if ((event.target as Element | null)?.closest?.('.durable-block-actions')) return;
		const current = frame.querySelector('svg');
		if (current) mermaidLightboxStore.open(current, 'Diagram');
	});
	return frame;
}

export interface DiagramCallbacks {
	onRendered?: (frame: HTMLElement) => void;
	onFailed?: (pre: Element, error: unknown) => void;
	/** Still wanted when its turn comes; defaults to "still in the document". */
	stillWanted?: () => boolean;
	scheduler?: MermaidRenderScheduler;
}

function clearReservation(pre: HTMLElement): void {
	pre.classList.remove('mermaid-pending');
	pre.style.removeProperty('--mermaid-reserved-height');
	pre.removeAttribute('data-durable-rendering');
}

/**
 * Renders the diagram whose source is in `pre` once it nears the viewport and
 * replaces `pre` with the drawing. Answers a cancel function. On failure the
 * block stays code and `onFailed` is called.
 */
export function scheduleDiagram(pre: HTMLElement, callbacks: DiagramCallbacks = {}): () => void {
	ensureReadingStyles();
	const scheduler = callbacks.scheduler ?? diagramScheduler;
	const source = codeOf(pre)?.textContent ?? pre.textContent ?? '';
	const stillWanted = callbacks.stillWanted ?? (() => pre.isConnected);
	const reserved = reservedHeights.reserve(source);
	pre.classList.add('mermaid-pending');
	pre.style.setProperty('--mermaid-reserved-height', `${reserved.height}px`);
	pre.setAttribute('data-durable-rendering', '');
	let cancelled = false;
	const cancel = scheduler.whenNearViewport(
		pre,
		() => {
			void (async () => {
				try {
					const dark = isDarkMode();
					let svg = await renderMermaidSvgIfStillWanted(source, () => !cancelled && stillWanted());
					if (svg && isDarkMode() !== dark) svg = await renderMermaidSvgIfStillWanted(source, () => !cancelled && stillWanted());
					if (!svg || cancelled || !stillWanted()) {
						if (!cancelled) clearReservation(pre);
						return;
					}
					const frame = diagramFrame(pre.ownerDocument, source, svg);
					scheduler.replacePreservingScroll(pre, () => pre.replaceWith(frame));
					finishRenderedSvg(svg);
					layoutDiagram(frame);
					const height = frame.getBoundingClientRect().height;
					if (height > 0) reservedHeights.record(source, height);
					callbacks.onRendered?.(frame);
				} catch (error) {
					clearReservation(pre);
					callbacks.onFailed?.(pre, error);
				} finally {
					inFlight.delete(pre);
				}
			})();
		},
		pre,
		{ estimated: reserved.estimated }
	);
	const stop = () => {
		cancelled = true;
		cancel();
		clearReservation(pre);
		inFlight.delete(pre);
	};
	inFlight.set(pre, stop);
	return stop;
}

/**
 * Cancels pending renders of blocks inside `root`, except those inside
 * `keepInside`, and gives them back their plain code look.
 */
export function cancelDurableRenders(root: ParentNode, keepInside?: ParentNode): void {
	for (const [pre, stop] of [...inFlight]) {
		if (!root.contains(pre)) continue;
		if (keepInside?.contains(pre)) continue;
		stop();
	}
}

/**
 * Draws every diagram and display-math block of `root`: math at once,
 * diagrams as they near the viewport. `onFailed` gets each block that stays
 * code (to highlight it); `onRendered` each new diagram frame or math block.
 */
export function renderDurableBlocks(
	root: ParentNode,
	onFailed?: (pre: Element) => void,
	onRendered?: (el: Element) => void,
	scheduler: MermaidRenderScheduler = diagramScheduler
): void {
	// Renders left over from an earlier pass whose blocks are no longer in the root are dropped.
	for (const [pre, stop] of [...inFlight]) if (!pre.isConnected) stop();
	for (const pre of [...root.querySelectorAll<HTMLElement>('pre.durable-static')]) {
		if (pre.hasAttribute('data-durable-rendering')) continue;
		const kind = blockKind(pre);
		if (!kind || !(codeOf(pre)?.textContent ?? '').trim()) continue;
		if (kind === 'mermaid') {
			scheduleDiagram(pre, {
				scheduler,
				stillWanted: () => pre.isConnected && (!(root instanceof Node) || root.contains(pre)),
				onRendered: (frame) => onRendered?.(frame),
				onFailed: (el) => onFailed?.(el)
			});
			continue;
		}
		pre.setAttribute('data-durable-rendering', '');
		void renderDisplayMathBlock(pre).then((ok) => {
			pre.removeAttribute('data-durable-rendering');
			if (!ok) onFailed?.(pre);
			else onRendered?.(pre);
		});
	}
}

/** Draws every rendered diagram again, e.g. after the theme changed. */
export async function rerenderDiagramsForTheme(root: ParentNode, onRendered?: (frame: Element) => void): Promise<void> {
	for (const frame of [...root.querySelectorAll<HTMLElement>('.note-mermaid')]) {
		const source = frame.getAttribute('data-mermaid-source');
		if (!source) continue;
		try {
			const svg = await renderMermaidSvg(source);
			if (!frame.isConnected) continue;
			frame.querySelector('svg')?.replaceWith(svg);
			finishRenderedSvg(svg);
			layoutDiagram(frame);
			onRendered?.(frame);
		} catch {
			// The drawing made with the old colours stays.
		}
	}
}

const themeCallbacks = new Set<() => void>();
let themeWatch: MutationObserver | null = null;
let lastDark = false;

/** Calls `callback` whenever dark mode flips; answers a stop function. */
export function onThemeChange(callback: () => void): () => void {
	themeCallbacks.add(callback);
	if (!themeWatch && typeof MutationObserver !== 'undefined') {
		lastDark = isDarkMode();
		themeWatch = new MutationObserver(() => {
			const dark = isDarkMode();
			if (dark === lastDark) return;
			lastDark = dark;
			for (const fn of [...themeCallbacks]) fn();
		});
		themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
	}
	return () => {
		themeCallbacks.delete(callback);
		if (!themeCallbacks.size) {
			themeWatch?.disconnect();
			themeWatch = null;
		}
	};
}
