/**
 * The editing surface's extensions, the incremental serializer that turns the
 * editor's document back into Markdown block by block, and the cloud draft
 * backup. The editor page imports from here (through ../index.ts).
 */
export { defaultExtensions, editorExtensions, programExtensions } from './editor-extensions';
export { CODE_SPACE, RESTORE_CODE_SPACE_META, imageMarkdown, toggleCellCheckboxAt } from './inline-nodes';
export type { ImageResolver, InlineMathStorage, MarkdownImageStorage, MathRenderer } from './inline-nodes';
export { DataBlockForm } from './data-block-node';
export { DurableBlockView, parseTokenIds } from './durable-block';
export type { DurableBlockStorage, MermaidRenderer } from './durable-block';
export { isSafeHref } from './block-nodes';
export { connectEditorContext } from './context-hooks';
export type { EditorContextHooks } from './context-hooks';
export { SEARCH_DRAW_ALL_LIMIT, cleanPastedCodeHtml, searchHighlightKey, searchMatchCount, searchMatches, sliceToPlainText } from './decorations';
export type { SearchRange } from './decorations';
export { createIncrementalSerializer } from '../incremental-serializer';
export type {
	EditorLike,
	IncrementalSerializer,
	SerializerCounts,
	SerializerFallbackReason
} from '../incremental-serializer';
export { DraftBackup, draftBackup, DRAFT_BACKUP_MAX_AGE_MS } from '../draft-backup';
export type { DraftRecord } from '../draft-backup';
