/**
 * Where the tab row scrolls to. Positions are in the row's scroll
 * coordinates; each side with hidden tabs is covered by a faded edge, so a
 * tab counts as visible only clear of the fade.
 */

export const EDGE_FADE = 36;
export const DRAG_THRESHOLD = 4;
export const DRAG_EDGE = 24;
export const DRAG_EDGE_STEP = 16;

export interface TabBox {
	left: number;
	right: number;
}

export interface RowView {
	offset: number;
	width: number;
	scrollWidth: number;
}

export function maxOffset(view: RowView): number {
	return Math.max(0, view.scrollWidth - view.width);
}

function clamp(view: RowView, target: number): number {
	return Math.min(Math.max(0, target), maxOffset(view));
}

export function hiddenSides(view: RowView): { left: boolean; right: boolean } {
	return { left: view.offset > 1, right: view.scrollWidth - view.width - view.offset > 1 };
}

/** "›": bring the first tab cut off on the right in, just after the left fade. */
export function scrollRightTarget(tabs: readonly TabBox[], view: RowView): number {
	const more = hiddenSides(view).right;
	const visibleRight = view.offset + view.width - (more ? EDGE_FADE : 0);
	const next = tabs.find((tab) => tab.right > visibleRight + 1 && tab.left > view.offset + EDGE_FADE);
	return clamp(view, next === undefined ? maxOffset(view) : next.left - EDGE_FADE);
}

/** "‹": bring the last tab cut off on the left in, just before the right fade. */
export function scrollLeftTarget(tabs: readonly TabBox[], view: RowView): number {
	const more = hiddenSides(view).left;
	const visibleLeft = view.offset + (more ? EDGE_FADE : 0);
	let target: TabBox | undefined;
	for (const tab of tabs) if (tab.left < visibleLeft - 1 && tab.right + EDGE_FADE - view.width < view.offset - 1) target = tab;
	return clamp(view, target === undefined ? 0 : target.right + EDGE_FADE - view.width);
}

/** The offset that shows the active tab clear of both fades, or the current one. */
export function revealOffset(tab: TabBox, view: RowView): number {
	const tabWidth = tab.right - tab.left;
	let target = view.offset;
	if (tabWidth > view.width - 2 * EDGE_FADE) {
		const aligned = tab.right + EDGE_FADE - view.width;
		if (Math.abs(aligned - view.offset) > 1) target = aligned;
	} else if (tab.left < view.offset + EDGE_FADE) {
		target = tab.left - EDGE_FADE;
	} else if (tab.right > view.offset + view.width - EDGE_FADE) {
		target = tab.right + EDGE_FADE - view.width;
	}
	return clamp(view, target);
}

/** Where a dragged tab lands: the number of other tabs whose centre lies left of the pointer. */
export function dropIndex(otherCentres: readonly number[], pointer: number): number {
	return otherCentres.filter((centre) => centre < pointer).length;
}

/**
 * A vertical wheel over a row with hidden tabs scrolls it sideways. Answers
 * the pixels to scroll, or null when the wheel should reach the page.
 */
export function wheelPixels(event: { deltaX: number; deltaY: number; deltaMode: number; ctrlKey: boolean }, lineHeight: number, pageWidth: number): number | null {
	if (event.ctrlKey || Math.abs(event.deltaX) > 1 || Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return null;
	const unit = event.deltaMode === 1 ? lineHeight : event.deltaMode === 2 ? pageWidth : 1;
	return event.deltaY * unit;
}
