/**
 * Inline atoms and marks that carry Markdown the editor cannot show as text:
 * wikilinks, cell task markers, images, footnote references, inline HTML
 * comments, math, authored escapes and code-span details. Each one renders the
 * exact HTML the Markdown converter reads back, so a note saved without an
 * edit keeps its bytes.
 */
import { Extension, Mark, Node, mergeAttributes } from '@tiptap/core';
import Code from '@tiptap/extension-code';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import { Fragment, Slice, type Node as PmNode } from '@tiptap/pm/model';
import type { EditorView, NodeView } from '@tiptap/pm/view';
import { describeComment } from '../../markdown/preserved-chips';
import { wikiLinkTrigger } from './triggers';
import { renderMathInto } from '../math-render';
import { nodesInRanges, touchedRanges, type Range } from './changed-ranges';
import { decodeMathSource, isValidTaskMarker, matchMath, toggleTaskMarker } from '../../markdown';

/** The program's chips: inline, a single unit for the caret and for deletion, selectable as a whole. */
const INLINE_ATOM = { group: 'inline', inline: true, atom: true, selectable: true } as const;

const CHECKED_MARKERS = /\[[xX]\]|[\u2611\u2612]/;

function isCheckedMarker(marker: string): boolean {
	return CHECKED_MARKERS.test(marker);
}

// --- wikilinks -------------------------------------------------------------------------

export const WikiLink = Node.create({
	name: 'wikiLink',
	...INLINE_ATOM,
	addAttributes() {
		return {
			target: { default: '', parseHTML: (el) => el.getAttribute('data-target') ?? el.textContent ?? '', renderHTML: () => ({}) },
			heading: { default: null, parseHTML: (el) => el.getAttribute('data-heading') || null, renderHTML: () => ({}) },
			display: {
				default: null,
				parseHTML: (el) => {
					const text = el.textContent ?? '';
					const target = el.getAttribute('data-target') ?? text;
					return text && text !== target ? text : null;
				},
				renderHTML: () => ({})
			}
		};
	},
	parseHTML() {
		return [{ tag: 'span[data-type="wikiLink"]' }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const { target, heading, display } = node.attrs as { target: string; heading: string | null; display: string | null };
		const attrs: Record<string, string> = { 'data-type': 'wikiLink', class: 'wikilink', 'data-target': target };
		if (heading) attrs['data-heading'] = heading;
		return ['span', mergeAttributes(HTMLAttributes, attrs), display || target];
	},
	renderText({ node }) {
		return (node.attrs.display as string | null) || (node.attrs.target as string);
	},
	addProseMirrorPlugins() {
		return [wikiLinkTrigger()];
	}
});

// --- cell task markers -----------------------------------------------------------------

/** Tables, quotes and lists remember which recorded checkbox table they came from. */
export const CheckboxSource = Extension.create({
	name: 'checkboxSourceAttribute',
	addGlobalAttributes() {
		return [
			{
				types: ['table', 'blockquote', 'bulletList', 'orderedList', 'taskList'],
				attributes: {
					checkboxSource: {
						default: null,
						parseHTML: (el) => el.getAttribute('data-pl-checkbox-source'),
						renderHTML: (attrs) => (attrs.checkboxSource ? { 'data-pl-checkbox-source': attrs.checkboxSource as string } : {})
					}
				}
			}
		];
	}
});

function cellLabel(view: EditorView, pos: number): string {
	const $pos = view.state.doc.resolve(pos);
	for (let depth = $pos.depth; depth > 0; depth--) {
		const node = $pos.node(depth);
		if (node.type.name === 'tableCell' || node.type.name === 'tableHeader' || node.type.name === 'tableRow') {
			const text = node.textContent.trim();
			if (text) return text;
		}
	}
	return 'Task';
}

class CellCheckboxView implements NodeView {
	dom: HTMLElement;
	private input: HTMLInputElement;
	constructor(
		private node: PmNode,
		private view: EditorView,
		private getPos: () => number | undefined
	) {
		this.dom = document.createElement('span');
		this.dom.setAttribute('data-type', 'cellCheckbox');
		this.dom.contentEditable = 'false';
		this.input = document.createElement('input');
		this.input.type = 'checkbox';
		this.input.addEventListener('mousedown', (e) => e.preventDefault());
		this.input.addEventListener('click', (e) => {
			e.preventDefault();
			const pos = this.getPos();
			if (pos === undefined || !this.view.editable) return;
			toggleCellCheckboxAt(this.view, pos);
		});
		this.dom.append(this.input);
		this.sync();
	}
	private sync(): void {
		const marker = this.node.attrs.marker as string;
		this.dom.setAttribute('data-marker', marker);
		this.input.checked = isCheckedMarker(marker);
		this.input.disabled = !this.view.editable;
		const pos = this.getPos();
		this.input.setAttribute('aria-label', pos === undefined ? 'Task' : cellLabel(this.view, pos));
	}
	update(node: PmNode): boolean {
		if (node.type !== this.node.type) return false;
		this.node = node;
		this.sync();
		return true;
	}
	stopEvent(event: Event): boolean {
		return event.target === this.input;
	}
	ignoreMutation(): boolean {
		return true;
	}
}

/** Toggles the cell checkbox at `pos`; false when there is none. */
export function toggleCellCheckboxAt(view: EditorView, pos: number): boolean {
	const node = view.state.doc.nodeAt(pos);
	if (!node || node.type.name !== 'cellCheckbox') return false;
	const marker = toggleTaskMarker(node.attrs.marker as string);
	view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, marker }));
	return true;
}

