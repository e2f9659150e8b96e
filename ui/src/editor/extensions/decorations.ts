/** Find highlights, the thick caret and the clean-up of pasted foreign HTML. */
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, TextSelection, type EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import type { Fragment, Node as PmNode } from '@tiptap/pm/model';
import { findMatches } from '../find-matches';
import { preservedBlockInner, preservedBlockKind } from '../../markdown';
import { parseTokenIds } from './durable-block';

// --- find highlights -------------------------------------------------------------------

interface SearchState {
	term: string;
	decorations: DecorationSet;
	matchCount: number;
}

export const searchHighlightKey = new PluginKey<SearchState>('searchHighlight');

declare module '@tiptap/core' {
	interface Commands<ReturnType> {
		searchHighlight: {
			setSearchTerm: (term: string) => ReturnType;
			clearSearch: () => ReturnType;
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

function computeSearch(doc: PmNode, term: string, sourceOf: DurableSourceLookup): Omit<SearchState, 'term'> {
	if (!term.trim()) return { decorations: DecorationSet.empty, matchCount: 0 };
	const decorations: Decoration[] = [];
	let count = 0;
	doc.descendants((node, pos) => {
		if (node.type.name === 'durableBlock') {
			const ids: number[] = [];
			for (const id of parseTokenIds(node.attrs.tokenIds as string)) {
				const source = sourceOf(id);
				if (source && preservedBlockKind(source) === 'mermaid' && findMatches(preservedBlockInner(source), term).length) ids.push(id);
			}
			if (ids.length) {
				count += ids.length;
				decorations.push(Decoration.node(pos, pos + node.nodeSize, { 'data-mermaid-search-ids': ids.join(',') }));
			}
			return false;
		}
		if (!node.isTextblock) return true;
		// Positions in the text map one to one onto document positions: leaves count as one character.
		let text = '';
		node.forEach((child) => {
			text += child.isText ? (child.text ?? '') : LEAF.repeat(child.nodeSize);
		});
		for (const m of findMatches(text, term)) {
			count++;
			decorations.push(Decoration.inline(pos + 1 + m.index, pos + 1 + m.index + m.length, { class: 'search-highlight' }));
		}
		return false;
	});
	return { decorations: DecorationSet.create(doc, decorations), matchCount: count };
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
		return {
			setSearchTerm:
				(term: string) =>
				({ tr, dispatch }) => {
					dispatch?.(tr.setMeta(searchHighlightKey, { term }));
					return true;
				},
			clearSearch:
				() =>
				({ tr, dispatch }) => {
					dispatch?.(tr.setMeta(searchHighlightKey, { term: '' }));
					return true;
				}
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
					init: () => ({ term: '', decorations: DecorationSet.empty, matchCount: 0 }),
					apply: (tr, value) => {
						const meta = tr.getMeta(searchHighlightKey) as { term: string } | undefined;
						if (meta && meta.term !== value.term) return { term: meta.term, ...computeSearch(tr.doc, meta.term, lookup) };
						if (tr.docChanged && value.term) return { term: value.term, ...computeSearch(tr.doc, value.term, lookup) };
						return value;
					}
				},
				props: {
					decorations: (state) => searchHighlightKey.getState(state)?.decorations ?? DecorationSet.empty
				}
			})
		];
	}
});

/** The number of find matches in the editor's current state. */
export function searchMatchCount(state: EditorState): number {
	return searchHighlightKey.getState(state)?.matchCount ?? 0;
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
