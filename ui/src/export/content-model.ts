/**
 * The front end the PDF and Word exporters share: a note's Markdown becomes a
 * tree of blocks, inline content becomes flat styled spans, footnote
 * definitions are pulled out. It reads the note with the program's own parser,
 * so an export shows what the reader shows.
 */
import type { Token } from 'markdown-it';
import { isSafeDestination, splitFrontmatter } from '../markdown';
import { metaOf, type WikiLinkMeta } from '../markdown/markdown-parser';
import { parseMarkdown } from '../markdown/markdown-parser';
import { findFences, fenceInteriorFlags } from '../markdown/fences';
import type { MathMatch } from '../markdown/math';
import type { ImageResolveContext } from '../editor/image-resolve';

export { exportFilename } from '../editor/download-names';

/** What an exporter is asked to export. */
export interface ExportRequest {
	title: string;
	content: string;
	/** The note's image context, or null when its images cannot be resolved. */
	images: ImageResolveContext | null;
}

/** One run of text with its styles. */
export interface InlineSpan {
	text: string;
	bold?: boolean;
	italic?: boolean;
	strike?: boolean;
	code?: boolean;
	math?: boolean;
	/** A safe link target (http, https or mailto). */
	href?: string;
	/** Set on a task marker: its state. */
	checkbox?: boolean;
	lineBreak?: boolean;
}

export interface InlineImage {
	alt: string;
	src: string;
}

export interface InlineContent {
	spans: InlineSpan[];
	images: InlineImage[];
}

export interface Footnote {
	label: string;
	text: string;
}

export type Alignment = 'left' | 'center' | 'right' | null;

export interface ListItem {
	task: boolean;
	checked: boolean;
	/** The item's own blocks; the first paragraph gives its text (see `listItemContent`). */
	blocks: ExportBlock[];
	/** The item's plain text, for an item with no paragraph. */
	text: string;
}

export type ExportBlock =
	| { type: 'heading'; level: number; inline: Token[]; text: string }
	| { type: 'paragraph'; inline: Token[]; text: string }
	| { type: 'list'; ordered: boolean; start: number; items: ListItem[] }
	| { type: 'code'; lang: string; text: string }
	| { type: 'blockquote'; blocks: ExportBlock[] }
	| { type: 'table'; align: Alignment[]; header: Token[][]; rows: Token[][][] }
	| { type: 'hr' }
	| { type: 'html'; text: string }
	| { type: 'space' };

// A footnote definition can also read as a link reference definition
// (`[^1]: word`), which the parser would swallow; a zero-width mark in front
// keeps every such line a paragraph that `splitFootnotes` can recognise.
const FOOTNOTE_MARK = '\u2060';
const FOOTNOTE_LINE = /^ {0,3}\[\^[^\]\s]+\]:/;
const FOOTNOTE_DEFINITION = /^ {0,3}\u2060?\[\^([^\]\s]+)\]:\s*([\s\S]*)$/;

function markFootnoteLines(body: string): string {
	const lines = body.split('\n');
	const inFence = fenceInteriorFlags(lines, findFences(lines));
	return lines.map((line, i) => (!inFence[i] && FOOTNOTE_LINE.test(line) ? line.replace(/^ */, (lead) => lead + FOOTNOTE_MARK) : line)).join('\n');
}

function closeIndex(tokens: Token[], open: number): number {
	const closeType = tokens[open]!.type.replace(/_open$/, '_close');
	const level = tokens[open]!.level;
	for (let i = open + 1; i < tokens.length; i++) {
		const t = tokens[i]!;
		if (t.type === closeType && t.level === level) return i;
	}
	return tokens.length - 1;
}

function inlineText(inline: Token | undefined): string {
	return (inline?.content ?? '').replaceAll(FOOTNOTE_MARK, '');
}

function alignOf(token: Token): Alignment {
	const style = String(token.attrGet('style') ?? '');
	const match = /text-align:\s*(left|center|right)/.exec(style);
	return (match?.[1] as Alignment) ?? null;
}

