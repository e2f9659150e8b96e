/**
 * The one place the page builds its editor: the editing extensions, the
 * serializer that turns the live document back into Markdown, and the
 * content swap that does not count as an edit.
 */
import { attachCodeBlockToolbars } from './code-block-toolbars';
import { Editor, getHTMLFromFragment } from '@tiptap/core';
import { DOMParser as PmDomParser, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import { EditorState, type Transaction } from '@tiptap/pm/state';
import { editorHtmlToMarkdown } from '../../markdown';
import type { BlockSourceTable, EditorHtmlResult, EditorMarkdownContext } from '../../markdown';
import type { ContentEditor } from './editor-content-controller';
import { editorExtensions } from '../extensions/editor-extensions';
import { connectEditorContext } from '../extensions/context-hooks';
import { bindBlockSources as bindSources, createIncrementalSerializer, type EditorLike, type SerializerCounts } from '../incremental-serializer';
import { resolveImageSrc } from '../image-resolve';
import {
	DEFAULT_FILL_SIZES,
	documentOf,
	documentSource,
	startDocumentFill,
	takePart,
	type BlockSource,
	type DocumentFill,
	type FillOptions,
	type FillSizes
} from './document-fill';
import { firstScreenSource, type FirstScreenSource } from './first-screen';
import { makeGrowable } from './table-fill';

export interface PageEditorOptions {
	element: HTMLElement;
	html: string;
	editable: boolean;
	onUpdate(editor: Editor, transaction: Transaction): void;
	onSelectionUpdate?(editor: Editor): void;
	/** How a long note is cut for showing its first screens first; false builds it whole. */
	fill?: FillSizes | false;
	/** Called once the rest of a long note is in. */
	onFilled?(editor: Editor): void;
	/** When the later steps of a long note run (after the next paint by default). */
	scheduleFill?: FillOptions['schedule'];
	/**
	 * `html` is the first screen of a long note only: `whole` gives the whole
	 * note's editing HTML, taken by the fill's first step once `ready` says it
	 * is there (parsed elsewhere meanwhile), or at once when anything needs the
	 * whole note; `onWhole` runs once the shown blocks are the whole parse's.
	 */
	firstScreen?: { whole(): string; ready?(): boolean; onWhole?(editor: Editor): void };
}

const fills = new WeakMap<Editor, DocumentFill>();
// The blocks each editor was loaded with; the document as loaded is built from them when first asked for.
const loadedSources = new WeakMap<Editor, BlockSource>();
// Block-source bindings asked for while the note was still coming in; made once it is whole.
const pendingBindings = new WeakMap<Editor, EditorMarkdownContext>();
// The source tables a document is bound to now: a save of such a document writes from the sources.
const boundTables = new WeakSet<BlockSourceTable>();

function bindBlockSources(doc: PmNode, context: EditorMarkdownContext): boolean {
	const bound = bindSources(doc, context);
	const table = context.blockSources;
	if (table) {
		if (bound) boundTables.add(table);
		else boundTables.delete(table);
	}
	return bound;
}

/**
 * The editor's document, whole: a long note still coming in is appended now.
 * Everything that reads the document to save or hand it on goes through here.
 */
export function completeDocument(editor: Editor): void {
	fills.get(editor)?.finish();
}

/**
 * Takes in the whole note's parse now if the editor was built on a first
 * screen of it (appending nothing); with `ifReady`, only when that parse is
 * already there.
 */
export function ensureWholeParse(editor: Editor, ifReady = false): void {
	const source = loadedSources.get(editor);
	if (source && isFirstScreen(source) && !source.resolved && (!ifReady || source.ready)) source.resolve();
}

const MOVING_KEYS = new Set([
	'Shift',
	'Control',
	'Alt',
	'Meta',
	'CapsLock',
	'Escape',
	'ArrowUp',
	'ArrowDown',
	'ArrowLeft',
	'ArrowRight',
	'PageUp',
	'PageDown',
	'Home',
	'End'
]);

const isFirstScreen = (source: BlockSource): source is FirstScreenSource => 'resolve' in source;

/** The editor's HTML of the whole note. */
export function wholeHtml(editor: Editor): string {
	completeDocument(editor);
	return editor.getHTML();
}

/** True while some of a long note is still to be appended. */
export function isFilling(editor: Editor): boolean {
	return fills.get(editor)?.pending ?? false;
}

/** The document the editor was loaded with (or last swapped to), whole even while its rest is still coming in. */
export function loadedDocumentOf(editor: Editor): PmNode {
	return loadedSources.get(editor)?.whole() ?? editor.state.doc;
}

/** A text node the framework's HTML loading drops: a line break (and two blanks) between tags. */
const LAYOUT_WHITESPACE = /^(\n\s\s|\n)$/;

/** The HTML parsed, without the text nodes the framework's HTML loading drops (found by the engine's own tree walker). */
function parsedBody(html: string): HTMLElement {
	const body = new window.DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
	const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
	const dropped: Node[] = [];
	for (let node = walker.nextNode(); node; node = walker.nextNode()) if (LAYOUT_WHITESPACE.test(node.nodeValue ?? '')) dropped.push(node);
	for (const node of dropped) node.parentNode?.removeChild(node);
	return body;
}

/**
 * The document the framework would build from `html`, built without its walk
 * over every node of the parsed HTML from script (a second on a 1 MB note).
 */
export function documentFromHtml(html: string, schema: Schema): PmNode {
	return PmDomParser.fromSchema(schema).parse(parsedBody(html));
}

// Top-level elements parsed at a time by a lazy source.
const PARSE_GROUP = 24;

const isElement = (node: Node | undefined): boolean => node?.nodeType === 1;

/**
 * The blocks of `html`, parsed a group of top-level elements at a time as
 * they are asked for: the document of a long note is built as far as it is
 * shown, the rest while it comes in. The same nodes as one parse of the whole:
 * a group ends only between two elements (text beside a cut would be wrapped
 * with its neighbours in one parse), and a group that gives nothing leaves out
 * the empty paragraph the parser fills in for it.
 */
export function htmlBlockSource(html: string, schema: Schema): BlockSource {
	// Let go of once every block is parsed: the parsed HTML is a second copy of the whole
	// note's DOM, and the parse left a script wrapper on each of its nodes.
	let parsed: { body: HTMLElement; children: NodeListOf<ChildNode> } | null = null;
	{
		const body = parsedBody(html);
		parsed = { body, children: body.childNodes };
	}
	const parser = PmDomParser.fromSchema(schema);
	const count = parsed.children.length;
	const nodes: PmNode[] = [];
	let parsedTo = 0;
	let handed = 0;
	let built: PmNode | null = null;

	const parseGroup = () => {
		const { body, children } = parsed!;
		let end = Math.min(count, parsedTo + PARSE_GROUP);
		while (end < count && !(isElement(children[end - 1]) && isElement(children[end]))) end++;
		const doc = parser.parse(body, { from: parsedTo, to: end });
		let paragraphs = false;
		for (let i = parsedTo; i < end && !paragraphs; i++) paragraphs = children[i]?.nodeName === 'P';
		const filled = doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' && doc.firstChild!.content.size === 0 && !paragraphs;
		if (!filled) doc.forEach((child) => nodes.push(child));
		parsedTo = end;
	};
	const whole = (): PmNode => {
		if (built) return built;
		while (parsedTo < count) parseGroup();
		built = nodes.length ? documentOf(schema, nodes) : parser.parse(parsed!.body);
		parsed = null;
		return built;
	};
	if (count === 0) whole();
	return {
		take(size) {
			const out: PmNode[] = [];
			let taken = 0;
			while (taken < size) {
				if (handed === nodes.length) {
					if (parsedTo >= count) break;
					parseGroup();
					continue;
				}
				const node = nodes[handed++]!;
				out.push(node);
				taken += node.nodeSize;
			}
			return out;
		},
		get done() {
			return parsedTo >= count && handed >= nodes.length;
		},
		whole,
		rest() {
			whole();
			return nodes.slice(handed);
		},
		parseAhead(until) {
			while (parsedTo < count && performance.now() < until) parseGroup();
			return parsedTo >= count;
		}
	};
}

export function createPageEditor(options: PageEditorOptions): Editor {
	const sizes = options.fill === false ? null : (options.fill ?? DEFAULT_FILL_SIZES);
	let source: BlockSource | null = null;
	const editor = new Editor({
		element: options.element,
		extensions: editorExtensions,
		content: '',
		// The schema exists from here on; the document is built with it before the view is.
		onBeforeCreate: ({ editor }) => {
			const firstScreen = options.firstScreen;
			if (sizes && firstScreen) {
				const { schema } = editor;
				const own: FirstScreenSource = firstScreenSource({
					schema,
					first: htmlBlockSource(options.html, schema),
					whole: () => htmlBlockSource(firstScreen.whole(), schema),
					...(firstScreen.ready ? { ready: () => firstScreen.ready!() } : {}),
					view: () => (loadedSources.get(editor) === own && !editor.isDestroyed ? editor.view : null),
					onWhole: () => {
						if (loadedSources.get(editor) === own && !editor.isDestroyed) firstScreen.onWhole?.(editor);
					}
				});
				editor.on('transaction', ({ transaction }) => own.track(transaction));
				source = own;
				return;
			}
			// A short note is parsed whole; a long one as far as its first screens.
			source =
				sizes && options.html.length > 4 * sizes.first
					? htmlBlockSource(options.html, editor.schema)
					: documentSource(documentFromHtml(options.html, editor.schema));
		},
		editable: options.editable,
		editorProps: {
			attributes: { class: 'prose pl-editor-content', 'data-testid': 'editor-content', spellcheck: 'true' },
			// Selecting all or going to the end means the whole note, also while its rest is coming in.
			handleKeyDown: (_view, event) => {
				// A key that may edit lands on the whole note's blocks, never on a first screen of it
				// (the key waits for the parse if the worker has not answered yet); moving around does not wait.
				ensureWholeParse(editor, MOVING_KEYS.has(event.key) && !event.ctrlKey && !event.metaKey);
				if ((event.ctrlKey || event.metaKey) && (event.key === 'a' || event.key === 'End')) completeDocument(editor);
				return false;
			},
			handlePaste: () => {
				ensureWholeParse(editor);
				return false;
			},
			handleDrop: () => {
				ensureWholeParse(editor);
				return false;
			}
		},
		onUpdate: ({ editor, transaction }) => {
			if (isFilling(editor)) editedWhileFilling.add(editor);
			options.onUpdate(editor, transaction);
		},
		onSelectionUpdate: ({ editor }) => options.onSelectionUpdate?.(editor)
	});
	// Focusing an editor that already shows a long note costs the web view about
	// a whole layout of it (seconds for 1 MB); focused while still empty it
	// costs nothing, and the note comes in as the state the view is built on
	// (no transaction: nothing to undo, no update, no plugin sees a change).
	if (options.editable) editor.view.focus();
	// Set by the creation hook above.
	const loaded = source ? makeGrowable(source) : null;
	if (loaded) {
		loadedSources.set(editor, loaded);
		// A first screen's blocks are put right from the whole parse later, each whole: none is cut.
		const first = isFirstScreen(loaded) || !sizes ? { nodes: loaded.take(sizes ? sizes.first : Infinity), cut: null } : takePart(loaded, sizes.first, sizes.step);
		const whole = loaded.done && !first.cut;
		const doc = whole ? loaded.whole() : documentOf(editor.schema, first.nodes);
		editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));
		if (!whole && sizes) {
			const host = options.element;
			host.setAttribute('data-filling', 'true');
			const fill = startDocumentFill(editor.view, loaded, sizes.step, {
				...(options.scheduleFill ? { schedule: options.scheduleFill } : {}),
				cut: first.cut,
				instead: () => prepareSaveStep(editor),
				onStop: () => {
					host.removeAttribute('data-filling');
					if (fills.get(editor) === fill) fills.delete(editor);
					const context = pendingBindings.get(editor);
					pendingBindings.delete(editor);
					if (!context || editor.isDestroyed) return;
					const doc = loaded.whole();
					if (!isBoundEarly(editor, doc, context)) bindBlockSources(doc, context);
					boundEarly.delete(editor);
				},
				onDone: () => {
					if (!editor.isDestroyed) options.onFilled?.(editor);
				}
			});
			fills.set(editor, fill);
			editor.on('destroy', () => {
				pendingBindings.delete(editor);
				fill.cancel();
			});
		}
	}
	attachCodeBlockToolbars(editor);
	return editor;
}

