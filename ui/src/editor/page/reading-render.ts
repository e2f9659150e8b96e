/**
 * The reading view's body: the same editing HTML the editor would show,
 * turned into sanitised reading HTML, with the task checkboxes that can be
 * ticked safely carrying the offset of their marker in the file's text.
 */
import {
	assignReadingTaskOffsets,
	cellSourceWord,
	markdownToEditorHtml,
	splitFrontmatter,
	taskOffsetSource,
	type EditorHtmlResult
} from '../../markdown';
import { renderReadingHtml } from '../reading-html';
import { createSanitizeContinuation, footnoteList, sanitizeNoteFragment, type SanitizeContinuation } from '../sanitize';
import { isLinkDefinitionLine, partBounds, PROGRESSIVE_MIN_CHARS } from '../render-note';
import { afterNextFrame } from '../reading-view';
import { fenceInteriorFlags } from '../../markdown/fences';
import { addCodeToolbars, enhanceLinks, renderDataBlocks, type ClipboardWriter } from '../enhance';
import { cancelDurableRenders, markStaticDurableBlocks, renderDurableBlocks } from '../diagram-scheduler';
import { highlightCodeBlocks } from '../code-highlight';
import { renderInlineMath } from '../math-render';
import { resolveNoteImages, type ImageResolveContext } from '../image-resolve';
import { expandPreservedFences } from '../preserved-fences';
import { currentOpenTrace } from '../../shell/perf-log-host';
import { parseWorker, startWholeParse, type WholeParse, type WorkerLike } from './whole-parse';

/** What `assignReadingTaskOffsets` gives an offset to: rendered task items and table cell boxes. */
const TASK_BOX_HOLDERS = 'li[data-type="taskItem"][data-pl-task-line], span[data-type="cellCheckbox"]';

export const TASK_CHECKBOX_SELECTOR =
	'li[data-type="taskItem"] input[type="checkbox"], span[data-type="cellCheckbox"] input[type="checkbox"]';

/** The reading body of `text`; `parsed` is reused when it is the parse of this very text. */
export function renderReadingBody(
	text: string,
	doc: Document,
	parsed?: EditorHtmlResult | null,
	continuation?: SanitizeContinuation
): DocumentFragment {
	const { html, context } = parsed ?? markdownToEditorHtml(text);
	const reading = renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, text);
	const fragment = sanitizeNoteFragment(reading, continuation ? { inertImages: 'resolvable', continuation } : { inertImages: 'resolvable' });
	const holder = doc.createElement('div');
	holder.append(fragment);
	// Diagram and math fences are locked chips for the editor, but reading mode draws them.
	expandPreservedFences(holder, context.durableBlocks);
	// Finding the markers takes another look over the whole text: only for a text with boxes to point at them.
	if (holder.querySelector(TASK_BOX_HOLDERS)) {
		const { frontmatter } = splitFrontmatter(text);
		const frontmatterLength = taskOffsetSource(frontmatter, 'cell').text.length;
		assignReadingTaskOffsets(holder, text, frontmatterLength, cellSourceWord(text));
	}
	const out = doc.createDocumentFragment();
	out.append(...holder.childNodes);
	return out;
}

/** The steps that need no lazily loaded renderer; task boxes with an offset stay usable. */
export function enhanceReadingBody(root: ParentNode, write?: ClipboardWriter): void {
	enhanceLinks(root);
	// Every task box answers a click: one with an offset toggles its marker, one
	// without opens editing at its task (the reading view decides which).
	for (const input of root.querySelectorAll<HTMLInputElement>(TASK_CHECKBOX_SELECTOR)) {
		input.removeAttribute('disabled');
		input.removeAttribute('tabindex');
		if (!input.hasAttribute('data-task-offset')) input.title = 'Edit this task';
	}
	markStaticDurableBlocks(root);
	addCodeToolbars(root, { write, staticLabel: true });
	renderDataBlocks(root);
}