function tableOf(tokens: Token[], from: number, to: number): ExportBlock {
	const align: Alignment[] = [];
	const header: Token[][] = [];
	const rows: Token[][][] = [];
	let inHead = false;
	let row: Token[][] | null = null;
	for (let i = from; i < to; i++) {
		const t = tokens[i]!;
		if (t.type === 'thead_open') inHead = true;
		else if (t.type === 'thead_close') inHead = false;
		else if (t.type === 'tr_open') row = [];
		else if (t.type === 'tr_close' && row) {
			if (!inHead) rows.push(row);
			row = null;
		} else if (t.type === 'th_open' || t.type === 'td_open') {
			if (inHead) align.push(alignOf(t));
			const inline = tokens[i + 1]?.type === 'inline' ? (tokens[i + 1]!.children ?? []) : [];
			if (inHead) header.push(inline);
			else row?.push(inline);
		}
	}
	return { type: 'table', align, header, rows };
}

function blocksOf(tokens: Token[], from: number, to: number): ExportBlock[] {
	const out: ExportBlock[] = [];
	for (let i = from; i < to; i++) {
		const t = tokens[i]!;
		switch (t.type) {
			case 'heading_open': {
				const inline = tokens[i + 1];
				out.push({ type: 'heading', level: Number(t.tag.slice(1)) || 1, inline: inline?.children ?? [], text: inlineText(inline) });
				i = closeIndex(tokens, i);
				break;
			}
			case 'paragraph_open': {
				const inline = tokens[i + 1];
				out.push({ type: 'paragraph', inline: inline?.children ?? [], text: inlineText(inline) });
				i = closeIndex(tokens, i);
				break;
			}
			case 'bullet_list_open':
			case 'ordered_list_open': {
				const end = closeIndex(tokens, i);
				out.push(listOf(tokens, i, end));
				i = end;
				break;
			}
			case 'blockquote_open': {
				const end = closeIndex(tokens, i);
				out.push({ type: 'blockquote', blocks: blocksOf(tokens, i + 1, end) });
				i = end;
				break;
			}
			case 'table_open': {
				const end = closeIndex(tokens, i);
				out.push(tableOf(tokens, i + 1, end));
				i = end;
				break;
			}
			case 'fence':
				out.push({ type: 'code', lang: t.info.trim(), text: t.content.replace(/\n$/, '') });
				break;
			case 'code_block':
				out.push({ type: 'code', lang: '', text: t.content.replace(/\n$/, '') });
				break;
			case 'hr':
				out.push({ type: 'hr' });
				break;
			case 'html_block':
				out.push({ type: 'html', text: t.content });
				break;
			default:
				break;
		}
	}
	return out;
}

function listOf(tokens: Token[], open: number, close: number): ExportBlock {
	const t = tokens[open]!;
	const ordered = t.type === 'ordered_list_open';
	const start = ordered ? Number(t.attrGet('start') ?? 1) || 1 : 1;
	const items: ListItem[] = [];
	for (let i = open + 1; i < close; i++) {
		if (tokens[i]!.type !== 'list_item_open') continue;
		const end = closeIndex(tokens, i);
		const task = (tokens[i]!.meta as { task?: { checked: boolean } } | null)?.task;
		const blocks = blocksOf(tokens, i + 1, end);
		const text = tokens
			.slice(i + 1, end)
			.filter((x) => x.type === 'inline')
			.map((x) => inlineText(x))
			.join(' ');
		items.push({ task: Boolean(task), checked: Boolean(task?.checked), blocks, text });
		i = end;
	}
	return { type: 'list', ordered, start, items };
}

/** The note's body (front matter removed) as export blocks. */
export function lexNoteBody(markdown: string): ExportBlock[] {
	const { body } = splitFrontmatter(markdown.replace(/\r\n?/g, '\n'));
	const tokens = parseMarkdown(markFootnoteLines(body));
	return blocksOf(tokens, 0, tokens.length);
}

