/**
 * One sanitiser configuration for every reading render. Everything the reader
 * sees passes through `sanitizeNoteHtml`; work done after it (charts, image
 * nodes) builds DOM nodes and never parses strings.
 */
import DOMPurify from 'dompurify';
import { isSafeDestination, parseDataBlock } from '../markdown';
import type { Config } from 'dompurify';

export const DATA_BLOCK_RENDER_BUDGET = 100;

/**
 * The data attributes of the editing HTML that reading needs: what marks the
 * program's nodes (tasks, chips, math, wikilinks, data blocks, preserved
 * blocks) and what their rendering reads. A note's own HTML never brings
 * these: the parser renames them in raw HTML (`neutraliseRawHtml`).
 */
export const READING_DATA_ATTRIBUTES = [
	'data-type', 'data-checked', 'data-target', 'data-heading', 'data-label', 'data-math-encoded', 'data-marker',
	'data-pl-cell-offset', 'data-config', 'data-durable-block', 'data-token-ids', 'data-durable-label', 'data-durable-kind',
	'data-pl-task-line', 'data-inline-html-comment', 'data-comment-source-encoded', 'data-comment-prefix',
	'data-comment-suffix', 'data-comment-kind', 'data-src', 'data-alt', 'data-title', 'data-pl-checkbox-source'
];

export const NOTE_HTML_SANITIZE_CONFIG = {
	ALLOWED_TAGS: [
		'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'hr', 'ul', 'ol', 'li', 'blockquote', 'pre', 'code', 'em', 'strong',
		'a', 'img', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'del', 's', 'sup', 'sub', 'span', 'div', 'input', 'label'
	],
	ALLOWED_ATTR: [
		'href', 'src', 'alt', 'title', 'class', 'id', 'target', 'rel', 'align', 'type', 'checked', 'disabled', 'tabindex',
		...READING_DATA_ATTRIBUTES
	],
	// Only the data attributes above: the reading view acts on several of them.
	ALLOW_DATA_ATTR: false,
	FORBID_ATTR: ['data-task-offset', 'data-task-kind'],
	FORBID_TAGS: ['script', 'style', 'iframe', 'object', 'embed', 'svg', 'math', 'frameset', 'frame', 'noframes'],
	FORBID_CONTENTS: [
		'annotation-xml', 'audio', 'colgroup', 'desc', 'foreignobject', 'head', 'iframe', 'math', 'mi', 'mn', 'mo', 'ms',
		'mtext', 'noembed', 'noframes', 'noscript', 'plaintext', 'script', 'selectedcontent', 'style', 'svg', 'template',
		'thead', 'title', 'video', 'xmp'
	],
	// Inline-handler attributes and the like are never in the allow list; the
	// sanitiser's own URI check is replaced by the hook below.
	ALLOW_UNKNOWN_PROTOCOLS: true,
	RETURN_DOM_FRAGMENT: true
} satisfies Config;

interface HookState {
	registered: boolean;
	dataBlocksLeft: number;
	inertImages: boolean;
	refusedSources: WeakMap<Element, string>;
}

const STATE_KEY = '__pellimarNoteHtmlHookState__';

/** Shared between bundles on one page, so the hooks are registered once. */
function hookState(): HookState {
	const g = globalThis as unknown as Record<string, HookState | undefined>;
	let state = g[STATE_KEY];
	if (!state) {
		state = { registered: false, dataBlocksLeft: DATA_BLOCK_RENDER_BUDGET, inertImages: false, refusedSources: new WeakMap() };
		g[STATE_KEY] = state;
	}
	return state;
}

const WINDOWS_DRIVE = /^[a-zA-Z]:[\\/]/;
const NEW_CONTEXT_EXEMPT = new Set(['_self', '_parent', '_top']);

function decoded(value: string): string {
	try {
		return decodeURIComponent(value);
	} catch {
		return value;
	}
}

function validDataConfig(encoded: string | null): boolean {
	if (encoded === null) return false;
	try {
		parseDataBlock(decodeURIComponent(encoded));
		return true;
	} catch {
		return false;
	}
}

