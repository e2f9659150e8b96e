/**
 * Content entering the editor other than by typing: a pasted or dropped
 * image is stored beside the note and linked; pasted Markdown is rendered
 * through the note's own pipeline (so it saves as written); foreign HTML is
 * sanitised before the editor reads it. Everything else is the editor's own
 * paste.
 */
import DOMPurify from 'dompurify';
import type { Editor } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { appendMarkdownToEditorContext, type EditorMarkdownContext } from '../../markdown';
import { looksLikeMarkdown } from '../comparison';
import type { SaveImageResult } from '../../local/links/note-assets';
import type { NoticePort } from '../page/local-store-port';
import { optimizeImage, type ImageCodec } from './optimize-image';
import { MARKDOWN_FILE_NAME } from './markdown-import';

export const IMAGE_EXTENSION_FOR_MIME: Record<string, string> = {
	'image/png': 'png',
	'image/jpeg': 'jpg',
	'image/jpg': 'jpg',
	'image/gif': 'gif',
	'image/webp': 'webp',
	'image/svg+xml': 'svg',
	'image/bmp': 'bmp',
	'image/avif': 'avif',
	'image/x-icon': 'ico'
};

const EXTENSION_FOR_NAME = /\.(png|jpe?g|gif|webp|svg|bmp|avif|ico)$/i;

export interface PastePorts {
	editor(): Editor | null;
	/** False while the note cannot take images (no file path). */
	canStoreImages(): boolean;
	storeImage(bytes: Uint8Array, extension: string): Promise<SaveImageResult>;
	/** Pushes pending edits into the store; false when they cannot be converted. */
	flush(): boolean;
	getContext(): EditorMarkdownContext;
	setContext(context: EditorMarkdownContext): void;
	notices: NoticePort;
	codec?: ImageCodec;
	/** A Markdown file's text dropped onto the empty note becomes the note's text. */
	importMarkdown?(text: string): void;
}

export const pastePluginKey = new PluginKey('notePaste');

function inCode(state: EditorState): boolean {
	const { $from, $to } = state.selection;
	for (const $pos of [$from, $to]) {
		if ($pos.parent.type.spec.code) return true;
		if ($pos.marks().some((m) => m.type.name === 'code')) return true;
	}
	return false;
}

/** The paste starts a new block: an empty top-level paragraph, or a selection of whole top-level blocks. */
function startsNewBlock(state: EditorState): boolean {
	const { $from, $to, empty } = state.selection;
	if (empty) return $from.depth === 1 && $from.parent.type.name === 'paragraph' && $from.parent.content.size === 0;
	return $from.depth >= 1 && $from.parentOffset === 0 && $to.parentOffset === $to.parent.content.size && $from.depth === 1 && $to.depth === 1;
}

function isEmptyDocument(state: EditorState): boolean {
	const { doc } = state;
	return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' && doc.firstChild!.content.size === 0;
}

/** While dragging only the types are known: a Markdown file shows as one of these (or as no type at all). */
function mayBeMarkdownFile(item: DataTransferItem): boolean {
	return item.kind === 'file' && (item.type === '' || item.type === 'text/markdown' || item.type === 'text/x-markdown');
}

async function importDropped(ports: PastePorts, file: File): Promise<void> {
	const editor = ports.editor();
	if (!editor || !ports.importMarkdown) return;
	const doc = editor.state.doc;
	try {
		const text = await file.text();
		// Typed into meanwhile, or another note: the drop no longer meets an empty note.
		if (ports.editor() !== editor || editor.state.doc !== doc) return;
		ports.importMarkdown(text);
	} catch (error) {
		console.error('[PromptEditor] importMarkdownContent failed:', error);
		ports.notices.error('Could not import the file');
	}
}

function imageFileOf(items: Iterable<DataTransferItem | File>): File | null {
	for (const item of items) {
		const file = item instanceof File ? item : item.kind === 'file' ? item.getAsFile() : null;
		if (file && (file.type.startsWith('image/') || EXTENSION_FOR_NAME.test(file.name))) return file;
	}
	return null;
}

function extensionFor(file: File): string | null {
	return IMAGE_EXTENSION_FOR_MIME[file.type] ?? EXTENSION_FOR_NAME.exec(file.name)?.[1]?.toLowerCase().replace('jpeg', 'jpg') ?? null;
}

/** Optimises and stores `file`, then inserts its image at `pos` (the selection start by default) if the same editor still shows the same document. */
export async function insertImageFile(ports: PastePorts, file: File, failure: string, pos?: () => number | null): Promise<boolean> {
	const editor = ports.editor();
	if (!editor) return false;
	const doc = editor.state.doc;
	const extension = extensionFor(file);
	if (!extension) {
		ports.notices.error(`${failure}: unsupported image type`);
		return false;
	}
	try {
		const bytes = new Uint8Array(await file.arrayBuffer());
		const optimized = await optimizeImage(bytes, file.type || `image/${extension}`, extension, ports.codec);
		if (ports.editor() !== editor || editor.isDestroyed) return false;
		const saved = await ports.storeImage(optimized.bytes, optimized.extension);
		if (ports.editor() !== editor || editor.isDestroyed) return false;
		if (!saved.ok) {
			ports.notices.error(failure);
			return false;
		}
		return insertImageNode(editor, saved.relativeSrc, pos?.() ?? (editor.state.doc === doc ? editor.state.selection.from : editor.state.selection.from));
	} catch (error) {
		console.error('[PromptEditor] insertPastedImage failed:', error);
		ports.notices.error(failure);
		return false;
	}
}