function adjacentCellCheckbox(view: EditorView): number | null {
	const { selection, doc } = view.state;
	const from = selection.from;
	const selected = doc.nodeAt(from);
	if (selected?.type.name === 'cellCheckbox' && (selection.to === from + 1 || selection.empty)) return from;
	if (!selection.empty) return null;
	const $from = selection.$from;
	const before = $from.nodeBefore;
	if (before?.type.name === 'cellCheckbox') return from - before.nodeSize;
	return null;
}

const CELL_TYPES = new Set(['tableCell', 'tableHeader']);

/**
 * Where a cell checkbox may stay: at the start of a table cell's paragraph
 * (after whitespace or a hard break only), not in a "- " bullet item, without
 * a link or code mark. Everything else goes back to plain marker text.
 */
function misplacedCellCheckboxes(doc: PmNode, ranges: readonly Range[]): { pos: number; node: PmNode }[] {
	const out: { pos: number; node: PmNode }[] = [];
	nodesInRanges(doc, ranges, (node, pos) => {
		if (node.type.name !== 'cellCheckbox') return true;
		const $pos = doc.resolve(pos);
		const parent = $pos.parent;
		const index = $pos.index();
		let inCell = false;
		let inBulletItem = false;
		for (let depth = $pos.depth; depth > 0; depth--) {
			const name = $pos.node(depth).type.name;
			if (CELL_TYPES.has(name)) {
				inCell = true;
				break;
			}
			if (name === 'listItem') inBulletItem = true;
		}
		let atStart = true;
		for (let i = index - 1; i >= 0; i--) {
			const sibling = parent.child(i);
			if (sibling.type.name === 'hardBreak') break;
			if (sibling.isText && !(sibling.text ?? '').trim()) continue;
			atStart = false;
			break;
		}
		const marker = node.attrs.marker as string;
		const badMark = node.marks.some((m) => m.type.name === 'link' || m.type.name === 'code');
		if (!inCell || !atStart || badMark || (inBulletItem && marker.startsWith('- '))) out.push({ pos, node });
		return false;
	});
	return out.sort((a, b) => a.pos - b.pos);
}