function registerHooks(state: HookState): void {
	if (state.registered) return;
	state.registered = true;
	DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
		const name = data.attrName;
		if (name === 'data-pl-task-line') {
			data.forceKeepAttr = true;
			return;
		}
		if (name === 'href') {
			if (!isSafeDestination(data.attrValue)) data.keepAttr = false;
			else data.forceKeepAttr = true;
			return;
		}
		if (name === 'src') {
			if (node.nodeName !== 'IMG') {
				data.keepAttr = false;
				return;
			}
			const value = data.attrValue;
			if (isSafeDestination(value) || (state.inertImages && WINDOWS_DRIVE.test(decoded(value)))) {
				data.forceKeepAttr = true;
			} else {
				state.refusedSources.set(node, value);
				data.keepAttr = false;
			}
		}
	});
	// Column alignment arrives as an inline style, which is never kept; the cell's own `align` says the same.
	DOMPurify.addHook('beforeSanitizeAttributes', (node) => {
		if (node.nodeName !== 'TH' && node.nodeName !== 'TD') return;
		const align = /^\s*text-align\s*:\s*(left|center|right)\s*;?\s*$/i.exec(node.getAttribute('style') ?? '')?.[1];
		if (align && !node.hasAttribute('align')) node.setAttribute('align', align.toLowerCase());
	});
	DOMPurify.addHook('afterSanitizeAttributes', (node) => {
		if (node.getAttribute('data-type') === 'dataBlock') {
			state.dataBlocksLeft -= 1;
			if (state.dataBlocksLeft < 0 || !validDataConfig(node.getAttribute('data-config'))) {
				node.removeAttribute('data-type');
				node.removeAttribute('data-config');
			}
		}
		if (node.nodeName === 'A') {
			const target = (node.getAttribute('target') ?? '').trim();
			if (target !== '' && !NEW_CONTEXT_EXEMPT.has(target.toLowerCase())) {
				const tokens = (node.getAttribute('rel') ?? '').split(/\s+/).filter((t) => t && t.toLowerCase() !== 'opener');
				for (const needed of ['noopener', 'noreferrer']) if (!tokens.includes(needed)) tokens.push(needed);
				node.setAttribute('rel', tokens.join(' '));
			}
		}
		if (node.nodeName !== 'IMG') node.removeAttribute('src');
		node.removeAttribute('data-diff-split-id');
	});
}

/**
 * State carried between the parts of one note sanitised one after another
 * (a long note is shown a part at a time): ids already given, the data-block
 * budget left, and the footnotes, which are listed once at the very end.
 */
export interface SanitizeContinuation {
	takenIds: Set<string>;
	dataBlocksLeft: number;
	footnotes: Element[];
}

export function createSanitizeContinuation(): SanitizeContinuation {
	return { takenIds: new Set(), dataBlocksLeft: DATA_BLOCK_RENDER_BUDGET, footnotes: [] };
}

export interface SanitizeOptions {
	inertImages?: boolean | 'resolvable';
	/** Set when `html` is one part of a note; footnotes then wait for `footnoteList`. */
	continuation?: SanitizeContinuation;
}

function imageMarkdown(alt: string, src: string, title: string | null): string {
	const escapedAlt = alt.replace(/([\\\]])/g, '\\$1');
	const target = /[\s()<>]/.test(src) ? `<${src.replace(/>/g, '%3E')}>` : src;
	const titlePart = title ? ` "${title.replace(/"/g, '\\"')}"` : '';
	return `![${escapedAlt}](${target}${titlePart})`;
}

function replaceImagesWithChips(root: ParentNode, state: HookState): void {
	for (const img of [...root.querySelectorAll('img')]) {
		const src = img.getAttribute('src') ?? state.refusedSources.get(img) ?? '';
		const alt = img.getAttribute('alt') ?? '';
		const title = img.getAttribute('title');
		const chip = img.ownerDocument.createElement('span');
		chip.className = 'markdown-image-chip';
		chip.setAttribute('data-type', 'markdownImage');
		chip.setAttribute('data-src', src);
		chip.setAttribute('data-alt', alt);
		if (title !== null) chip.setAttribute('data-title', title);
		chip.setAttribute('contenteditable', 'false');
		chip.textContent = imageMarkdown(alt, src, title);
		img.replaceWith(chip);
	}
}

