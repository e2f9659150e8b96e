/**
 * A long note's first screen in the editor without running the whole note
 * through the Markdown pipeline first (over a second on a megabyte).
 *
 * The editor is built on the HTML of the note's start alone, cut at a line
 * whose rendering depends only on the lines before it, with every link
 * definition of the note rendered after it so its references resolve as they
 * do in the whole note. The whole note is parsed after the first paint (or at
 * once, when something needs the whole note earlier); the blocks shown by then
 * are checked against the whole parse's first blocks, and any that came out
 * differently (ids of preserved blocks run across the whole note, for one) are
 * replaced by the whole parse's before the rest is appended, so the document
 * that is bound, saved or exported is always the whole parse's.
 */
import type { Node as PmNode, Schema } from '@tiptap/pm/model';
import { Mapping } from '@tiptap/pm/transform';
import type { Transaction } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { markdownToEditorHtml, splitFrontmatter, type EditorHtmlResult } from '../../markdown';
import { partBounds, PROGRESSIVE_MIN_CHARS } from '../render-note';
import { definitionsTail } from './reading-render';
import { DEFAULT_FILL_SIZES, documentOf, DOCUMENT_FILL_META, type BlockSource, type FillSizes } from './document-fill';

/** Text of the note's start rendered for the first screen (more than the editor shows at once). */
export const FIRST_SCREEN_CHARS = 24_000;
/**
 * How much of the document the editor shows at once on a first screen: about
 * three screens of text. The view built on it is most of the time to the first
 * screen (about 10 ms per KB under load); the whole parse is not there to hand
 * out more anyway.
 */
export const FIRST_SCREEN_FILL: FillSizes = { ...DEFAULT_FILL_SIZES, first: 12_000 };
// How far into the note the first cut is looked for, as a multiple of the above.
const CUT_WINDOW = 4;
// Rendered after the start, before the borrowed definitions: the HTML before it is the start's own.
const END_MARK = 'pellimar-first-screen-end-6b1f0c';
const END_PARAGRAPH = `<p>${END_MARK}</p>`;

/**
 * The Markdown rendered for the first screen of `text`: its start up to a safe
 * cut, a closing mark, and every link definition of the note. Null when the
 * note is short, or its start holds no cut.
 */
export function firstScreenMarkdown(text: string, chars = FIRST_SCREEN_CHARS): string | null {
	if (text.length < Math.max(PROGRESSIVE_MIN_CHARS, chars * 2) || text.includes(END_MARK)) return null;
	const lf = text.replace(/\r\n?/g, '\n');
	const { frontmatter, body } = splitFrontmatter(lf);
	const limit = body.lastIndexOf('\n', chars * CUT_WINDOW);
	if (limit <= 0 || limit >= body.length - 1) return null;
	const window = body.slice(0, limit).split('\n');
	const bounds = partBounds(window, chars, chars);
	if (bounds.length < 3) return null;
	const end = bounds[1] as number;
	const own = window.slice(0, end).join('\n');
	let lines: string[] | null = null;
	const tail = definitionsTail(body, () => (lines ??= body.split('\n')));
	return `${frontmatter}${own}\n\n${END_MARK}\n${tail}`;
}

/** The first screen's editing HTML and the parse it comes from, or null when the note is shown whole. */
export function firstScreenHtml(text: string, chars = FIRST_SCREEN_CHARS): { html: string; parse: EditorHtmlResult } | null {
	const markdown = firstScreenMarkdown(text, chars);
	if (markdown === null) return null;
	const parse = markdownToEditorHtml(markdown);
	const at = parse.html.lastIndexOf(END_PARAGRAPH);
	if (at < 0) return null;
	return { html: parse.html.slice(0, at).trimEnd(), parse };
}

export interface FirstScreenSourceOptions {
	schema: Schema;
	/** The first screen's blocks. */
	first: BlockSource;
	/** Parses the whole note (called once, when first needed). */
	whole: () => BlockSource;
	/** False while the whole note's parse would still have to be worked out on the spot (it is on its way). */
	ready?: () => boolean;
	/** The view the shown blocks are in; null once it is gone or holds other content. */
	view: () => EditorView | null;
	/** Called once the whole note is parsed and the shown blocks are its own. */
	onWhole?: () => void;
}

export interface FirstScreenSource extends BlockSource {
	/** True once the whole note is parsed. */
	readonly resolved: boolean;
	/** Parses the whole note now if that has not happened yet. */
	resolve(): void;
	/** True when the whole note's parse can be taken without working it out now. */
	readonly ready: boolean;
	/** Follows a change of the shown document (every transaction until the whole note is parsed). */
	track(tr: Transaction): void;
}

/**
 * Blocks handed out from the first screen until the whole note is parsed,
 * then from the whole note. The first `take` after the first screen was
 * handed out (the fill's first step, after the paint) parses the whole note.
 */