/** Images, diagrams, math and code colours, each once its renderer has loaded. */
export async function enhanceReadingBodyLazily(root: HTMLElement, images: ImageResolveContext | null, live: () => boolean): Promise<void> {
	await resolveNoteImages(root, images);
	if (!live()) return;
	renderDurableBlocks(
		root,
		() => undefined,
		() => undefined
	);
	await Promise.all([highlightCodeBlocks(root, { yieldEvery: 12 }), renderInlineMath(root, { yieldEvery: 40 })]);
}

/** A marker character counts as ticked. */
export function isTickedMarker(ch: string | undefined): boolean {
	return ch === 'x' || ch === 'X' || ch === '☑' || ch === '☒';
}

// --- long notes, a part at a time ----------------------------------------------------

/** Text of the first part: a few screens, so the first paint stays quick. */
export const FIRST_PART_CHARS = 8_000;
/** Text of each later part when sizes are fixed (`rest`): small enough that rendering one never holds input up for long. */
export const LATER_PART_CHARS = 40_000;

export interface ReadingPart {
	/** What is rendered: the part's own lines, then every link definition of the note. */
	text: string;
	/** Added to each task offset found in `text` to give its offset in the note. */
	delta: number;
	/** The line of `text` where the borrowed link definitions start; their chips belong to other parts. */
	tailLine: number | null;
	/** Added to the task lines found in `text` to give the note's body line (the part's start, less `headLines`). */
	line: number;
	/** Lines of borrowed definitions before the part's own; their chips belong to other parts. */
	headLines: number;
}

/** A long note's first part, and the rest planned a part at a time as it is asked for. */
export interface ReadingPlan {
	first: ReadingPart;
	/** Every part not handed out yet, each about `laterChars` long. */
	rest(): ReadingPart[];
	/** The next part, about `chars` long (longer where no cut comes sooner), or null once the note is used up. */
	next(chars: number): ReadingPart | null;
}

/**
 * How much text after a part's start is searched for its end cut, as a
 * multiple of the part's size. Every part starts at a cut, where no fence,
 * comment or raw HTML block is open, and a cut depends only on the lines
 * before it: the one found in this window is the one the whole note gives.
 */
const CUT_WINDOW = 4;
/** The least text searched for a cut at once; a short window costs more calls than it saves. */
const CUT_WINDOW_MIN_CHARS = 16_000;

/** A line that may be a link definition somewhere in `text`; a quick test before the line-by-line one. */
const LINK_DEFINITION_ANYWHERE = /^ {0,3}\[(?!\^)(?:[^\]\\\n]|\\.)+\]:[ \t]*\S/m;

/**
 * A long note cut where neither side renders differently (see
 * `safeCutLines`), or null when it is shown in one go. Each part is rendered
 * on its own, followed by the note's link definitions; its task offsets move
 * by a known amount and its task lines by its first line, so task boxes
 * point at the note's own markers.
 */
export function planReadingParts(text: string, firstChars = FIRST_PART_CHARS, laterChars = LATER_PART_CHARS): ReadingPart[] | null {
	const plan = planReading(text, firstChars, laterChars);
	return plan ? [plan.first, ...plan.rest()] : null;
}

/**
 * The same cut as `planReadingParts`, planned so that each part costs only a
 * look at the text after the previous one: the first part is ready before
 * the rest of the note has been looked at, and each later part is cut when
 * asked for, at whatever size the caller can render in one go.
 */
