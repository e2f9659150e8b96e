/**
 * Turns the editor's document into Markdown converting only the blocks that
 * changed. ProseMirror keeps unchanged nodes as the same objects from one
 * state to the next, so a block's Markdown is cached by node identity and
 * reused while the block and its neighbours stay the same. Whatever this path
 * cannot prove equal to a whole-document conversion goes through the whole
 * document instead.
 */
import { DOMSerializer, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import type { EditorState } from '@tiptap/pm/state';
import { getSchema } from '@tiptap/core';
import { editorHtmlToMarkdown, finishEditorMarkdown, htmlToMarkdown, referenceInfo } from '../markdown';
import type { EditorMarkdownContext } from '../markdown';
import { editorExtensions } from './extensions/editor-extensions';

/** What the serializer needs of an editor. */
export interface EditorLike {
	state: EditorState;
	schema: Schema;
	getHTML(): string;
}

export type SerializerFallbackReason = 'no-document' | 'node' | 'helper-token-marker' | 'token-linkage' | 'schema' | 'unexpected';

export interface SerializerCounts {
	serializedBlocks: number;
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

/** Everything of a block that reaches the converter: text, attributes and mark attributes, recursively. */
function blockStrings(node: PmNode): string {
	const out: string[] = [];
	const visit = (n: PmNode) => {
		if (n.isText) out.push(n.text ?? '');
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

// Writes nothing, but tells the converter that the block is not the note's only content.
const NEIGHBOUR = '<div></div>';

export function createIncrementalSerializer(): IncrementalSerializer {
	const counts: SerializerCounts = { serializedBlocks: 0, cacheHits: 0, wholeDocuments: 0, resets: 0, fallbacks: {} };
	let schema: Schema | null = null;
	let context: EditorMarkdownContext | null = null;
	let serializer: DOMSerializer | null = null;
	let blocks = new WeakMap<PmNode, BlockInfo>();
	let units = new WeakMap<PmNode, UnitEntry>();
	let markerNodes = new WeakMap<PmNode, boolean>();

	function reset(): void {
		blocks = new WeakMap();
		units = new WeakMap();
		markerNodes = new WeakMap();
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
			knownDurableIds: new Set(ctx.durableBlocks.keys()),
			...(ctx.dataBlockSources ? { dataBlockSources: ctx.dataBlockSources } : {})
		};
	}

	/** The block path; throws `Fallback` for whatever it cannot handle. */
	function incremental(editor: EditorLike, ctx: EditorMarkdownContext): { html: string; markdown: string } {
		const doc = editor.state.doc;
		if (editor.state.schema !== editor.schema || doc.type !== editor.schema.topNodeType) throw new Fallback('no-document');
		if (schemaNames(editor.schema) !== referenceSchemaNames()) throw new Fallback('schema');
		if (ctx.checkboxTables?.length) throw new Fallback('token-linkage');
		adopt(editor, ctx);
		const children: PmNode[] = [];
		const seen = new Set<PmNode>();
		doc.forEach((child) => {
			if (!child.isBlock || seen.has(child)) throw new Fallback('node');
			seen.add(child);
			children.push(child);
		});
		const infos = children.map((child) => {
			if (holdsMarker(child)) throw new Fallback('helper-token-marker');
			const info = blockInfo(child);
			if (info.hasCellCheckbox) throw new Fallback('token-linkage');
			for (const id of info.ids) if (!ctx.durableBlocks.has(id)) throw new Fallback('token-linkage');
			return info;
		});
		const dataBlocks = infos.reduce((sum, info) => sum + info.dataBlocks, 0);
		// Hand-written data-block sources are handed out in document order; with more than one block that order is the whole document's.
		if (dataBlocks > 1 && ctx.dataBlockSources?.length) throw new Fallback('token-linkage');

		// Group blocks whose Markdown depends on each other into units.
		const groups: number[][] = [];
		children.forEach((child, i) => {
			if (i > 0 && joinsPrevious(child, children[i - 1] ?? null)) groups[groups.length - 1]!.push(i);
			else groups.push([i]);
		});
		const options = conversionOptions(ctx);
		const only = groups.length === 1;
		const pieces: string[] = [];
		for (const group of groups) {
			const nodes = group.map((i) => children[i]!);
			const first = group[0]!;
			const last = group[group.length - 1]!;
			const previous = children[first - 1] ?? null;
			const next = children[last + 1] ?? null;
			const facts = `${previous?.type.name ?? ''}|${next ? `${next.type.name}${JSON.stringify(next.attrs)}` : ''}|${only}`;
			const cached = units.get(nodes[0]!);
			if (cached && cached.previous === previous && cached.next === next && cached.facts === facts && sameNodes(cached.nodes, nodes)) {
				counts.cacheHits += nodes.length;
				if (cached.markdown) pieces.push(cached.markdown);
				continue;
			}
			// An empty paragraph that is the whole note is written differently from one among
			// others, so a block with neighbours is converted between stand-ins for them.
			const html = (previous ? NEIGHBOUR : '') + group.map((i) => infos[i]!.html).join('') + (next ? NEIGHBOUR : '');
			const markdown = htmlToMarkdown(html, options).replace(/\s+$/, '');
			units.set(nodes[0]!, { nodes, previous, next, facts, markdown });
			counts.serializedBlocks += nodes.length;
			if (markdown) pieces.push(markdown);
		}
		const html = infos.map((info) => info.html).join('');
		const present = new Set(infos.flatMap((info) => info.ids));
		return { html, markdown: finishEditorMarkdown(pieces.join('\n\n'), ctx, present) };
	}

	function attempt(editor: EditorLike, ctx: EditorMarkdownContext): { html: string; markdown: string } | null {
		try {
			return incremental(editor, ctx);
		} catch (error) {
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
