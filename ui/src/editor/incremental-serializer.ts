/**
 * Turns the editor's document into Markdown converting only the blocks that
 * changed. ProseMirror keeps unchanged nodes as the same objects from one
 * state to the next, so a block's Markdown is cached by node identity and
 * reused while the block and its neighbours stay the same. Whatever this path
 * cannot prove equal to a whole-document conversion goes through the whole
 * document instead.
 */
import { DOMParser as PmDOMParser, DOMSerializer, Fragment, type Node as PmNode, type Schema, Slice } from '@tiptap/pm/model';
import type { EditorState } from '@tiptap/pm/state';
import { getSchema } from '@tiptap/core';
import {
	blockSourceText,
	editorHtmlToMarkdown,
	expandPlaceholders,
	finishEditorMarkdown,
	finishSourceMarkdown,
	gapBefore,
	HtmlToMarkdownConversionError,
	htmlToMarkdown,
	markdownToEditorHtml,
	parseHtmlRoot,
	parseMarkdown,
	mergeEditedBlock,
	referenceInfo,
	RECOVERY_LOG,
	restoreDurableBlocks,
	trailingText
} from '../markdown';
import type { BlockSourceTable, EditorMarkdownContext } from '../markdown';
import { editorExtensions } from './extensions/editor-extensions';
import { CODE_SPACE } from './extensions/inline-nodes';
import { spliceTableRows } from './table-row-splice';

/** What the serializer needs of an editor. */
export interface EditorLike {
	state: EditorState;
	schema: Schema;
	getHTML(): string;
}

export type SerializerFallbackReason = 'no-document' | 'node' | 'helper-token-marker' | 'token-linkage' | 'schema' | 'unexpected';

export interface SerializerCounts {
	serializedBlocks: number;
	/** Stretches of changed blocks between loaded ones written afresh (merged and read back) on the source path. */
	writtenStretches: number;
	cacheHits: number;
	wholeDocuments: number;
	resets: number;
	fallbacks: Partial<Record<SerializerFallbackReason, number>>;
}

export interface IncrementalSerializer {
	/** The document's HTML and Markdown; throws `HtmlToMarkdownConversionError` when it cannot be converted. */
	serialize(editor: EditorLike, context: EditorMarkdownContext): { html: string; markdown: string };
	/** The Markdown alone; when the block path cannot be used, `fallback` supplies it. */
	serializeMarkdown(editor: EditorLike, context: EditorMarkdownContext, fallback: () => string): string;
	readonly counts: SerializerCounts;
}

class Fallback extends Error {
	constructor(readonly reason: SerializerFallbackReason) {
		super(reason);
	}
}

// --- helper markers --------------------------------------------------------------------

const MARKERS = ['\u200B', '\u2063', '\uE000', 'PLCELLCHECKBOX', 'PLCHECKBOXTABLE', 'PLCELLSOURCE', 'PLDURABLE'];
const NAMED_ENTITIES: Record<string, string> = {
	amp: '&',
	ZeroWidthSpace: '\u200B',
	NegativeVeryThinSpace: '\u200B',
	NegativeThinSpace: '\u200B',
	NegativeMediumSpace: '\u200B',
	NegativeThickSpace: '\u200B',
	InvisibleComma: '\u2063',
	ic: '\u2063'
};

function decodeOnce(text: string): string {
	return text
		.replace(/\\u\{([0-9a-fA-F]{1,6})\}|\\u([0-9a-fA-F]{4})/g, (m, braced: string | undefined, four: string | undefined) => {
			const code = parseInt(braced ?? four ?? '', 16);
			return code <= 0x10ffff ? String.fromCodePoint(code) : m;
		})
		.replace(/(?:%[0-9a-fA-F]{2})+/g, (m) => {
			try {
				return decodeURIComponent(m);
			} catch {
				return m;
			}
		})
		.replace(/&(?:#[xX]([0-9a-fA-F]+)|#(\d+)|([A-Za-z]+));?/g, (m, hex: string | undefined, dec: string | undefined, name: string | undefined) => {
			if (name !== undefined) return NAMED_ENTITIES[name] ?? m;
			const code = hex ? parseInt(hex, 16) : Number(dec);
			return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : m;
		});
}

/** True when the text holds a converter helper marker, also behind escapes, percent-encoding or entities. */
export function holdsHelperMarker(text: string): boolean {
	let current = text;
	for (let round = 0; round < 16; round++) {
		if (MARKERS.some((m) => current.includes(m))) return true;
		const next = decodeOnce(current);
		if (next === current) return false;
		current = next;
	}
	return true;
}

function attributeText(value: unknown, out: string[]): void {
	if (value === null || value === undefined) return;
	if (typeof value === 'string') out.push(value);
	else if (typeof value === 'number' || typeof value === 'boolean') out.push(String(value));
	else if (Array.isArray(value)) for (const v of value) attributeText(v, out);
	else if (typeof value === 'object') for (const v of Object.values(value as Record<string, unknown>)) attributeText(v, out);
}

/**
 * Everything of a block that reaches the converter: text, attributes and mark attributes, recursively. The
 * stand-in a code span of blanks holds is no marker: the converter writes that span from its attribute.
 */
function blockStrings(node: PmNode): string {
	const out: string[] = [];
	const visit = (n: PmNode) => {
		if (n.isText) out.push(n.marks.some((m) => m.type.name === 'code' && m.attrs.spaceOnly === true) ? (n.text ?? '').replaceAll(CODE_SPACE, '') : (n.text ?? ''));
		attributeText(n.attrs, out);
		for (const mark of n.marks) attributeText(mark.attrs, out);
		n.forEach(visit);
	};
	visit(node);
	return out.join('\n');
}

// --- reference schema ------------------------------------------------------------------

let referenceNames: string | null = null;

function schemaNames(schema: Schema): string {
	return `${Object.keys(schema.nodes).join(',')}|${Object.keys(schema.marks).join(',')}`;
}

/** The node and mark names of the editor's own extension set, in order. */
function referenceSchemaNames(): string {
	referenceNames ??= schemaNames(getSchema(editorExtensions));
	return referenceNames;
}

// --- blocks ----------------------------------------------------------------------------

const LIST_TYPES = new Set(['bulletList', 'orderedList', 'taskList']);

// Blocks before which a list of empty items is written without placeholders.
const EMPTY_LIST_FOLLOWERS = new Set(['heading', 'blockquote', 'codeBlock', 'table', 'horizontalRule', 'taskList']);

function allItemsEmpty(list: PmNode): boolean {
	let empty = true;
	list.forEach((item) => {
		if (item.textContent.trim() !== '') empty = false;
	});
	return empty;
}

/**
 * Whether a block's Markdown depends on the block before it: adjacent lists
 * (and adjacent quotes) are joined by the converter's list rules, an ordered
 * list written right under a paragraph keeps that tight gap, and a list of
 * empty items is written according to what follows it.
 */