export const CellCheckbox = Node.create({
	name: 'cellCheckbox',
	...INLINE_ATOM,
	addAttributes() {
		return {
			marker: {
				default: '[ ]',
				parseHTML: (el) => {
					const marker = el.getAttribute('data-marker') ?? '[ ]';
					return isValidTaskMarker(marker) ? marker : '[ ]';
				},
				renderHTML: () => ({})
			}
		};
	},
	parseHTML() {
		return [
			{
				tag: 'span[data-type="cellCheckbox"]',
				getAttrs: (el) => (isValidTaskMarker(el.getAttribute('data-marker') ?? '') ? null : false)
			}
		];
	},
	renderHTML({ node, HTMLAttributes }) {
		const marker = node.attrs.marker as string;
		const input: Record<string, string> = { type: 'checkbox', 'aria-label': 'Task', disabled: 'disabled' };
		if (isCheckedMarker(marker)) input.checked = 'checked';
		return ['span', mergeAttributes(HTMLAttributes, { 'data-type': 'cellCheckbox', 'data-marker': marker, contenteditable: 'false' }), ['input', input]];
	},
	renderText({ node }) {
		return node.attrs.marker as string;
	},
	addNodeView() {
		return ({ node, view, getPos }) => new CellCheckboxView(node, view, getPos);
	},
	addKeyboardShortcuts() {
		const toggle = () => {
			const pos = adjacentCellCheckbox(this.editor.view);
			return pos !== null && this.editor.isEditable && toggleCellCheckboxAt(this.editor.view, pos);
		};
		return { Space: toggle, 'Mod-Enter': toggle };
	},
	addProseMirrorPlugins() {
		return [
			new Plugin({
				key: new PluginKey('cellCheckboxNormalise'),
				appendTransaction: (transactions, _old, state) => {
					if (!transactions.some((tr) => tr.docChanged)) return null;
					const misplaced = misplacedCellCheckboxes(state.doc, touchedRanges(transactions, state.doc));
					if (!misplaced.length) return null;
					const tr = state.tr;
					for (const { pos, node } of misplaced.reverse()) {
						tr.replaceWith(pos, pos + node.nodeSize, state.schema.text(node.attrs.marker as string, node.marks));
					}
					return tr.setMeta('addToHistory', false);
				}
			})
		];
	}
});

// --- images ----------------------------------------------------------------------------

/** Resolves an image source for display; null keeps the chip. The page fills it in. */
export type ImageResolver = (src: string) => Promise<string | null>;