/** Top-level footnote definitions out of the blocks; references stay as "[label]". */
export function splitFootnotes(blocks: ExportBlock[]): { tokens: ExportBlock[]; footnotes: Footnote[] } {
	const tokens: ExportBlock[] = [];
	const footnotes: Footnote[] = [];
	for (const block of blocks) {
		const match = block.type === 'paragraph' ? FOOTNOTE_DEFINITION.exec(block.text) : null;
		if (match) footnotes.push({ label: match[1]!, text: match[2]!.trim() });
		else tokens.push(block);
	}
	return { tokens, footnotes };
}

const ENTITIES: [RegExp, string][] = [
	[/&lt;/g, '<'],
	[/&gt;/g, '>'],
	[/&quot;/g, '"'],
	[/&#39;/g, "'"],
	[/&amp;/g, '&']
];

/** Decodes the five entities a code span can carry (`&amp;` last). */
export function decodeBasicEntities(text: string): string {
	return ENTITIES.reduce((acc, [re, to]) => acc.replace(re, to), text);
}

/** The text with HTML comments removed. */
export function stripHtmlComments(text: string): string {
	return text.replace(/<!--[\s\S]*?(?:-->|$)/g, '');
}

const LINK_SCHEMES = /^(?:https?:|mailto:)/i;

function safeHref(href: string): string | undefined {
	const trimmed = href.trim();
	if (!LINK_SCHEMES.test(trimmed) || !isSafeDestination(trimmed)) return undefined;
	try {
		const url = new URL(trimmed);
		return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? trimmed : undefined;
	} catch {
		return undefined;
	}
}

type Flags = Omit<InlineSpan, 'text' | 'lineBreak' | 'checkbox'>;

function pushText(out: InlineSpan[], text: string, flags: Flags): void {
	const clean = text.replaceAll(FOOTNOTE_MARK, '');
	if (!clean) return;
	const parts = clean.split('\n');
	parts.forEach((part, i) => {
		if (i > 0) out.push({ text: '', lineBreak: true });
		if (part) out.push({ text: part, ...flags });
	});
}

const CHECKED_MARKER = /\[[xX]\]|\u2611|\u2612/;

function collect(tokens: Token[], content: InlineContent, flags: Flags): void {
	const stack: Flags[] = [flags];
	const top = () => stack[stack.length - 1]!;
	let linkHasContent = false;
	let linkStart = 0;
	for (let i = 0; i < tokens.length; i++) {
		const t = tokens[i]!;
		switch (t.type) {
			case 'strong_open':
				stack.push({ ...top(), bold: true });
				break;
			case 'em_open':
				stack.push({ ...top(), italic: true });
				break;
			case 's_open':
				stack.push({ ...top(), strike: true });
				break;
			case 'link_open': {
				const href = safeHref(String(t.attrGet('href') ?? ''));
				stack.push(href ? { ...top(), href } : { ...top() });
				linkHasContent = false;
				linkStart = content.spans.length;
				break;
			}
			case 'strong_close':
			case 'em_close':
			case 's_close':
				if (stack.length > 1) stack.pop();
				break;
			case 'link_close': {
				const href = top().href;
				if (stack.length > 1) stack.pop();
				if (!linkHasContent && content.spans.length === linkStart) pushText(content.spans, href ?? '', top());
				break;
			}
			case 'cell_checkbox': {
				const checked = CHECKED_MARKER.test(t.content);
				content.spans.push({ text: checked ? '\u2611' : '\u2610', checkbox: checked });
				break;
			}
			// The parser keeps a code span's text as written (no entity decoding).
			case 'code_inline':
				content.spans.push({ text: t.content, ...top(), code: true });
				linkHasContent = true;
				break;
			case 'image':
				content.images.push({ alt: t.content || (t.children ?? []).map((c) => c.content).join(''), src: String(t.attrGet('src') ?? '') });
				linkHasContent = true;
				break;
			case 'hardbreak':
			case 'softbreak':
				content.spans.push({ text: '', lineBreak: true });
				break;
			case 'math_inline': {
				const tex = metaOf<MathMatch>(t).tex ?? '';
				if (tex.trim()) content.spans.push({ text: tex, ...top(), math: true });
				break;
			}
			case 'footnote_ref':
				pushText(content.spans, `[${(t.meta as { label?: string } | null)?.label ?? ''}]`, top());
				break;
			case 'wiki_link': {
				const meta = metaOf<WikiLinkMeta>(t);
				pushText(content.spans, meta.display || meta.target, top());
				break;
			}
			case 'html_inline': {
				const inCheckboxLine = tokens.some((x) => x.type === 'cell_checkbox');
				if (inCheckboxLine && /^<br\s*\/?>$/i.test(t.content.trim())) content.spans.push({ text: '', lineBreak: true });
				else pushText(content.spans, stripHtmlComments(t.content), top());
				break;
			}
			case 'text_special':
			case 'entity_tag_text':
			case 'literal_text':
				pushText(content.spans, t.content, top());
				linkHasContent = true;
				break;
			case 'text':
				pushText(content.spans, t.content, top());
				if (t.content) linkHasContent = true;
				break;
			default:
				if (t.children?.length) collect(t.children, content, top());
				else pushText(content.spans, decodeBasicEntities(t.content), top());
				break;
		}
	}
}

/** Inline tokens as styled spans and images; an empty list yields the fallback text. */
export function collectInlineSpans(inlineTokens: Token[], fallbackText = ''): InlineContent {
	const content: InlineContent = { spans: [], images: [] };
	if (inlineTokens.length === 0) {
		if (fallbackText) pushText(content.spans, fallbackText, {});
		return content;
	}
	collect(inlineTokens, content, {});
	return content;
}

/** The spans' plain text, line breaks as line feeds. */
export function spansToText(spans: InlineSpan[]): string {
	return spans.map((s) => (s.lineBreak ? '\n' : s.text)).join('');
}

/** A list item's own line (spans and images) and the blocks nested under it. */
export function listItemContent(item: ListItem): { content: InlineContent; blocks: ExportBlock[] } {
	const first = item.blocks[0];
	if (first && first.type === 'paragraph') return { content: collectInlineSpans(first.inline, first.text), blocks: item.blocks.slice(1) };
	if (item.blocks.length > 0) return { content: { spans: [], images: [] }, blocks: item.blocks };
	return { content: collectInlineSpans([], item.text), blocks: [] };
}

/** The TeX of a paragraph that holds nothing but display math, else null. */
export function displayMathOf(paragraph: { inline: Token[] }): string | null {
	const visible = paragraph.inline.filter((t) => !(t.type === 'text' && !t.content.trim()) && t.type !== 'softbreak');
	if (visible.length !== 1) return null;
	const only = visible[0]!;
	if (only.type !== 'math_inline') return null;
	const math = metaOf<MathMatch>(only);
	return math.display ? math.tex : null;
}

function fenceWord(lang: string): string {
	return (lang.trim().split(/\s+/)[0] ?? '').toLowerCase();
}

export function isMermaidFence(lang: string): boolean {
	return fenceWord(lang) === 'mermaid';
}

export function isMathFence(lang: string): boolean {
	const word = fenceWord(lang);
	return word === 'math' || word === 'katex';
}

/** The label of a code block: "math" for math fences, else the info string's first word. */
export function codeLabel(lang: string): string {
	if (isMathFence(lang)) return 'math';
	return lang.trim().split(/\s+/)[0] ?? '';
}

/** "[image: …]" with the alt text, else the file name, else the source, else "image". */
export function imagePlaceholderText(alt: string, src: string): string {
	const a = alt.trim();
	if (a) return `[image: ${a}]`;
	const s = src.trim();
	const name = s.split(/[?#]/)[0]!.split(/[\\/]/).filter(Boolean).pop() ?? '';
	return `[image: ${name || s || 'image'}]`;
}

/** Scales down (never up) to `maxWidth`; non-positive inputs give 0 × 0. */
export function fitToWidth(width: number, height: number, maxWidth: number): { width: number; height: number } {
	if (!(width > 0) || !(height > 0) || !(maxWidth > 0)) return { width: 0, height: 0 };
	if (width <= maxWidth) return { width, height };
	return { width: maxWidth, height: (height * maxWidth) / width };
}

/** Today's date in US English long form: "December 15, 2026". */
export function exportedDate(now: Date): string {
	return now.toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric' });
}