function joinsPrevious(node: PmNode, previous: PmNode | null): boolean {
	if (!previous) return false;
	if (LIST_TYPES.has(node.type.name) && LIST_TYPES.has(previous.type.name)) return true;
	if (LIST_TYPES.has(previous.type.name) && EMPTY_LIST_FOLLOWERS.has(node.type.name) && allItemsEmpty(previous)) return true;
	if (node.type.name === 'blockquote' && previous.type.name === 'blockquote') return true;
	return node.type.name === 'orderedList' && node.attrs.authoredGap === 0 && previous.type.name === 'paragraph';
}

interface BlockInfo {
	html: string;
	ids: number[];
	hasCellCheckbox: boolean;
	dataBlocks: number;
}

interface UnitEntry {
	nodes: PmNode[];
	previous: PmNode | null;
	next: PmNode | null;
	facts: string;
	markdown: string;
}

function sameNodes(a: readonly PmNode[], b: readonly PmNode[]): boolean {
	return a.length === b.length && a.every((n, i) => n === b[i]);
}

function chipIdsOf(html: string): number[] {
	const ids: number[] = [];
	for (const m of html.matchAll(/data-token-ids="([^"]*)"/g)) {
		for (const part of (m[1] ?? '').split(',')) if (/^\s*\d+\s*$/.test(part)) ids.push(Number(part));
	}
	return ids;
}

/** What one stretch of changed nodes was written as, and everything that text depends on. */
interface StretchEntry {
	binding: Binding;
	run: PmNode[];
	previous: PmNode | null;
	next: PmNode | null;
	only: boolean;
	anchor: number;
	nextStart: number;
	text: string;
}

// Writes nothing, but tells the converter that the block is not the note's only content.
const NEIGHBOUR = '<div></div>';

// --- source blocks ---------------------------------------------------------------------

/** Where one pass of the writing loop began: its first group's first node, the last loaded block written, the length written so far. */
interface Step {
	child: number;
	anchor: number;
	at: number;
}

/** The editor nodes each lexer block can become. */
const NODES_OF_KIND: Record<string, readonly string[]> = {
	paragraph_open: ['paragraph', 'durableBlock', 'dataBlock'],
	heading_open: ['heading'],
	bullet_list_open: ['bulletList', 'taskList'],
	ordered_list_open: ['orderedList', 'taskList'],
	blockquote_open: ['blockquote'],
	table_open: ['table'],
	hr: ['horizontalRule'],
	fence: ['codeBlock', 'dataBlock', 'durableBlock'],
	code_block: ['codeBlock'],
	durable_chip: ['durableBlock']
};

/** The document as loaded: per source block, the top-level nodes it became (one, or one per run of a split list). */
interface Binding {
	table: BlockSourceTable;
	nodes: PmNode[][];
	index: WeakMap<PmNode, number>;
	/** The note with placeholders expanded, built on first use. */
	expanded: ExpandedText | null;
	/** The converter's text of a stretch of loaded blocks, by "first:last". */
	before: Map<string, string>;
}

const bindings = new WeakMap<BlockSourceTable, Binding>();

/** Runs of top-level items of one list that are all tasks or all plain, with their item counts. */
function itemRuns(source: string): { task: boolean; items: number }[] {
	const runs: { task: boolean; items: number }[] = [];
	for (const token of parseMarkdown(source)) {
		if (token.type !== 'list_item_open' || token.level !== 1) continue;
		const task = Boolean((token.meta as { task?: unknown } | null)?.task);
		const last = runs[runs.length - 1];
		if (last && last.task === task) last.items++;
		else runs.push({ task, items: 1 });
	}
	return runs;
}

const LIST_KINDS = new Set(['bullet_list_open', 'ordered_list_open']);

/**
 * The editor nodes source block `i` became, from `children[at]` on: one node,
 * or for a list whose items are tasks and plain ones by turns, one list per
 * run (the editor holds tasks in lists of their own). Null when they do not
 * line up.
 */
