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
export { default as MermaidLightbox } from './MermaidLightbox.svelte';
export { loadMathRenderer, renderDisplayMathBlock, renderInlineMath, renderMathInto } from './math-render';
export type { MathRenderOptions } from './math-render';
export { loadDiagramRenderer, pageThemeVariables, renderMermaidSvg, renderMermaidSvgIfStillWanted } from './diagram-render';
export type { DiagramThemeOptions } from './diagram-render';
export {
	cancelDurableRenders,
	createMermaidRenderScheduler,
	diagramFrame,
	diagramScheduler,
	layoutDiagram,
	markStaticDurableBlocks,
	onThemeChange,
	relayoutDiagrams,
	renderDurableBlocks,
	rerenderDiagramsForTheme,
	scheduleDiagram,
	scrollContainerOf
} from './diagram-scheduler';
export type { DiagramCallbacks, MermaidRenderScheduler, ScrollPin } from './diagram-scheduler';
export { highlightCodeBlocks, highlightCodeElement, loadHighlighter } from './code-highlight';
export { assetUrl, imageName, isRemoteImageSrc, resolveImageSrc, resolveNoteImages } from './image-resolve';
export type { ImageResolution, ImageResolveContext, LocalImageContext } from './image-resolve';
export { mountReadingContent, relayoutOnResize } from './reading-view';
export type { ReadingMount, ReadingMountOptions } from './reading-view';
export { planNoteParts } from './render-note';
export { createSanitizeContinuation, footnoteList } from './sanitize';
export { expandPreservedFences } from './preserved-fences';
export { finishPendingScroll, pinScrollPosition, scrollToElement, scrollToHeading, scrollToMatch, scrollToPosition } from './scroll-stability';
export type { PinOptions, PinTarget } from './scroll-stability';
export { MAX_FIND_MARKERS, assignLanes, clusterMarkers, nextStep, railCentre, railMarkers, sampleEvenly, stepLabel, thumbLength } from './marker-rail';
export type { RailGeometry, RailMarker, RailSpan, RailStep } from './marker-rail';
export { buildDownloadHtml, downloadHtmlDocument, fixedThemeOptions } from './download-html';
export * from './extensions';
export * as editorPage from './page';