/**
 * The editor as the content controller sees it, able to keep the document as
 * it is now and turn it into HTML later: the document is immutable, so the
 * snapshot costs nothing until its HTML is asked for.
 */
export function contentEditorOf(editor: Editor): ContentEditor {
	return {
		getHTML: () => wholeHtml(editor),
		get isDestroyed() {
			return editor.isDestroyed;
		},
		snapshotHTML: () => {
			// Taken at mount, while a long note may still be coming in: then the note as loaded, built when asked for.
			const doc = isFilling(editor) ? null : editor.state.doc;
			const { schema } = editor;
			return () => getHTMLFromFragment((doc ?? loadedDocumentOf(editor)).content, schema);
		},
		snapshotIsLoaded: () => {
			const doc = isFilling(editor) ? null : editor.state.doc;
			// The filled-in document holds the loaded blocks themselves, so this compares little more than its children.
			return () => {
				const loaded = loadedDocumentOf(editor);
				return doc === null || doc === loaded || doc.eq(loaded);
			};
		}
	};
}

/**
 * Binds the note as loaded to its source blocks now, if that waits for the
 * note to be whole; the binding is made again at the end only if the note as
 * loaded has changed by then (a long table grown in place of the loaded one).
 */
function bindPendingNow(editor: Editor): void {
	const context = pendingBindings.get(editor);
	const source = loadedSources.get(editor);
	if (!context || !source) return;
	const doc = source.whole();
	if (isBoundEarly(editor, doc, context)) return;
	if (bindBlockSources(doc, context)) boundEarly.set(editor, { doc, context });
	else boundEarly.delete(editor);
}

