/**
 * Syntax colours for code blocks in reading HTML. The highlighter loads on
 * first need. Its output is markup, so it is parsed in an inert document and
 * rebuilt here from text nodes and classed spans only; the code's text is
 * never changed (the copy button and the reader see exactly what was written).
 */
import { ensureReadingStyles } from './reading-styles';

type HljsModule = typeof import('highlight.js/lib/common');
type Hljs = HljsModule['default'];

let loading: Promise<Hljs> | null = null;

export function loadHighlighter(): Promise<Hljs> {
	if (!loading) {
		loading = import('highlight.js/lib/common').then(
			(module) => module.default,
			(error: unknown) => {
				loading = null;
				throw error;
			}
		);
	}
	return loading;
}

/** Guessing the language of a long block costs more than its colours are worth. */
export const AUTO_DETECT_LIMIT = 20_000;
/** Past this size a block is shown plain: highlighting it would hold up the page. */
export const HIGHLIGHT_LIMIT = 200_000;

const CLASS_TOKEN = /^[\w-]+$/;

/** Rebuilds highlighter markup as DOM nodes: text and `<span class>` only. */
export function nodesFromHighlight(html: string, doc: Document): Node[] {
	const inert = new DOMParser().parseFromString(`<!doctype html><body><pre>${html}</pre>`, 'text/html');
	const pre = inert.body.querySelector('pre');
	const copy = (node: Node): Node | null => {
		if (node.nodeType === 3) return doc.createTextNode(node.nodeValue ?? '');
		if (node.nodeType !== 1) return null;
		const el = node as Element;
		const span = doc.createElement('span');
		const classes = (el.getAttribute('class') ?? '').split(/\s+/).filter((c) => CLASS_TOKEN.test(c));
		if (el.nodeName === 'SPAN' && classes.length) span.className = classes.join(' ');
		for (const child of el.childNodes) {
			const c = copy(child);
			if (c) span.append(c);
		}
		return span;
	};
	return pre ? [...pre.childNodes].map(copy).filter((n): n is Node => n !== null) : [];
}

function languageOf(code: Element): string | null {
	return /(?:^|\s)language-([\w+#-]+)/.exec(code.className)?.[1] ?? null;
}

/** Highlights one `pre > code`; answers the language used, or null when it stayed plain. */
export function highlightCodeElement(hljs: Hljs, pre: Element, code: Element): string | null {
	const text = code.textContent ?? '';
	if (!text || text.length > HIGHLIGHT_LIMIT) return null;
	const wanted = languageOf(code);
	let result: { value: string; language?: string } | null = null;
	if (wanted && hljs.getLanguage(wanted)) {
		try {
			result = hljs.highlight(text, { language: wanted, ignoreIllegals: true });
		} catch {
			result = null;
		}
	}
	if (!result && text.length <= AUTO_DETECT_LIMIT && wanted !== 'text' && wanted !== 'plaintext') {
		try {
			result = hljs.highlightAuto(text);
		} catch {
			result = null;
		}
	}
	if (!result) return null;
	const nodes = nodesFromHighlight(result.value, code.ownerDocument);
	const holder = code.ownerDocument.createElement('code');
	holder.append(...nodes);
	// The colours may never change a character of the code.
	if (holder.textContent !== text) return null;
	code.replaceChildren(...holder.childNodes);
	code.classList.add('hljs');
	const language = result.language ?? wanted;
	if (language) {
		code.classList.add(`language-${language}`);
		pre.setAttribute('data-language', language);
	}
	return language ?? null;
}

const CANDIDATES = 'pre:not(.durable-static):not([data-highlighted])';

/** Code blocks of `root` that still want colours, diagrams and drawn blocks excluded. */
export function highlightTargets(root: ParentNode): Array<{ pre: Element; code: Element }> {
	const out: Array<{ pre: Element; code: Element }> = [];
	for (const pre of root.querySelectorAll(CANDIDATES)) {
		if (pre.closest('.note-mermaid')) continue;
		const code = pre.querySelector(':scope > code');
		if (code) out.push({ pre, code });
	}
	return out;
}

/**
 * Highlights the code blocks of `root`, yielding between blocks when a
 * `yieldEvery` budget in milliseconds is given so a long note stays responsive.
 */
export async function highlightCodeBlocks(root: ParentNode, options: { yieldEvery?: number } = {}): Promise<void> {
	const targets = highlightTargets(root);
	if (!targets.length) return;
	ensureReadingStyles();
	let hljs: Hljs;
	try {
		hljs = await loadHighlighter();
	} catch {
		return;
	}
	let sliceStart = performance.now();
	for (const { pre, code } of targets) {
		if (!pre.isConnected && root instanceof Node && root.isConnected) continue;
		pre.setAttribute('data-highlighted', '');
		pre.classList.add('code-block');
		highlightCodeElement(hljs, pre, code);
		if (options.yieldEvery !== undefined && performance.now() - sliceStart > options.yieldEvery) {
			await new Promise((resolve) => setTimeout(resolve, 0));
			sliceStart = performance.now();
		}
	}
}
