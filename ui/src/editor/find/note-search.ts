/**
 * Find in the open note, in both views. The editing surface highlights
 * through its search decorations; the reading view wraps its matches in
 * marks. The store holds the count, the current match and the scrollbar
 * markers; the find bar and the rail only show it.
 */
import { writable, type Readable } from 'svelte/store';
import type { Editor } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { normalizeFindQuery } from '../find-matches';
import { railMarkers, sampleEvenly, MAX_FIND_MARKERS, nextStep, type RailMarker, type RailSpan } from '../marker-rail';
import { contextAbove } from '../scroll';
import { SEARCH_DRAW_ALL_LIMIT, searchHighlightKey, searchMatchCount, searchMatches, type SearchRange } from '../extensions';
import { firstEndingAfter, prepareSearchText } from '../extensions/decorations';
import { clearReadingMatches, findReadingMatches, matchRange, prepareReadingText, wrapReadingMatches, type MatchPiece } from './reading-marks';
import { blockBoxAt, blockEdgeNearY, domPointAt, verticalAt } from './dom-positions';
import { revealPosition } from '../extensions/block-window';

export const APPLY_DELAY_MS = 120;
export const CURRENT_CLASS = 'search-highlight-current';
/** The custom highlight of the current match on the editing surface. */
export const CURRENT_HIGHLIGHT = 'pl-find-current';
/** The custom highlight of the matches drawn around the view on the editing surface. */
export const MATCH_HIGHLIGHT = 'pl-find';

export interface NoteSearchState {
	open: boolean;
	query: string;
	/** The query the count belongs to. */
	countQuery: string;
	matchCount: number;
	/** −1 before the first jump. */
	currentMatchIndex: number;
	markers: RailMarker[];
	scrollBounds: { top: number; right: number; height: number } | null;
	markerStep: { index: number; step: number } | null;
}

export interface NoteSearchHooks {
	getEditor(): Editor | null;
	isReading(): boolean;
	getReadingBody(): HTMLElement | null;
	getScrollContainer(): HTMLElement | null;
	/** Height hidden at the top of the container (a sticky toolbar). */
	coveredTop?(): number;
	/** Renders parts of a long note not yet shown in the reading view. */
	flushReading?(): void;
	/** Focuses the editor without scrolling (closing the bar). */
	focusEditor?(): void;
	/** Ends the sidebar's search that handed its query to this note. */
	clearSidebarSearch?(): void;
}

export interface NoteSearchController extends Readable<NoteSearchState> {
	openFindBar(): void;
	setQuery(query: string): void;
	/**
	 * A query handed over by the sidebar's search: marked like the bar's own,
	 * and with `jump` the first match is shown. The open find bar keeps its own query.
	 */
	takeHandedQuery(query: string, jump: boolean): void;
	/** Applies the current query at once (tests, and the bar's Enter before the delay ran out). */
	applyNow(): void;
	next(): void;
	previous(): void;
	handleMarkerClick(marker: RailMarker): void;
	/** The reading text changed: its marks are gone, mark again. */
	refreshAfterContentChange(): void;
	recalculateMarkers(): void;
	clearSearch(): void;
	closeFindBar(): void;
	handleKeydown(event: KeyboardEvent, panelOwnsKeyboard: boolean): boolean;
	/** True while a query is applied (a cheap test for the editor's update path). */
	hasQuery(): boolean;
	dispose(): void;
}

/** A painted range whose text the editor has drawn anew. */
const detached = (range: Range) => !range.startContainer.isConnected || !range.endContainer.isConnected;

/** The count text of the find bar. */
export function findCountLabel(state: Pick<NoteSearchState, 'query' | 'countQuery' | 'matchCount' | 'currentMatchIndex'>): string {
	const query = normalizeFindQuery(state.query);
	if (!query || state.countQuery !== query) return '';
	if (state.matchCount === 0) return 'No results';
	if (state.currentMatchIndex >= 0) return `${state.currentMatchIndex + 1}/${state.matchCount}`;
	return `${state.matchCount} ${state.matchCount === 1 ? 'match' : 'matches'}`;
}