// The note as loaded, and the context it was bound with, when that was before the note was whole.
const boundEarly = new WeakMap<Editor, { doc: PmNode; context: EditorMarkdownContext }>();

function isBoundEarly(editor: Editor, doc: PmNode, context: EditorMarkdownContext): boolean {
	const early = boundEarly.get(editor);
	return early !== undefined && early.context === context && sameChildren(early.doc, doc);
}

function sameChildren(a: PmNode, b: PmNode): boolean {
	if (a === b) return true;
	if (a.childCount !== b.childCount) return false;
	for (let i = 0; i < a.childCount; i++) if (a.child(i) !== b.child(i)) return false;
	return true;
}

// How long one step of the work ahead of a save runs (a step that appends runs longer).
const PREPARE_STEP_MS = 50;
// Editors edited while their note was still coming in.
const editedWhileFilling = new WeakSet<Editor>();

/**
 * The work a save of a note still coming in cannot do without (its blocks
 * not shown yet parsed, the note bound to its source), done by the fill's
 * steps in place of appending once the user has edited the note: the autosave
 * then finds it done instead of doing it all in its own frame. Edits made
 * meanwhile change nothing of it. False when there is nothing to do (the
 * step appends as usual).
 */
function prepareSaveStep(editor: Editor): boolean {
	const source = loadedSources.get(editor);
	if (!editedWhileFilling.has(editor) || editor.isDestroyed || !source) return false;
	const started = performance.now();
	if (!(source.parseAhead?.(started + PREPARE_STEP_MS) ?? true)) return true;
	const context = pendingBindings.get(editor);
	// Nothing to bind yet (a first screen whose whole parse is still to be taken in), or bound already: the fill goes on.
	if (!context || isBoundEarly(editor, source.whole(), context)) return false;
	// A step that parsed much leaves the binding to the next one.
	if (performance.now() - started > PREPARE_STEP_MS / 4) return true;
	bindPendingNow(editor);
	return true;
}