function nodesOfBlock(table: BlockSourceTable, i: number, children: readonly PmNode[], at: number, split: boolean): PmNode[] | null {
	const block = table.blocks[i]!;
	const allowed = NODES_OF_KIND[block.kind];
	const first = children[at];
	if (!first || (allowed && !allowed.includes(first.type.name))) return null;
	const source = table.text.slice(block.start, block.end);
	if (!split || !LIST_KINDS.has(block.kind) || !/[[\u2610-\u2612]/.test(source)) return [first];
	const runs = itemRuns(source);
	if (runs.length <= 1) return [first];
	const nodes = children.slice(at, at + runs.length);
	const lines = runs.every((run, n) => {
		const node = nodes[n];
		if (!node || node.childCount !== run.items) return false;
		return run.task ? node.type.name === 'taskList' : node.type.name === 'bulletList' || node.type.name === 'orderedList';
	});
	return lines ? nodes : null;
}

/**
 * Ties the document the editor has just loaded to the note's source blocks.
 * Call it right after the editor took the editing HTML of `context`, before
 * any edit: from then on, the top-level nodes of a block that are still the
 * same objects are written back from its source. False (and nothing bound)
 * when the document's nodes do not line up with the source blocks.
 */
export function bindBlockSources(doc: PmNode, context: EditorMarkdownContext): boolean {
	if (!bindTable(doc, context)) return false;
	const binding = bindings.get(context.blockSources!)!;
	// Paid here, while the note is being opened, rather than in the frame of its first save.
	expandedText(binding, context);
	referenceSchemaNames();
	// In a task of its own, so the frame that opens the note does not grow by it.
	const schema = doc.type.schema;
	setTimeout(() => warmSavePath(schema, context), 0);
	return true;
}

/** The binding itself: the document's top-level nodes for each source block, kept by the source table. */
function bindTable(doc: PmNode, context: EditorMarkdownContext): boolean {
	const table = context.blockSources;
	if (!table) return false;
	bindings.delete(table);
	// A note without blocks loads as one empty paragraph, which then counts as written by the user.
	const empty = table.blocks.length === 0 && doc.childCount === 1 && doc.firstChild?.type.name === 'paragraph' && doc.firstChild.content.size === 0;
	if (empty) {
		bindings.set(table, { table, nodes: [], index: new WeakMap(), expanded: null, before: new Map() });
		return true;
	}
	if (doc.childCount < table.blocks.length) return false;
	const children: PmNode[] = [];
	doc.forEach((child) => children.push(child));
	// Only a document with more nodes than blocks holds split lists.
	const split = children.length > table.blocks.length;
	const nodes: PmNode[][] = [];
	const index = new WeakMap<PmNode, number>();
	let at = 0;
	for (let i = 0; i < table.blocks.length; i++) {
		const own = nodesOfBlock(table, i, children, at, split);
		if (!own) return false;
		for (const node of own) {
			if (index.has(node)) return false;
			index.set(node, i);
		}
		nodes.push(own);
		at += own.length;
	}
	if (at !== children.length) return false;
	bindings.set(table, { table, nodes, index, expanded: null, before: new Map() });
	return true;
}

// Saved once per page, edited block by block, before the first save of a note needs
// it: each kind of block and inline mark a first save is likely to meet.
const WARM_SAMPLE = '# A\n\nB *c* **d** `e` [f](g) _h_ <ab:c> [[k#l|m]] $n^2$ ~~o~~ p.\nq\n\n- s\n  - t\n\n- [ ] u\n\n1. v\n\n> w\n\n| x | y |\n|---|--:|\n| z | 1 |\n';
// The sample's blocks edited in turn, by their place in the editor's document: the paragraph, the lists, the quote, the table, the heading.
const WARM_EDITS = [1, 2, 3, 4, 5, 6, 0];
let warmSchema: Schema | null = null;

/** `doc` with a letter typed at the start of the first text of top-level block `index`; null when it has none. */
function withLetterTyped(doc: PmNode, index: number): PmNode | null {
	if (index >= doc.childCount) return null;
	let offset = 0;
	for (let i = 0; i < index; i++) offset += doc.child(i).nodeSize;
	const block = doc.child(index);
	let at = block.isTextblock && block.content.size > 0 ? offset + 1 : -1;
	block.descendants((node, pos) => {
		if (at < 0 && node.isTextblock && node.content.size > 0) at = offset + 1 + pos + 1;
		return at < 0;
	});
	return at < 0 ? null : doc.replace(at, at, new Slice(Fragment.from(doc.type.schema.text('x')), 0, 0));
}

/**
 * A first run of the whole one-block save (serialising the edited block,
 * converting it and its source, the merge and the read-back; each costs
 * several times its later runs then), on a sample note of its own with a
 * serializer of its own: the sample saved as loaded, then with one block
 * edited at a time, each a step of its own. Nothing of a note the user opened
 * is touched. `written` holds what each save wrote.
 */
export function sampleSaveSteps(schema: Schema): { steps: (() => void)[]; counts: SerializerCounts; written: string[] } {
	const serializer = createIncrementalSerializer();
	const written: string[] = [];
	let sample: { doc: PmNode; context: EditorMarkdownContext } | null = null;
	const save = (doc: PmNode) => {
		if (!sample) return;
		written.push(serializer.serializeMarkdown({ state: { doc, schema } as EditorState, schema, getHTML: () => '' }, sample.context, () => ''));
	};
	const steps = [
		() => {
			const { html, context } = markdownToEditorHtml(WARM_SAMPLE);
			const doc = PmDOMParser.fromSchema(schema).parse(parseHtmlRoot(html));
			if (bindTable(doc, context)) sample = { doc, context };
		},
		() => {
			if (sample) save(sample.doc);
		},
		...WARM_EDITS.map((index) => () => {
			const edited = sample && withLetterTyped(sample.doc, index);
			if (edited) save(edited);
		})
	];
	return { steps, counts: serializer.counts, written };
}

/**
 * What the first save of a note would pay on top of later ones, paid right
 * after the note is opened: the note's reference lookups and, once per page,
 * the sample's saves. Each step is a task of its own, so none holds input up
 * for long. A save that comes first pays the rest itself.
 */
function warmSavePath(schema: Schema, ctx: EditorMarkdownContext): void {
	try {
		referenceInfo(ctx.durableBlocks);
		definitionsFor(']', ctx);
	} catch {
		// Only a head start: the save itself reports what goes wrong.
	}
	if (warmSchema === schema) return;
	warmSchema = schema;
	const { steps } = sampleSaveSteps(schema);
	const run = (k: number) => {
		try {
			steps[k]!();
		} catch {
			return;
		}
		if (k + 1 < steps.length) setTimeout(() => run(k + 1), 0);
	};
	setTimeout(() => run(0), 0);
}

/**
 * Every gap and block source with its placeholders expanded, one after the
 * other, and where each block lies in it: a run of unchanged blocks is then one
 * slice, so a save does not touch every block after the one edited.
 */
interface ExpandedText {
	text: string;
	starts: number[];
	ends: number[];
	trailing: string;
}

function expandedText(binding: Binding, ctx: EditorMarkdownContext): ExpandedText {
	if (binding.expanded) return binding.expanded;
	const { table } = binding;
	const pieces: string[] = [];
	const starts: number[] = [];
	const ends: number[] = [];
	let length = 0;
	const add = (text: string) => {
		const expanded = expandPlaceholders(text, ctx.durableBlocks, ctx.durableWord);
		pieces.push(expanded);
		length += expanded.length;
	};
	for (let i = 0; i < table.blocks.length; i++) {
		add(gapBefore(table, i));
		starts.push(length);
		add(blockSourceText(table, i));
		ends.push(length);
	}
	const trailing = expandPlaceholders(trailingText(table), ctx.durableBlocks, ctx.durableWord);
	binding.expanded = { text: narrowed(pieces.join('')), starts, ends, trailing: narrowed(trailing) };
	return binding.expanded;
}

const NOT_ASCII = /[^\x00-\x7f]/;
const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder();

/**
 * The same text, held at one byte a character when it is all ASCII.
 * JavaScriptCore keeps a string two bytes wide when any piece it was cut or
 * joined from was, and the note's source table is (its placeholders are
 * outside Latin-1): every save's text would then be twice the note's size,
 * and so would each copy a save makes of it (the bridge's JSON, the snapshot
 * read back). A string decoded from UTF-8 that is all ASCII is one byte wide.
 */
function narrowed(text: string): string {
	return NOT_ASCII.test(text) ? text : utf8Decoder.decode(utf8Encoder.encode(text));
}

/** Loaded blocks `first` to `last` with the authored gaps between them, placeholders expanded. */
function expandedRange(binding: Binding, ctx: EditorMarkdownContext, first: number, last: number): string {
	const { text, starts, ends } = expandedText(binding, ctx);
	return text.slice(starts[first], ends[last]);
}

function expandedGap(binding: Binding, ctx: EditorMarkdownContext, i: number): string {
	const { text, starts, ends, trailing } = expandedText(binding, ctx);
	if (i >= binding.table.blocks.length) return trailing;
	return text.slice(i === 0 ? 0 : ends[i - 1], starts[i]);
}

const HOLDS_BLANK_LINE = /\n[ \t]*\n/;

// Blocks that end where their last line ends, so that a heading's line right after them starts a block of its own.
const ENDS_BEFORE_HEADING = new Set(['paragraph', 'heading', 'bulletList', 'orderedList', 'taskList', 'blockquote', 'codeBlock', 'horizontalRule']);

/**
 * Whether `node` is a heading that needs no blank line between it and its neighbour: a heading's
 * line ends it, whatever follows, and starts a block after any of the blocks above.
 */
function headingBeside(node: PmNode, neighbour: PmNode | null, after: boolean): boolean {
	return node.type.name === 'heading' && neighbour !== null && (after || ENDS_BEFORE_HEADING.has(neighbour.type.name));
}

// Attributes derived from where a block stands in the note, not from what it says; the
// label by which a link names its definition, which says no more than the address it gives;
// and the backticks a code span was written with, which text typed into it may make more.
const POSITIONAL_ATTRS = new Set(['tokenIds', 'checkboxSource', 'reference', 'ticks']);

/**
 * A node's JSON without positional attributes, with escapes as the text they
 * show, and with blanks as Markdown keeps them: runs collapsed, none at the
 * start or end of a block's text. A code span of blanks is loaded holding a
 * stand-in, which the editor turns back into a blank at the first edit; both
 * read as that blank. An ordered list inside another block is written the same
 * with or without the tight gap under a paragraph that only a list at the
 * note's top level keeps, and the loader gives it that gap under an item's
 * text while a list made there by Tab has none: below the top it is left out.
 */
function withoutPositions(value: unknown, nested = false): unknown {
	if (Array.isArray(value)) {
		const items = joinedTexts(value.map((item) => withoutPositions(item, nested)));
		for (const item of items) if (isTextJson(item)) item.text = item.text.replaceAll(CODE_SPACE, ' ').replace(/[ \t\n]+/g, ' ');
		// A text node of nothing but that blank (after a link that ends a paragraph split there) goes too.
		let first = 0;
		while (first < items.length) {
			const item = items[first];
			if (!isTextJson(item) || (item.text = item.text.replace(/^ /, ''))) break;
			first++;
		}
		let last = items.length - 1;
		while (last >= first) {
			const item = items[last];
			if (!isTextJson(item) || (item.text = item.text.replace(/ $/, ''))) break;
			last--;
		}
		return items.slice(first, last + 1);
	}
	if (value && typeof value === 'object') {
		const out: Record<string, unknown> = {};
		const gapless = nested && (value as { type?: unknown }).type === 'orderedList';
		for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
			if (POSITIONAL_ATTRS.has(key)) continue;
			if (gapless && key === 'attrs') {
				const { authoredGap: _gap, ...attrs } = v as Record<string, unknown>;
				out[key] = withoutPositions(attrs, true);
			} else out[key] = withoutPositions(v, nested || key === 'content');
		}
		return out;
	}
	return value;
}

