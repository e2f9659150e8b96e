/**
 * Fills the editor's node storages from the note's `EditorMarkdownContext`,
 * so preserved blocks show their sources, diagrams and math render, and find
 * can search diagram sources. Call it after every content swap that brings a
 * new context.
 */
import type { Editor } from '@tiptap/core';
import type { EditorMarkdownContext } from '../../markdown';
import type { DurableBlockStorage } from './durable-block';
import type { ImageResolver, MarkdownImageStorage } from './inline-nodes';

export interface EditorContextHooks {
	/** Opens the block source dialog for a preserved block. */
	onEditSource?: (id: number) => void;
	/** Resolves a note's image source to a displayable URL; null keeps the chip. */
	resolveImage?: ImageResolver;
	onMermaidLayoutChanged?: () => void;
	onExpandDiagram?: (svg: Element, source: string) => void;
}

interface Storages {
	durableBlock?: DurableBlockStorage;
	markdownImage?: MarkdownImageStorage;
}

export function connectEditorContext(editor: Editor, context: EditorMarkdownContext, hooks: EditorContextHooks = {}): void {
	const storage = editor.storage as unknown as Storages;
	const durable = storage.durableBlock;
	if (durable) {
		// A preserved source keeps the line ending that separated it from what followed; the view shows the block itself.
		durable.getBlockSource = (id) => context.durableBlocks.get(id)?.replace(/\n+$/, '');
		durable.isLossyHtmlBlock = (id) => context.lossyHtmlBlockIds?.has(id) ?? false;
		durable.onEditSource = hooks.onEditSource ?? null;
		durable.onMermaidLayoutChanged = hooks.onMermaidLayoutChanged ?? null;
		durable.onExpandDiagram = hooks.onExpandDiagram ?? null;
		durable.refreshAll();
	}
	const images = storage.markdownImage;
	if (images && hooks.resolveImage !== undefined) {
		images.resolveImage = hooks.resolveImage;
		images.refreshAll();
	}
}
