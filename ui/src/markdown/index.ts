/**
 * The Markdown pipeline: front matter, preserved and data blocks, Markdown to
 * editing HTML and back, source positions. Other areas import from here only.
 */
export {
	BYTE_ORDER_MARK,
	FRONTMATTER_PATTERN,
	buildFrontmatterBlock,
	extractFrontmatterYaml,
	joinFrontmatter,
	splitFrontmatter
} from './frontmatter';
export type { FrontmatterSplit } from './frontmatter';

export {
	DATA_BLOCK_LIMITS,
	DATA_BLOCK_TYPES,
	convertDataBlock,
	dataBlockFence,
	dataNumber,
	defaultDataBlock,
	isDataFenceInfo,
	parseDataBlock,
	serializeDataBlock
} from './data-block';
export type { DataBlock, DataBlockType, DataPoint, DataSeries } from './data-block';
export { USER_YAML_MAX_ALIASES, parseUserYaml } from './user-yaml';

export {
	adoptEditorMarkdownContext,
	cloneEditorMarkdownContext,
	createEditorMarkdownContext,
	detectLineEnding
} from './editor-context';
export type {
	BlockGap,
	CheckboxTableRecord,
	DataBlockSourceRecord,
	EditorMarkdownContext,
	LineEnding,
	SoftWrappedListItem,
	SoftWrappedQuoteLine
} from './editor-context';

export { appendMarkdownToEditorContext, markdownToEditorHtml, markdownToHtml } from './markdown-to-html';
export type { EditorHtmlResult, MarkdownToHtmlOptions, Phases } from './markdown-to-html';
export { editorHtmlToMarkdown, finishEditorMarkdown, finishSourceMarkdown, referenceInfo, shieldCheckboxTables } from './round-trip';
export { blockSourceText, gapBefore, recordBlockSources, trailingText } from './block-sources';
export type { BlockSource, BlockSourceTable } from './block-sources';
export { mergeEditedBlock, respellBullets } from './block-merge';
export { HtmlToMarkdownConversionError, htmlToMarkdown, parseHtmlRoot } from './html-to-markdown';
export type { ConversionOptions } from './html-to-markdown';
export { canonicalizeMarkdown } from './canonicalize';
export { normalizeMarkdownForComparison } from './comparison';
export { blockStructureSignature } from './block-separation';

export { WIKILINK_PATTERN, markdownParser, parseMarkdown } from './markdown-parser';
export type { MarkdownEnv, WikiLinkMeta } from './markdown-parser';
export { decodeMathSource, matchMath, readMathSource } from './math';
export type { MathMatch } from './math';
export { KNOWN_HTML_TAGS } from './html-tags';
export { SAFE_URL_SCHEMES, isSafeDestination } from './safe-url';

export { DURABLE_WORD, durableToken, durableTokenPattern, durableWordFor, expandPlaceholders } from './durable-token';
export {
	DURABLE_KINDS,
	describePreservedBlock,
	durableBlockLabel,
	preservedBlockInner,
	preservedBlockKind,
	preservedChipText
} from './preserved-chips';
export { liftFootnoteDefinitions, liftHtmlComments, liftPreservedBlocks } from './preserved-blocks';
export { chipsToComments, linkDefinitionLabels, textWithComments } from './comment-chips';
export { RECOVERY_LOG, restoreDurableBlocks } from './preserved-restore';
export { mathFenceRanges } from './fences';

export {
	CELL_SOURCE_WORD,
	assignReadingTaskOffsets,
	cellSourceWord,
	checkboxTableId,
	isValidTaskMarker,
	taskOffsetSource,
	toggleTaskMarker
} from './source-positions';