/** The editor as the serializer sees it, holding `doc` instead of what the view shows. */
function holding(editor: Editor, doc: PmNode): EditorLike {
	const { schema } = editor;
	return {
		state: { doc, schema } as EditorState,
		schema,
		getHTML: () => getHTMLFromFragment(doc.content, schema)
	};
}

/** The page's serializer: the live document to Markdown, block by block where it can. */
export interface PageSerializer {
	(editor: Editor, context: EditorMarkdownContext): string;
	/**
	 * Walks the note bound to its source once, so that the first save after it
	 * only writes from the edit on: on a long note that walk is a frame's work,
	 * better spent while the note comes in than in the frame of a save. Nothing
	 * happens unless the note is whole and bound (else it would convert every block).
	 */
	warm(editor: Editor, context: EditorMarkdownContext): void;
	readonly counts: SerializerCounts;
}

/** One serializer per page: it caches per block of the document it last saw. */
export function createPageSerializer(): PageSerializer {
	const serializer = createIncrementalSerializer();
	// The controller may hand over its own view of the editor (no document of its own): nothing to complete then.
	const serialize = (editor: Editor, context: EditorMarkdownContext) => {
		const fill = fills.get(editor);
		if (fill?.pending && !editor.isDestroyed) {
			// The rest of a note still coming in is saved as loaded, without appending it to the view first
			// (seconds of page work on a long note): the note as it will be once whole.
			const doc = fill.preview();
			bindPendingNow(editor);
			return serializer.serialize(holding(editor, doc), context).markdown;
		}
		completeDocument(editor);
		return serializer.serialize(editor, context).markdown;
	};
	const warm = (editor: Editor, context: EditorMarkdownContext) => {
		const table = context.blockSources;
		if (editor.isDestroyed || isFilling(editor) || !table || !boundTables.has(table)) return;
		try {
			// Never the whole-document conversion: a note the source path cannot write is left to its save.
			serializer.serializeMarkdown(editor, context, () => '');
		} catch {
			// A block that cannot be converted is the save's to report.
		}
	};
	return Object.assign(serialize, { warm, counts: serializer.counts });
}

