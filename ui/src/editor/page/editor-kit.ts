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
import { bindBlockSources, createIncrementalSerializer } from '../incremental-serializer';
import { resolveImageSrc } from '../image-resolve';
import { DEFAULT_FILL_SIZES, fillBoundaries, firstPart, startDocumentFill, type DocumentFill, type FillOptions, type FillSizes } from './document-fill';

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
}

const fills = new WeakMap<Editor, DocumentFill>();

/**
 * The editor's document, whole: a long note still coming in is appended now.
 * Everything that reads the document to save or hand it on goes through here.
 */
export function completeDocument(editor: Editor): PmNode {
	fills.get(editor)?.finish();
	return editor.state.doc;
}

/** The editor's HTML of the whole note. */
export function wholeHtml(editor: Editor): string {
	completeDocument(editor);
	return editor.getHTML();
}

/** True while some of a long note is still to be appended. */
export function isFilling(editor: Editor): boolean {
	return fills.get(editor)?.pending ?? false;
}

/** The document the editor was loaded with, whole even while its rest is still coming in. */
export function loadedDocumentOf(editor: Editor): PmNode {
	return fills.get(editor)?.whole ?? editor.state.doc;
}

/** A text node the framework's HTML loading drops: a line break (and two blanks) between tags. */
const LAYOUT_WHITESPACE = /^(\n\s\s|\n)$/;

/**
 * The document the framework would build from `html`, built without its walk
 * over every node of the parsed HTML from script (a second on a 1 MB note):
 * the text nodes it drops are found by the engine's own tree walker.
 */
export function documentFromHtml(html: string, schema: Schema): PmNode {
	const body = new window.DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
	const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
	const dropped: Node[] = [];
	for (let node = walker.nextNode(); node; node = walker.nextNode()) if (LAYOUT_WHITESPACE.test(node.nodeValue ?? '')) dropped.push(node);
	for (const node of dropped) node.parentNode?.removeChild(node);
	return PmDomParser.fromSchema(schema).parse(body);
}

export function createPageEditor(options: PageEditorOptions): Editor {
	let loaded: PmNode | null = null;
	const editor = new Editor({
		element: options.element,
		extensions: editorExtensions,
		content: '',
		// The schema exists from here on; the document is built with it before the view is.
		onBeforeCreate: ({ editor }) => {
			loaded = documentFromHtml(options.html, editor.schema);
		},
		editable: options.editable,
		editorProps: { attributes: { class: 'prose pl-editor-content', 'data-testid': 'editor-content', spellcheck: 'true' } },
		onUpdate: ({ editor, transaction }) => options.onUpdate(editor, transaction),
		onSelectionUpdate: ({ editor }) => options.onSelectionUpdate?.(editor)
	});
	// Focusing an editor that already shows a long note costs the web view about
	// a whole layout of it (seconds for 1 MB); focused while still empty it
	// costs nothing, and the note comes in as the state the view is built on
	// (no transaction: nothing to undo, no update, no plugin sees a change).
	if (options.editable) editor.view.focus();
	const whole: PmNode | null = loaded;
	if (whole) {
		const cuts = options.fill === false ? [] : fillBoundaries(whole, options.fill ?? DEFAULT_FILL_SIZES);
		editor.view.updateState(EditorState.create({ doc: cuts.length ? firstPart(whole, cuts[0]!) : whole, plugins: editor.state.plugins }));
		if (cuts.length) {
			const host = options.element;
			host.setAttribute('data-filling', 'true');
			const fill = startDocumentFill(editor.view, whole, cuts, {
				...(options.scheduleFill ? { schedule: options.scheduleFill } : {}),
				onStop: () => {
					host.removeAttribute('data-filling');
					if (fills.get(editor) === fill) fills.delete(editor);
				},
				onDone: () => {
					if (!editor.isDestroyed) options.onFilled?.(editor);
				}
			});
			fills.set(editor, fill);
			editor.on('destroy', () => fill.cancel());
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
			// Taken at mount, while a long note may still be coming in: the note as loaded.
			const doc = isFilling(editor) ? loadedDocumentOf(editor) : editor.state.doc;
			const { schema } = editor;
			return () => getHTMLFromFragment(doc.content, schema);
		}
	};
}

/** One serializer per page: it caches per block of the document it last saw. */
export function createPageSerializer(): (editor: Editor, context: EditorMarkdownContext) => string {
	const serializer = createIncrementalSerializer();
	return (editor, context) => {
		completeDocument(editor);
		return serializer.serialize(editor, context).markdown;
	};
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
	return bindBlockSources(loadedDocumentOf(editor), context);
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
	try {
		return editor.commands.setContent(documentFromHtml(html, editor.schema), { emitUpdate: false });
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