export function insertImageNode(editor: Editor, src: string, at: number): boolean {
	const type = editor.schema.nodes.markdownImage;
	if (!type) return false;
	const node = type.create({ src, alt: '' });
	const { state } = editor;
	const pos = Math.min(Math.max(0, at), state.doc.content.size);
	const $pos = state.doc.resolve(pos);
	if ($pos.parent.inlineContent && $pos.parent.type.contentMatch && $pos.parent.canReplaceWith($pos.index(), $pos.index(), type)) {
		editor.view.dispatch(state.tr.insert(pos, node));
		return true;
	}
	// Not a place for an inline image: the nearest paragraph that takes one, or a new one.
	return editor.chain().setTextSelection(pos).insertContent({ type: 'paragraph', content: [{ type: 'markdownImage', attrs: { src, alt: '' } }] }).run();
}

function pasteMarkdown(view: EditorView, ports: PastePorts, text: string): boolean {
	const editor = ports.editor();
	if (!editor) return false;
	const before = ports.getContext();
	const docBefore = view.state.doc;
	try {
		const { html, context } = appendMarkdownToEditorContext(text, before);
		ports.setContext(context);
		if (!editor.commands.insertContent(html, { parseOptions: { preserveWhitespace: false } })) throw new Error('the editor refused the pasted content');
		return true;
	} catch (error) {
		if (view.state.doc === docBefore) ports.setContext(before);
		console.error('Paste failed:', error);
		const invalid = error instanceof Error && /invalid content/i.test(error.message);
		ports.notices.error(
			invalid
				? 'Could not paste: the markdown appears to be malformed (e.g., broken table or nested code fences).'
				: 'Could not paste content. Please check the formatting.',
			5000
		);
		return true;
	}
}

export function createPastePlugin(ports: PastePorts): Plugin {
	return new Plugin({
		key: pastePluginKey,
		props: {
			transformPastedHTML: (html) => (html.includes('data-pm-slice') ? html : DOMPurify.sanitize(html, { WHOLE_DOCUMENT: false })),
			handlePaste: (view, event) => {
				if (!view.editable) return false;
				const data = event.clipboardData;
				if (!data) return false;
				const image = imageFileOf([...data.items]);
				if (image && ports.canStoreImages()) {
					event.preventDefault();
					void insertImageFile(ports, image, 'Could not paste image');
					return true;
				}
				if (inCode(view.state)) return false;
				const text = data.getData('text/plain');
				if (!text) return false;
				const html = data.getData('text/html');
				if (!looksLikeMarkdown(text, html, startsNewBlock(view.state))) return false;
				event.preventDefault();
				if (!ports.flush()) return true;
				return pasteMarkdown(view, ports, text);
			},
			handleDOMEvents: {
				dragover: (view, event) => {
					if (!view.editable || !event.dataTransfer) return false;
					const items = [...event.dataTransfer.items];
					const image = ports.canStoreImages() && items.some((i) => i.kind === 'file' && i.type.startsWith('image/'));
					const markdown = !!ports.importMarkdown && isEmptyDocument(view.state) && items.some(mayBeMarkdownFile);
					if (image || markdown) {
						event.preventDefault();
						event.dataTransfer.dropEffect = 'copy';
						return true;
					}
					return false;
				}
			},
			handleDrop: (view, event) => {
				if (!view.editable || !event.dataTransfer?.files.length) return false;
				const files = [...event.dataTransfer.files];
				const markdown = files.find((f) => MARKDOWN_FILE_NAME.test(f.name));
				if (markdown && ports.importMarkdown && isEmptyDocument(view.state)) {
					event.preventDefault();
					void importDropped(ports, markdown);
					return true;
				}
				if (!ports.canStoreImages()) return false;
				const image = imageFileOf(files);
				if (!image) return false;
				event.preventDefault();
				const hit = view.posAtCoords({ left: event.clientX, top: event.clientY });
				// The drop point, carried through edits made while the image is stored.
				let at = hit?.pos ?? view.state.selection.from;
				const startDoc = view.state.doc;
				const track = () => {
					const editor = ports.editor();
					if (!editor) return null;
					if (editor.state.doc !== startDoc) at = Math.min(at, editor.state.doc.content.size);
					return at;
				};
				void insertImageFile(ports, image, 'Could not insert image', track);
				return true;
			}
		}
	});
}
