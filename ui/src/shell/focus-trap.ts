/**
 * Keeps keyboard focus inside a modal dialog. Open dialogs form a stack: the
 * one on the highest layer (the later one among equals) holds the focus, and
 * when it closes, focus goes back to where it was before it opened.
 */

export interface FocusTrapOptions {
	onEscape?: () => void;
	/** Return false to let the key through (e.g. to a focused button). */
	onEnter?: (event: KeyboardEvent) => boolean;
	/** Selector of the element to focus first. */
	initialFocus?: string;
	/** Changing it re-runs the initial focus. */
	focusKey?: unknown;
	/** Where focus goes when the trap ends; by default, where it was when it began. */
	returnFocus?: HTMLElement | null;
	/** Where a dialog opened from inside this one should return focus to. */
	followupReturnFocus?: HTMLElement | null;
}

interface Trap {
	element: HTMLElement;
	/** Focus the element the trap last had, or its initial focus. */
	restore(): void;
	followupReturnFocus(): HTMLElement | null;
}

const traps: Trap[] = [];
// Svelte removes a dialog's nodes before its trap is destroyed, so whether the
// trap held the focus must be known from before the removal.
let lastActive: Trap | null = null;

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex], [contenteditable]';
const DIALOGS = '[aria-modal="true"], [role="dialog"], [role="alertdialog"]';

/** The last numeric z-index from the element up to the root: that of its outermost positioned ancestor. */
function layerOf(element: Element): number {
	let layer = 0;
	for (let node: Element | null = element; node; node = node.parentElement) {
		const z = Number.parseInt(getComputedStyle(node).zIndex, 10);
		if (Number.isFinite(z)) layer = z;
	}
	return layer;
}