interface TextJson {
	type: 'text';
	text: string;
	marks?: { type: string }[];
}

function isTextJson(item: unknown): item is TextJson {
	return !!item && typeof item === 'object' && typeof (item as { text?: unknown }).text === 'string';
}

// Marks a blank shows no different under: Markdown cannot start or end emphasis on one, so the
// converter moves the blanks at an emphasised run's edges out of it.
const UNSEEN_ON_BLANKS = new Set(['bold', 'italic']);

function withoutMarks(item: TextJson, drop: (type: string) => boolean): TextJson {
	const marks = item.marks?.filter((m) => !drop(m.type)) ?? [];
	const out: TextJson = { type: 'text', text: item.text };
	if (marks.length) out.marks = marks;
	return out;
}

/**
 * Text nodes without the marks of escapes (the backslash the source or the
 * converter wrote before a character, which the text shows the same either
 * way), with blanks out of emphasis, joined where they then carry the same
 * marks.
 */
function joinedTexts(items: unknown[]): unknown[] {
	const pieces: unknown[] = [];
	for (const item of items) {
		if (!isTextJson(item) || !item.marks) {
			pieces.push(item);
			continue;
		}
		const plain = withoutMarks(item, (type) => type === 'authoredEscape');
		if (!plain.marks?.some((m) => UNSEEN_ON_BLANKS.has(m.type))) pieces.push(plain);
		else for (const run of plain.text.match(/[ \t\n]+|[^ \t\n]+/g) ?? []) pieces.push(/^[ \t\n]/.test(run) ? withoutMarks({ ...plain, text: run }, (type) => UNSEEN_ON_BLANKS.has(type)) : { ...plain, text: run });
	}
	return linkEdgesOut(joinedByMarks(pieces));
}

function joinedByMarks(pieces: unknown[]): unknown[] {
	const out: unknown[] = [];
	for (const item of pieces) {
		const last = out[out.length - 1];
		if (isTextJson(item) && isTextJson(last) && JSON.stringify(last.marks ?? []) === JSON.stringify(item.marks ?? [])) last.text += item.text;
		else out.push(isTextJson(item) ? { ...item } : item);
	}
	return out;
}

function linkOf(item: unknown): string | null {
	const link = isTextJson(item) ? item.marks?.find((m) => m.type === 'link') : undefined;
	return link ? JSON.stringify(link) : null;
}

/**
 * Texts with the blanks at the edges of a link moved outside it: the converter writes
 * the link text `the ` (left when a word was deleted from its end) as `[the](u) `. A blank
 * inside a link's text stays under the link.
 */
function linkEdgesOut(items: unknown[]): unknown[] {
	if (!items.some((item) => linkOf(item) !== null)) return items;
	const pieces: unknown[] = [];
	for (let i = 0; i < items.length; i++) {
		const item = items[i];
		const link = linkOf(item);
		if (link === null || !isTextJson(item)) {
			pieces.push(item);
			continue;
		}
		const opens = linkOf(items[i - 1]) !== link;
		const closes = linkOf(items[i + 1]) !== link;
		const lead = opens ? (/^[ \t\n]*/.exec(item.text)?.[0] ?? '') : '';
		const rest = item.text.slice(lead.length);
		const trail = closes ? (/[ \t\n]*$/.exec(rest)?.[0] ?? '') : '';
		const core = rest.slice(0, rest.length - trail.length);
		const outside = (text: string) => withoutMarks({ ...item, text }, (type) => type === 'link');
		if (lead) pieces.push(outside(lead));
		if (core) pieces.push({ ...item, text: core });
		if (trail) pieces.push(outside(trail));
	}
	return joinedByMarks(pieces);
}

const definitionTexts = new WeakMap<ReadonlyMap<number, string>, Map<string, string>>();
const DEFINITION = /^ {0,3}\[(?!\^)([^\]]+)\]:/gm;

function labelKey(label: string): string {
	return label.trim().replace(/\s+/g, ' ').toLowerCase();
}