const initial = (): NoteSearchState => ({
	open: false,
	query: '',
	countQuery: '',
	matchCount: 0,
	currentMatchIndex: -1,
	markers: [],
	scrollBounds: null,
	markerStep: null
});

export function createNoteSearchController(hooks: NoteSearchHooks): NoteSearchController {
	const store = writable<NoteSearchState>(initial());
	let state = initial();
	store.subscribe((s) => (state = s));
	const patch = (p: Partial<NoteSearchState>) => store.set({ ...state, ...p });

	let applyTimer: ReturnType<typeof setTimeout> | null = null;
	let markerFrame = 0;
	let jumpAfterApply = false;
	/** Editing: the match ranges, sorted; reading: the marks of each match. */
	let editRanges: readonly SearchRange[] = [];
	let readingMatches: HTMLElement[][] = [];
	/**
	 * Reading, past the limit where every match is wrapped in a mark: each
	 * match's pieces of text, painted over the page around the view (wrapping
	 * thousands of matches lays a long note out again).
	 */
	let readingPieces: MatchPiece[][] = [];
	let appliedIn: 'editing' | 'reading' | null = null;
	let currentEls: HTMLElement[] = [];
	/**
	 * While editing (and reading past the mark limit), the matches are
	 * painted over the page as a custom highlight where the web view has
	 * them: no editor update, so no walk over every block of a long note, for
	 * a new query or a move of the drawn window. `painted` is the part drawn
	 * that way: document positions while editing, match indices in reading.
	 */
	let overPage = false;
	let painted: SearchRange | null = null;
	let paintedRanges: Range[] = [];
	let listened: Editor | null = null;

	let prepareTimer: ReturnType<typeof setTimeout> | null = null;
	function prepareText(): void {
		prepareTimer = null;
		if (hooks.isReading()) {
			hooks.flushReading?.();
			const body = hooks.getReadingBody();
			if (body) prepareReadingText(body);
			return;
		}
		const editor = hooks.getEditor();
		if (editor && !editor.isDestroyed) prepareSearchText(editor.state.doc);
	}

	function cancelPending(): void {
		if (applyTimer) clearTimeout(applyTimer);
		applyTimer = null;
		if (markerFrame && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(markerFrame);
		markerFrame = 0;
	}

	let windowFrame = 0;
	let windowForced = false;
	let watched: HTMLElement | null = null;
	const onScroll = () => scheduleWindow();
	// A redraw of the editor's paragraphs (an edit, another plugin's decorations) leaves the painted ranges on
	// text that is gone: paint them again before the frame.
	const onTransaction = ({ transaction }: { transaction: Transaction }) => {
		if (transaction.docChanged || paintedRanges.some(detached)) scheduleWindow(true);
	};

	/** Highlights are drawn for the visible part of the note and a screen around it. */
	function scheduleWindow(force = false): void {
		windowForced ||= force;
		const active = appliedIn === 'editing' || (appliedIn === 'reading' && overPage);
		if (windowFrame || !active || typeof requestAnimationFrame === 'undefined') return;
		windowFrame = requestAnimationFrame(() => {
			windowFrame = 0;
			const forced = windowForced;
			windowForced = false;
			updateWindow(forced);
		});
	}

	function listen(editor: Editor | null): void {
		if (listened === editor) return;
		listened?.off('transaction', onTransaction);
		listened = editor;
		listened?.on('transaction', onTransaction);
	}

	function updateWindow(force = false): void {
		if (appliedIn === 'reading') return updateReadingWindow(force);
		const editor = hooks.getEditor();
		const container = hooks.getScrollContainer();
		if (!editor || editor.isDestroyed || !container || appliedIn !== 'editing') return;
		const box = container.getBoundingClientRect();
		const dom = editor.view.dom.getBoundingClientRect();
		const left = Math.min(Math.max(dom.left + 2, box.left + 2), dom.right - 2);
		// Block starts are precise enough for what to draw, and far cheaper to find in a long note than the exact place.
		const at = (y: number, fallback: number) => {
			const top = Math.min(Math.max(y, dom.top + 1), dom.bottom - 1);
			return blockEdgeNearY(editor.view, top, fallback === 0 ? 'start' : 'end') ?? editor.view.posAtCoords({ left, top })?.pos ?? fallback;
		};
		const size = editor.state.doc.content.size;
		const current = overPage ? painted : searchHighlightKey.getState(editor.state)?.window;
		// Drawn two screens around the view, and drawn again only once the view comes within half a screen of an end:
		// a step to a nearby match redraws nothing.
		if (!force && current && current.from <= at(box.top - box.height / 2, 0) && current.to >= at(box.bottom + box.height / 2, size)) return;
		const window = { from: at(box.top - 2 * box.height, 0), to: at(box.bottom + 2 * box.height, size) };
		if (overPage) {
			paintMatches(editor, window);
			if (state.currentMatchIndex >= 0) paintCurrent(editor, state.currentMatchIndex);
			return;
		}
		if (current && current.from === window.from && current.to === window.to) return;
		editor.commands.setSearchWindow(window);
		// The redrawn paragraphs may have new text nodes under the current match's range.
		if (state.currentMatchIndex >= 0) paintCurrent(editor, state.currentMatchIndex);
	}

	const highlightRegistry = () => (globalThis as { CSS?: { highlights?: Map<string, unknown> } }).CSS?.highlights;
	const HighlightClass = () => (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;

	/**
	 * The current match drawn without touching the document: a custom
	 * highlight over its text, so a step to the next match costs no editor
	 * update. Without highlight support the editor draws it.
	 */
	function paintCurrent(editor: Editor, index: number): void {
		const range = editRanges[index];
		if (range && paintCurrentRange(pageRange(editor, range))) return;
		clearCurrentHighlight();
		editor.commands.setSearchCurrent(index);
	}

	/** The page's range over a match's text, or null where the editor's views do not map it. */
	function pageRange(editor: Editor, range: SearchRange): Range | null {
		try {
			const start = domPointAt(editor.view, range.from);
			const end = domPointAt(editor.view, range.to, -1);
			const dom = editor.view.dom.ownerDocument.createRange();
			dom.setStart(start.node, start.offset);
			dom.setEnd(end.node, end.offset);
			return dom;
		} catch {
			return null;
		}
	}

	/** The reading view's matches two screens around the view painted as one custom highlight (by match index). */
	function updateReadingWindow(force: boolean): void {
		const container = hooks.getScrollContainer();
		const registry = highlightRegistry();
		const Highlight = HighlightClass();
		if (!overPage || !container || !registry || !Highlight) return;
		const box = container.getBoundingClientRect();
		// Matches come in document order, so their heights on the page only grow: halving finds the window's ends.
		const bottomOf = (i: number) => matchRange(readingPieces[i]!)?.getBoundingClientRect().bottom ?? -Infinity;
		const firstBelow = (y: number) => {
			let lo = 0;
			let hi = readingPieces.length;
			while (lo < hi) {
				const mid = (lo + hi) >> 1;
				if (bottomOf(mid) < y) lo = mid + 1;
				else hi = mid;
			}
			return lo;
		};
		if (!force && painted && painted.from <= firstBelow(box.top - box.height / 2) && painted.to >= firstBelow(box.bottom + box.height / 2)) return;
		const window = { from: firstBelow(box.top - 2 * box.height), to: firstBelow(box.bottom + 2 * box.height) };
		const ranges: Range[] = [];
		for (let i = window.from; i < window.to; i++) {
			const range = matchRange(readingPieces[i]!);
			if (range) ranges.push(range);
		}
		registry.set(MATCH_HIGHLIGHT, new Highlight(...ranges));
		painted = window;
		paintedRanges = ranges;
	}

	/** The current match as a custom highlight over the given range, above the others; false where that cannot be drawn. */
	function paintCurrentRange(dom: Range | null): boolean {
		const registry = highlightRegistry();
		const Highlight = HighlightClass();
		if (!registry || !Highlight || !dom) return false;
		const highlight = new Highlight(dom) as { priority?: number };
		highlight.priority = 1;
		registry.set(CURRENT_HIGHLIGHT, highlight);
		return true;
	}

	/** The matches inside `window` painted as one custom highlight. */
	function paintMatches(editor: Editor, window: SearchRange): void {
		const registry = highlightRegistry();
		const Highlight = HighlightClass();
		if (!registry || !Highlight) return;
		const ranges: Range[] = [];
		const matches = searchMatches(editor.state);
		for (let i = firstEndingAfter(matches, window.from); i < matches.length && matches[i]!.from < window.to; i++) {
			const dom = pageRange(editor, matches[i]!);
			if (dom) ranges.push(dom);
		}
		registry.set(MATCH_HIGHLIGHT, new Highlight(...ranges));
		painted = window;
		paintedRanges = ranges;
	}

	function clearCurrentHighlight(): void {
		highlightRegistry()?.delete(CURRENT_HIGHLIGHT);
	}

	function watchScroll(container: HTMLElement | null): void {
		if (watched === container) return;
		watched?.removeEventListener('scroll', onScroll);
		watched = container;
		watched?.addEventListener('scroll', onScroll, { passive: true });
	}

	/** Ends what the editing surface's highlights need: the painted matches, and the watches that keep them on the text. */
	function dropPagePaint(): void {
		watchScroll(null);
		listen(null);
		if (windowFrame && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(windowFrame);
		windowFrame = 0;
		windowForced = false;
		highlightRegistry()?.delete(MATCH_HIGHLIGHT);
		painted = null;
		paintedRanges = [];
		overPage = false;
	}

	function clearHighlights(): void {
		dropPagePaint();
		const editor = hooks.getEditor();
		if (editor && !editor.isDestroyed && searchHighlightKey.getState(editor.state)?.term) editor.commands.clearSearch();
		const body = hooks.getReadingBody();
		if (body) clearReadingMatches(body);
		editRanges = [];
		readingMatches = [];
		readingPieces = [];
		appliedIn = null;
		setCurrent([]);
		clearCurrentHighlight();
	}

	function setCurrent(els: HTMLElement[]): void {
		for (const el of currentEls) el.classList.remove(CURRENT_CLASS);
		currentEls = els;
		for (const el of els) el.classList.add(CURRENT_CLASS);
	}

	function apply(): void {
		applyTimer = null;
		clearCurrentHighlight();
		const query = normalizeFindQuery(state.query);
		if (!query) {
			clearHighlights();
			patch({ countQuery: '', matchCount: 0, currentMatchIndex: -1, markers: [], markerStep: null });
			return;
		}
		let count = 0;
		if (hooks.isReading()) {
			dropPagePaint();
			const editor = hooks.getEditor();
			if (editor && !editor.isDestroyed && searchHighlightKey.getState(editor.state)?.term) editor.commands.clearSearch();
			editRanges = [];
			hooks.flushReading?.();
			const body = hooks.getReadingBody();
			if (body) clearReadingMatches(body);
			const found = body ? findReadingMatches(body, query) : [];
			appliedIn = 'reading';
			if (found.length > SEARCH_DRAW_ALL_LIMIT && highlightRegistry() && HighlightClass()) {
				readingPieces = found;
				readingMatches = [];
				overPage = true;
				updateReadingWindow(true);
				watchScroll(hooks.getScrollContainer());
			} else {
				readingPieces = [];
				readingMatches = wrapReadingMatches(found);
			}
			count = found.length;
		} else {
			const body = hooks.getReadingBody();
			if (body) clearReadingMatches(body);
			readingMatches = [];
			readingPieces = [];
			const editor = hooks.getEditor();
			appliedIn = 'editing';
			if (editor && !editor.isDestroyed) {
				overPage = highlightRegistry() !== undefined && HighlightClass() !== undefined;
				if (overPage) {
					editor.commands.setSearchTerm(query, { decorate: false });
					editRanges = searchMatches(editor.state);
					updateWindow(true);
					listen(editor);
				} else {
					highlightRegistry()?.delete(MATCH_HIGHLIGHT);
					updateWindow();
					editor.commands.setSearchTerm(query);
					editRanges = searchMatches(editor.state);
				}
				count = searchMatchCount(editor.state);
				watchScroll(hooks.getScrollContainer());
			}
		}
		patch({ countQuery: query, matchCount: count, currentMatchIndex: -1, markerStep: null });
		scheduleMarkers();
		if (jumpAfterApply) {
			jumpAfterApply = false;
			jumpTo(0);
		}
	}

	/**
	 * Where match `i` is, in the container's content coordinates. With
	 * `grain` (content pixels per pixel of the rail), a match in a block
	 * smaller than that is placed by its block alone: the rail could not
	 * show the difference, and measuring the text costs far more.
	 */
	function spanOf(i: number, container: HTMLElement, box: DOMRect, grain = 0): { top: number; bottom: number } | null {
		if (appliedIn === 'editing') {
			const editor = hooks.getEditor();
			const range = editRanges[i];
			if (!editor || editor.isDestroyed || !range) return null;
			const block = grain > 0 ? blockBoxAt(editor.view, range.from) : null;
			if (block && block.bottom - block.top <= grain) {
				const top = block.estimate - box.top + container.scrollTop;
				return { top, bottom: top + 1 };
			}
			const a = verticalAt(editor.view, range.from);
			return a ? { top: a.top - box.top + container.scrollTop, bottom: a.bottom - box.top + container.scrollTop } : null;
		}
		const pieces = readingPieces[i];
		const el = pieces ? matchRange(pieces) : elementsOf(i)[0];
		if (!el) return null;
		const rect = el.getBoundingClientRect();
		const top = rect.top - box.top + container.scrollTop;
		return { top, bottom: top + Math.max(1, rect.height) };
	}

	/** The reading view's marks of match `i`. */
	function elementsOf(i: number): HTMLElement[] {
		return appliedIn === 'reading' ? (readingMatches[i] ?? []) : [];
	}

	function scheduleMarkers(): void {
		if (markerFrame || typeof requestAnimationFrame === 'undefined') return;
		markerFrame = requestAnimationFrame(() => {
			markerFrame = 0;
			computeMarkers();
		});
	}

	function computeMarkers(): void {
		const container = hooks.getScrollContainer();
		if (!container || state.matchCount === 0) return patch({ markers: [], scrollBounds: null });
		const viewportHeight = container.clientHeight;
		const scrollHeight = container.scrollHeight;
		const covered = hooks.coveredTop?.() ?? 0;
		if (scrollHeight <= viewportHeight || viewportHeight - covered <= 0) return patch({ markers: [], scrollBounds: null });
		const box = container.getBoundingClientRect();
		const indices = sampleEvenly(
			Array.from({ length: state.matchCount }, (_, i) => i),
			MAX_FIND_MARKERS
		);
		const spans: RailSpan[] = [];
		const grain = scrollHeight / (viewportHeight - covered);
		for (const index of indices) {
			const span = spanOf(index, container, box, grain);
			if (span) spans.push({ index, top: span.top, bottom: Math.max(span.top + 1, span.bottom) });
		}
		const markers = railMarkers(spans, { viewportHeight, scrollHeight, trackHeight: viewportHeight - covered, coveredTop: 0, minThumb: 0 });
		patch({ markers, scrollBounds: { top: box.top + covered, right: Math.max(0, window.innerWidth - box.right), height: viewportHeight - covered } });
	}

	function jumpTo(index: number): void {
		if (state.matchCount === 0) return;
		const i = ((index % state.matchCount) + state.matchCount) % state.matchCount;
		patch({ currentMatchIndex: i });
		const container = hooks.getScrollContainer();
		if (appliedIn === 'editing') {
			// The editor draws the current match itself; its place comes from the document, drawn or not.
			const editor = hooks.getEditor();
			if (editor && !editor.isDestroyed) paintCurrent(editor, i);
		} else if (overPage) {
			if (!paintCurrentRange(matchRange(readingPieces[i] ?? []))) clearCurrentHighlight();
		} else setCurrent(elementsOf(i));
		if (appliedIn === 'editing') {
			// The match's block is drawn before its place is read: a long note hides blocks far off screen.
			const editor = hooks.getEditor();
			const range = editRanges[i];
			if (editor && !editor.isDestroyed && range) revealPosition(editor.view, range.from);
		}
		const span = container ? spanOf(i, container, container.getBoundingClientRect()) : null;
		if (!container || !span) return;
		const covered = hooks.coveredTop?.() ?? 0;
		// A match already in full view stays where it is: the step repaints two highlights and moves nothing.
		if (span.top >= container.scrollTop + covered && span.bottom <= container.scrollTop + container.clientHeight) return;
		const target = span.top - covered - contextAbove(container.clientHeight - covered);
		container.scrollTop = Math.max(0, Math.min(target, container.scrollHeight - container.clientHeight));
	}

	function ensureApplied(): void {
		if (applyTimer) {
			clearTimeout(applyTimer);
			apply();
		}
	}

	const controller: NoteSearchController = {
		subscribe: store.subscribe,
		openFindBar() {
			const opening = !state.open;
			patch({ open: true });
			// The note's text is read for searching while the first letters are typed, not after the query applies.
			if (opening && !prepareTimer) prepareTimer = setTimeout(prepareText, 0);
		},
		setQuery(query) {
			cancelPending();
			jumpAfterApply = false;
			patch({ query, currentMatchIndex: -1 });
			if (!normalizeFindQuery(query)) return apply();
			applyTimer = setTimeout(apply, APPLY_DELAY_MS);
		},
		takeHandedQuery(query, jump) {
			if (state.open || !normalizeFindQuery(query)) return;
			controller.setQuery(query);
			jumpAfterApply = jump;
		},
		applyNow() {
			cancelPending();
			apply();
		},
		next() {
			ensureApplied();
			jumpTo(state.currentMatchIndex + 1);
		},
		previous() {
			ensureApplied();
			jumpTo(state.currentMatchIndex <= 0 ? state.matchCount - 1 : state.currentMatchIndex - 1);
		},
		handleMarkerClick(marker) {
			const step = nextStep(marker, state.markerStep);
			const target = marker.steps[step] ?? marker.steps[0];
			if (!target) return;
			jumpTo(target.index);
			patch({ markerStep: { index: marker.index, step } });
		},
		refreshAfterContentChange() {
			if (!normalizeFindQuery(state.query) || applyTimer) return;
			const readingNow = hooks.isReading();
			if (readingNow || appliedIn !== 'editing') {
				const index = state.currentMatchIndex;
				apply();
				if (index >= 0 && index < state.matchCount) jumpTo(index);
				return;
			}
			const editor = hooks.getEditor();
			if (editor && !editor.isDestroyed) {
				editRanges = searchMatches(editor.state);
				patch({ matchCount: searchMatchCount(editor.state) });
				scheduleMarkers();
				if (state.currentMatchIndex >= 0 && state.currentMatchIndex < editRanges.length) paintCurrent(editor, state.currentMatchIndex);
				else clearCurrentHighlight();
			}
		},
		recalculateMarkers() {
			scheduleMarkers();
		},
		clearSearch() {
			// Without the bar, the query came from the sidebar: its search ends with this one.
			const handedOver = !state.open && state.query !== '';
			cancelPending();
			jumpAfterApply = false;
			clearHighlights();
			store.set(initial());
			if (handedOver) hooks.clearSidebarSearch?.();
		},
		closeFindBar() {
			controller.clearSearch();
			hooks.focusEditor?.();
		},
		handleKeydown(event, panelOwnsKeyboard) {
			if (event.isComposing || panelOwnsKeyboard) return false;
			const mod = event.ctrlKey || event.metaKey;
			if (mod && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'f') {
				event.preventDefault();
				controller.openFindBar();
				return true;
			}
			if (!state.open && !normalizeFindQuery(state.query)) return false;
			if (event.key === 'Escape') {
				event.preventDefault();
				event.stopPropagation();
				controller.closeFindBar();
				return true;
			}
			if (state.matchCount > 0 && (event.key === 'F3' || (mod && event.key.toLowerCase() === 'g'))) {
				event.preventDefault();
				if (event.shiftKey) controller.previous();
				else controller.next();
				return true;
			}
			return false;
		},
		hasQuery: () => state.countQuery !== '',
		dispose() {
			if (prepareTimer) clearTimeout(prepareTimer);
			prepareTimer = null;
			cancelPending();
			clearHighlights();
		}
	};
	return controller;
}
