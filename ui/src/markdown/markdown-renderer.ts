/**
 * The program's renderer rules for the shared parser. The editing HTML keeps,
 * in attributes, what the way back needs to write the same Markdown again.
 */
import type { MarkdownIt as MarkdownItInstance, Token } from 'markdown-it';
import type { MathMatch } from './math';
import { KNOWN_HTML_TAGS, RAW_TEXT_TAGS, escapeHtml, tagNameOf } from './html-tags';
import { fenceAround, isDataFenceInfo, readDataBlock } from './data-block';
import { chipHtml, inlineChipHtml, inlineCommentChipHtml } from './preserved-chips';
import { neutraliseRawHtml } from './raw-html-attributes';
import { attr, metaOf, type MarkdownEnv, type TaskMeta, type WikiLinkMeta } from './markdown-env';

export type Rule = (tokens: Token[], idx: number, options: MarkdownItInstance['options'], env: MarkdownEnv, self: MarkdownItInstance['renderer']) => string;

function attrs(pairs: [string, string][]): string {
	return pairs.map(([name, value]) => ` ${name}="${escapeHtml(value)}"`).join('');
}

/** An element's text as it goes into an attribute: raw text, escapes removed. */
export function inlineAsText(tokens: Token[]): string {
	let out = '';
	for (const t of tokens) {
		switch (t.type) {
			case 'text':
			case 'text_special':
			case 'literal_text':
			case 'code_inline':
			case 'entity_tag_text':
				out += t.content;
				break;
			case 'image':
				out += inlineAsText(t.children ?? []);
				break;
			case 'softbreak':
			case 'hardbreak':
				out += '\n';
				break;
			case 'math_inline':
			case 'footnote_ref':
				out += t.content.replace(/\\([!-/:-@[-`{-~])/g, '$1');
				break;
			case 'wiki_link':
				out += metaOf<WikiLinkMeta>(t).display;
				break;
			case 'html_inline':
				out += t.content;
				break;
		}
	}
	return out;
}

function isUnknownTag(raw: string): boolean {
	if (raw.startsWith('<!--')) return false;
	if (raw.startsWith('<!') || raw.startsWith('<?')) return true;
	const name = tagNameOf(raw);
	return name !== '' && !KNOWN_HTML_TAGS.has(name);
}

const ANY_TAG = /<\/?[A-Za-z][\w:-]*(?:\s[^<>]*)?\/?>|<![^>]*>|<\?[^>]*\?>/g;

function escapeUnknownTags(html: string): { text: string; escaped: boolean } {
	let escaped = false;
	const text = html.replace(ANY_TAG, (tag) => {
		if (!isUnknownTag(tag)) return tag;
		escaped = true;
		return escapeHtml(tag);
	});
	return { text, escaped };
}

const COMMENT_BLOCK = /^([ \t]*)(<!--[\s\S]*?-->)([\s\S]*)$/;

/** A note's raw HTML as rendered output: outside the editor its data attributes cannot pass for the program's. */
function ownRaw(raw: string, e: MarkdownEnv): string {
	return e.editor ? raw : neutraliseRawHtml(raw);
}

export const renderHtmlBlock: Rule = (tokens, idx, _options, e) => {
	const raw = tokens[idx]?.content ?? '';
	const trimmed = raw.replace(/^[ \t]+/, '');
	if (trimmed.startsWith('<!--')) {
		const match = COMMENT_BLOCK.exec(raw);
		if (!e.editor || !match || (e.durableWord && raw.includes(e.durableWord))) return `<p>${ownRaw(raw, e)}`;
		const rest = (match[3] ?? '').replace(/\s+$/, '');
		return `<p>${inlineCommentChipHtml(match[2] ?? '', '', rest ? ' ' : '')}${escapeHtml(rest.trim())}</p>\n`;
	}
	if (isUnknownTag(trimmed)) return `<p>${escapeHtml(raw.replace(/\n$/, ''))}</p>\n`;
	if (!RAW_TEXT_TAGS.has(tagNameOf(trimmed))) {
		const { text, escaped } = escapeUnknownTags(raw);
		if (escaped) return ownRaw(text, e);
	}
	return ownRaw(raw, e);
};

export const renderHtmlInline: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const raw = token.content;
	if (raw.startsWith('<!--') && e.editor && token.meta) {
		const { prefix, suffix } = token.meta as { prefix: string; suffix: string };
		return inlineCommentChipHtml(raw, prefix, suffix);
	}
	// Inline HTML the editor keeps in place (line breaks and formatting in cells) becomes marks there,
	// which carry no data attributes: renaming them changes nothing the editor keeps.
	return isUnknownTag(raw) ? escapeHtml(raw) : neutraliseRawHtml(raw);
};

function codeText(content: string): string {
	return escapeHtml(content.endsWith('\n') ? content.slice(0, -1) : content);
}

export const renderFence: Rule = (tokens, idx, options, e) => {
	const token = tokens[idx] as Token;
	if (isDataFenceInfo(token.info)) {
		const html = renderDataBlock(token, e);
		if (html) return html;
	}
	const info = token.info.trim();
	if (!info) return `<pre><code>${codeText(token.content)}</code></pre>\n`;
	const space = info.search(/\s/);
	const language = space < 0 ? info : info.slice(0, space);
	return `<pre><code class="${escapeHtml(`${options.langPrefix}${language}`)}">${codeText(token.content)}</code></pre>\n`;
};

function renderDataBlock(token: Token, e: MarkdownEnv): string | null {
	try {
		const payload = token.content.replace(/\n$/, '');
		const { yaml } = readDataBlock(payload);
		if (e.dataBlockSources && token.meta && typeof (token.meta as { source?: string }).source === 'string') {
			const source = (token.meta as { source: string }).source;
			if (source !== fenceAround(yaml)) e.dataBlockSources.push({ config: yaml, source });
		}
		return `<div data-type="dataBlock" data-config="${encodeURIComponent(yaml)}">${escapeHtml(yaml)}</div>\n`;
	} catch {
		return null;
	}
}

export const renderCodeBlock: Rule = (tokens, idx) => `<pre><code>${codeText(tokens[idx]?.content ?? '')}</code></pre>\n`;

export const renderCodeInline: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const ticks = token.markup.length;
	let attributes = ticks >= 2 && ticks <= 32 ? ` data-code-ticks="${ticks}"` : '';
	let content = escapeHtml(token.content);
	if (e.editor && /^ +$/.test(token.content)) {
		attributes += ' data-code-space-only="true"';
		content = '\uE000';
	}
	return `<code${attributes}>${content}</code>`;
};

export const renderTextSpecial: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	if (token.info === 'escape' && e.editor && !e.attributeValue) {
		return `<span data-pl-escape="">${escapeHtml(token.content)}</span>`;
	}
	return escapeHtml(token.content);
};

export const renderImage: Rule = (tokens, idx) => {
	const token = tokens[idx] as Token;
	const alt = inlineAsText(token.children ?? []);
	const pairs: [string, string][] = [
		['src', attr(token, 'src') ?? ''],
		['alt', alt]
	];
	const title = attr(token, 'title');
	if (title) pairs.push(['title', title]);
	return `<img${attrs(pairs)}>`;
};

export const renderListItemOpen: Rule = (tokens, idx, options, e, self) => {
	const token = tokens[idx] as Token;
	const task = (token.meta as { task?: TaskMeta } | null)?.task;
	if (!task) return self.renderToken(tokens, idx, options);
	// Written out whole: a long note holds thousands of task items, and none of these values needs escaping.
	let html = `<li data-type="taskItem" data-checked="${task.checked}"`;
	const line = e.bodyLineOf && token.map ? e.bodyLineOf(token.map[0]) : null;
	if (line !== null && line !== undefined) {
		html += ` data-pl-task-line="${line}"`;
		e.taskStamps = (e.taskStamps ?? 0) + 1;
	}
	return html + (task.checked ? '><label><input type="checkbox" checked="checked"><span></span></label><div>' : '><label><input type="checkbox"><span></span></label><div>');
};

/** A task item's close carries its item's task meta (see `markTaskItems`), so it needs no search back for its open. */
export const renderListItemClose: Rule = (tokens, idx, options, _e, self) => {
	if ((tokens[idx]?.meta as { task?: TaskMeta } | null)?.task) return '</div></li>\n';
	return self.renderToken(tokens, idx, options);
};

export const renderBulletListOpen: Rule = (tokens, idx, options, _e, self) => {
	const token = tokens[idx] as Token;
	const first = tokens[idx + 1];
	if ((first?.meta as { task?: TaskMeta } | null)?.task && attr(token, 'data-type') === null) {
		token.attrSet('data-type', 'taskList');
	}
	return self.renderToken(tokens, idx, options);
};

export const renderChip: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const ids = (token.meta as { ids: number[] }).ids;
	const line = (token.map && e.bodyLineOf ? e.bodyLineOf(token.map[0]) : null) ?? null;
	e.chips = (e.chips ?? 0) + 1;
	if (line !== null) e.chipTaskLines = (e.chipTaskLines ?? 0) + 1;
	return chipHtml(ids, e.durableBlocks ?? new Map(), e.lossyHtmlBlockIds, line) + (token.block ? '\n' : '');
};

export const renderPlaceholder: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	if (e.editor) return escapeHtml(token.content);
	const id = (token.meta as { id: number }).id;
	return inlineChipHtml(e.durableBlocks?.get(id) ?? '', e.lossyHtmlBlockIds?.has(id) ?? false);
};

export const renderWikiLink: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const { target, heading, display } = metaOf<WikiLinkMeta>(token);
	if (e.attributeValue) return escapeHtml(display);
	const pairs: [string, string][] = [
		['data-type', 'wikiLink'],
		['data-target', target]
	];
	if (heading) pairs.push(['data-heading', heading]);
	return `<span${attrs(pairs)}>${escapeHtml(display)}</span>`;
};

export const renderFootnoteRef: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const label = (token.meta as { label: string }).label;
	if (e.attributeValue) return escapeHtml(token.content.replace(/\\(.)/g, '$1'));
	return `<sup data-type="footnoteRef" data-label="${escapeHtml(label)}" contenteditable="false">${escapeHtml(label)}</sup>`;
};

export const renderMath: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const math = metaOf<MathMatch>(token);
	if (e.attributeValue) return escapeHtml(math.raw.replace(/\\(.)/g, '$1'));
	const cls = math.display ? 'inline-math inline-math-display' : 'inline-math';
	return `<span data-type="inlineMath" data-math-encoded="${encodeURIComponent(math.raw)}" class="${cls}">${escapeHtml(math.raw)}</span>`;
};

export const renderCellCheckbox: Rule = (tokens, idx, _options, e) => {
	const token = tokens[idx] as Token;
	const marker = token.content;
	const offset = (token.meta as { offset: number | null }).offset;
	let stamp = '';
	if (e.cellWord && offset !== null) {
		stamp = ` data-pl-cell-offset="${e.cellWord}:${offset}"`;
		e.cellStamps = (e.cellStamps ?? 0) + 1;
	}
	const checked = /\[[xX]\]|[\u2611\u2612]/.test(marker) ? ' checked="checked"' : '';
	return `<span data-type="cellCheckbox" data-marker="${escapeHtml(marker)}" contenteditable="false"${stamp}><input type="checkbox" aria-label="Task" disabled="disabled"${checked}></span>`;
};

export const renderEntityTagText: Rule = (tokens, idx) => escapeHtml(tokens[idx]?.content ?? '');