/** The note's link reference definitions that `text` may use, so a block read on its own still resolves its references. */
function definitionsFor(text: string, ctx: EditorMarkdownContext): string[] {
	let byLabel = definitionTexts.get(ctx.durableBlocks);
	if (!byLabel) {
		byLabel = new Map();
		for (const source of ctx.durableBlocks.values()) {
			for (const m of source.matchAll(DEFINITION)) {
				const key = labelKey(m[1] ?? '');
				byLabel.set(key, `${byLabel.get(key) ?? ''}${source}\n\n`);
			}
		}
		definitionTexts.set(ctx.durableBlocks, byLabel);
	}
	if (!byLabel.size || !text.includes(']')) return [];
	const used = new Set<string>();
	for (const m of text.matchAll(/\[([^\]]+)\]/g)) {
		const source = byLabel.get(labelKey(m[1] ?? ''));
		if (source !== undefined) used.add(source);
	}
	return [...used];
}

/** True when `text` (preserved blocks in place) loads as exactly the nodes `run`. */
function readsLike(text: string, run: readonly PmNode[], ctx: EditorMarkdownContext, schema: Schema): boolean {
	const defs = definitionsFor(text, ctx);
	// A leading paragraph keeps the note-start trimming of the loader away from the block's first line.
	const { html } = markdownToEditorHtml(`.\n\n${text}${defs.length ? `\n\n${defs.join('\n\n')}` : ''}\n`);
	const doc = PmDOMParser.fromSchema(schema).parse(parseHtmlRoot(html));
	const loaded: PmNode[] = [];
	doc.forEach((child, _offset, i) => {
		if (i > 0) loaded.push(child);
	});
	// The definitions come last, as preserved chips of their own.
	const chips = loaded.slice(run.length);
	if (chips.some((c) => c.type.name !== 'durableBlock')) return false;
	const own = loaded.slice(0, run.length);
	if (own.length !== run.length) return false;
	return own.every((node, i) => JSON.stringify(withoutPositions(node.toJSON())) === JSON.stringify(withoutPositions(run[i]!.toJSON())));
}

/** The index of the step of a write that starts at child `child`, or -1. */
function stepAt(steps: readonly Step[], child: number): number {
	let low = 0;
	let high = steps.length - 1;
	// Steps rise through the children; only the last may stand for the end (-1).
	if (high >= 0 && steps[high]!.child < 0) high--;
	while (low <= high) {
		const mid = (low + high) >> 1;
		const at = steps[mid]!.child;
		if (at === child) return mid;
		if (at < child) low = mid + 1;
		else high = mid - 1;
	}
	return -1;
}

/**
 * The loaded blocks the group of children `from` to `to` (exclusive) still
 * is, when it is whole blocks in a row, each with every node it became, and
 * lies after loaded block `highest`; otherwise null. Every group after an edit
 * may be looked at, so this allocates nothing but its answer.
 */
function loadedRange(binding: Binding, children: readonly PmNode[], from: number, to: number, highest: number): [number, number] | null {
	let first = -1;
	let end = -2;
	let part = 0;
	for (let n = from; n < to; n++) {
		const node = children[n]!;
		const loaded = binding.index.get(node);
		const own = loaded === undefined ? undefined : binding.nodes[loaded]!;
		const fits = own !== undefined && own[part] === node && (part > 0 ? loaded === end : n === from || loaded === end + 1);
		if (!fits) return null;
		if (n === from) first = loaded!;
		end = loaded!;
		part = part + 1 < own.length ? part + 1 : 0;
	}
	if (part !== 0 || first < 0 || first <= highest) return null;
	return [first, end];
}

// The ids of a note's preserved blocks, made once per save otherwise. Blocks are only ever added
// to the map or given a new source under their id, so its size tells when the set is out of date.
const knownIdSets = new WeakMap<ReadonlyMap<number, string>, { size: number; ids: ReadonlySet<number> }>();

function knownIds(blocks: ReadonlyMap<number, string>): ReadonlySet<number> {
	let known = knownIdSets.get(blocks);
	if (!known || known.size !== blocks.size) {
		known = { size: blocks.size, ids: new Set(blocks.keys()) };
		knownIdSets.set(blocks, known);
	}
	return known.ids;
}