export function planReading(text: string, firstChars = FIRST_PART_CHARS, laterChars = LATER_PART_CHARS): ReadingPlan | null {
	// A lone carriage return shifts offsets in ways the parts cannot follow.
	if (text.length < PROGRESSIVE_MIN_CHARS || /\r(?!\n)/.test(text)) return null;
	const lf = text.replace(/\r\n/g, '\n');
	const { frontmatter, body } = splitFrontmatter(lf);
	let lines: string[] | null = null;
	const definitions = linkDefinitions(body, () => (lines ??= body.split('\n')));
	const tail = tailOf(definitions);
	const hasRedefinition = definitions.some((d) => !d.first);
	const first = cutAfter(body, 0, firstChars);
	if (first.end >= body.length) return null;
	// Where the next part starts: its line and its offset in `body`.
	let line = first.lines;
	let at = first.end;
	const next = (chars: number): ReadingPart | null => {
		if (at >= body.length) return null;
		const cut = cutAfter(body, at, chars);
		const own = body.slice(at, cut.end - (cut.end < body.length ? 1 : 0));
		const prefix = hasRedefinition ? redefinedPrefix(definitions, line, line + cut.lines) : '';
		const prefixLines = prefix ? prefix.split('\n').length - 1 : 0;
		const part: ReadingPart = {
			text: prefix + own + tail,
			delta: frontmatter.length + at - prefix.length,
			tailLine: tail ? prefixLines + cut.lines : null,
			line: line - prefixLines,
			headLines: prefixLines
		};
		line += cut.lines;
		at = cut.end;
		return part;
	};
	return {
		first: { text: frontmatter + body.slice(0, first.end - 1) + tail, delta: 0, tailLine: tail ? first.lines : null, line: 0, headLines: 0 },
		rest() {
			const parts: ReadingPart[] = [];
			for (let part = next(laterChars); part; part = next(laterChars)) parts.push(part);
			return parts;
		},
		next
	};
}

/**
 * The end of the part starting at offset `from` of `body` (a cut, or the
 * note's start): the offset of the first line after it (past the end when it
 * runs to the note's end), and its line count.
 */
function cutAfter(body: string, from: number, chars: number): { end: number; lines: number } {
	for (let size = Math.max(chars * CUT_WINDOW, CUT_WINDOW_MIN_CHARS); ; size *= 2) {
		const limit = from + size >= body.length ? body.length : body.lastIndexOf('\n', from + size);
		const whole = limit >= body.length;
		if (limit > from || whole) {
			const lines = body.slice(from, limit).split('\n');
			const bounds = partBounds(lines, chars, chars);
			if (bounds.length >= 3) {
				const cut = bounds[1] as number;
				let end = from;
				for (let k = 0; k < cut; k++) end += (lines[k] as string).length + 1;
				return { end, lines: cut };
			}
			if (whole) return { end: body.length + 1, lines: lines.length };
		}
	}
}

interface LinkDefinition {
	/** The body line it stands on. */
	line: number;
	text: string;
	/** Its label as references are matched to it. */
	label: string;
	/** False when an earlier line defines the same label: that one is what every reference means. */
	first: boolean;
}

const DEFINITION_LABEL = /^ {0,3}\[((?:[^\]\\]|\\.)+)\]:/;

/** A reference label as the parser matches them: case and runs of white space do not count. */
function referenceLabel(label: string): string {
	return label.trim().replace(/\s+/g, ' ').toLowerCase().toUpperCase();
}

/** The note's link definition lines outside fences, in order. */
function linkDefinitions(body: string, lines: () => string[]): LinkDefinition[] {
	if (!LINK_DEFINITION_ANYWHERE.test(body)) return [];
	const every = lines();
	const inFence = fenceInteriorFlags(every);
	const seen = new Set<string>();
	const found: LinkDefinition[] = [];
	every.forEach((text, line) => {
		if (inFence[line] || !isLinkDefinitionLine(text)) return;
		const label = referenceLabel(DEFINITION_LABEL.exec(text)?.[1] ?? text);
		found.push({ line, text, label, first: !seen.has(label) });
		seen.add(label);
	});
	return found;
}

/** Definitions rendered beside a part, blank lines apart: one right under another line could be read as that line's continuation. */
function joinDefinitions(definitions: LinkDefinition[]): string {
	return definitions.map((d) => d.text).join('\n\n');
}

/**
 * Every label's first definition in the note, to be rendered after each part
 * so its references resolve. Only the first: a later one of the same label
 * means nothing in the whole note.
 */
