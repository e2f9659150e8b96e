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
import { markStaticDurableBlocks, renderDurableBlocks } from '../diagram-scheduler';
import { highlightCodeBlocks } from '../code-highlight';
import { renderInlineMath } from '../math-render';
import { resolveNoteImages, type ImageResolveContext } from '../image-resolve';
import { expandPreservedFences } from '../preserved-fences';
import { currentOpenTrace } from '../../shell/perf-log-host';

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
	const { frontmatter } = splitFrontmatter(text);
	const frontmatterLength = taskOffsetSource(frontmatter, 'cell').text.length;
	assignReadingTaskOffsets(holder, text, frontmatterLength, cellSourceWord(text));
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
/** Text of each later part: small enough that rendering one never holds input up for long. */
export const LATER_PART_CHARS = 40_000;

export interface ReadingPart {
	/** What is rendered: the part's lines at their own line numbers, and every link definition of the note. */
	text: string;
	/** Added to each task offset found in `text` to give its offset in the note. */
	delta: number;
	/** The body line where the borrowed link definitions start; their chips belong to other parts. */
	tailLine: number | null;
}

/** A long note's first part, and the rest planned when asked for (after the first part is on screen). */
export interface ReadingPlan {
	first: ReadingPart;
	rest(): ReadingPart[];
}

/**
 * How much of the note's start is searched for the first cut, as a multiple
 * of the first part's size. A cut depends only on the lines before it, so the
 * one found in this prefix is the one the whole note would give.
 */
const FIRST_CUT_WINDOW = 4;

/** A line that may be a link definition somewhere in `text`; a quick test before the line-by-line one. */
const LINK_DEFINITION_ANYWHERE = /^ {0,3}\[(?!\^)(?:[^\]\\\n]|\\.)+\]:[ \t]*\S/m;

/**
 * A long note cut where neither side renders differently (see
 * `safeCutLines`), or null when it is shown in one go. Each later part is
 * rendered as blank lines up to its first line, then its own lines: the
 * pipeline's line numbers stay those of the note, and its offsets move by a
 * known amount, so task boxes point at the note's own markers.
 */
export function planReadingParts(text: string, firstChars = FIRST_PART_CHARS, laterChars = LATER_PART_CHARS): ReadingPart[] | null {
	const plan = planReading(text, firstChars, laterChars);
	return plan ? [plan.first, ...plan.rest()] : null;
}

/**
 * The same cut as `planReadingParts`, planned so that the first part costs
 * only a look at the note's start: the rest of the note is split into lines
 * and cut when `rest` is called.
 */
export function planReading(text: string, firstChars = FIRST_PART_CHARS, laterChars = LATER_PART_CHARS): ReadingPlan | null {
	// A lone carriage return shifts offsets in ways the parts cannot follow.
	if (text.length < PROGRESSIVE_MIN_CHARS || /\r(?!\n)/.test(text)) return null;
	const lf = text.replace(/\r\n/g, '\n');
	const { frontmatter, body } = splitFrontmatter(lf);
	let all: string[] | null = null;
	const lines = () => (all ??= body.split('\n'));
	const tail = definitionsTail(body, lines);
	let firstEnd = firstCut(body, firstChars, laterChars);
	if (firstEnd === null) {
		const bounds = partBounds(lines(), firstChars, laterChars);
		if (bounds.length < 3) return null;
		firstEnd = bounds[1] as number;
	}
	const end = firstEnd;
	const tailLine = (k: number) => (tail ? k : null);
	const own = body.slice(0, lineStart(body, end) - 1);
	return {
		first: { text: frontmatter + own + tail, delta: 0, tailLine: tailLine(end) },
		rest() {
			const every = lines();
			const bounds = partBounds(every, firstChars, laterChars, end);
			const parts: ReadingPart[] = [];
			let at = lineStart(body, end);
			for (let k = 0; k + 1 < bounds.length; k++) {
				const from = bounds[k] as number;
				const to = bounds[k + 1] as number;
				const text = every.slice(from, to).join('\n');
				parts.push({ text: '\n'.repeat(from) + text + tail, delta: frontmatter.length + at - from, tailLine: tailLine(to) });
				at += text.length + 1;
			}
			return parts;
		}
	};
}

/** Every link definition of the note, to be rendered after each part so its references resolve. */
export function definitionsTail(body: string, lines: () => string[]): string {
	if (!LINK_DEFINITION_ANYWHERE.test(body)) return '';
	const every = lines();
	const inFence = fenceInteriorFlags(every);
	// Blank lines apart: a definition right under another line could be read as that line's continuation.
	const definitions = every.filter((line, i) => isLinkDefinitionLine(line) && !inFence[i]).join('\n\n');
	return definitions ? `\n\n${definitions}\n` : '';
}

/** The first part's end line found in the note's start, or null when the start holds no cut after it. */
function firstCut(body: string, firstChars: number, laterChars: number): number | null {
	const limit = body.lastIndexOf('\n', firstChars * FIRST_CUT_WINDOW);
	if (limit <= 0 || limit >= body.length - 1) return null;
	const bounds = partBounds(body.slice(0, limit).split('\n'), firstChars, laterChars);
	return bounds.length < 3 ? null : (bounds[1] as number);
}

/** Offset in `body` of the start of line `line`. */
function lineStart(body: string, line: number): number {
	let at = 0;
	for (let k = 0; k < line; k++) at = body.indexOf('\n', at) + 1;
	return at;
}

function renderPart(part: ReadingPart, doc: Document, continuation: SanitizeContinuation, write?: ClipboardWriter): DocumentFragment {
	const fragment = renderReadingBody(part.text, doc, null, continuation);
	const tailLine = part.tailLine;
	if (tailLine !== null) {
		for (const chip of fragment.querySelectorAll('[data-durable-block][data-pl-task-line]')) {
			if (Number(chip.getAttribute('data-pl-task-line')) >= tailLine) chip.remove();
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
	const plan = planReading(text);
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
			}
		};
	}
	const continuation = createSanitizeContinuation();
	// The parts after the first are planned once it is on screen: cutting the whole note costs
	// as much as rendering the first part.
	let rest: ReadingPart[] | null = null;
	let next = 0;
	let cancel: (() => void) | null = null;
	const remaining = () => (rest ??= plan.rest());
	const insert = (part: ReadingPart) => root.append(renderPart(part, doc, continuation, options.write));
	const insertNext = () => {
		const parts = remaining();
		insert(parts[next] as ReadingPart);
		next++;
		if (next === parts.length) {
			const list = footnoteList(doc, continuation.footnotes);
			if (list) root.append(list);
		}
	};
	const done = () => rest !== null && next >= rest.length;
	const step = () => {
		cancel = null;
		if (!live) return;
		if (rest === null) remaining();
		else insertNext();
		if (!done()) cancel = later(step);
		else enhanceLazily();
	};
	root.replaceChildren();
	trace.time('sanitize', () => insert(plan.first));
	trace.bytes(text.length);
	trace.finish(root);
	enhanceLazily();
	cancel = later(step);
	return {
		get complete() {
			return done();
		},
		flush() {
			if (!live || done()) return;
			cancel?.();
			cancel = null;
			while (!done()) insertNext();
			enhanceLazily();
		},
		destroy() {
			live = false;
			cancel?.();
			cancel = null;
		}
	};
}