function decodeEntities(text: string): string {
	return text
		.replace(/&lt;/g, '<')
		.replace(/&gt;/g, '>')
		.replace(/&quot;/g, '"')
		.replace(/&#39;/g, "'")
		.replace(/&nbsp;/g, '\u00A0')
		.replace(/&amp;/g, '&');
}

function stringHash(text: string): string {
	let h = 0;
	for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
	return Math.abs(h).toString(36);
}

/** The id a heading of this text gets before duplicates are numbered. */
export function headingSlug(text: string): string {
	const slug = decodeEntities(text)
		.toLowerCase()
		.trim()
		.replace(/\s+/g, '-')
		.replace(/[^\p{L}\p{N}_-]/gu, '')
		.replace(/^-+|-+$/g, '');
	return slug || `heading-${stringHash(text)}`;
}

function headingText(heading: Element): string {
	const copy = heading.cloneNode(true) as Element;
	for (const chip of [...copy.querySelectorAll('[data-inline-html-comment]')]) chip.remove();
	return copy.textContent ?? '';
}

function assignHeadingIds(root: ParentNode, taken: Set<string> = new Set<string>()): void {
	for (const el of root.querySelectorAll('[id]')) taken.add(el.getAttribute('id') ?? '');
	for (const heading of root.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
		if (heading.hasAttribute('id')) continue;
		const base = headingSlug(headingText(heading));
		let id = base;
		for (let n = 1; taken.has(id); n++) id = `${base}-${n}`;
		taken.add(id);
		heading.setAttribute('id', id);
	}
}

const NOTE_LINK = /^note:\/\/([0-9a-fA-F-]+)$/;

function rewriteNoteLinks(root: ParentNode): void {
	for (const link of root.querySelectorAll('a[href]')) {
		const match = NOTE_LINK.exec(link.getAttribute('href') ?? '');
		if (match) link.setAttribute('href', `/s/${match[1]}`);
	}
}

function footnoteChips(root: ParentNode): Element[] {
	return [...root.querySelectorAll('[data-durable-kind="footnote"]')];
}

/** The "Footnotes" list holding `chips` in order, or null without any. */
export function footnoteList(doc: Document, chips: Element[]): HTMLElement | null {
	if (!chips.length) return null;
	const list = doc.createElement('div');
	list.className = 'footnote-list';
	const heading = doc.createElement('p');
	heading.className = 'footnote-list-heading';
	heading.textContent = 'Footnotes';
	list.append(heading, ...chips);
	return list;
}

/** The sanitised fragment; the string form is `sanitizeNoteHtml`. */
export function sanitizeNoteFragment(html: string, options: SanitizeOptions = {}): DocumentFragment {
	// Without a working DOM the sanitiser hands the input back unchanged; show nothing instead.
	if (!DOMPurify.isSupported) return document.createDocumentFragment();
	const state = hookState();
	registerHooks(state);
	const carried = options.continuation;
	state.dataBlocksLeft = carried ? carried.dataBlocksLeft : DATA_BLOCK_RENDER_BUDGET;
	state.inertImages = options.inertImages === true || options.inertImages === 'resolvable';
	state.refusedSources = new WeakMap();
	// The wrapper keeps leading content from being treated as document level.
	const fragment = DOMPurify.sanitize(`<br><div>${html}</div>`, NOTE_HTML_SANITIZE_CONFIG) ?? document.createDocumentFragment();
	if (fragment.firstChild?.nodeName === 'BR') fragment.firstChild.remove();
	const wrapper = fragment.firstChild;
	if (wrapper?.nodeName === 'DIV') (wrapper as Element).replaceWith(...wrapper.childNodes);
	if (carried) carried.dataBlocksLeft = Math.max(0, state.dataBlocksLeft);
	if (state.inertImages) replaceImagesWithChips(fragment, state);
	assignHeadingIds(fragment, carried?.takenIds);
	rewriteNoteLinks(fragment);
	const chips = footnoteChips(fragment);
	if (carried) {
		for (const chip of chips) chip.remove();
		carried.footnotes.push(...chips);
	} else {
		const list = footnoteList(fragment.ownerDocument, chips);
		if (list) fragment.append(list);
	}
	return fragment;
}

export function sanitizeNoteHtml(html: string, options: SanitizeOptions = {}): string {
	if (!html) return '';
	const fragment = sanitizeNoteFragment(html, options);
	const holder = document.createElement('div');
	holder.append(fragment);
	return holder.innerHTML;
}