export function definitionsTail(body: string, lines: () => string[] = () => body.split('\n')): string {
	return tailOf(linkDefinitions(body, lines));
}

function tailOf(definitions: readonly LinkDefinition[]): string {
	const firsts = joinDefinitions(definitions.filter((d) => d.first));
	return firsts ? `\n\n${firsts}\n` : '';
}

/**
 * What goes before a part whose own lines define again a label first
 * defined in an earlier part: that first definition, so that in the part,
 * as in the whole note, the first one wins. Empty for nearly every part.
 */
function redefinedPrefix(definitions: LinkDefinition[], from: number, to: number): string {
	const firsts = new Map<string, LinkDefinition>();
	for (const d of definitions) if (d.first) firsts.set(d.label, d);
	const borrowed = new Map<string, LinkDefinition>();
	for (const d of definitions) {
		if (d.line < from || d.line >= to || d.first) continue;
		const first = firsts.get(d.label);
		if (first && first.line < from) borrowed.set(d.label, first);
	}
	return borrowed.size ? `${joinDefinitions([...borrowed.values()])}\n\n` : '';
}

function renderPart(
	part: ReadingPart,
	doc: Document,
	continuation: SanitizeContinuation,
	parsed: EditorHtmlResult | null,
	write?: ClipboardWriter
): DocumentFragment {
	const footnotes = continuation.footnotes.length;
	const fragment = renderReadingBody(part.text, doc, parsed, continuation);
	const tailLine = part.tailLine;
	if (tailLine !== null || part.headLines) {
		for (const chip of fragment.querySelectorAll('[data-durable-block][data-pl-task-line]')) {
			const at = Number(chip.getAttribute('data-pl-task-line'));
			if ((tailLine !== null && at >= tailLine) || at < part.headLines) chip.remove();
		}
	}
	if (part.line) {
		// The part's footnotes wait in the continuation for the list at the note's end.
		const shifted = [...fragment.querySelectorAll('[data-pl-task-line]'), ...continuation.footnotes.slice(footnotes)];
		for (const item of shifted) {
			if (!item.hasAttribute('data-pl-task-line')) continue;
			item.setAttribute('data-pl-task-line', String(Number(item.getAttribute('data-pl-task-line')) + part.line));
		}
	}
	if (part.delta) {
		for (const input of fragment.querySelectorAll('input[data-task-offset]')) {
			input.setAttribute('data-task-offset', String(Number(input.getAttribute('data-task-offset')) + part.delta));
		}
	}
	enhanceReadingBody(fragment, write);
	return fragment;
}

/**
 * About what fills the window once, with a margin: the first part shows the
 * first screen, and each character more delays it. Lines of 16 px text at
 * 1.5 line height, across a column of at most 768 px.
 */
export function firstPartChars(view: { innerWidth: number; innerHeight: number } | null): number {
	if (!view || !(view.innerHeight > 0) || !(view.innerWidth > 0)) return FIRST_PART_CHARS;
	const lines = view.innerHeight / 24;
	const perLine = Math.min(view.innerWidth, 768) / 8;
	return Math.round(Math.min(FIRST_PART_CHARS, Math.max(2_000, lines * perLine * 1.25)));
}

/** The box each part of a long note is put in; it adds no margin, so the blocks lie as they would without it. */
export const READING_PART_CLASS = 'reading-part';

/**
 * Lets the web view skip a part already laid out while it is off screen:
 * otherwise every later frame of a long note's fill costs it time for all the
 * parts already in, and the fill's frames grow with the note. A skipped part
 * keeps the height it was laid out at, so nothing moves when it comes back.
 * Skipping holds the margins of its first and last blocks inside the part
 * (they no longer merge with the neighbours'), which the height counts; the
 * part after it, `next`, is pulled up by the margin that used to merge with
 * this one's, so the gap between them stays what one pass gives. That is done
 * at once, not when `next` is settled in turn: the newest part may never be.
 */