export function firstScreenSource(options: FirstScreenSourceOptions): FirstScreenSource {
	const { schema, first } = options;
	const shown: PmNode[] = [];
	let whole: BlockSource | null = null;
	// The first blocks of the document as loaded: the shown ones the whole parse agrees with, its own otherwise.
	let loaded: PmNode[] = [];
	// Every change made to the shown document since it was built, to find the shown blocks in it again.
	const changes = new Mapping();

	const resolve = () => {
		if (whole) return;
		const source = options.whole();
		whole = source;
		const parsed: PmNode[] = [];
		while (parsed.length < shown.length) {
			const next = source.take(1);
			if (!next.length) break;
			parsed.push(...next);
		}
		const view = options.view();
		loaded = view && !view.isDestroyed ? replaceDiffering(view, shown, parsed, changes) : parsed;
		options.onWhole?.();
	};

	return {
		take(size) {
			if (!whole) {
				if (!shown.length) {
					const nodes = first.take(size);
					shown.push(...nodes);
					return nodes;
				}
				// The fill asks again after the next paint.
				if (options.ready && !options.ready()) return [];
				resolve();
			}
			return (whole as unknown as BlockSource).take(size);
		},
		get done() {
			return whole ? whole.done : false;
		},
		whole() {
			resolve();
			const rest = (whole as unknown as BlockSource).whole();
			const blocks = [...loaded];
			for (let i = blocks.length; i < rest.childCount; i++) blocks.push(rest.child(i));
			return documentOf(schema, blocks);
		},
		rest() {
			resolve();
			return (whole as unknown as BlockSource).rest();
		},
		// Before the whole parse is taken in there is nothing to work out ahead here.
		parseAhead: (until) => (whole ? (whole.parseAhead?.(until) ?? true) : true),
		get resolved() {
			return whole !== null;
		},
		resolve,
		get ready() {
			return whole !== null || !options.ready || options.ready();
		},
		track(tr) {
			if (!whole && tr.docChanged) changes.appendMapping(tr.mapping);
		}
	};
}

/**
 * Puts the whole parse's block in place of each shown block that differs from
 * it, and returns the blocks of the document as loaded (the shown node where
 * it agreed, the whole parse's otherwise). A shown block the user has already
 * changed keeps the user's text: only attributes the whole parse gives its
 * nodes differently are set on it (the ids of preserved blocks).
 */
export function replaceDiffering(view: EditorView, shown: readonly PmNode[], whole: readonly PmNode[], changes: Mapping): PmNode[] {
	const loaded: PmNode[] = [];
	const starts: number[] = [];
	let at = 0;
	for (const node of shown) {
		starts.push(at);
		at += node.nodeSize;
	}
	const differing: number[] = [];
	for (let i = 0; i < shown.length; i++) {
		const a = shown[i];
		const b = whole[i];
		if (a && b && a.eq(b)) loaded.push(a);
		else {
			if (b) loaded.push(b);
			differing.push(i);
		}
	}
	if (!differing.length) return loaded;
	// A key just typed may not have reached the editor's state yet.
	(view as unknown as { domObserver?: { flush(): void } }).domObserver?.flush();
	const { tr } = view.state;
	// From the last block up, so the positions of earlier ones hold.
	for (let k = differing.length - 1; k >= 0; k--) {
		const i = differing[k] as number;
		const a = shown[i] as PmNode;
		const b = whole[i];
		const mapped = changes.mapResult(starts[i] as number, 1);
		// Deleted by the user: nothing of it is left to put right.
		if (mapped.deletedAfter) continue;
		const start = mapped.pos;
		const current = tr.doc.nodeAt(start);
		if (current === a) tr.replaceWith(start, start + a.nodeSize, b ?? []);
		// Changed by the user since it was shown: their text stays (it is saved as edited), with the whole parse's attributes.
		else if (b && current) setDifferingAttrs(tr, start, current, a, b);
	}
	if (tr.docChanged) view.dispatch(tr.setMeta(DOCUMENT_FILL_META, true).setMeta('addToHistory', false).setMeta('preventUpdate', true));
	return loaded;
}

type Tr = EditorView['state']['tr'];

/** Sets, on `current` (a changed copy of `shown`), the attributes `whole` gives the nodes that `shown` holds. */
function setDifferingAttrs(tr: Tr, start: number, current: PmNode, shown: PmNode, whole: PmNode): void {
	const targets: { pos: number; node: PmNode; attrs: PmNode['attrs'] }[] = [];
	const walk = (a: PmNode, b: PmNode, c: PmNode, pos: number) => {
		if (a.type !== b.type || a.type !== c.type || a.childCount !== b.childCount || a.childCount !== c.childCount) return;
		if (!sameAttrs(a.attrs, b.attrs) && sameAttrs(a.attrs, c.attrs)) targets.push({ pos, node: c, attrs: b.attrs });
		let offset = pos + 1;
		for (let i = 0; i < c.childCount; i++) {
			walk(a.child(i), b.child(i), c.child(i), offset);
			offset += c.child(i).nodeSize;
		}
	};
	walk(shown, whole, current, start);
	for (const target of targets) tr.setNodeMarkup(target.pos, undefined, target.attrs, target.node.marks);
}

function sameAttrs(a: PmNode['attrs'], b: PmNode['attrs']): boolean {
	const keys = Object.keys(a);
	if (keys.length !== Object.keys(b).length) return false;
	return keys.every((key) => JSON.stringify(a[key]) === JSON.stringify(b[key]));
}
