/**
 * Reading mode: sanitised note HTML, charts, diagram guards, copy
 * conversions and the small utilities shared by reading and editing views.
 */
export { default as NoteContent } from './NoteContent.svelte';
export { default as YamlCollectionView } from './YamlCollectionView.svelte';

export {
	DATA_BLOCK_RENDER_BUDGET,
	NOTE_HTML_SANITIZE_CONFIG,
	headingSlug,
	sanitizeNoteFragment,
	sanitizeNoteHtml
} from './sanitize';
export type { SanitizeOptions } from './sanitize';
export { renderNoteContentHtml, renderNoteHtml } from './render-note';
export type { RenderNoteOptions } from './render-note';
export { renderDataBlockChart } from './data-chart';
export { collectionCellText, entryCountText, readYamlCollection } from './yaml-collection';
export type { YamlCollection } from './yaml-collection';
export { addCodeToolbars, codeCopyText, enhanceLinks, enhanceNoteContent, isExternalHttpLink, renderDataBlocks } from './enhance';
export type { ClipboardWriter } from './enhance';
export { MERMAID_IMAGE_REFUSAL, guardMermaidSource, stripRemoteImages } from './mermaid-guard';
export { editorHtmlToPlainText } from './plain-text-copy';
export { findMatches, normalizeFindQuery } from './find-matches';
export type { TextMatch } from './find-matches';
export { exportFilename, markdownWithFrontmatter, sanitizeFilenameStem } from './download-names';
export { contextAbove, currentTheme, frameBackground, keepScrollTop, scrollTargetFor } from './scroll';
export type { Theme } from './scroll';
export { looksLikeMarkdown, normalizeMarkdown, normalizeMarkdownForComparison } from './comparison';
export { editorHtmlToRichHtml } from './rich-text-copy';
export { renderReadingHtml } from './reading-html';
export {
	DEFAULT_RESERVED_HEIGHT,
	ReservedHeights,
	clampZoom,
	contrastRatio,
	createLightboxStore,
	diagramDisplayWidth,
	fitZoom,
	mermaidLightboxStore,
	repairedLabelColour,
	wheelZoom
} from './diagram-layout';
export type { LightboxStore, LightboxTarget } from './diagram-layout';