export function settlePart(box: HTMLElement, next: HTMLElement | null): void {
	const view = box.ownerDocument.defaultView;
	const height = box.getBoundingClientRect().height;
	if (!view || !(height > 0)) return;
	const margin = (el: Element | null, side: 'marginTop' | 'marginBottom') => (el ? parseFloat(view.getComputedStyle(el)[side]) || 0 : 0);
	const above = margin(box.firstElementChild, 'marginTop');
	const under = margin(box.lastElementChild, 'marginBottom');
	// Read before any style is written: a read after it works out the style of the whole part
	// again there and then (about 20 ms a step), where the frame that follows does it for less.
	const merged = next ? Math.min(under, margin(next.firstElementChild, 'marginTop')) : 0;
	box.style.setProperty('content-visibility', 'auto');
	box.style.setProperty('contain-intrinsic-height', `auto ${height + above + under}px`);
	if (!next) return;
	if (merged > 0) next.style.marginTop = `${-merged}px`;
	else next.style.removeProperty('margin-top');
}

/**
 * A skipped part keeps the height it was last laid out at. Once the text's
 * width or size changes, that height is wrong for every part off screen, and
 * the text would move as they are drawn again while scrolling: they are laid
 * out once at the new size and skipped again at their new heights.
 */
export function resettleParts(root: HTMLElement): void {
	const parts = [...root.children].filter((el): el is HTMLElement => el instanceof HTMLElement && el.classList.contains(READING_PART_CLASS));
	const skipped = parts.filter((part) => part.style.getPropertyValue('content-visibility') === 'auto');
	if (skipped.length === 0) return;
	for (const part of parts) {
		part.style.removeProperty('content-visibility');
		part.style.removeProperty('contain-intrinsic-height');
		part.style.removeProperty('margin-top');
	}
	void root.offsetHeight;
	for (const part of skipped) {
		const next = part.nextElementSibling;
		settlePart(part, next instanceof HTMLElement && next.classList.contains(READING_PART_CLASS) ? next : null);
	}
}

/** Calls `changed` (once a resize has paused) when the text's width or size in `root` changes. */
function watchTextSize(root: HTMLElement, changed: () => void): () => void {
	const view = root.ownerDocument.defaultView;
	const Observer = view?.ResizeObserver;
	if (!view || typeof Observer !== 'function') return () => {};
	let last: string | null = null;
	let timer: ReturnType<typeof setTimeout> | undefined;
	// The root also grows with every part put in: only its width and font size count.
	const observer = new Observer(() => {
		const now = `${root.clientWidth} ${view.getComputedStyle(root).fontSize}`;
		if (last !== null && now !== last) {
			clearTimeout(timer);
			timer = setTimeout(changed, 150);
		}
		last = now;
	});
	observer.observe(root);
	return () => {
		observer.disconnect();
		clearTimeout(timer);
	};
}

/**
 * Time the page may spend rendering one part and laying it out before it
 * draws and takes input again. Each step also costs the web view a frame of
 * its own: at 20 ms a 1 MB note took 34 s to come in whole, at 40 ms 13 s,
 * with keys painted within about 90 ms either way.
 */
export const PART_BUDGET_MS = 40;
const PART_MIN_CHARS = 1_000;
const PART_MAX_CHARS = LATER_PART_CHARS;

/**
 * Sizes the parts after the first by the rate the last ones rendered at, so
 * each takes about `PART_BUDGET_MS` whatever the note holds and however
 * loaded the machine is.
 */
export function createPartSizer(budgetMs = PART_BUDGET_MS): { size(): number; took(chars: number, ms: number): void } {
	let rate: number | null = null;
	return {
		size: () => Math.round(Math.min(PART_MAX_CHARS, Math.max(PART_MIN_CHARS, (rate ?? 0) * budgetMs))),
		took(chars, ms) {
			const measured = chars / Math.max(ms, 1);
			// Half the old rate: one slow part (a collection, a table) does not shrink every later one for long.
			rate = rate === null ? measured : (rate + measured) / 2;
		}
	};
}

