/**
 * The framework's block nodes and the link mark, configured so that what the
 * Markdown pipeline writes into the editing HTML (list delimiters and gaps,
 * heading anchors, table alignment, code languages, link titles and
 * reference labels) comes back out.
 */
import { mergeAttributes } from '@tiptap/core';
import Heading from '@tiptap/extension-heading';
import Link from '@tiptap/extension-link';
import { OrderedList as BaseOrderedList, TaskItem as BaseTaskItem, TaskList as BaseTaskList } from '@tiptap/extension-list';
import { Table as BaseTable, TableCell as BaseTableCell, TableHeader as BaseTableHeader, TableRow as BaseTableRow } from '@tiptap/extension-table';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Mapping } from '@tiptap/pm/transform';
import { DOCUMENT_FILL_META } from '../page/document-fill';
import { nodesInRanges, touchedRanges } from './changed-ranges';
import { columnAlignment, keepsTableShapes, withShapeCheck } from './table-structure';
import { nearbyResizeHandles } from './table-resize-handles';
import { confineRowUpdates } from './long-table-rows';
import { common, createLowlight } from 'lowlight';
import { SAFE_URL_SCHEMES, isSafeDestination } from '../../markdown';
import { headingSlug } from '../sanitize';

/** The link destinations the editor accepts: relative ones and the safe schemes. */
export function isSafeHref(href: string): boolean {
	return isSafeDestination(href);
}

// --- ordered lists ---------------------------------------------------------------------

export const OrderedList = BaseOrderedList.extend({
	addAttributes() {
		return {
			...this.parent?.(),
			delimiter: {
				default: '.',
				parseHTML: (el) => (el.getAttribute('data-pl-list-delimiter') === ')' ? ')' : '.'),
				renderHTML: (attrs) => (attrs.delimiter === ')' ? { 'data-pl-list-delimiter': ')' } : {})
			},
			authoredGap: {
				default: null,
				parseHTML: (el) => (el.getAttribute('data-pl-list-gap') === '0' ? 0 : null),
				renderHTML: (attrs) => (attrs.authoredGap === 0 ? { 'data-pl-list-gap': '0' } : {})
			}
		};
	},
	addProseMirrorPlugins() {
		return [...(this.parent?.() ?? []), orderedListRepair()];
	}
});

/**
 * Indenting, outdenting and toggling build new lists; they keep the delimiter
 * of the list they came from, and the tight "list right under a paragraph"
 * gap survives only on a top-level list that did not move. Lists that arrive
 * as new content (a document swap) keep what the HTML said; pasted lists lose
 * the gap. Only lists in the changed ranges are looked at.
 */
function orderedListRepair(): Plugin {
	return new Plugin({
		key: new PluginKey('orderedListRepair'),
		appendTransaction: (transactions, oldState, state) => {
			if (!transactions.some((tr) => tr.docChanged)) return null;
			const pasted = transactions.some((tr) => tr.getMeta('paste') || tr.getMeta('uiEvent') === 'paste');
			const mapping = new Mapping();
			for (const t of transactions) mapping.appendMapping(t.mapping);
			const back = mapping.invert();
			const oldDoc = oldState.doc;
			const oldNodeAt = (pos: number) => (pos >= 0 && pos < oldDoc.content.size ? oldDoc.nodeAt(pos) : null);
			const tr = state.tr;
			nodesInRanges(state.doc, touchedRanges(transactions, state.doc), (node, pos) => {
				if (node.isTextblock) return false;
				if (node.type.name !== 'orderedList') return true;
				const attrs = node.attrs as { delimiter: string; authoredGap: number | null };
				const $pos = state.doc.resolve(pos);
				const oldPos = back.map(pos, -1);
				const old = oldNodeAt(oldPos);
				const $old = old?.type.name === 'orderedList' ? oldDoc.resolve(oldPos) : null;
				const existed = $old !== null && $old.depth === $pos.depth;
				// Built from items that were already in the note: an indent, outdent or toggle.
				const first = node.firstChild;
				const restructured = !existed && first !== null && oldNodeAt(back.map(pos + 1, -1)) === first;
				let next = attrs;
				const moved = existed ? $pos.depth !== 0 || $old.index() !== $pos.index() : restructured;
				if (attrs.authoredGap === 0 && (pasted || moved)) next = { ...next, authoredGap: null };
				if (restructured && $pos.depth > 0) {
					for (let d = $pos.depth; d > 0; d--) {
						const ancestor = $pos.node(d);
						if (ancestor.type.name === 'orderedList') {
							if (ancestor.attrs.delimiter !== attrs.delimiter) next = { ...next, delimiter: ancestor.attrs.delimiter as string };
							break;
						}
					}
				}
				if (next !== attrs) tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...next });
				return true;
			});
			return tr.docChanged ? tr.setMeta('addToHistory', !pasted) : null;
		}
	});
}