function isAbove(a: Element, b: Element): boolean {
	const la = layerOf(a);
	const lb = layerOf(b);
	if (la !== lb) return la > lb;
	return (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

export function isVisible(element: Element): boolean {
	if (!element.isConnected) return false;
	if ((element as HTMLButtonElement).disabled === true) return false;
	if (element.closest('[hidden], [inert]')) return false;
	for (let node: Element | null = element; node; node = node.parentElement) {
		const style = getComputedStyle(node);
		if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
	}
	return true;
}

// Editable elements are in the Tab order without a tabindex, as in browsers.
function tabIndexOf(element: HTMLElement): number {
	if (!element.hasAttribute('tabindex') && element.matches('[contenteditable]:not([contenteditable="false"])')) return 0;
	return element.tabIndex;
}

/** Focusable elements in Tab order: positive tab indexes ascending, then document order. */
export function focusableElements(root: Element): HTMLElement[] {
	const candidates = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
		(element) => !element.matches('[contenteditable="false"]') && tabIndexOf(element) >= 0 && isVisible(element)
	);
	const positive = candidates.filter((element) => tabIndexOf(element) > 0).sort((a, b) => tabIndexOf(a) - tabIndexOf(b));
	return [...positive, ...candidates.filter((element) => tabIndexOf(element) === 0)];
}

function topmostDialog(): Element | null {
	let top: Element | null = null;
	for (const dialog of document.querySelectorAll(DIALOGS)) {
		if (isVisible(dialog) && (!top || isAbove(dialog, top))) top = dialog;
	}
	return top;
}

function activeTrap(): Trap | null {
	let top: Trap | null = null;
	for (const trap of traps) {
		if (trap.element.isConnected && (!top || isAbove(trap.element, top.element))) top = trap;
	}
	if (top) {
		// An untrapped dialog on top (say, a third-party one) owns the keyboard.
		const dialog = topmostDialog();
		if (
			dialog &&
			dialog !== top.element &&
			!dialog.contains(top.element) &&
			!top.element.contains(dialog) &&
			isAbove(dialog, top.element)
		) {
			top = null;
		}
	}
	lastActive = top;
	return top;
}

function focusWithoutScroll(element: HTMLElement): void {
	element.focus({ preventScroll: true });
}

function focusedElement(): HTMLElement | null {
	const active = document.activeElement;
	return active instanceof HTMLElement && active !== document.body ? active : null;
}

export function modalFocusTrap(
	element: HTMLElement,
	initialOptions: FocusTrapOptions = {}
): { update(options: FocusTrapOptions): void; destroy(): void } {
	let options = initialOptions;
	const focused = focusedElement();
	const returnTarget =
		options.returnFocus ??
		[...traps].reverse().find((trap) => focused && trap.element.contains(focused))?.followupReturnFocus() ??
		focused;
	const returnAncestors: Element[] = [];
	for (let node = returnTarget?.parentElement ?? null; node; node = node.parentElement) returnAncestors.push(node);

	const previousTabIndex = element.getAttribute('tabindex');
	element.setAttribute('tabindex', '-1');

	let initialTarget: HTMLElement | null = null;
	let lastInside: HTMLElement | null = null;

	const usable = (candidate: HTMLElement | null): candidate is HTMLElement =>
		candidate !== null && element.contains(candidate) && isVisible(candidate);

	function focusInitial(): void {
		if (activeTrap() !== trap) return;
		const focusable = focusableElements(element);
		const wanted = options.initialFocus;
		initialTarget = (wanted ? focusable.find((candidate) => candidate.matches(wanted)) : undefined) ?? focusable[0] ?? element;
		focusWithoutScroll(initialTarget);
	}

	function bringBack(): void {
		if (usable(lastInside)) focusWithoutScroll(lastInside);
		else if (usable(initialTarget)) focusWithoutScroll(initialTarget);
		else focusInitial();
	}

	const trap: Trap = {
		element,
		restore: bringBack,
		followupReturnFocus: () => options.followupReturnFocus ?? null
	};

	function onFocusIn(event: FocusEvent): void {
		if (activeTrap() !== trap) return;
		const target = event.target;
		if (target instanceof HTMLElement && element.contains(target)) {
			lastInside = target;
			return;
		}
		event.stopImmediatePropagation();
		bringBack();
	}

	function onKeyDown(event: KeyboardEvent): void {
		if (event.isComposing || activeTrap() !== trap) return;
		if (event.key === 'Tab') {
			const focusable = focusableElements(element);
			const current = focusable.indexOf(document.activeElement as HTMLElement);
			let next: HTMLElement | undefined;
			if (focusable.length === 0) next = element;
			else if (current < 0) next = event.shiftKey ? focusable.at(-1) : focusable[0];
			else next = focusable[(current + (event.shiftKey ? -1 : 1) + focusable.length) % focusable.length];
			if (next) {
				focusWithoutScroll(next);
				next.scrollIntoView?.({ block: 'nearest' });
			}
		} else if (event.key === 'Escape' && options.onEscape) {
			options.onEscape();
		} else if (event.key === 'Enter' && options.onEnter) {
			if (!options.onEnter(event)) return;
		} else {
			return;
		}
		event.preventDefault();
		event.stopPropagation();
	}

	// A focused control that becomes disabled, hidden or removed drops focus to
	// the body; pull it back in.
	const observer = new MutationObserver(() => {
		if (activeTrap() !== trap) return;
		const active = focusedElement();
		if (!active || !element.contains(active) || !isVisible(active)) bringBack();
	});
	observer.observe(element, {
		childList: true,
		subtree: true,
		attributes: true,
		attributeFilter: ['disabled', 'hidden', 'inert', 'style', 'class', 'tabindex']
	});

	document.addEventListener('focusin', onFocusIn, true);
	document.addEventListener('keydown', onKeyDown, true);
	traps.push(trap);
	activeTrap();
	queueMicrotask(focusInitial);

	return {
		update(next) {
			const refocus = next.initialFocus !== options.initialFocus || next.focusKey !== options.focusKey;
			options = next;
			if (refocus) queueMicrotask(focusInitial);
		},
		destroy() {
			const wasActive = element.isConnected ? activeTrap() === trap : lastActive === trap;
			const index = traps.indexOf(trap);
			if (index >= 0) traps.splice(index, 1);
			observer.disconnect();
			document.removeEventListener('focusin', onFocusIn, true);
			document.removeEventListener('keydown', onKeyDown, true);
			if (previousTabIndex === null) element.removeAttribute('tabindex');
			else element.setAttribute('tabindex', previousTabIndex);
			if (wasActive) queueMicrotask(() => returnFocus(element, returnTarget, returnAncestors));
			else activeTrap();
		}
	};
}

function returnFocus(closed: HTMLElement, target: HTMLElement | null, ancestors: Element[]): void {
	const next = activeTrap();
	if (!next) {
		const dialog = topmostDialog();
		if (dialog && !(target && dialog.contains(target))) return;
	}
	if (target && isVisible(target) && (!next || next.element.contains(target))) {
		focusWithoutScroll(target);
		return;
	}
	if (next) {
		next.restore();
		return;
	}
	const ancestor = ancestors.find((node) => node.isConnected);
	const fallback = ancestor && focusableElements(ancestor).find((candidate) => !closed.contains(candidate));
	if (fallback) {
		focusWithoutScroll(fallback);
		return;
	}
	const main = document.querySelector<HTMLElement>('main') ?? document.documentElement;
	if (!main.hasAttribute('tabindex')) main.setAttribute('tabindex', '-1');
	focusWithoutScroll(main);
}
