/**
 * The one shared Markdown parser: markdown-it with the program's extensions.
 * Everything that reads Markdown in the page (editing HTML, reading HTML, the
 * converter's checks) goes through this instance, so they all agree on what a
 * text means.
 *
 * markdown-it rather than a regex lexer: measured in WebKit's JavaScript
 * engine, regex lexers go quadratic on big notes while markdown-it stays linear.
 */
import MarkdownIt from 'markdown-it';
import type { MarkdownIt as MarkdownItInstance, Token } from 'markdown-it';
import type { MarkdownEnv } from './markdown-env';
import * as inlineRules from './markdown-inline-rules';
import * as coreRules from './markdown-core-rules';
import * as render from './markdown-renderer';
import { useLinedStates } from './parser-states';
import { quickenLinkTest } from './link-test';

export { WIKILINK_PATTERN } from './markdown-inline-rules';
export { inlineAsText } from './markdown-renderer';
export { metaOf } from './markdown-env';
export type { DataBlockSource, DefinitionSpan, MarkdownEnv, TaskMeta, WikiLinkMeta } from './markdown-env';

function createParser(): MarkdownItInstance {
	const md = new MarkdownIt({ html: true, linkify: true, breaks: false, typographer: false });
	// Link destinations are written back as the author wrote them, so they are
	// not percent-encoded on the way in; the link guard decides what is safe.
	md.normalizeLink = (url: string) => url;
	md.normalizeLinkText = (url: string) => url;
	md.validateLink = () => true;
	quickenLinkTest(md.linkify);

	const inline = md.inline.ruler;
	inline.before('text', 'cellCheckbox', inlineRules.cellCheckbox);
	inline.before('escape', 'entityTagText', inlineRules.entityTagText);
	inline.before('escape', 'wikiLink', inlineRules.wikiLink);
	inline.before('escape', 'footnoteReference', inlineRules.footnoteReference);
	inline.before('escape', 'inlineMath', inlineRules.inlineMath);
	for (const name of ['link', 'image']) {
		const rule = inline.__rules__.find((r) => r.name === name);
		if (rule) inline.at(name, inlineRules.guardLinkRule(rule.fn as inlineRules.InlineRule, name === 'image'));
	}
	const autolink = inline.__rules__.find((r) => r.name === 'autolink');
	if (autolink) inline.at('autolink', inlineRules.guardAutolink(autolink.fn as inlineRules.InlineRule));

	// Escapes stay their own tokens so the editor can keep an authored `\*`.
	md.core.ruler.disable('text_join');
	md.core.ruler.before('strip_references', 'pl_definitions', coreRules.recordDefinitions);
	md.core.ruler.before('inline', 'pl_tasks', coreRules.markTaskItems);
	md.core.ruler.at('inline', coreRules.parseInline);
	md.core.ruler.after('inline', 'pl_list_details', coreRules.markListDetails);
	md.core.ruler.after('pl_list_details', 'pl_chips', coreRules.placeChips);
	md.core.ruler.after('pl_chips', 'pl_comment_blanks', coreRules.captureCommentBlanks);

	useLinedStates(md);

	// Past its nesting limit the lexer skips the rest of the text; say where, so
	// the caller can keep that part as written instead of losing it.
	const tokenize = md.block.tokenize.bind(md.block);
	md.block.tokenize = (state, startLine, endLine) => {
		if (state.level >= md.options.maxNesting && state.skipEmptyLines(startLine) < endLine) {
			const e = state.env as MarkdownEnv;
			if (e.deepLine === undefined || startLine < e.deepLine) e.deepLine = startLine;
		}
		tokenize(state, startLine, endLine);
	};

	const rules = md.renderer.rules as Record<string, render.Rule>;
	rules.html_block = render.renderHtmlBlock;
	rules.html_inline = render.renderHtmlInline;
	rules.fence = render.renderFence;
	rules.code_block = render.renderCodeBlock;
	rules.code_inline = render.renderCodeInline;
	rules.text_special = render.renderTextSpecial;
	rules.image = render.renderImage;
	rules.list_item_open = render.renderListItemOpen;
	rules.list_item_close = render.renderListItemClose;
	rules.bullet_list_open = render.renderBulletListOpen;
	rules.durable_chip = render.renderChip;
	rules.durable_placeholder = render.renderPlaceholder;
	rules.wiki_link = render.renderWikiLink;
	rules.footnote_ref = render.renderFootnoteRef;
	rules.math_inline = render.renderMath;
	rules.cell_checkbox = render.renderCellCheckbox;
	rules.entity_tag_text = render.renderEntityTagText;
	rules.literal_text = render.renderEntityTagText;
	return md;
}

/** The shared parser instance. */
export const markdownParser: MarkdownItInstance = createParser();

/** Parses a text into markdown-it tokens with the program's extensions. */
export function parseMarkdown(text: string, e: MarkdownEnv = {}): Token[] {
	return markdownParser.parse(text, e);
}

/**
 * A whole parse of `text` from its block tokens, already lexed: the core rules
 * after block lexing run on them as `parseMarkdown` runs them. For a text with
 * no carriage return or NUL, which normalising would change.
 */
export function parseFromBlockTokens(text: string, e: MarkdownEnv, tokens: Token[]): Token[] {
	const state = new markdownParser.core.State(text, markdownParser, e);
	state.tokens = tokens;
	for (const rule of rulesAfterBlockLex()) rule(state);
	return state.tokens;
}

let afterBlockLex: ((state: InstanceType<typeof markdownParser.core.State>) => void)[] | null = null;

function rulesAfterBlockLex() {
	if (!afterBlockLex) {
		const rules = markdownParser.core.ruler.__rules__.filter((r) => r.enabled);
		const at = rules.findIndex((r) => r.name === 'block');
		afterBlockLex = rules.slice(at + 1).map((r) => r.fn as (state: InstanceType<typeof markdownParser.core.State>) => void);
	}
	return afterBlockLex;
}

/** Renders tokens to HTML with the program's renderer rules. */
export function renderTokens(tokens: Token[], e: MarkdownEnv = {}): string {
	return markdownParser.renderer.render(tokens, markdownParser.options, e);
}

/** Block tokens only, for passes that need the structure but not the inline content. */
export function parseBlocks(text: string, e: MarkdownEnv = {}): Token[] {
	const state = new markdownParser.core.State(text, markdownParser, e);
	markdownParser.block.parse(state.src, markdownParser, e, state.tokens);
	coreRules.recordDefinitions(state);
	return state.tokens;
}