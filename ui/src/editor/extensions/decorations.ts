/** Find highlights, the thick caret and the clean-up of pasted foreign HTML. */
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import type { Fragment, Node as PmNode } from '@tiptap/pm/model';
import { compileFindQuery, findMatches } from '../find-matches';
import { touchedRanges } from './changed-ranges';
import { preservedBlockInner, preservedBlockKind } from '../../markdown';
import { parseTokenIds } from './durable-block';

// --- find highlights -------------------------------------------------------------------

/** A text match in document positions. */
export interface SearchRange {
	from: number;
	to: number;
}

interface DiagramHit {
	from: number;
	to: number;
	ids: number[];
}

interface SearchState {
	term: string;
	/** Every text match of the term, in document order. */
	matches: SearchRange[];
	/** Preserved diagram blocks whose source matches. */
	diagrams: DiagramHit[];
	matchCount: number;
	/** The part of the document that gets highlight elements; null: all of it. */
	window: SearchRange | null;
	/** The match shown as current, or −1. */
	current: number;
	/**
	 * False when the text matches are painted over the page by the caller
	 * (custom highlights): a change of term then leaves the decorations, and
	 * with them the editor's walk over every block, alone.
	 */
	decorate: boolean;
	decorations: DecorationSet;
}

type SearchMeta = { term: string; decorate?: boolean } | { window: SearchRange | null } | { current: number };

export const searchHighlightKey = new PluginKey<SearchState>('searchHighlight');
const currentMatchKey = new PluginKey('searchCurrentMatch');

/**
 * Up to this many matches every one is drawn; past it only those in the
 * window (the visible part of the note and a screen around it) and the
 * current one are, so a long note with thousands of matches does not
 * redraw thousands of paragraphs.
 */
export const SEARCH_DRAW_ALL_LIMIT = 1000;

declare module '@tiptap/core' {
	interface Commands<ReturnType> {
		searchHighlight: {
			/** With `decorate: false` the matches are only counted and kept, not drawn (diagram hits still are). */
			setSearchTerm: (term: string, options?: { decorate?: boolean }) => ReturnType;
			clearSearch: () => ReturnType;
			setSearchWindow: (window: SearchRange | null) => ReturnType;
			setSearchCurrent: (index: number) => ReturnType;
		};
		customCursor: {
			showCursor: () => ReturnType;
			hideCursor: () => ReturnType;
		};
	}
}

const LEAF = '\uFFFC';

export interface DurableSourceLookup {
	(id: number): string | undefined;
}

type Matcher = (text: string) => { index: number; length: number }[];

/** The matches of one node's subtree from `pos` on: text blocks and preserved diagrams. */
function scan(node: PmNode, pos: number, match: Matcher, term: string, sourceOf: DurableSourceLookup, matches: SearchRange[], diagrams: DiagramHit[]): void {
	const visit = (child: PmNode, at: number): boolean => {
		if (child.type.name === 'durableBlock') {
			const ids: number[] = [];
			for (const id of parseTokenIds(child.attrs.tokenIds as string)) {
				const source = sourceOf(id);
				if (source && preservedBlockKind(source) === 'mermaid' && findMatches(preservedBlockInner(source), term).length) ids.push(id);
			}
			if (ids.length) diagrams.push({ from: at, to: at + child.nodeSize, ids });
			return false;
		}
		if (!child.isTextblock) return true;
		for (const m of match(blockText(child))) matches.push({ from: at + 1 + m.index, to: at + 1 + m.index + m.length });
		return false;
	};
	if (visit(node, pos)) node.descendants((child, offset) => visit(child, pos + 1 + offset));
}

function countOf(matches: readonly SearchRange[], diagrams: readonly DiagramHit[]): number {
	let count = matches.length;
	for (const d of diagrams) count += d.ids.length;
	return count;
}