export interface ReadingBodyMount {
	/** True once the whole note is in the page. */
	readonly complete: boolean;
	/** Puts every part not yet shown into the page now (before jumping to an anchor or printing). */
	flush(): void;
	/** Stops adding parts and renderers; what is in the page stays. */
	destroy(): void;
}

export interface ReadingBodyOptions {
	parsed?: EditorHtmlResult | null;
	images?: ImageResolveContext | null;
	write?: ClipboardWriter;
	/** Runs `work` once the page has drawn what is in it and handled pending input. */
	later?: (work: () => void) => () => void;
	/** Sizes of a long note's parts, instead of the window's and the measured rate's. */
	partChars?: { first: number; next(): number };
	/** Parses the Markdown of the parts after the first ahead of them (default: the page's parse worker; null: each on the page's thread as it is put in). */
	worker?: WorkerLike | null;
}

/**
 * Parts handed to the parse worker before their turn: while the page puts one
 * part in, the worker parses the next ones, so a step spends its time on what
 * needs the page (reading HTML, sanitising, layout) and takes in more text.
 */
const PARTS_AHEAD = 2;

interface PlannedPart {
	part: ReadingPart;
	/** The size asked for, which the time the part took is measured against. */
	chars: number;
	parse: WholeParse | null;
}

/**
 * Fills `root` with the reading body of `text`. A long note shows its first
 * part at once and the rest a part per task after that; the lazily loaded
 * renderers (images, diagrams, code colours, math) run over what is there.
 */