// --- headings --------------------------------------------------------------------------

/** Headings carry the reading view's anchor id, so in-note links work while editing too. */
export const AnchoredHeading = Heading.extend({
	renderHTML({ node, HTMLAttributes }) {
		const level = (this.options.levels as number[]).includes(node.attrs.level as number) ? (node.attrs.level as number) : this.options.levels[0];
		return [`h${level}`, mergeAttributes(this.options.HTMLAttributes, HTMLAttributes, { id: headingSlug(node.textContent) }), 0];
	}
});

// --- tables ----------------------------------------------------------------------------

/** From this many rows on, a table's columns keep the widths they first had. */
export const FIXED_LAYOUT_ROWS = 200;

/**
 * A table whose columns are sized by their content makes every key in any
 * cell measure every cell of the table again: a 5,000-row table then costs a
 * third of a second per key, even without an editor. Once a long table has
 * been laid out, its columns keep the widths they came out with (through a
 * style rule of this view, so the cells' own markup is never touched) and
 * the table switches to fixed layout, where a key only lays out its own row.
 * Such a table's view also updates a key's row by itself, without the walk
 * over every row (see `confineRowUpdates`).
 */
function longTableLayout(): Plugin {
	const key = new PluginKey<number>('longTableLayout');
	return new Plugin({
		key,
		// Counts the transactions that may have changed a table's shape (or brought one in): a key
		// inside a cell cannot make a table long, and looking for the tables it touched walks the rows.
		state: {
			init: () => 0,
			apply: (tr, count: number) => (tr.docChanged && !keepsTableShapes([tr]) ? count + 1 : count)
		},
		view(view) {
			const doc = view.dom.ownerDocument;
			const sheet = doc.createElement('style');
			sheet.setAttribute('data-pl-table-layout', '');
			doc.head.append(sheet);
			const rules: string[] = [];
			let frame = 0;
			let next = 0;
			// The tables to look at: all of them at first, then those an edit touched
			// (a table only grows long by edits inside it).
			let pending: Set<HTMLTableElement> | 'all' = 'all';
			// Long tables not laid out yet (the editor hidden, say): looked at again after the next change.
			const unmeasured = new Set<HTMLTableElement>();
			const settle = () => {
				frame = 0;
				let added = false;
				const tables = pending === 'all' ? view.dom.querySelectorAll<HTMLTableElement>('table:not([data-pl-fixed-layout])') : pending;
				pending = new Set();
				for (const table of tables) {
					if (table.isConnected && table.rows.length >= FIXED_LAYOUT_ROWS) confineRowUpdates(view, table);
					if (!table.isConnected || table.hasAttribute('data-pl-fixed-layout') || table.rows.length < FIXED_LAYOUT_ROWS) continue;
					const cells = [...(table.rows[0]?.cells ?? [])];
					const cols = table.querySelectorAll(':scope > colgroup > col');
					const firstCell = cells[0];
					if (!firstCell || cells.some((cell) => cell.colSpan !== 1) || cols.length !== cells.length) continue;
					const measured = cells.map((cell) => cell.getBoundingClientRect().width);
					if (measured.some((w) => !(w > 0))) {
						unmeasured.add(table);
						continue;
					}
					const id = String(++next);
					// The view's own markup: the editor ignores attribute changes outside the cells.
					table.setAttribute('data-pl-fixed-layout', id);
					const at = `table[data-pl-fixed-layout="${id}"]`;
					// Collapsed borders are worked out again over the whole table on every key in any of
					// its cells. Separate borders with no spacing, each cell drawing only its right and
					// bottom line (the first column and row also the outer ones), make the same grid
					// without that; the first column then holds both of its lines where collapsed it
					// shared half of the outer one, so it is a line wider.
					const line = parseFloat(getComputedStyle(firstCell).borderRightWidth) || 0;
					const widths = measured.map((w, i) => (i === 0 ? w + line : w));
					rules.push(`${at} { display: table; table-layout: fixed; width: ${widths.reduce((a, b) => a + b, 0)}px; border-collapse: separate; border-spacing: 0; }`);
					rules.push(`${at} :is(td, th) { border-width: 0 ${line}px ${line}px 0; }`);
					rules.push(`${at} tr > :first-child { border-left-width: ${line}px; }`);
					rules.push(`${at} tr:first-child > * { border-top-width: ${line}px; }`);
					widths.forEach((w, i) => rules.push(`${at} > colgroup > col:nth-child(${i + 1}) { width: ${w}px; }`));
					added = true;
				}
				if (added) sheet.textContent = `.tiptap .tableWrapper { overflow-x: auto; }\n${rules.join('\n')}`;
			};
			const schedule = () => {
				if (!frame && typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(settle);
			};
			schedule();
			return {
				update: (_view, previous) => {
					const doc = view.state.doc;
					if (previous.doc === doc) return;
					if (key.getState(previous) === key.getState(view.state)) {
						if (unmeasured.size === 0 || pending === 'all') return;
						for (const table of unmeasured) pending.add(table);
						unmeasured.clear();
						schedule();
						return;
					}
					const start = previous.doc.content.findDiffStart(doc.content);
					const end = previous.doc.content.findDiffEnd(doc.content);
					if (start === null || !end) return;
					if (pending !== 'all') {
						const tables = pending;
						doc.nodesBetween(start, Math.max(start, end.b), (node, pos) => {
							if (node.type.name !== 'table') return !node.isTextblock;
							const dom = view.nodeDOM(pos);
							const table = dom instanceof HTMLElement ? (dom.tagName === 'TABLE' ? dom : dom.querySelector('table')) : null;
							if (table) tables.add(table as HTMLTableElement);
							return false;
						});
					}
					schedule();
				},
				destroy: () => {
					if (frame) cancelAnimationFrame(frame);
					sheet.remove();
				}
			};
		}
	});
}

export const Table = BaseTable.extend({
	addProseMirrorPlugins() {
		// The library does not export the editing plugin's key; its name is all there is to know it by.
		const plugins = (this.parent?.() ?? []).map((plugin) => ((plugin as unknown as { key: string }).key.startsWith('selectingCells$') ? withShapeCheck(plugin) : plugin));
		const resizing = plugins.find((plugin) => (plugin as unknown as { key: string }).key.startsWith('tableColumnResizing$'));
		return [...plugins, ...(resizing ? [nearbyResizeHandles(resizing)] : []), columnAlignment(), longTableLayout()];
	}
}).configure({ resizable: true });
export const TableRow = BaseTableRow;
/**
 * A cell's width from its `colwidth`, else from the table's `<col>` of its
 * column. The framework looks the column up with a query over the whole table
 * for every cell, which makes a long table's load quadratic; a table without
 * any column group (every table a note produces) answers at once.
 */
export function cellColumnWidth(element: HTMLElement): number[] | null {
	const colwidth = element.getAttribute('colwidth');
	if (colwidth) return colwidth.split(',').map((width) => parseInt(width, 10));
	const row = element.parentElement;
	const table = element.closest('table');
	// A live list of the table: counted once, then kept while the parse only reads.
	if (!row || !table || table.getElementsByTagName('colgroup').length === 0) return null;
	const width = table.querySelectorAll('colgroup > col')[Array.from(row.children).indexOf(element)]?.getAttribute('width');
	return width ? [parseInt(width, 10)] : null;
}

function withColumnWidth<T extends typeof BaseTableCell | typeof BaseTableHeader>(base: T): T {
	return base.extend({
		addAttributes() {
			const inherited = (this.parent?.() ?? {}) as Record<string, object>;
			return { ...inherited, colwidth: { ...inherited.colwidth, parseHTML: cellColumnWidth } };
		}
	}) as T;
}

export const TableCell = withColumnWidth(BaseTableCell);
export const TableHeader = withColumnWidth(BaseTableHeader);

// --- code blocks -----------------------------------------------------------------------

const lowlight = createLowlight(common);

interface HighlightPiece {
	text: string;
	classes: string[];
}

interface HastLike {
	type?: string;
	value?: string;
	properties?: { className?: string[] };
	children?: HastLike[];
}

function flatten(nodes: HastLike[], classes: string[] = []): HighlightPiece[] {
	return nodes.flatMap((node) => {
		const inner = [...classes, ...(node.properties?.className ?? [])];
		return node.children ? flatten(node.children, inner) : [{ text: node.value ?? '', classes: inner }];
	});
}

/** The highlight decorations of one code block at `pos`. */
function blockDecorations(node: PmNode, pos: number): Decoration[] {
	const language = (node.attrs.language as string | null) || 'plaintext';
	// An unknown language stays plain: guessing one is far too slow for large notes.
	if (!lowlight.registered(language)) return [];
	const decorations: Decoration[] = [];
	let from = pos + 1;
	for (const piece of flatten(lowlight.highlight(language, node.textContent).children as HastLike[])) {
		const to = from + piece.text.length;
		if (piece.classes.length) decorations.push(Decoration.inline(from, to, { class: piece.classes.join(' ') }));
		from = to;
	}
	return decorations;
}

interface HighlightState {
	set: DecorationSet;
	/** Where the blocks not highlighted yet start (top-level position), or null when all are done. */
	todo: number | null;
	/**
	 * Colours of later slices, held back until the last slice: every slice
	 * shown on its own would change blocks all over a long note, and the web
	 * view lays the note out again for each (seconds per slice on 1 MB).
	 */
	held: DecorationSet | null;
	/**
	 * Code blocks a large change brought (a long paste) that are still to be
	 * coloured, by position: past the eager amount they are coloured a slice
	 * at a time after the change is shown, nearest the caret first.
	 */
	queue: readonly number[];
}

/** A slice of highlighting done outside a change: the decorations of the code blocks in [from, to). */
interface HighlightSlice {
	from: number;
	to: number;
	decorations: Decoration[];
}

/** A slice of the queue coloured outside a change: the blocks at `done` and their decorations. */
interface QueueSlice {
	done: readonly number[];
	decorations: Decoration[];
}

const highlightKey = new PluginKey<HighlightState>('codeHighlight');

/** Up to this much code is highlighted as the document loads; past it, a slice per frame. */
export const EAGER_HIGHLIGHT_CHARS = 20_000;
/** At most this many code blocks a change touched are coloured with it (and at most the eager amount of code); the rest right after. */
export const EAGER_CHANGED_BLOCKS = 64;
/** The time a slice of highlighting may take before it gives the frame back. */
const HIGHLIGHT_SLICE_MS = 8;

/** The highlight decorations of the code blocks in the top-level nodes from `from` on, for about `budgetMs`. */
function highlightFrom(doc: PmNode, typeName: string, from: number, budgetMs: number): HighlightSlice {
	const decorations: Decoration[] = [];
	const started = performance.now();
	let pos = from;
	while (pos < doc.content.size) {
		const child = doc.nodeAt(pos);
		if (!child) break;
		if (child.type.name === typeName) decorations.push(...blockDecorations(child, pos));
		else if (!child.isTextblock)
			child.descendants((node, offset) => {
				if (node.type.name === typeName) decorations.push(...blockDecorations(node, pos + 1 + offset));
				return !node.isTextblock;
			});
		pos += child.nodeSize;
		if (performance.now() - started > budgetMs) break;
	}
	return { from, to: pos, decorations };
}

/** The decorations of queued code blocks, in order, for about `budgetMs`; a position no longer holding a code block is just dropped. */
function colourQueued(doc: PmNode, typeName: string, queue: readonly number[], budgetMs: number): QueueSlice {
	const started = performance.now();
	const done: number[] = [];
	const decorations: Decoration[] = [];
	for (const pos of queue) {
		const node = pos < doc.content.size ? doc.nodeAt(pos) : null;
		if (node?.type.name === typeName) decorations.push(...blockDecorations(node, pos));
		done.push(pos);
		if (performance.now() - started > budgetMs) break;
	}
	return { done, decorations };
}

function codeCharacters(doc: PmNode, typeName: string, limit: number): number {
	let total = 0;
	doc.descendants((node) => {
		if (total > limit) return false;
		if (node.type.name === typeName) total += node.content.size;
		return !node.isTextblock;
	});
	return total;
}

/**
 * Highlighting that redoes only the code blocks a change touched; the stock
 * plugin walks the whole note on every key and re-highlights every block
 * whenever the caret is in one. A note with much code is highlighted a slice
 * per frame after it opens, so opening it does not wait for its colours.
 */
function codeHighlight(typeName: string): Plugin<HighlightState> {
	return new Plugin<HighlightState>({
		key: highlightKey,
		state: {
			init: (_config, state) => {
				if (codeCharacters(state.doc, typeName, EAGER_HIGHLIGHT_CHARS) > EAGER_HIGHLIGHT_CHARS) return { set: DecorationSet.empty, todo: 0, held: null, queue: [] };
				const all = highlightFrom(state.doc, typeName, 0, Infinity);
				return { set: DecorationSet.create(state.doc, all.decorations), todo: null, held: null, queue: [] };
			},
			apply: (tr, value) => {
				const meta = tr.getMeta(highlightKey) as HighlightSlice | QueueSlice | undefined;
				let { set, todo, held, queue } = value;
				if (meta && 'done' in meta) {
					if (tr.docChanged) return value;
					const done = new Set(meta.done);
					return { ...value, set: set.add(tr.doc, meta.decorations), queue: queue.filter((pos) => !done.has(pos)) };
				}
				const slice = meta;
				if (slice && !tr.docChanged) {
					const done = slice.to >= tr.doc.content.size;
					// The first slice is the top of the note, shown at once; the rest waits for the last.
					// A block's colours live in one of the two sets: an edit coloured it in the shown one.
					set = set.remove(set.find(slice.from, slice.to));
					if (slice.from === 0) set = set.add(tr.doc, slice.decorations);
					else held = (held ?? DecorationSet.empty).add(tr.doc, slice.decorations);
					if (done && held) {
						set = set.add(tr.doc, held.find());
						held = null;
					}
					return { set, todo: done ? null : slice.to, held, queue };
				}
				if (!tr.docChanged) return value;
				set = set.map(tr.mapping, tr.doc);
				held = held ? held.map(tr.mapping, tr.doc) : null;
				if (todo !== null) todo = Math.min(tr.mapping.map(todo, -1), tr.doc.content.size);
				const mapped = new Set<number>();
				for (const pos of queue) {
					const result = tr.mapping.mapResult(pos, 1);
					if (!result.deleted) mapped.add(result.pos);
				}
				// The rest of a long note coming in is coloured as it comes, a step at a time: colours
				// shown later would change blocks all over the note again (a whole layout of it each
				// time). While the note's own slices are still under way, they reach it anyway.
				const filling = tr.getMeta(DOCUMENT_FILL_META) === true;
				if (filling && todo !== null) return { set, todo, held, queue: [...mapped] };
				const touched: { node: PmNode; pos: number }[] = [];
				nodesInRanges(tr.doc, touchedRanges([tr], tr.doc), (node, pos) => {
					if (node.type.name !== typeName) return !node.isTextblock;
					// Blocks just appended have no colours yet.
					if (!filling) {
						set = set.remove(set.find(pos, pos + node.nodeSize));
						if (held) held = held.remove(held.find(pos, pos + node.nodeSize));
					}
					touched.push({ node, pos });
					return false;
				});
				// The blocks nearest the caret (where the view goes) first.
				const head = tr.selection.head;
				if (touched.length > EAGER_CHANGED_BLOCKS) touched.sort((a, b) => Math.abs(a.pos - head) - Math.abs(b.pos - head));
				let chars = 0;
				// Added in one go: each addition walks every top-level block of the note.
				const added: Decoration[] = [];
				touched.forEach(({ node, pos }, i) => {
					if (filling || (i < EAGER_CHANGED_BLOCKS && chars <= EAGER_HIGHLIGHT_CHARS)) {
						added.push(...blockDecorations(node, pos));
						chars += node.content.size;
						mapped.delete(pos);
					} else mapped.add(pos);
				});
				if (added.length) set = set.add(tr.doc, added);
				const rest = [...mapped];
				if (rest.length > 1) rest.sort((a, b) => Math.abs(a - head) - Math.abs(b - head));
				return { set, todo, held, queue: rest };
			}
		},
		view(view) {
			let timer: ReturnType<typeof setTimeout> | null = null;
			const pendingWork = () => {
				const state = highlightKey.getState(view.state);
				return state !== undefined && (state.todo !== null || state.queue.length > 0);
			};
			const step = () => {
				timer = null;
				if (view.isDestroyed) return;
				const state = highlightKey.getState(view.state);
				if (!state) return;
				let meta: HighlightSlice | QueueSlice | null = null;
				if (state.todo !== null) meta = highlightFrom(view.state.doc, typeName, state.todo, HIGHLIGHT_SLICE_MS);
				else if (state.queue.length) meta = colourQueued(view.state.doc, typeName, state.queue, HIGHLIGHT_SLICE_MS);
				if (!meta) return;
				view.dispatch(view.state.tr.setMeta(highlightKey, meta).setMeta('addToHistory', false));
				schedule();
			};
			const schedule = () => {
				if (timer === null && pendingWork()) timer = setTimeout(step, 0);
			};
			schedule();
			return {
				update: schedule,
				destroy: () => {
					if (timer !== null) clearTimeout(timer);
				}
			};
		},
		props: {
			decorations: (state) => highlightKey.getState(state)?.set
		}
	});
}

export const CodeBlock = CodeBlockLowlight.extend({
	addProseMirrorPlugins() {
		const inherited = (this.parent?.() ?? []).filter((plugin) => !(plugin as unknown as { key: string }).key.startsWith('lowlight$'));
		return [...inherited, codeHighlight(this.name)];
	}
}).configure({
	lowlight,
	defaultLanguage: 'plaintext',
	HTMLAttributes: { class: 'code-block' }
});

// --- tasks -----------------------------------------------------------------------------

/** True for an `ol` whose items are all task items: a numbered task list. */
function isOrderedTaskList(el: HTMLElement): boolean {
	const items = [...el.children].filter((c) => c.tagName === 'LI');
	return items.length > 0 && items.every((li) => li.getAttribute('data-type') === 'taskItem');
}

/**
 * Task lists may be numbered (`1. [ ] a`); such a list keeps its `ol`, start
 * and delimiter so the numbers come back.
 */
export const TaskList = BaseTaskList.extend({
	addAttributes() {
		return {
			...this.parent?.(),
			ordered: { default: false, parseHTML: (el) => el.tagName === 'OL', renderHTML: () => ({}) },
			start: {
				default: 1,
				parseHTML: (el) => (el.hasAttribute('start') ? Number.parseInt(el.getAttribute('start') ?? '', 10) || 1 : 1),
				renderHTML: () => ({})
			},
			delimiter: {
				default: '.',
				parseHTML: (el) => (el.getAttribute('data-pl-list-delimiter') === ')' ? ')' : '.'),
				renderHTML: () => ({})
			}
		};
	},
	parseHTML() {
		return [...(this.parent?.() ?? []), { tag: 'ol', priority: 60, getAttrs: (el) => (isOrderedTaskList(el) ? null : false) }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const { ordered, start, delimiter } = node.attrs as { ordered: boolean; start: number; delimiter: string };
		if (!ordered) return this.parent!({ node, HTMLAttributes });
		const attrs: Record<string, string> = {};
		if (start !== 1) attrs.start = String(start);
		if (delimiter === ')') attrs['data-pl-list-delimiter'] = ')';
		return ['ol', mergeAttributes(this.options.HTMLAttributes, HTMLAttributes, attrs), 0];
	}
});
export const TaskItem = BaseTaskItem.configure({ nested: true, HTMLAttributes: { class: 'task-list-item' } });

// --- links -----------------------------------------------------------------------------

const URL_LIKE = /^(?:https?:\/\/|www\.)\S+$/i;

export const LinkMark = Link.extend({
	inclusive: false,
	addAttributes() {
		return {
			...this.parent?.(),
			title: { default: null, parseHTML: (el) => el.getAttribute('title') },
			// A reference-style link's label, so `[text][label]` stays a reference.
			reference: {
				default: null,
				parseHTML: (el) => el.getAttribute('data-pl-ref'),
				renderHTML: (attrs) => (attrs.reference !== null && attrs.reference !== undefined ? { 'data-pl-ref': attrs.reference as string } : {})
			}
		};
	}
}).configure({
	openOnClick: false,
	autolink: true,
	linkOnPaste: true,
	protocols: [...SAFE_URL_SCHEMES],
	isAllowedUri: (url) => isSafeHref(url ?? ''),
	shouldAutoLink: (url) => URL_LIKE.test(url) && isSafeHref(url),
	HTMLAttributes: { class: 'link', target: '_blank', rel: 'noopener noreferrer' }
});