/** The first index whose match ends after `pos`. */
export function firstEndingAfter(matches: readonly SearchRange[], pos: number): number {
	let lo = 0;
	let hi = matches.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (matches[mid]!.to <= pos) lo = mid + 1;
		else hi = mid;
	}
	return lo;
}

function draw(doc: PmNode, state: Omit<SearchState, 'decorations'>): DecorationSet {
	if (!state.term) return DecorationSet.empty;
	const decorations: Decoration[] = [];
	const add = (i: number) => {
		const m = state.matches[i]!;
		decorations.push(Decoration.inline(m.from, m.to, { class: 'search-highlight' }));
	};
	// The current match is drawn by its own plugin, so stepping through matches redraws one span, not all.
	if (!state.decorate) {
		// Only diagram hits below.
	} else if (state.matches.length <= SEARCH_DRAW_ALL_LIMIT || !state.window) {
		const limit = Math.min(state.matches.length, SEARCH_DRAW_ALL_LIMIT);
		for (let i = 0; i < limit; i++) add(i);
	} else {
		const { from, to } = state.window;
		let i = firstEndingAfter(state.matches, from);
		for (; i < state.matches.length && state.matches[i]!.from < to; i++) add(i);
	}
	for (const d of state.diagrams) decorations.push(Decoration.node(d.from, d.to, { 'data-mermaid-search-ids': d.ids.join(',') }));
	return DecorationSet.create(doc, decorations);
}

/**
 * The note's text blocks as one string (each followed by a separator no
 * query can match), with where each block starts in it and in the
 * document. Documents and blocks are immutable, so both are kept: a new
 * query on the same note searches one string, and after an edit only the
 * changed blocks are read again.
 */
interface FlatDoc {
	text: string;
	starts: number[];
	positions: number[];
	durables: { pos: number; node: PmNode }[];
}

const SEPARATOR = '\u0000';
const blockTexts = new WeakMap<PmNode, string>();
const flatDocs = new WeakMap<PmNode, FlatDoc>();

function blockText(node: PmNode): string {
	let text = blockTexts.get(node);
	if (text === undefined) {
		text = '';
		// Positions in the text map one to one onto document positions: leaves count as one character.
		node.forEach((c) => {
			text += c.isText ? (c.text ?? '') : LEAF.repeat(c.nodeSize);
		});
		blockTexts.set(node, text);
	}
	return text;
}

function flatten(doc: PmNode): FlatDoc {
	let flat = flatDocs.get(doc);
	if (flat) return flat;
	const parts: string[] = [];
	const starts: number[] = [];
	const positions: number[] = [];
	const durables: FlatDoc['durables'] = [];
	let length = 0;
	doc.descendants((child, pos) => {
		if (child.type.name === 'durableBlock') {
			durables.push({ pos, node: child });
			return false;
		}
		if (!child.isTextblock) return true;
		const text = blockText(child);
		starts.push(length);
		positions.push(pos + 1);
		parts.push(text, SEPARATOR);
		length += text.length + 1;
		return false;
	});
	flat = { text: parts.join(''), starts, positions, durables };
	flatDocs.set(doc, flat);
	return flat;
}

/** The whole note's matches: one search over its flattened text. */
function scanDocument(doc: PmNode, match: Matcher, term: string, sourceOf: DurableSourceLookup, matches: SearchRange[], diagrams: DiagramHit[]): void {
	const flat = flatten(doc);
	const { starts, positions } = flat;
	let block = 0;
	for (const m of match(flat.text)) {
		// Matches come in order: the block only moves forward.
		while (block + 1 < starts.length && starts[block + 1]! <= m.index) block++;
		const offset = m.index - starts[block]!;
		const end = block + 1 < starts.length ? starts[block + 1]! - 1 : flat.text.length - 1;
		if (offset < 0 || m.index + m.length > end) continue;
		const from = positions[block]! + offset;
		matches.push({ from, to: from + m.length });
	}
	for (const { pos, node } of flat.durables) scan(node, pos, match, term, sourceOf, [], diagrams);
}

