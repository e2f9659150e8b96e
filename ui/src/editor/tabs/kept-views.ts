/**
 * The pages of recently shown tabs, kept drawn out of sight so that coming
 * back to a tab paints the view as it was instead of reading, parsing and
 * drawing the note again. The store still opens the file on every switch
 * (from the last text it read, when a folder watch vouches for the file, with
 * a check of the disk after the paint), so a note changed on disk meanwhile
 * arrives as a new text and the kept view redraws from it; a kept view itself
 * never writes.
 *
 * Only pages with nothing of their own to lose are kept: reading, no editor
 * created, no older version shown. The list's order is the order in which the
 * pages were put into the document, newest first, and it never changes for a
 * kept page: moving a long note's page in the document costs as much as
 * drawing it again.
 */

export interface KeptView {
	fileId: string;
	/** Characters of the text the page shows: the memory bound counts these. */
	size: number;
	/** The page said it may be kept out of sight (reading, no editor, no version shown); false until it says so. */
	keepable: boolean;
	/** When the page was last the shown one (a counter, larger is later). */
	shownAt: number;
}

export interface KeptViewLimits {
	/** Pages in the document at most, the shown one included. */
	maxViews: number;
	/** Characters of all pages kept out of sight together, the shown one not counted. */
	maxChars: number;
}

export const KEPT_VIEW_LIMITS: KeptViewLimits = { maxViews: 4, maxChars: 2_000_000 };

/**
 * The pages to have in the document when `shown` is the shown file (null
 * while the next one is still opening). A page leaves when its file is in no
 * tab, it may not be kept, or the bound is passed (the least recently shown
 * first).
 */
export function nextKeptViews(
	views: readonly KeptView[],
	shown: string | null,
	inTabs: ReadonlySet<string>,
	clock: number,
	limits: KeptViewLimits = KEPT_VIEW_LIMITS
): KeptView[] {
	let next = views.map((view) => (view.fileId === shown && view.shownAt !== clock ? { ...view, shownAt: clock } : view));
	if (shown !== null && !next.some((view) => view.fileId === shown)) {
		next = [{ fileId: shown, size: 0, keepable: false, shownAt: clock }, ...next];
	}
	next = next.filter((view) => view.fileId === shown || (view.keepable && inTabs.has(view.fileId)));
	const hidden = () => next.filter((view) => view.fileId !== shown);
	const over = () => next.length > limits.maxViews || hidden().reduce((sum, view) => sum + view.size, 0) > limits.maxChars;
	while (over()) {
		const oldest = hidden().reduce<KeptView | null>((min, view) => (min === null || view.shownAt < min.shownAt ? view : min), null);
		if (oldest === null) break;
		next = next.filter((view) => view !== oldest);
	}
	const same = next.length === views.length && next.every((view, i) => view === views[i]);
	return same ? (views as KeptView[]) : next;
}

/** The page of `fileId` reported what it shows now. */
export function reportKeptView(views: readonly KeptView[], fileId: string, keepable: boolean, size: number): readonly KeptView[] {
	const at = views.findIndex((view) => view.fileId === fileId);
	const view = views[at];
	if (view === undefined || (view.keepable === keepable && view.size === size)) return views;
	return views.map((entry, i) => (i === at ? { ...entry, keepable, size } : entry));
}