/**
 * Ties a document the editor has just taken to the source blocks of the parse
 * it came from, so saving writes untouched blocks back as they were read. Only
 * the HTML of that very parse qualifies (with `context` the parse's context or
 * a copy of it): a document rebuilt from edited HTML must never be taken for
 * the note as loaded.
 */
export function bindLoadedDocument(editor: Editor, html: string, context: EditorMarkdownContext, parse: EditorHtmlResult | null): boolean {
	if (!parse || parse.html !== html || !context.blockSources) return false;
	// A note still coming in is bound once it is whole: before anything can save it.
	if (isFilling(editor)) {
		pendingBindings.set(editor, context);
		return true;
	}
	return bindBlockSources(loadedDocumentOf(editor), context);
}

/**
 * The editor's document as loaded, bound to the text it was read from, or
 * null when it cannot be bound; its document is built when first asked for.
 */
export function loadedDocumentFor(
	editor: Editor,
	html: string,
	context: EditorMarkdownContext,
	parse: { text: string; result: EditorHtmlResult } | null
): LoadedDocument | null {
	const sources = context.blockSources;
	if (!parse || !sources || !bindLoadedDocument(editor, html, context, parse.result)) return null;
	return {
		get doc() {
			return loadedDocumentOf(editor);
		},
		sources,
		text: parse.text,
		parseHtml: html
	};
}

/** A document bound to the text it was loaded from. */
export interface LoadedDocument {
	doc: PmNode;
	sources: BlockSourceTable;
	text: string;
	/** The parse's HTML the editor took. */
	parseHtml: string;
	/** The document's own HTML, made when first asked for. */
	html?: string;
}

/**
 * Editing HTML to Markdown, where the HTML of a document exactly as bound to
 * its text is that text (every block is written from its source), without a
 * conversion of the whole note.
 */
export function convertEditorHtml(html: string, context: EditorMarkdownContext, loaded: LoadedDocument | null): string {
	if (loaded && context.blockSources === loaded.sources) {
		if (html === loaded.parseHtml) return loaded.text;
		loaded.html ??= getHTMLFromFragment(loaded.doc.content, loaded.doc.type.schema);
		if (html === loaded.html) return loaded.text;
	}
	return editorHtmlToMarkdown(html, context);
}

/** Replaces the document in place without an update event; false when the content was refused. */
export function swapEditorContent(editor: Editor, html: string): boolean {
	// The rest of the note that was being shown has no place in the new content.
	fills.get(editor)?.cancel();
	pendingBindings.delete(editor);
	boundEarly.delete(editor);
	try {
		const swapped = editor.commands.setContent(documentFromHtml(html, editor.schema), { emitUpdate: false });
		if (swapped) loadedSources.set(editor, documentSource(editor.state.doc));
		return swapped;
	} catch (error) {
		console.error('[editor] could not swap the editor content:', error);
		return false;
	}
}

/**
 * Points the editor's preserved-block, diagram and image views at the note's
 * current context; without it preserved blocks only show their chips and
 * images never resolve. Call it whenever the context is replaced.
 */
export function connectPageEditorContext(
	editor: Editor,
	context: EditorMarkdownContext,
	absolutePath: string | null,
	onEditSource?: (id: number) => void
): void {
	if (editor.isDestroyed) return;
	connectEditorContext(editor, context, {
		...(onEditSource ? { onEditSource } : {}),
		resolveImage: async (src) => {
			const resolved = await resolveImageSrc(src, { mode: 'local', absolutePath });
			return resolved.ok ? resolved.url : null;
		}
	});
}