function fresh(doc: PmNode, term: string, sourceOf: DurableSourceLookup, window: SearchRange | null, decorate = true): SearchState {
	if (!term.trim()) return { term: '', matches: [], diagrams: [], matchCount: 0, window, current: -1, decorate, decorations: DecorationSet.empty };
	const matches: SearchRange[] = [];
	const diagrams: DiagramHit[] = [];
	scanDocument(doc, compileFindQuery(term), term, sourceOf, matches, diagrams);
	const state = { term, matches, diagrams, matchCount: countOf(matches, diagrams), window, current: -1, decorate };
	return { ...state, decorations: draw(doc, state) };
}

/** The matches after an edit: old ones mapped, the touched blocks searched again. */
function followEdit(tr: Transaction, value: SearchState, sourceOf: DurableSourceLookup): SearchState {
	const ranges = touchedRanges([tr], tr.doc);
	const inTouched = (from: number, to: number) => ranges.some((r) => from < r.to && to > r.from);
	const kept: SearchRange[] = [];
	for (const m of value.matches) {
		const from = tr.mapping.map(m.from, 1);
		const to = tr.mapping.map(m.to, -1);
		if (from < to && !inTouched(from, to)) kept.push({ from, to });
	}
	const diagrams: DiagramHit[] = [];
	for (const d of value.diagrams) {
		const from = tr.mapping.map(d.from, 1);
		const to = tr.mapping.map(d.to, -1);
		if (from < to && !inTouched(from, to)) diagrams.push({ from, to, ids: d.ids });
	}
	const added: SearchRange[] = [];
	const match = compileFindQuery(value.term);
	const seen = new Set<number>();
	for (const r of ranges) {
		tr.doc.nodesBetween(r.from, r.to, (node, pos) => {
			if (!node.isTextblock && node.type.name !== 'durableBlock') return true;
			if (seen.has(pos)) return false;
			seen.add(pos);
			scan(node, pos, match, value.term, sourceOf, added, diagrams);
			return false;
		});
	}
	const matches = added.length ? [...kept, ...added].sort((a, b) => a.from - b.from) : kept;
	diagrams.sort((a, b) => a.from - b.from);
	const window = value.window ? { from: tr.mapping.map(value.window.from, -1), to: tr.mapping.map(value.window.to, 1) } : null;
	const state = { term: value.term, matches, diagrams, matchCount: countOf(matches, diagrams), window, current: Math.min(value.current, matches.length - 1), decorate: value.decorate };
	return { ...state, decorations: draw(tr.doc, state) };
}

export interface SearchHighlightOptions {
	/** The preserved-block sources, so diagrams can be searched; the page fills it in. */
	blockSource: DurableSourceLookup;
}