export function mountReadingBody(root: HTMLElement, text: string, options: ReadingBodyOptions = {}): ReadingBodyMount {
	const doc = root.ownerDocument;
	const later = options.later ?? afterNextFrame;
	let live = true;
	const enhanceLazily = () => void enhanceReadingBodyLazily(root, options.images ?? null, () => live && root.isConnected);
	// A note being opened times its steps up to the first paint (when the performance log is on).
	const trace = currentOpenTrace();
	const plan = planReading(text, options.partChars?.first ?? firstPartChars(doc.defaultView));
	if (!plan) {
		const parsed = options.parsed ?? trace.time('parse', () => markdownToEditorHtml(text));
		const body = trace.time('sanitize', () => renderReadingBody(text, doc, parsed));
		root.replaceChildren(body);
		trace.time('enhance', () => enhanceReadingBody(root, options.write));
		trace.bytes(text.length);
		trace.finish(root);
		enhanceLazily();
		return {
			complete: true,
			flush() {},
			destroy() {
				live = false;
				cancelDurableRenders(root);
			}
		};
	}
	const continuation = createSanitizeContinuation();
	const sizer = createPartSizer();
	let cancel: (() => void) | null = null;
	let complete = false;
	// Each part in a box of its own: a change in one part (a new part, code colours, a formula)
	// then lays out that box and steps over the others, instead of every block of the note.
	const near = nearViewport(root, (box) => void enhanceReadingBodyLazily(box, options.images ?? null, () => live && box.isConnected));
	const stopWatching = watchTextSize(root, () => {
		if (live) resettleParts(root);
	});
	// Started once the first part is in: the first screen does not wait on it.
	let worker = options.worker;
	const ahead: PlannedPart[] = [];
	const cut = (chars: number, parseAhead: boolean): PlannedPart | null => {
		const part = plan.next(chars);
		if (!part) return null;
		if (parseAhead && worker === undefined) worker = parseWorker();
		return { part, chars, parse: parseAhead && worker ? startWholeParse(part.text, worker) : null };
	};
	/** The oldest part handed to the worker, else one of about `chars` cut now; the worker is then given as many as wait ahead. */
	const nextPart = (chars: number, parseAhead: boolean): PlannedPart | null => {
		const planned = ahead.shift() ?? cut(chars, false);
		while (parseAhead && worker !== null && ahead.length < PARTS_AHEAD) {
			const next = cut(chars, true);
			if (!next) break;
			ahead.push(next);
		}
		return planned;
	};
	const insert = (part: ReadingPart, parsed: EditorHtmlResult | null = null) => {
		const box = doc.createElement('div');
		box.className = READING_PART_CLASS;
		box.append(renderPart(part, doc, continuation, parsed, options.write));
		const previous = root.lastElementChild;
		root.append(box);
		near.watch(box);
		// Laid out now, so the step's time, which sizes the next part, holds the layout too.
		void box.offsetHeight;
		// Only then: the part before, still laid out, is measured at no cost, and the web view skips it
		// from the next frame on instead of laying it out again here.
		if (previous instanceof HTMLElement && previous.classList.contains(READING_PART_CLASS)) settlePart(previous, box);
	};
	/**
	 * Puts the next part in (about `chars` long, unless it was cut before) and
	 * gives the size it was cut at, or null once the note is all in.
	 */
	const insertNext = (chars: number, parseAhead = true): number | null => {
		const planned = nextPart(chars, parseAhead);
		// One the worker has not answered yet (it may still be loading) is parsed here, not waited for.
		if (planned) insert(planned.part, planned.parse?.take() ?? null);
		else {
			const list = footnoteList(doc, continuation.footnotes);
			if (list) root.append(list);
			complete = true;
			root.removeAttribute('data-filling');
		}
		return planned?.chars ?? null;
	};
	const step = () => {
		cancel = null;
		if (!live) return;
		const started = performance.now();
		const chars = options.partChars?.next() ?? sizer.size();
		const asked = insertNext(chars);
		if (asked !== null) sizer.took(asked, performance.now() - started);
		if (!complete) cancel = later(step);
	};
	root.replaceChildren();
	root.setAttribute('data-filling', '');
	const started = performance.now();
	trace.time('sanitize', () => insert(plan.first));
	sizer.took(plan.first.text.length, performance.now() - started);
	trace.bytes(text.length);
	trace.finish(root);
	cancel = later(step);
	return {
		get complete() {
			return complete;
		},
		flush() {
			if (!live || complete) return;
			cancel?.();
			cancel = null;
			while (insertNext(LATER_PART_CHARS, false) !== null);
		},
		destroy() {
			live = false;
			cancel?.();
			cancel = null;
			near.stop();
			stopWatching();
			// Nothing may hold a view that was left: the parses asked for ahead would keep listening on
			// the shared worker until it answers, and a diagram still waiting below the fold stays in
			// the page-wide scheduler (its observer never sees a detached block come near) for good.
			for (const planned of ahead.splice(0)) planned.parse?.drop();
			cancelDurableRenders(root);
			root.removeAttribute('data-filling');
		}
	};
}

/** The nearest box that scrolls `element`, or null for the window. */
function scrollingAncestor(element: HTMLElement): HTMLElement | null {
	const view = element.ownerDocument.defaultView;
	for (let at = element.parentElement; at && view; at = at.parentElement) {
		if (/auto|scroll/.test(view.getComputedStyle(at).overflowY)) return at;
	}
	return null;
}

/**
 * Runs `enhance` on each watched box once it comes within a screen of the
 * view: colouring the code and drawing the formulas of a whole long note
 * changes thousands of blocks, and each change lays the note out again.
 * Without an observer (outside a browser) a box is enhanced as it is watched.
 */
function nearViewport(root: HTMLElement, enhance: (box: HTMLElement) => void): { watch(box: HTMLElement): void; stop(): void } {
	const Observer = root.ownerDocument.defaultView?.IntersectionObserver;
	if (typeof Observer !== 'function') return { watch: enhance, stop() {} };
	const observer = new Observer(
		(entries) => {
			for (const entry of entries) {
				if (!entry.isIntersecting) continue;
				observer.unobserve(entry.target);
				enhance(entry.target as HTMLElement);
			}
		},
		// The margin reaches past the view only on the scrolling box itself, not on the window.
		{ root: scrollingAncestor(root), rootMargin: '100% 0px' }
	);
	return { watch: (box) => observer.observe(box), stop: () => observer.disconnect() };
}
