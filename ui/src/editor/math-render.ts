/**
 * TeX math in reading HTML. The renderer and its style sheet load on first
 * need, once per page, so a note without math never pays for them. The
 * renderer builds its output with DOM calls; nothing here parses markup.
 */
import { matchMath, readMathSource } from '../markdown';

type KatexModule = typeof import('katex');
type Katex = KatexModule['default'];

let loading: Promise<Katex> | null = null;

/** The TeX renderer, loaded once; a failed load is forgotten so a later call retries. */
export function loadMathRenderer(): Promise<Katex> {
	if (!loading) {
		loading = Promise.all([import('katex'), import('katex/dist/katex.min.css').catch(() => undefined)]).then(
			([module]) => module.default,
			(error: unknown) => {
				loading = null;
				throw error;
			}
		);
	}
	return loading;
}

export interface MathRenderOptions {
	displayMode?: boolean;
}

/**
 * Renders TeX (without its delimiters) into `el`, replacing its content.
 * Answers false and leaves `el` as it was when the source is not valid TeX
 * or the renderer cannot load.
 */
export async function renderMathInto(el: Element, source: string, options: MathRenderOptions = {}): Promise<boolean> {
	let katex: Katex;
	try {
		katex = await loadMathRenderer();
	} catch {
		return false;
	}
	return renderMathWith(katex, el, source, options.displayMode ?? false);
}

function renderMathWith(katex: Katex, el: Element, source: string, displayMode: boolean): boolean {
	const holder = el.ownerDocument.createElement(displayMode ? 'div' : 'span');
	try {
		// `trust: false` keeps \href, \url and \includegraphics from reaching the page.
		katex.render(source, holder as HTMLElement, { displayMode, throwOnError: true, trust: false, strict: 'ignore', output: 'htmlAndMathml' });
	} catch {
		return false;
	}
	el.replaceChildren(...holder.childNodes);
	return true;
}

const PENDING = 'pending';
const SPAN_SELECTOR = 'span[data-math-encoded]:not([data-math-rendered])';

/**
 * Renders every inline-math span of `root` not yet tried. Each span records
 * `data-math-rendered` = "pending", "true" or "failed"; a failed span keeps
 * its source text. When the renderer cannot load, the marks are cleared so a
 * later pass tries again.
 */
export async function renderInlineMath(root: ParentNode, options: { yieldEvery?: number } = {}): Promise<void> {
	const spans = [...root.querySelectorAll(SPAN_SELECTOR)];
	if (!spans.length) return;
	for (const span of spans) span.setAttribute('data-math-rendered', PENDING);
	let katex: Katex;
	try {
		katex = await loadMathRenderer();
	} catch {
		for (const span of spans) if (span.getAttribute('data-math-rendered') === PENDING) span.removeAttribute('data-math-rendered');
		return;
	}
	let drawn = 0;
	for (const span of spans) {
		if (!span.isConnected || span.getAttribute('data-math-rendered') !== PENDING) continue;
		// A long note holds thousands of formulas: let input in between batches.
		if (options.yieldEvery && ++drawn % options.yieldEvery === 0) await new Promise((resolve) => setTimeout(resolve, 0));
		if (!span.isConnected || span.getAttribute('data-math-rendered') !== PENDING) continue;
		// Read back and checked, so a span whose text no longer matches its source is not rendered.
		const raw = readMathSource(span);
		const match = raw === null ? null : matchMath(raw, 0);
		const ok = match !== null && renderMathWith(katex, span, match.tex, match.display);
		span.setAttribute('data-math-rendered', ok ? 'true' : 'failed');
	}
}

/**
 * Display math held in a `pre > code.language-math` block: on success the
 * `pre` becomes `<div class="note-math">`, on failure it stays code.
 */
export async function renderDisplayMathBlock(pre: Element): Promise<boolean> {
	const source = pre.querySelector('code')?.textContent ?? '';
	if (!source.trim()) return false;
	const div = pre.ownerDocument.createElement('div');
	div.className = 'note-math';
	if (!(await renderMathInto(div, source, { displayMode: true }))) return false;
	if (!pre.parentNode) return false;
	pre.replaceWith(div);
	return true;
}