export const SearchHighlight = Extension.create<SearchHighlightOptions>({
	name: 'searchHighlight',
	addOptions() {
		return { blockSource: () => undefined };
	},
	addCommands() {
		const send =
			(meta: SearchMeta) =>
			({ tr, dispatch }: { tr: Transaction; dispatch?: ((tr: Transaction) => void) | undefined }) => {
				dispatch?.(tr.setMeta(searchHighlightKey, meta));
				return true;
			};
		return {
			setSearchTerm: (term: string, options?: { decorate?: boolean }) => send({ term, decorate: options?.decorate ?? true }),
			clearSearch: () => send({ term: '' }),
			setSearchWindow: (window: SearchRange | null) => send({ window }),
			setSearchCurrent: (current: number) => send({ current })
		};
	},
	addProseMirrorPlugins() {
		const lookup: DurableSourceLookup = (id) => {
			const storage = (this.editor.storage as unknown as Record<string, { getBlockSource?: DurableSourceLookup } | undefined>).durableBlock;
			return storage?.getBlockSource?.(id) ?? this.options.blockSource(id);
		};
		return [
			new Plugin<SearchState>({
				key: searchHighlightKey,
				state: {
					init: () => fresh(null as unknown as PmNode, '', lookup, null),
					apply: (tr, value) => {
						const meta = tr.getMeta(searchHighlightKey) as SearchMeta | undefined;
						let next = value;
						if (tr.docChanged && value.term) next = followEdit(tr, value, lookup);
						if (!meta) return next;
						if ('term' in meta) {
							const decorate = meta.decorate ?? true;
							if (meta.term === value.term && decorate === value.decorate && !tr.docChanged) return value;
							return fresh(tr.doc, meta.term, lookup, value.window, decorate);
						}
						if ('current' in meta) return { ...next, current: meta.current };
						const state = { ...next, ...meta };
						return { ...state, decorations: draw(tr.doc, state) };
					}
				},
				props: {
					decorations: (state) => searchHighlightKey.getState(state)?.decorations ?? DecorationSet.empty
				}
			}),
			new Plugin({
				key: currentMatchKey,
				props: {
					decorations: (state) => {
						const search = searchHighlightKey.getState(state);
						const m = search && search.current >= 0 ? search.matches[search.current] : undefined;
						if (!m) return DecorationSet.empty;
						return DecorationSet.create(state.doc, [Decoration.inline(m.from, m.to, { class: 'search-highlight search-highlight-current' })]);
					}
				}
			})
		];
	}
});

/** Reads the note's text for searching ahead of the first query (kept per document). */
export function prepareSearchText(doc: PmNode): void {
	flatten(doc);
}

/** The number of find matches in the editor's current state. */
export function searchMatchCount(state: EditorState): number {
	return searchHighlightKey.getState(state)?.matchCount ?? 0;
}

/** The text matches in document order (diagram hits are not among them). */
export function searchMatches(state: EditorState): readonly SearchRange[] {
	return searchHighlightKey.getState(state)?.matches ?? [];
}

// --- thick caret -----------------------------------------------------------------------

export interface CustomCursorOptions {
	cursorWidth: number;
	cursorColor: string | null;
	heightMultiplier: number;
	snapToLineThreshold: number;
	lineSampleStep: number;
	lineSampleYBuffer: number;
}