function escapeAlt(text: string): string {
	return text.replace(/([\\[\]*`~])/g, '\\$1');
}

/** The Markdown source an image chip shows and copies. */
export function imageMarkdown(src: string, alt: string, title: string | null): string {
	const dest = src.replace(/\s/g, (c) => encodeURIComponent(c));
	const titlePart = title ? ` "${title.replace(/"/g, '\\"')}"` : '';
	return `![${escapeAlt(alt)}](${dest || (title ? '<>' : '')}${titlePart})`;
}

export interface MarkdownImageStorage {
	resolveImage: ImageResolver | null;
	views: Set<{ refresh(inPlace?: boolean): void }>;
	/** Every image view resolves again (the note's folder images changed). */
	refreshAll(): void;
	/** The same, keeping each image on screen unless its address changed. */
	refreshInPlace(): void;
}

class MarkdownImageView implements NodeView {
	dom: HTMLElement;
	private generation = 0;
	constructor(
		private node: PmNode,
		private storage: MarkdownImageStorage
	) {
		this.dom = document.createElement('span');
		this.dom.setAttribute('data-type', 'markdownImage');
		this.dom.contentEditable = 'false';
		storage.views.add(this);
		this.refresh();
	}
	private showChip(): void {
		const { src, alt, title } = this.node.attrs as { src: string; alt: string; title: string | null };
		this.dom.className = 'markdown-image-chip';
		this.dom.textContent = imageMarkdown(src, alt, title);
	}
	/** `inPlace`: the image shown stays until a new address is known, and an unchanged one is kept. */
	refresh(inPlace = false): void {
		const generation = ++this.generation;
		const shown = inPlace ? this.dom.querySelector('img')?.getAttribute('src') : undefined;
		if (shown === undefined || shown === null) this.showChip();
		const resolve = this.storage.resolveImage;
		const { src, alt, title } = this.node.attrs as { src: string; alt: string; title: string | null };
		if (!resolve || !src || /^[a-z][a-z0-9+.-]*:\/\//i.test(src)) return;
		void resolve(src)
			.then((url) => {
				if (generation !== this.generation || url === shown) return;
				if (!url) {
					if (shown) this.showChip();
					return;
				}
				const img = document.createElement('img');
				img.src = url;
				img.alt = alt;
				if (title) img.title = title;
				img.draggable = false;
				img.addEventListener('error', () => {
					if (generation === this.generation) this.showChip();
				});
				const expand = document.createElement('button');
				expand.type = 'button';
				expand.className = 'markdown-image-expand';
				expand.setAttribute('aria-label', 'Expand image');
				expand.textContent = '⤢';
				expand.addEventListener('click', () => this.dom.dispatchEvent(new CustomEvent('image-expand', { bubbles: true, detail: { src: url, alt } })));
				this.dom.className = 'markdown-image';
				this.dom.replaceChildren(img, expand);
			})
			.catch(() => undefined);
	}
	update(node: PmNode): boolean {
		if (node.type !== this.node.type) return false;
		const changed = node.attrs.src !== this.node.attrs.src || node.attrs.alt !== this.node.attrs.alt || node.attrs.title !== this.node.attrs.title;
		this.node = node;
		if (changed) this.refresh();
		return true;
	}
	stopEvent(event: Event): boolean {
		return event.target instanceof HTMLButtonElement;
	}
	ignoreMutation(): boolean {
		return true;
	}
	destroy(): void {
		this.generation++;
		this.storage.views.delete(this);
	}
}

export const MarkdownImage = Node.create<Record<string, never>, MarkdownImageStorage>({
	name: 'markdownImage',
	group: 'inline',
	inline: true,
	atom: true,
	draggable: true,
	addStorage() {
		const storage: MarkdownImageStorage = {
			resolveImage: null,
			views: new Set(),
			refreshAll: () => {
				for (const view of storage.views) view.refresh();
			},
			refreshInPlace: () => {
				for (const view of storage.views) view.refresh(true);
			}
		};
		return storage;
	},
	addAttributes() {
		return {
			src: { default: '', parseHTML: (el) => el.getAttribute('src') ?? el.getAttribute('data-src') ?? '', renderHTML: () => ({}) },
			alt: { default: '', parseHTML: (el) => el.getAttribute('alt') ?? el.getAttribute('data-alt') ?? '', renderHTML: () => ({}) },
			title: { default: null, parseHTML: (el) => el.getAttribute('title') ?? el.getAttribute('data-title'), renderHTML: () => ({}) }
		};
	},
	parseHTML() {
		return [{ tag: 'img[src]' }, { tag: 'span[data-type="markdownImage"]' }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const { src, alt, title } = node.attrs as { src: string; alt: string; title: string | null };
		const attrs: Record<string, string> = { 'data-type': 'markdownImage', 'data-src': src, 'data-alt': alt, class: 'markdown-image-chip', contenteditable: 'false' };
		if (title !== null) attrs['data-title'] = title;
		return ['span', mergeAttributes(HTMLAttributes, attrs), imageMarkdown(src, alt, title)];
	},
	renderText({ node }) {
		const { src, alt, title } = node.attrs as { src: string; alt: string; title: string | null };
		return imageMarkdown(src, alt, title);
	},
	addNodeView() {
		return ({ node }) => new MarkdownImageView(node, this.storage);
	}
});

// --- footnote references ---------------------------------------------------------------

const FOOTNOTE_LABEL = /^[^\]\s]+$/;

export const FootnoteReference = Node.create({
	name: 'footnoteReference',
	...INLINE_ATOM,
	addAttributes() {
		return {
			label: {
				default: '',
				parseHTML: (el) => {
					const label = el.getAttribute('data-label') ?? '';
					return FOOTNOTE_LABEL.test(label) ? label : '';
				},
				renderHTML: () => ({})
			}
		};
	},
	parseHTML() {
		return [{ tag: 'sup[data-type="footnoteRef"]' }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const label = node.attrs.label as string;
		const attrs: Record<string, string> = {
			'data-type': 'footnoteRef',
			class: 'footnote-ref-chip',
			contenteditable: 'false',
			'aria-label': label ? `Footnote reference ${label}` : 'Footnote reference'
		};
		if (label) attrs['data-label'] = label;
		return ['sup', mergeAttributes(HTMLAttributes, attrs), label || '?'];
	},
	renderText({ node }) {
		return `[^${node.attrs.label as string}]`;
	}
});

// --- inline HTML comments --------------------------------------------------------------

const WHOLE_COMMENT = /^<!--[\s\S]*?-->$/;
const BLANKS = /^[ \t]*$/;

function commentSourceFrom(el: HTMLElement): string {
	const source = el.getAttribute('data-comment-source') ?? '';
	return WHOLE_COMMENT.test(source) && source.indexOf('-->') === source.length - 3 ? source : '';
}

function whitespaceOnly(value: string | null): string {
	return value !== null && /^\s*$/.test(value) ? value : '';
}

export const InlineHtmlComment = Node.create({
	name: 'inlineHtmlComment',
	...INLINE_ATOM,
	addAttributes() {
		return {
			source: { default: '', parseHTML: commentSourceFrom, renderHTML: () => ({}) },
			prefixWhitespace: { default: '', parseHTML: (el) => whitespaceOnly(el.getAttribute('data-comment-prefix')), renderHTML: () => ({}) },
			suffixWhitespace: { default: '', parseHTML: (el) => whitespaceOnly(el.getAttribute('data-comment-suffix')), renderHTML: () => ({}) }
		};
	},
	parseHTML() {
		return [{ tag: 'span[data-inline-html-comment]' }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const { source, prefixWhitespace, suffixWhitespace } = node.attrs as Record<string, string>;
		const { text, kind } = source ? describeComment(source) : { text: 'HTML comment', kind: 'generic' };
		const attrs: Record<string, string> = {
			'data-inline-html-comment': '',
			'data-comment-source': source ?? '',
			'data-comment-prefix': prefixWhitespace ?? '',
			'data-comment-suffix': suffixWhitespace ?? '',
			contenteditable: 'false',
			class: 'inline-html-comment-chip',
			'aria-label': 'Preserved HTML comment'
		};
		if (kind !== 'generic') attrs['data-comment-kind'] = kind;
		return ['span', mergeAttributes(HTMLAttributes, attrs), text || 'HTML comment'];
	},
	renderText({ node, parent, index }) {
		// A run of comments keeps one separator, not one per chip.
		const before = index > 0 ? parent.child(index - 1) : null;
		if (before?.type.name === 'inlineHtmlComment') return '';
		const { prefixWhitespace, suffixWhitespace } = node.attrs as Record<string, string>;
		const prefix = prefixWhitespace ?? '';
		const suffix = suffixWhitespace ?? '';
		return BLANKS.test(prefix) && BLANKS.test(suffix) ? prefix || suffix : '';
	}
});

// --- math ------------------------------------------------------------------------------

/** Math source from `data-math-encoded`, accepted only when it is exactly one math run. */
function mathSourceFrom(el: HTMLElement): string | null {
	return decodeMathSource(el.getAttribute('data-math-encoded'));
}

export type MathRenderer = (el: HTMLElement, tex: string, display: boolean) => Promise<boolean>;

export interface InlineMathStorage {
	/** Renders the TeX; the renderer loads on first use. Null shows the source only. */
	renderMath: MathRenderer | null;
}

/**
 * Runs `work` for `element` once it comes near the viewport. A long note holds
 * thousands of formulas; drawing them all when the editor opens holds the
 * first paint up for seconds, while only a screenful is seen at a time.
 */
const nearViewport = (() => {
	let observer: IntersectionObserver | null = null;
	const pending = new WeakMap<Element, () => void>();
	return {
		when(element: Element, work: () => void): void {
			if (typeof IntersectionObserver !== 'function') return work();
			observer ??= new IntersectionObserver(
				(entries) => {
					for (const entry of entries) {
						if (!entry.isIntersecting) continue;
						observer?.unobserve(entry.target);
						const run = pending.get(entry.target);
						pending.delete(entry.target);
						run?.();
					}
				},
				{ rootMargin: '1000px 0px' }
			);
			pending.set(element, work);
			observer.observe(element);
		},
		forget(element: Element): void {
			if (!pending.has(element)) return;
			pending.delete(element);
			observer?.unobserve(element);
		}
	};
})();

class InlineMathView implements NodeView {
	dom: HTMLElement;
	private generation = 0;
	constructor(
		private node: PmNode,
		private view: EditorView,
		private getPos: () => number | undefined,
		private storage: InlineMathStorage
	) {
		this.dom = document.createElement('span');
		this.dom.contentEditable = 'false';
		this.dom.addEventListener('dblclick', (event) => {
			event.preventDefault();
			this.dissolve();
		});
		this.render();
	}
	private render(): void {
		const source = this.node.attrs.source as string;
		const match = matchMath(source, 0);
		this.dom.className = match?.display ? 'inline-math inline-math-display' : 'inline-math';
		this.dom.textContent = source;
		const renderer = this.storage.renderMath;
		if (!renderer || !match) return;
		const generation = ++this.generation;
		nearViewport.forget(this.dom);
		nearViewport.when(this.dom, () => {
			if (generation !== this.generation) return;
			const target = document.createElement('span');
			void renderer(target, match.tex, match.display)
				.then((ok) => {
					if (ok && generation === this.generation) this.dom.replaceChildren(...target.childNodes);
				})
				.catch(() => undefined);
		});
	}
	/** The node becomes its raw text, selected, so the author can edit it. */
	private dissolve(): void {
		const pos = this.getPos();
		if (pos === undefined || !this.view.editable) return;
		const source = this.node.attrs.source as string;
		const tr = this.view.state.tr.replaceWith(pos, pos + this.node.nodeSize, this.view.state.schema.text(source));
		tr.setSelection(TextSelection.create(tr.doc, pos, pos + source.length));
		this.view.dispatch(tr);
		this.view.focus();
	}
	update(node: PmNode): boolean {
		if (node.type !== this.node.type) return false;
		const changed = node.attrs.source !== this.node.attrs.source;
		this.node = node;
		if (changed) this.render();
		return true;
	}
	ignoreMutation(): boolean {
		return true;
	}
	destroy(): void {
		this.generation++;
		nearViewport.forget(this.dom);
	}
}

export const InlineMath = Node.create<Record<string, never>, InlineMathStorage>({
	name: 'inlineMath',
	...INLINE_ATOM,
	addStorage() {
		return { renderMath: (el: HTMLElement, tex: string, display: boolean) => renderMathInto(el, tex, { displayMode: display }) };
	},
	addAttributes() {
		return { source: { default: '', renderHTML: () => ({}), parseHTML: (el) => mathSourceFrom(el) ?? '' } };
	},
	parseHTML() {
		return [{ tag: 'span[data-math-encoded]', getAttrs: (el) => (mathSourceFrom(el) === null ? false : null) }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const source = node.attrs.source as string;
		const display = matchMath(source, 0)?.display ?? false;
		return [
			'span',
			mergeAttributes(HTMLAttributes, {
				'data-type': 'inlineMath',
				'data-math-encoded': encodeURIComponent(source),
				class: display ? 'inline-math inline-math-display' : 'inline-math'
			}),
			source
		];
	},
	renderText({ node }) {
		return node.attrs.source as string;
	},
	addNodeView() {
		return ({ node, view, getPos }) => new InlineMathView(node, view, getPos, this.storage);
	}
});

// --- authored escapes ------------------------------------------------------------------

export const AuthoredEscape = Mark.create({
	name: 'authoredEscape',
	inclusive: false,
	parseHTML() {
		return [{ tag: 'span[data-pl-escape]' }];
	},
	renderHTML({ HTMLAttributes }) {
		return ['span', mergeAttributes(HTMLAttributes, { 'data-pl-escape': '' }), 0];
	}
});

// --- code spans ------------------------------------------------------------------------

/** Stands for the blanks of a space-only code span in the editing HTML. */
export const CODE_SPACE = '\uE000';
export const RESTORE_CODE_SPACE_META = 'restoreRemovedCodeSpaceMark';

function codeSpaceRanges(doc: PmNode, ranges: readonly Range[]): { from: number; to: number }[] {
	const found = new Map<number, { from: number; to: number }>();
	nodesInRanges(doc, ranges, (node, pos) => {
		if (!node.isText) return true;
		const text = node.text ?? '';
		for (let i = text.indexOf(CODE_SPACE); i >= 0; i = text.indexOf(CODE_SPACE, i + 1)) found.set(pos + i, { from: pos + i, to: pos + i + 1 });
		return false;
	});
	return [...found.values()].sort((a, b) => a.from - b.from);
}

const codeSpaceKey = new PluginKey<boolean>('codeSpaceRestore');

export const CodeMark = Code.extend({
	excludes: '',
	addAttributes() {
		return {
			ticks: {
				default: null,
				parseHTML: (el) => {
					const ticks = el.getAttribute('data-code-ticks');
					return ticks && /^\d{1,3}$/.test(ticks) ? Number(ticks) : null;
				},
				renderHTML: (attrs) => (attrs.ticks ? { 'data-code-ticks': String(attrs.ticks as number) } : {})
			},
			spaceOnly: {
				default: false,
				parseHTML: (el) => el.getAttribute('data-code-space-only') === 'true',
				renderHTML: (attrs) => (attrs.spaceOnly ? { 'data-code-space-only': 'true' } : {})
			}
		};
	},
	addInputRules() {
		// Typing `npm test` gives inline code, as it does in other editors.
		return this.parent?.() ?? [];
	},
	addProseMirrorPlugins() {
		return [
			new Plugin({
				key: codeSpaceKey,
				// Whether the loaded document may still hold stand-ins: a document set at creation
				// arrives without a transaction, so the first change looks at all of it once.
				state: {
					init: (_config, state) => state.doc.textContent.includes(CODE_SPACE),
					apply: (tr, pending: boolean) => (tr.getMeta(RESTORE_CODE_SPACE_META) ? false : pending)
				},
				appendTransaction: (transactions, old, state) => {
					if (transactions.some((tr) => tr.getMeta(RESTORE_CODE_SPACE_META))) return null;
					if (!transactions.some((tr) => tr.docChanged)) return null;
					const whole = (codeSpaceKey.getState(old) as boolean | undefined) === true;
					const ranges = codeSpaceRanges(state.doc, whole ? [{ from: 0, to: state.doc.content.size }] : touchedRanges(transactions, state.doc));
					if (!ranges.length) return null;
					const tr = state.tr;
					for (const { from, to } of ranges.reverse()) tr.insertText(' ', from, to);
					return tr.setMeta(RESTORE_CODE_SPACE_META, true).setMeta('addToHistory', false);
				},
				props: {
					// A copied blank code span pastes as an ordinary code span holding its blanks.
					transformCopied: (slice) => {
						const code = slice.content.size ? this.type : null;
						if (!code) return slice;
						let changed = false;
						const mapFragment = (fragment: Fragment): Fragment => {
							const children: PmNode[] = [];
							fragment.forEach((child) => {
								if (child.isText) {
									const marks = child.marks.map((m) => (m.type === code && m.attrs.spaceOnly ? ((changed = true), code.create({ ...m.attrs, spaceOnly: false })) : m));
									children.push(child.mark(marks));
								} else children.push(child.copy(mapFragment(child.content)));
							});
							return Fragment.fromArray(children);
						};
						const content = mapFragment(slice.content);
						return changed ? new Slice(content, slice.openStart, slice.openEnd) : slice;
					}
				}
			})
		];
	}
});
