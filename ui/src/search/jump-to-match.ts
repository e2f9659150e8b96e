/**
 * Brings the first occurrence of a search into view in the open document
 * and marks it. The document may still be filling in (a long note is shown
 * a part at a time), so the match is looked for again every so often, for a
 * few seconds at most.
 */
import { findMatches } from '../editor/find-matches';
import { parseSearchQuery, searchWords } from './query';

export const JUMP_MARK_ATTRIBUTE = 'data-pl-search-jump';
const HIGHLIGHT_NAME = 'pl-search-jump';
const WAIT_MS = 4000;
const POLL_MS = 150;

/** What to look for in the document: the free text as typed, else its longest word. */
export function jumpNeedles(query: string): string[] {
	const free = parseSearchQuery(query).freeText;
	if (free === '') return [];
	const words = searchWords(free).sort((a, b) => b.length - a.length);
	return [free, ...words.filter((word) => word !== free)];
}

interface TextHit {
	range: Range;
	element: Element;
}

/** The first text range in `root` matching one of the needles (tried in order). */
export function findTextRange(root: Element, needles: readonly string[]): TextHit | null {
	const doc = root.ownerDocument;
	const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
	const nodes: Text[] = [];
	const starts: number[] = [];
	let text = '';
	for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
		const parent = node.parentElement;
		if (parent?.closest('script, style, [aria-hidden="true"]')) continue;
		nodes.push(node as Text);
		starts.push(text.length);
		text += (node as Text).data;
	}
	for (const needle of needles) {
		const match = findMatches(text, needle)[0];
		if (match === undefined) continue;
		const locate = (offset: number, end: boolean) => {
			let i = 0;
			while (i + 1 < nodes.length && (starts[i + 1] as number) < offset + (end ? 0 : 1)) i++;
			return { node: nodes[i] as Text, offset: offset - (starts[i] as number) };
		};
		const a = locate(match.index, false);
		const b = locate(match.index + match.length, true);
		const range = doc.createRange();
		range.setStart(a.node, Math.min(a.offset, a.node.length));
		range.setEnd(b.node, Math.min(b.offset, b.node.length));
		const element = a.node.parentElement ?? root;
		return { range, element };
	}
	return null;
}

function mark(hit: TextHit, root: Element): void {
	for (const old of root.querySelectorAll(`[${JUMP_MARK_ATTRIBUTE}]`)) old.removeAttribute(JUMP_MARK_ATTRIBUTE);
	hit.element.setAttribute(JUMP_MARK_ATTRIBUTE, '');
	// The highlight paints the matched characters without touching the document's own nodes.
	const registry = (globalThis as { CSS?: { highlights?: Map<string, unknown> } }).CSS?.highlights;
	const HighlightClass = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
	if (registry !== undefined && HighlightClass !== undefined) registry.set(HIGHLIGHT_NAME, new HighlightClass(hit.range));
}

function scrollToRange(hit: TextHit, container: HTMLElement): void {
	const rect = hit.range.getBoundingClientRect();
	const box = container.getBoundingClientRect();
	const rectTop = rect.height > 0 || rect.width > 0 ? rect.top : hit.element.getBoundingClientRect().top;
	container.scrollTop += rectTop - box.top - container.clientHeight / 3;
}

export interface JumpOptions {
	/** Where the document's content lives; searched anew each time (the view may be replaced). */
	findRoot: () => { root: Element; container: HTMLElement } | null;
	waitMs?: number;
}

/** Scrolls to the query's first match; resolves true once it was found and shown. */
export function jumpToQuery(query: string, options: JumpOptions): Promise<boolean> {
	const needles = jumpNeedles(query);
	if (needles.length === 0) return Promise.resolve(false);
	return new Promise((resolve) => {
		let done = false;
		const finish = (found: boolean) => {
			if (done) return;
			done = true;
			clearTimeout(timer);
			clearInterval(poll);
			resolve(found);
		};
		const attempt = () => {
			if (done) return;
			const place = options.findRoot();
			if (place === null) return;
			const hit = findTextRange(place.root, needles);
			if (hit === null) return;
			scrollToRange(hit, place.container);
			mark(hit, place.root);
			finish(true);
		};
		// The document may not be mounted, or not filled in that far, yet: look again
		// now and then (each look walks the whole text, so not on every change).
		const poll = setInterval(attempt, POLL_MS);
		const timer = setTimeout(() => finish(false), options.waitMs ?? WAIT_MS);
		attempt();
	});
}

/** The open local document in the window, as the editor page draws it. */
export function openDocumentRoot(fileId: string | null = null): { root: Element; container: HTMLElement } | null {
	const page = document.querySelector('[data-testid="local-editor-page"], [data-testid="read-only-file"]');
	if (page === null) return null;
	// Right after a navigation the page may still show the note it showed before, which may hold
	// the same words: a match marked there would go with it.
	if (fileId !== null && (!location.pathname.endsWith(`/${encodeURIComponent(fileId)}`) || page.getAttribute('data-shows-file') !== fileId)) return null;
	const container = page.querySelector<HTMLElement>('.editor-scroll') ?? scrollParentOf(page);
	const root =
		(page.getAttribute('data-mode') === 'editing' ? page.querySelector('[data-testid="editor-content"]') : null) ??
		page.querySelector('[data-testid="reading-body"]') ??
		page.querySelector('[data-testid="read-only-text"]') ??
		container;
	return { root, container };
}

function scrollParentOf(element: Element): HTMLElement {
	for (let at = element.parentElement; at !== null; at = at.parentElement) {
		const overflow = getComputedStyle(at).overflowY;
		if ((overflow === 'auto' || overflow === 'scroll') && at.scrollHeight > at.clientHeight) return at;
	}
	return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}
