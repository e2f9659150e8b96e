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
export const FIRST_PART_CHARS = 16_000;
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

/**
 * A long note cut where neither side renders differently (see
 * `safeCutLines`), or null when it is shown in one go. Each later part is
 * rendered as blank lines up to its first line, then its own lines: the
 * pipeline's line numbers stay those of the note, and its offsets move by a
 * known amount, so task boxes point at the note's own markers.
 */
export function planReadingParts(text: string, firstChars = FIRST_PART_CHARS, laterChars = LATER_PART_CHARS): ReadingPart[] | null {
	// A lone carriage return shifts offsets in ways the parts cannot follow.
	if (text.length < PROGRESSIVE_MIN_CHARS || /\r(?!\n)/.test(text)) return null;
	const lf = text.replace(/\r\n/g, '\n');
	const { frontmatter, body } = splitFrontmatter(lf);
	const lines = body.split('\n');
	const bounds = partBounds(lines, firstChars, laterChars);
	if (bounds.length < 3) return null;
	const inFence = fenceInteriorFlags(lines);
	// Blank lines apart: a definition right under another line could be read as that line's continuation.
	const definitions = lines.filter((line, i) => isLinkDefinitionLine(line) && !inFence[i]).join('\n\n');
	const tail = definitions ? `\n\n${definitions}\n` : '';
	const starts: number[] = [];
	let at = 0;
	for (const line of lines) {
		starts.push(at);
		at += line.length + 1;
	}
	const parts: ReadingPart[] = [];
	for (let k = 0; k + 1 < bounds.length; k++) {
		const from = bounds[k] as number;
		const own = lines.slice(from, bounds[k + 1]).join('\n');
		const tailLine = tail ? (bounds[k + 1] as number) : null;
		if (k === 0) parts.push({ text: frontmatter + own + tail, delta: 0, tailLine });
		else parts.push({ text: '\n'.repeat(from) + own + tail, delta: frontmatter.length + (starts[from] ?? 0) - from, tailLine });
	}
	return parts;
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
	const parts = planReadingParts(text);
	// A note being opened times its steps up to the first paint (when the performance log is on).
	const trace = currentOpenTrace();
	if (!parts) {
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
	let next = 0;
	let cancel: (() => void) | null = null;
	const insertNext = () => {
		root.append(renderPart(parts[next] as ReadingPart, doc, continuation, options.write));
		next++;
		if (next === parts.length) {
			const list = footnoteList(doc, continuation.footnotes);
			if (list) root.append(list);
		}
	};
	const step = () => {
		cancel = null;
		if (!live) return;
		insertNext();
		if (next < parts.length) cancel = later(step);
		else enhanceLazily();
	};
	root.replaceChildren();
	trace.time('sanitize', insertNext);
	trace.bytes(text.length);
	trace.finish(root);
	enhanceLazily();
	cancel = later(step);
	return {
		get complete() {
			return next >= parts.length;
		},
		flush() {
			if (!live || next >= parts.length) return;
			cancel?.();
			cancel = null;
			while (next < parts.length) insertNext();
			enhanceLazily();
		},
		destroy() {
			live = false;
			cancel?.();
			cancel = null;
		}
	};
}