export function createIncrementalSerializer(): IncrementalSerializer {
	const counts: SerializerCounts = { serializedBlocks: 0, writtenStretches: 0, cacheHits: 0, wholeDocuments: 0, resets: 0, fallbacks: {} };
	let schema: Schema | null = null;
	let context: EditorMarkdownContext | null = null;
	let serializer: DOMSerializer | null = null;
	let blocks = new WeakMap<PmNode, BlockInfo>();
	let units = new WeakMap<PmNode, UnitEntry>();
	let markerNodes = new WeakMap<PmNode, boolean>();
	let stretches = new WeakMap<PmNode, StretchEntry>();
	const tableRows = new WeakMap<Binding, WeakMap<PmNode, number>>();
	const cellCheckboxes = new WeakMap<PmNode, boolean>();

	let lastWrite: { binding: Binding; context: EditorMarkdownContext; children: readonly PmNode[]; seen: Set<PmNode>; text: string; steps: Step[] } | null = null;

	function reset(): void {
		lastWrite = null;
		blocks = new WeakMap();
		units = new WeakMap();
		markerNodes = new WeakMap();
		stretches = new WeakMap();
	}

	function adopt(editor: EditorLike, ctx: EditorMarkdownContext): void {
		if (editor.schema === schema && ctx === context) return;
		if (schema !== null || context !== null) counts.resets++;
		reset();
		schema = editor.schema;
		context = ctx;
		serializer = DOMSerializer.fromSchema(editor.schema);
	}

	function blockInfo(node: PmNode): BlockInfo {
		let info = blocks.get(node);
		if (!info) {
			const holder = document.createElement('div');
			holder.append(serializer!.serializeNode(node));
			const html = holder.innerHTML;
			let hasCellCheckbox = false;
			let dataBlocks = node.type.name === 'dataBlock' ? 1 : 0;
			node.descendants((child) => {
				if (child.type.name === 'cellCheckbox') hasCellCheckbox = true;
				if (child.type.name === 'dataBlock') dataBlocks++;
				return !hasCellCheckbox;
			});
			info = { html, ids: chipIdsOf(html), hasCellCheckbox, dataBlocks };
			blocks.set(node, info);
		}
		return info;
	}

	function holdsMarker(node: PmNode): boolean {
		let holds = markerNodes.get(node);
		if (holds === undefined) {
			holds = holdsHelperMarker(blockStrings(node));
			markerNodes.set(node, holds);
		}
		return holds;
	}

	function conversionOptions(ctx: EditorMarkdownContext) {
		const { references } = referenceInfo(ctx.durableBlocks);
		return {
			references,
			durableWord: ctx.durableWord,
			knownDurableIds: knownIds(ctx.durableBlocks),
			...(ctx.dataBlockSources ? { dataBlockSources: ctx.dataBlockSources } : {})
		};
	}

	/** A block's converter input, after the checks that send a document down the whole-document path. */
	function checkedInfo(child: PmNode, ctx: EditorMarkdownContext): BlockInfo {
		if (holdsMarker(child)) throw new Fallback('helper-token-marker');
		const info = blockInfo(child);
		if (info.hasCellCheckbox) throw new Fallback('token-linkage');
		for (const id of info.ids) if (!ctx.durableBlocks.has(id)) throw new Fallback('token-linkage');
		return info;
	}

	// Whether a node joins the node before it, remembered for that very pair.
	let joins = new WeakMap<PmNode, { previous: PmNode | null; joins: boolean }>();

	function joinsCached(child: PmNode, previous: PmNode | null): boolean {
		let known = joins.get(child);
		if (!known || known.previous !== previous) {
			known = { previous, joins: joinsPrevious(child, previous) };
			joins.set(child, known);
		}
		return known.joins;
	}

	/** Blocks whose Markdown depends on each other, as runs of indices. */
	function groupsOf(nodes: readonly PmNode[]): number[][] {
		const groups: number[][] = [];
		for (let i = 0; i < nodes.length; i++) {
			if (i > 0 && joinsCached(nodes[i]!, nodes[i - 1]!)) groups[groups.length - 1]!.push(i);
			else groups.push([i]);
		}
		return groups;
	}

	/** One group's Markdown, reused while the group and its neighbours are the same nodes. */
	function convertGroup(nodes: PmNode[], previous: PmNode | null, next: PmNode | null, only: boolean, options: ReturnType<typeof conversionOptions>): string {
		const facts = `${previous?.type.name ?? ''}|${next ? `${next.type.name}${JSON.stringify(next.attrs)}` : ''}|${only}`;
		const cached = units.get(nodes[0]!);
		if (cached && cached.previous === previous && cached.next === next && cached.facts === facts && sameNodes(cached.nodes, nodes)) {
			counts.cacheHits += nodes.length;
			return cached.markdown;
		}
		// An empty paragraph that is the whole note is written differently from one among
		// others, so a block with neighbours is converted between stand-ins for them.
		const html = (previous ? NEIGHBOUR : '') + nodes.map((n) => blockInfo(n).html).join('') + (next ? NEIGHBOUR : '');
		const markdown = htmlToMarkdown(html, options).replace(/\s+$/, '');
		units.set(nodes[0]!, { nodes, previous, next, facts, markdown });
		counts.serializedBlocks += nodes.length;
		return markdown;
	}

	/** A run of nodes converted group by group, as the whole-document converter joins them. */
	function convertRun(run: readonly PmNode[], outside: { previous: PmNode | null; next: PmNode | null; only: boolean }, options: ReturnType<typeof conversionOptions>): string {
		const pieces: string[] = [];
		const groups = groupsOf(run);
		for (const group of groups) {
			const nodes = group.map((i) => run[i]!);
			const first = group[0]!;
			const last = group[group.length - 1]!;
			const previous = first > 0 ? run[first - 1]! : outside.previous;
			const next = last < run.length - 1 ? run[last + 1]! : outside.next;
			const markdown = convertGroup(nodes, previous, next, outside.only && groups.length === 1, options);
			if (markdown) pieces.push(markdown);
		}
		return pieces.join('\n\n');
	}

	/** The block path; throws `Fallback` for whatever it cannot handle. */
	function topLevel(editor: EditorLike): PmNode[] {
		const children = documentChildren(editor);
		const seen = new Set<PmNode>();
		for (const child of children) {
			if (!child.isBlock || seen.has(child)) throw new Fallback('node');
			seen.add(child);
		}
		return [...children];
	}

	/** The document's top-level nodes, unchecked (the document's own array, which no edit changes). */
	function documentChildren(editor: EditorLike): readonly PmNode[] {
		const doc = editor.state.doc;
		if (editor.state.schema !== editor.schema || doc.type !== editor.schema.topNodeType) throw new Fallback('no-document');
		if (schemaNames(editor.schema) !== referenceSchemaNames()) throw new Fallback('schema');
		return doc.content.content;
	}

	function incremental(editor: EditorLike, ctx: EditorMarkdownContext): { html: string; markdown: string } {
		const children = topLevel(editor);
		if (ctx.checkboxTables?.length) throw new Fallback('token-linkage');
		adopt(editor, ctx);
		const infos = children.map((child) => checkedInfo(child, ctx));
		const dataBlocks = infos.reduce((sum, info) => sum + info.dataBlocks, 0);
		// Hand-written data-block sources are handed out in document order; with more than one block that order is the whole document's.
		if (dataBlocks > 1 && ctx.dataBlockSources?.length) throw new Fallback('token-linkage');
		const options = conversionOptions(ctx);
		const markdown = convertRun(children, { previous: null, next: null, only: true }, options);
		const html = infos.map((info) => info.html).join('');
		const present = new Set(infos.flatMap((info) => info.ids));
		return { html, markdown: finishEditorMarkdown(markdown, ctx, present) };
	}

	/**
	 * The path for a document bound to its source blocks: every loaded block
	 * that is still the same node is written from its source with its authored
	 * gaps; each stretch of changed blocks is converted and written back in the
	 * source's spelling where that reads the same.
	 */
	function fromSources(editor: EditorLike, ctx: EditorMarkdownContext, binding: Binding): string {
		const children = documentChildren(editor);
		adopt(editor, ctx);
		const total = binding.table.blocks.length;
		// The pieces written, with their length: text reused from the last save is one slice of it, joined once.
		const out: string[] = [];
		let length = 0;
		const put = (piece: string) => {
			out.push(piece);
			length += piece.length;
		};
		let anchor = -1;
		let start = 0;
		let steps: Step[] = [];
		const last = lastWrite && lastWrite.binding === binding && lastWrite.context === ctx ? lastWrite : null;
		// Its node set becomes this write's below; a write that does not finish leaves none behind.
		lastWrite = null;
		// How many nodes at the start, and at the end, are the same objects as last time (those at the end as far from it).
		let same = 0;
		let sameTail = 0;
		if (last) {
			while (same < children.length && same < last.children.length && children[same] === last.children[same]) same++;
			const room = Math.min(children.length, last.children.length) - same;
			while (sameTail < room && children[children.length - 1 - sameTail] === last.children[last.children.length - 1 - sameTail]) sameTail++;
		}
		// Every node once, and a block; the nodes kept from last time were checked then.
		const seen = last?.seen ?? new Set<PmNode>();
		if (last) for (let n = same; n < last.children.length - sameTail; n++) seen.delete(last.children[n]!);
		for (let n = same; n < children.length - sameTail; n++) {
			const child = children[n]!;
			if (!child.isBlock || seen.has(child)) throw new Fallback('node');
			seen.add(child);
		}
		if (last) {
			// The text up to an earlier step is reused while every node before it is the same as last time.
			// A step is safe to resume from when the group before it and the one after its first node stayed the same.
			const limit = same - 2;
			let k = last.steps.length - 1;
			while (k >= 0 && (last.steps[k]!.child > limit || last.steps[k]!.child < 0)) k--;
			const resume = k >= 0 ? last.steps[k]! : null;
			if (resume) {
				// The nodes before it and the one it starts with are the same pair as last time, so it still begins a group.
				put(last.text.slice(0, resume.at));
				steps = last.steps.slice(0, k);
				anchor = resume.anchor;
				start = resume.child;
			}
		}
		// From a group starting here on, every node and the one before it are last time's, in the same order.
		const tailFrom = children.length - sameTail + 1;
		const shift = last ? children.length - last.children.length : 0;
		const options = conversionOptions(ctx);
		delete options.dataBlockSources;
		// Groups are looked at one by one from where the writing resumes, and only until the rest is last time's.
		let highest = anchor;
		let i = start;
		for (;;) {
			if (last && i >= tailFrom && i < children.length) {
				const k = stepAt(last.steps, i - shift);
				if (k >= 0 && last.steps[k]!.anchor === anchor) {
					// Everything written from that step on depends only on the nodes from the one before it and on the anchor: the same as last time.
					const base = last.steps[k]!.at;
					const offset = length - base;
					for (let n = k; n < last.steps.length; n++) {
						const step = last.steps[n]!;
						steps.push({ child: step.child < 0 ? -1 : step.child + shift, anchor: step.anchor, at: step.at + offset });
					}
					put(last.text.slice(base));
					break;
				}
			}
			steps.push({ child: i < children.length ? i : -1, anchor, at: length });
			const firstChanged = i;
			let range: [number, number] | null = null;
			let groupEnd = i;
			let spliced: string | null = null;
			while (i < children.length) {
				groupEnd = endOfGroup(children, i);
				range = loadedRange(binding, children, i, groupEnd, highest);
				if (range) break;
				// A loaded table edited in some rows stands where it was, written as its source but for those rows.
				const table = groupEnd === i + 1 ? splicedTable(children, i, highest, ctx, binding, editor.schema) : null;
				if (table) {
					range = [table.block, table.block];
					spliced = table.text;
					break;
				}
				i = groupEnd;
			}
			const nextStart = range ? range[0] : total;
			const changed: number[] = [];
			for (let n = firstChanged; n < i; n++) changed.push(n);
			// What is written afresh is cut from the source table; the rest is the expanded text's, already narrow.
			if (changed.length || nextStart > anchor + 1) put(narrowed(changedStretch(editor, children, changed, anchor, nextStart, ctx, binding, options)));
			else put(expandedGap(binding, ctx, nextStart));
			if (!range) break;
			put(spliced === null ? expandedRange(binding, ctx, range[0], range[1]) : narrowed(spliced));
			counts.cacheHits += range[1] - range[0] + 1;
			anchor = highest = range[1];
			i = groupEnd;
		}
		const text = out.join('');
		lastWrite = { binding, context: ctx, children, seen, text, steps };
		return finishSourceMarkdown(text, ctx);
	}

	/** Where the group starting at child `from` ends (exclusive): the nodes after it that join their previous one. */
	function endOfGroup(children: readonly PmNode[], from: number): number {
		let end = from + 1;
		while (end < children.length && joinsCached(children[end]!, children[end - 1]!)) end++;
		return end;
	}

	/**
	 * The text standing between loaded block `anchor` and loaded block
	 * `nextStart` (exclusive): the changed nodes at `changed` where the loaded
	 * blocks between them were, with the gaps around it.
	 */
	function changedStretch(
		editor: EditorLike,
		children: readonly PmNode[],
		changed: number[],
		anchor: number,
		nextStart: number,
		ctx: EditorMarkdownContext,
		binding: Binding,
		options: ReturnType<typeof conversionOptions>
	): string {
		const total = binding.table.blocks.length;
		const from = anchor + 1;
		const to = nextStart - 1;
		const run = changed.map((i) => children[i]!);
		const present = new Set<number>();
		for (const node of run) for (const id of checkedInfo(node, ctx).ids) present.add(id);
		const outside = {
			previous: changed.length ? (children[changed[0]! - 1] ?? null) : null,
			next: changed.length ? (children[changed[changed.length - 1]! + 1] ?? null) : null,
			only: children.length === run.length
		};
		// A block edited before and not since is written as last time while it stands between the same
		// neighbours and the same loaded blocks: its merge and read-back checks are what a save costs most.
		const seen = run.length ? stretches.get(run[0]!) : undefined;
		if (
			seen &&
			seen.binding === binding &&
			seen.anchor === anchor &&
			seen.nextStart === nextStart &&
			seen.previous === outside.previous &&
			seen.next === outside.next &&
			seen.only === outside.only &&
			sameNodes(seen.run, run)
		) {
			counts.cacheHits += run.length;
			return seen.text;
		}
		const remember = (text: string) => {
			counts.writtenStretches++;
			if (run.length) stretches.set(run[0]!, { binding, run, ...outside, anchor, nextStart, text });
			return text;
		};
		const after = run.length ? convertRun(run, outside, options) : '';
		const opening = from === 0 ? expandedGap(binding, ctx, 0) : null;
		const closing = nextStart >= total ? trailingText(binding.table) : null;
		const loose = (i: number) => {
			const gap = expandedGap(binding, ctx, i);
			return HOLDS_BLANK_LINE.test(gap) ? gap : '\n\n';
		};
		if (!after) {
			if (opening !== null && closing !== null && total === 0) return closing;
			if (opening !== null) return opening.replace(/\n+$/, '') + (closing ?? '');
			return closing ?? loose(from);
		}
		// The merge's check and the last one below often read the very same text.
		const verdicts = new Map<string, boolean>();
		const reads = (candidate: string) => {
			let verdict = verdicts.get(candidate);
			if (verdict === undefined) {
				verdict = readsLike(candidate, run, ctx, editor.schema);
				verdicts.set(candidate, verdict);
			}
			return verdict;
		};
		let text = after;
		let trustedHead = false;
		let trustedTail = false;
		if (from <= to) {
			const loaded = binding.nodes.slice(from, to + 1).flat();
			if (!loaded.some((n) => holdsMarker(n))) {
				const key = `${from}:${to}`;
				let before = binding.before.get(key);
				if (before === undefined) {
					const previous = binding.nodes[from - 1];
					const next = binding.nodes[to + 1]?.[0] ?? null;
					before = convertRun(loaded, { previous: previous?.[previous.length - 1] ?? null, next, only: to - from + 1 === total }, options);
					binding.before.set(key, before);
				}
				const source = binding.table.text.slice(binding.table.blocks[from]!.start, binding.table.blocks[to]!.end);
				const merged = mergeEditedBlock(source, before, after, {}, (candidate) => reads(restorePieceBlocks(candidate, ctx, present)));
				if (merged !== null) text = merged;
			}
			// The stretch keeps its neighbours' tight gaps only where its edges are the same kinds of block,
			// or where an edge is now a heading, which needs no blank line there.
			trustedHead = run[0]!.type === loaded[0]!.type && run[run.length - 1]!.type === loaded[loaded.length - 1]!.type;
			trustedTail = trustedHead || headingBeside(run[run.length - 1]!, outside.next, true);
			trustedHead ||= headingBeside(run[0]!, outside.previous, false);
		}
		const gapAt = (i: number, trusted: boolean) => (trusted ? expandedGap(binding, ctx, i) : loose(i));
		const head = opening ?? gapAt(from, trustedHead);
		const tail = closing ?? gapAt(nextStart, trustedTail);
		const written = restorePieceBlocks(text, ctx, present);
		// Whatever is written must load as the document the user sees; a text that would not is never saved.
		if (text !== after || reads(written)) return remember(head + written + tail);
		console.error('[markdown] HTML-to-Markdown conversion failed; refusing to serialize', { reason: 'changed meaning', blocks: run.length });
		throw new HtmlToMarkdownConversionError();
	}

	/** The loaded table block an edited table stands for, with its text; null when it is no such table or its rows cannot be spliced. */
	function splicedTable(children: readonly PmNode[], at: number, highest: number, ctx: EditorMarkdownContext, binding: Binding, schema: Schema): { block: number; text: string } | null {
		const edited = children[at]!;
		if (edited.type.spec.tableRole !== 'table' || edited.childCount < 2) return null;
		const rows = rowBlocks(binding);
		const block = rows.get(edited.child(edited.childCount - 1)) ?? rows.get(edited.child(1));
		if (block === undefined || block <= highest) return null;
		const options = conversionOptions(ctx);
		delete options.dataBlockSources;
		const outside = { previous: children[at - 1] ?? null, next: children[at + 1] ?? null };
		const text = changedTableRows(edited, block, ctx, binding, outside, options, schema);
		return text === null ? null : { block, text };
	}

	/**
	 * A loaded table edited in some of its rows, as its source with those rows
	 * written afresh (merged into their source lines and read back as a table
	 * of their own); null when that does not apply.
	 */
	function changedTableRows(
		edited: PmNode,
		block: number,
		ctx: EditorMarkdownContext,
		binding: Binding,
		outside: { previous: PmNode | null; next: PmNode | null },
		options: ReturnType<typeof conversionOptions>,
		schema: Schema
	): string | null {
		const own = binding.nodes[block];
		const loaded = own?.length === 1 ? own[0]! : null;
		if (!loaded || loaded === edited || holdsCellCheckbox(loaded)) return null;
		const source = binding.table.text.slice(binding.table.blocks[block]!.start, binding.table.blocks[block]!.end);
		const around = { ...outside, only: false };
		return spliceTableRows(source, expandedRange(binding, ctx, block, block), loaded, edited, (rowsSource, rowsLoaded, rowsEdited) => {
			// Only the rows written are converted: the others are the source's lines, whatever they hold.
			if (holdsMarker(rowsLoaded)) return null;
			const present = new Set(checkedInfo(rowsEdited, ctx).ids);
			const before = convertRun([rowsLoaded], around, options);
			const after = convertRun([rowsEdited], around, options);
			const readsRight = (text: string) => readsLike(restorePieceBlocks(text, ctx, present), [rowsEdited], ctx, schema);
			const merged = mergeEditedBlock(rowsSource, before, after, {}, readsRight) ?? (readsRight(after) ? after : null);
			return merged === null ? null : restorePieceBlocks(merged, ctx, present);
		});
	}

	/** The loaded block each row of a loaded table belongs to. */
	function rowBlocks(binding: Binding): WeakMap<PmNode, number> {
		let rows = tableRows.get(binding);
		if (!rows) {
			rows = new WeakMap();
			for (let i = 0; i < binding.nodes.length; i++) {
				const own = binding.nodes[i]!;
				if (own.length === 1 && own[0]!.type.spec.tableRole === 'table') own[0]!.forEach((row) => rows!.set(row, i));
			}
			tableRows.set(binding, rows);
		}
		return rows;
	}

	function holdsCellCheckbox(node: PmNode): boolean {
		let holds = blocks.get(node)?.hasCellCheckbox ?? cellCheckboxes.get(node);
		if (holds === undefined) {
			let found = false;
			node.descendants((child) => {
				if (child.type.name === 'cellCheckbox') found = true;
				return !found;
			});
			holds = found;
			cellCheckboxes.set(node, holds);
		}
		return holds;
	}

	/** Puts the preserved blocks of one converted stretch back; ids of other stretches are left alone. */
	function restorePieceBlocks(text: string, ctx: EditorMarkdownContext, present: ReadonlySet<number>): string {
		if (!present.size && !text.includes(ctx.durableWord)) return text;
		const mentioned = new Set(present);
		for (const m of text.matchAll(new RegExp(`${ctx.durableWord}\u2063(\\d+)\u2063`, 'g'))) mentioned.add(Number(m[1]));
		const blocks = new Map<number, string>();
		for (const id of mentioned) {
			const source = ctx.durableBlocks.get(id);
			if (source !== undefined) blocks.set(id, source);
		}
		const restored = restoreDurableBlocks(text, blocks, present, ctx.durableWord);
		if (restored.recovered.length) console.warn(RECOVERY_LOG.replace('N', String(restored.recovered.length)), restored.recovered);
		return restored.text;
	}

	function attempt(editor: EditorLike, ctx: EditorMarkdownContext): { html: string; markdown: string } | null {
		try {
			const binding = ctx.blockSources ? bindings.get(ctx.blockSources) : undefined;
			if (binding) {
				const markdown = fromSources(editor, ctx, binding);
				let html: string | null = null;
				return {
					markdown,
					get html() {
						html ??= editor.getHTML();
						return html;
					}
				};
			}
			return incremental(editor, ctx);
		} catch (error) {
			if (error instanceof HtmlToMarkdownConversionError) throw error;
			const reason: SerializerFallbackReason = error instanceof Fallback ? error.reason : 'unexpected';
			if (reason === 'unexpected') reset();
			counts.wholeDocuments++;
			counts.fallbacks[reason] = (counts.fallbacks[reason] ?? 0) + 1;
			return null;
		}
	}

	return {
		serialize(editor, ctx) {
			const result = attempt(editor, ctx);
			if (result) return result;
			const html = editor.getHTML();
			return { html, markdown: editorHtmlToMarkdown(html, ctx) };
		},
		serializeMarkdown(editor, ctx, fallback) {
			return attempt(editor, ctx)?.markdown ?? fallback();
		},
		counts
	};
}
