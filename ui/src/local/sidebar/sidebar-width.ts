/** The sidebar's width limits, in CSS pixels; a stored width outside them is brought back inside. */
export const MIN_SIDEBAR_WIDTH = 200;
export const MAX_SIDEBAR_WIDTH = 600;
export const SIDEBAR_WIDTH_STEP = 16;

export function clampSidebarWidth(width: number): number {
	if (!Number.isFinite(width)) return MIN_SIDEBAR_WIDTH;
	return Math.round(Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, width)));
}
