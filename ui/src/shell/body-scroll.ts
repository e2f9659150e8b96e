/**
 * Stops the page behind a dialog from scrolling. Locks nest: the body scrolls
 * again after the last unlock. The scrollbar's width is added to the body's
 * padding so the content does not jump sideways when the scrollbar goes.
 */

let locks = 0;
let savedPaddingRight = '';
let savedOverflow = '';

export function lockBodyScroll(): void {
	if (typeof document === 'undefined') return;
	if (locks++ > 0) return;
	const body = document.body;
	savedPaddingRight = body.style.paddingRight;
	savedOverflow = body.style.overflow;
	const scrollbar = window.innerWidth - document.documentElement.clientWidth;
	if (scrollbar > 0) {
		const padding = Number.parseFloat(getComputedStyle(body).paddingRight) || 0;
		body.style.paddingRight = `${padding + scrollbar}px`;
	}
	body.style.overflow = 'hidden';
}

export function unlockBodyScroll(): void {
	if (typeof document === 'undefined' || locks === 0) return;
	if (--locks > 0) return;
	document.body.style.paddingRight = savedPaddingRight;
	document.body.style.overflow = savedOverflow;
}