class ThickCaret {
	readonly element: HTMLDivElement;
	private armed = false;
	private frame = 0;
	private blink = false;
	private metrics: { padLeft: number; fontSize: number } | null = null;
	private height = -1;
	constructor(
		private view: EditorView,
		private options: CustomCursorOptions
	) {
		const doc = view.dom.ownerDocument;
		this.element = doc.createElement('div');
		this.element.className = 'custom-thick-cursor';
		this.element.style.position = 'absolute';
		this.element.style.pointerEvents = 'none';
		this.element.style.width = `${options.cursorWidth}px`;
		this.element.style.background = options.cursorColor ?? 'var(--primary, currentColor)';
		this.element.style.display = 'none';
		this.element.style.left = '0';
		this.element.style.top = '0';
		this.element.style.willChange = 'transform';
		view.dom.parentElement?.append(this.element);
	}
	arm(): void {
		this.armed = true;
		this.metrics = null;
		this.schedule();
	}
	hide(): void {
		this.element.style.display = 'none';
		// The system caret is the one shown whenever the thick one is not.
		this.view.dom.style.caretColor = '';
	}
	schedule(): void {
		if (!this.armed || this.frame || typeof requestAnimationFrame === 'undefined') return;
		this.frame = requestAnimationFrame(() => {
			this.frame = 0;
			this.place();
		});
	}
	private place(): void {
		const { view, options } = this;
		const parent = view.dom.parentElement;
		if (!parent || !view.hasFocus() || !view.state.selection.empty) return this.hide();
		let coords: { left: number; top: number; bottom: number };
		try {
			coords = view.coordsAtPos(view.state.selection.head);
		} catch {
			return this.hide();
		}
		const box = view.dom.getBoundingClientRect();
		// Hidden only when the caret's line lies wholly outside the editor: the first line's
		// box may reach a little above the content box (a heading's line height).
		if (coords.bottom <= box.top || coords.top >= box.bottom) return this.hide();
		const el = this.element;
		el.style.display = 'block';
		// An absolute box is placed from its containing block (the nearest positioned
		// ancestor), which need not be the element it was appended to.
		const origin = (el.offsetParent as HTMLElement | null) ?? parent;
		const parentBox = origin.getBoundingClientRect();
		if (!this.metrics) {
			const style = getComputedStyle(view.dom);
			this.metrics = { padLeft: parseFloat(style.paddingLeft) || 0, fontSize: parseFloat(style.fontSize) || 18 };
		}
		const { padLeft, fontSize } = this.metrics;
		let lineHeight = coords.bottom - coords.top;
		if (lineHeight < 10) lineHeight = fontSize * options.heightMultiplier;
		const height = lineHeight * options.heightMultiplier;
		const left = Math.max(coords.left, box.left + padLeft) - parentBox.left - origin.clientLeft + origin.scrollLeft;
		const top = coords.top - 0.2 * lineHeight - parentBox.top - origin.clientTop + origin.scrollTop;
		// One caret: the thick one stands in for the system's while it is shown.
		view.dom.style.caretColor = 'transparent';
		// Moving by transform leaves layout alone: a moved absolute box would make its
		// containing block (the whole note's column) recompute its overflow on every key.
		el.style.transform = `translate(${left}px, ${top}px)`;
		if (height !== this.height) {
			this.height = height;
			el.style.height = `${height}px`;
		}
		// Restarting the blink on every move keeps the caret solid while typing; switching
		// between two equal animations restarts it without forcing a layout.
		this.blink = !this.blink;
		el.style.animation = `${this.blink ? 'pl-caret-blink' : 'pl-caret-blink-again'} 1.06s step-end infinite`;
	}
	destroy(): void {
		if (this.frame) cancelAnimationFrame(this.frame);
		this.element.remove();
	}
}

const customCursorKey = new PluginKey('customCursor');

function lineEndSnap(view: EditorView, event: MouseEvent, options: CustomCursorOptions): boolean {
	const box = view.dom.getBoundingClientRect();
	if (event.button !== 0 || event.clientY < box.top || event.clientY > box.bottom) return false;
	const hit = view.posAtCoords({ left: event.clientX, top: event.clientY });
	if (!hit) return false;
	const at = view.coordsAtPos(hit.pos);
	if (event.clientY >= at.top - 15 && event.clientY <= at.bottom + 15) {
		// The click is on the line the position is on: snap only when it is far right of the end.
		return snapToEnd(view, hit.pos, event, options);
	}
	// Sample line tops from the start until a little below the click.
	const lines: { pos: number; top: number; bottom: number }[] = [];
	const size = view.state.doc.content.size;
	let lastTop = -Infinity;
	for (let pos = 0; pos <= size; pos += options.lineSampleStep) {
		let c: { top: number; bottom: number };
		try {
			c = view.coordsAtPos(pos);
		} catch {
			continue;
		}
		if (c.top > event.clientY + options.lineSampleYBuffer) break;
		if (Math.abs(c.top - lastTop) > 5) {
			lines.push({ pos, top: c.top, bottom: c.bottom });
			lastTop = c.top;
		}
	}
	if (!lines.length) return false;
	let best = lines.find((l) => event.clientY >= l.top && event.clientY <= l.bottom);
	best ??= lines.reduce((a, b) => (Math.abs((a.top + a.bottom) / 2 - event.clientY) <= Math.abs((b.top + b.bottom) / 2 - event.clientY) ? a : b));
	return snapToEnd(view, best.pos, event, options);
}

function snapToEnd(view: EditorView, start: number, event: MouseEvent, options: CustomCursorOptions): boolean {
	const size = view.state.doc.content.size;
	let top: number;
	try {
		top = view.coordsAtPos(start).top;
	} catch {
		return false;
	}
	let end = start;
	while (end < size) {
		let next: { top: number };
		try {
			next = view.coordsAtPos(end + 1);
		} catch {
			break;
		}
		if (Math.abs(next.top - top) > 5) break;
		end++;
	}
	const endCoords = view.coordsAtPos(end);
	if (event.clientX <= endCoords.right + options.snapToLineThreshold) return false;
	for (const delta of [0, -1, -2, -3, 1]) {
		const pos = end + delta;
		if (pos < 0 || pos > size) continue;
		const $pos = view.state.doc.resolve(pos);
		if (!$pos.parent.isTextblock) continue;
		view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
		view.focus();
		return true;
	}
	return false;
}

export const CustomCursor = Extension.create<CustomCursorOptions>({
	name: 'customCursor',
	addOptions() {
		return { cursorWidth: 3, cursorColor: null, heightMultiplier: 1.4, snapToLineThreshold: 6, lineSampleStep: 20, lineSampleYBuffer: 120 };
	},
	addCommands() {
		return {
			showCursor: () => () => {
				caretFor(this.editor.view)?.arm();
				return true;
			},
			hideCursor: () => () => {
				caretFor(this.editor.view)?.hide();
				return true;
			}
		};
	},
	addProseMirrorPlugins() {
		const options = this.options;
		return [
			new Plugin({
				key: customCursorKey,
				view: (view) => {
					const caret = new ThickCaret(view, options);
					carets.set(view, caret);
					return {
						update: () => caret.schedule(),
						destroy: () => {
							caret.destroy();
							carets.delete(view);
						}
					};
				},
				props: {
					handleDOMEvents: {
						keydown: (view) => {
							caretFor(view)?.arm();
							return false;
						},
						focus: (view) => {
							caretFor(view)?.schedule();
							return false;
						},
						blur: (view) => {
							caretFor(view)?.hide();
							return false;
						},
						mousedown: (view, event) => {
							caretFor(view)?.arm();
							if (!lineEndSnap(view, event, options)) return false;
							event.preventDefault();
							return true;
						}
					}
				}
			})
		];
	}
});

const carets = new WeakMap<EditorView, ThickCaret>();
function caretFor(view: EditorView): ThickCaret | undefined {
	return carets.get(view);
}

// --- paste clean-up --------------------------------------------------------------------

/** The line break a foreign page leaves before a closing code tag would become a blank line. */
export function cleanPastedCodeHtml(html: string): string {
	return html.replace(/\r?\n(?=<\/code>)/g, '');
}

export const CodePaste = Extension.create({
	name: 'codePaste',
	addProseMirrorPlugins() {
		return [
			new Plugin({
				key: new PluginKey('codePaste'),
				props: {
					transformPastedHTML: (html) => (html.includes('data-pm-slice') ? html : cleanPastedCodeHtml(html)),
					clipboardTextSerializer: (slice) => sliceToPlainText(slice.content)
				}
			})
		];
	}
});


/** Plain text for the clipboard: blocks apart by a blank line, comments and math as their source. */
export function sliceToPlainText(content: Fragment): string {
	return content.textBetween(0, content.size, '\n\n', (node: PmNode) => {
		switch (node.type.name) {
			case 'hardBreak':
				return '\n';
			case 'inlineHtmlComment': {
				const { prefixWhitespace, source, suffixWhitespace } = node.attrs as Record<string, string>;
				return `${prefixWhitespace ?? ''}${source ?? ''}${suffixWhitespace ?? ''}`;
			}
			case 'inlineMath':
				return node.attrs.source as string;
			default: {
				const render = node.type.spec.leafText as ((n: PmNode) => string) | undefined;
				return render ? render(node) : '';
			}
		}
	});
}
