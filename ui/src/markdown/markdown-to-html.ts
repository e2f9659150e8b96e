/**
 * Markdown to the HTML the editor loads. Everything the HTML cannot carry goes
 * into the `EditorMarkdownContext` on the way, so the way back can write the
 * same bytes again.
 */
import type { Token } from 'markdown-it';
import { splitFrontmatter } from './frontmatter';
import { durableWordFor, isPlaceholderLine, loneDurableId, nextDurableBlockId } from './durable-token';
import { linesHolding } from './line-scan';
import { escapeHtml } from './html-tags';
import { parseBlocks, parseMarkdown, renderTokens, type DataBlockSource, type MarkdownEnv } from './markdown-parser';
import { BlockLexer } from './block-lex-cache';
import { liftPreservedBlocks } from './preserved-blocks';
import { cloneEditorMarkdownContext, createEditorMarkdownContext, deferBlockSeparation, detectLineEnding, mixedEndings, type CheckboxTableRecord, type EditorMarkdownContext } from './editor-context';
import { recordSoftWraps } from './soft-wraps';
import { recordBlockSeparation } from './block-separation';
import { assignCellOffsets, cellSourceWord, mapRenderLines } from './source-positions';
import { isDataFenceInfo } from './data-block';
import { chipHtml } from './preserved-chips';
import { recordBlockSources } from './block-sources';
import { deepBlockLines, keepDeepBlock } from './deep-nesting';
import { blocksWithItemsOpeningOnBlock } from './item-openings';
import { timed, type Phases } from './phases';

export type { Phases } from './phases';

/** Thrown when a too-deep block cannot be cut out; the whole note is then kept as written. */
class DeepNestingError extends Error {}

function nextFreeId(blocks: ReadonlyMap<number, string>): number {
	let next = 0;
	for (const id of blocks.keys()) next = Math.max(next, id + 1);
	return next;
}

export interface MarkdownToHtmlOptions {
	/** Produce editing HTML (escapes, list details and task lines kept in attributes). */
	editor?: boolean;
	/** Keep leading blanks: only line endings, U+200B and U+00A0 are cut from the start. */
	preserveLeadingIndentation?: boolean;
	phases?: Phases;
	/** Tokens already parsed from the (cut) text. */
	tokens?: Token[];
	env?: MarkdownEnv;
}

const BLOCK_TAGS_BEFORE_COMMENT = 'p|h[1-6]|ul|ol|li|table|thead|tbody|tfoot|tr|td|th|blockquote|pre|hr|div|figure|section|article';
const BLOCK_TAG_START = new RegExp(`^</?(?:${BLOCK_TAGS_BEFORE_COMMENT})\\b`, 'i');

const PRE_OPEN = /<pre[\s>]/g;

/** Line breaks between tags become blanks, outside `<pre>`, so the editor does not see stray breaks. */
export function protectSoftWrap(html: string): string {
	// Each `<pre>` runs to the first `</pre>` after it; one with none after it protects nothing.
	let out = '';
	let at = 0;
	for (;;) {
		PRE_OPEN.lastIndex = at;
		const open = PRE_OPEN.exec(html);
		const close = open ? html.indexOf('</pre>', open.index + 5) : -1;
		if (!open || close < 0) return out + joinBreaks(html.slice(at));
		out += joinBreaks(html.slice(at, open.index)) + html.slice(open.index, close + 6);
		at = close + 6;
	}
}

function joinBreaks(part: string): string {
	// Most breaks stand before a tag: one plain pass. A break before a comment stays after a
	// block tag; the second pass sees the same tags, as the first changed only what lies between them.
	const joined = part.replace(/>\n(?: {2})?<(?!!--)/g, '> <');
	if (!joined.includes('<!--')) return joined;
	return joined.replace(/>\n(?: {2})?<(?=!--)/g, (match, offset: number) => {
		const before = joined.slice(Math.max(0, joined.lastIndexOf('<', offset)), offset + 1);
		return BLOCK_TAG_START.test(before) ? match : '> <';
	});
}

function emptyParagraphs(html: string): string {
	// A search for the two closing forms costs far less than the pattern over a long HTML that holds neither.
	if (!html.includes('\u200B</p>') && !html.includes('&#8203;</p>')) return html;
	return html.replace(/<p>(?:\u200B|&#8203;)<\/p>/g, '<p><br></p>');
}

function renderToHtml(text: string, options: MarkdownToHtmlOptions): string {
	const env: MarkdownEnv = { ...(options.env ?? {}), editor: options.editor ?? false };
	const tokens = options.tokens ?? timed(options.phases, 'md:marked', () => parseMarkdown(text, env));
	const html = timed(options.phases, 'md:parser', () => renderTokens(tokens, env));
	return timed(options.phases, 'md:protectSoftWrap', () => protectSoftWrap(emptyParagraphs(html)));
}

/**
 * Markdown to HTML. Never throws: on a failure the input is shown, escaped,
 * as one paragraph and the error is logged.
 */
export function markdownToHtml(markdown: string, options: MarkdownToHtmlOptions = {}): string {
	if (!markdown || !markdown.trim()) return '';
	const text = markdown.replace(options.preserveLeadingIndentation ? /^[\n\u200B\u00A0]+/ : /^[\s\u200B\u00A0]+/, '');
	try {
		return renderToHtml(text, options);
	} catch (error) {
		console.error('Error converting markdown to HTML:', error);
		return `<p>${escapeHtml(markdown)}</p>`;
	}
}

/**
 * Puts every placeholder line apart from neighbouring text, so it renders as a
 * paragraph of its own. `origin` receives, per output line, its line in `text`
 * (-1 for an added blank line).
 */
function separatePlaceholderLines(text: string, word: string, origin?: number[]): string {
	if (!text.includes(word)) {
		if (origin) for (let i = 0, n = countOf(text, '\n') + 1; i < n; i++) origin.push(i);
		return text;
	}
	const lines = text.split('\n');
	const holding = linesHolding(text, word, lines.length);
	const placeholder = (i: number) => holding[i] === 1 && (loneDurableId(lines[i] as string, word) !== null || isPlaceholderLine(lines[i] as string, word));
	if (!needsSeparation(lines, holding, placeholder)) {
		// Nearly every placeholder already stands between blank lines: the text stays as it is.
		if (origin) for (let i = 0; i < lines.length; i++) origin.push(i);
		return text;
	}
	const out: string[] = [];
	let previousIsPlaceholder = false;
	lines.forEach((line, i) => {
		const isPlaceholder = placeholder(i);
		const previous = i > 0 ? lines[i - 1] : undefined;
		const apart =
			(isPlaceholder && previous !== undefined && previous.trim() !== '' && !previousIsPlaceholder) ||
			(!isPlaceholder && previousIsPlaceholder && line.trim() !== '');
		if (apart) {
			out.push('');
			origin?.push(-1);
		}
		out.push(line);
		origin?.push(i);
		previousIsPlaceholder = isPlaceholder;
	});
	return out.join('\n');
}

/** Whether some placeholder line stands right after or before a line of text, which the separation puts apart. */
function needsSeparation(lines: string[], holding: Uint8Array, placeholder: (i: number) => boolean): boolean {
	for (let i = 0; i < lines.length; i++) {
		if (holding[i] !== 1 || !placeholder(i)) continue;
		const previous = lines[i - 1];
		if (previous !== undefined && previous.trim() !== '' && !placeholder(i - 1)) return true;
		const next = lines[i + 1];
		if (next !== undefined && next.trim() !== '' && !placeholder(i + 1)) return true;
	}
	return false;
}

export interface EditorHtmlResult {
	html: string;
	context: EditorMarkdownContext;
	phases: Phases;
}

interface Prepared {
	renderText: string;
	cutLines: number;
	mappedLines: number;
	cutOnlyLineEndings: boolean;
	/** Per line of the render text, its line in the prepared text (-1 for an added line). */
	origin?: number[];
}

function prepareRenderText(text: string, word: string, definitions: string[], withOrigin = false): Prepared {
	const origin: number[] | undefined = withOrigin ? [] : undefined;
	let render = separatePlaceholderLines(text, word, origin);
	const mappedLines = countOf(render, '\n') + 1;
	if (definitions.length) render += `\n\n${definitions.join('\n\n')}\n`;
	const cut = /^[\n\u200B\u00A0]*/.exec(render)?.[0] ?? '';
	const cutLines = cut.split('\n').length - 1;
	const prepared: Prepared = { renderText: render.slice(cut.length), cutLines, mappedLines, cutOnlyLineEndings: /^\n*$/.test(cut) };
	if (origin) prepared.origin = origin.slice(cutLines);
	return prepared;
}

function attachDataBlockSources(tokens: Token[], lines: string[]): void {
	for (const token of tokens) {
		if (token.type !== 'fence' || !isDataFenceInfo(token.info) || !token.map) continue;
		const fenceLines = lines.slice(token.map[0], token.map[1]);
		const indent = /^[ \t]*/.exec(fenceLines[0] ?? '')?.[0] ?? '';
		const source = fenceLines.map((l) => (l.startsWith(indent) ? l.slice(indent.length) : l.trimStart())).join('\n');
		token.meta = { ...(token.meta ?? {}), source };
	}
}

function hasStampTargets(tokens: Token[]): boolean {
	return tokens.some(
		(t) =>
			t.type === 'durable_chip' ||
			(t.type === 'list_item_open' && Boolean((t.meta as { task?: unknown } | null)?.task)) ||
			(t.type === 'inline' && (t.children ?? []).some((c) => c.type === 'cell_checkbox' || c.type === 'durable_chip'))
	);
}

/**
 * How many times the attribute `name` stands in `html`, as `name="` (a value follows) or
 * `name=""`. The renderer counts what it wrote itself; anything more can only be the note's
 * own raw HTML, copied verbatim, so a text without the name holds exactly the written ones.
 */
function stampCount(html: string, text: string, name: string, written: number): number {
	return text.includes(name) ? countOf(html, stampNeedle(name)) : written;
}

function stampNeedle(name: string): string {
	return name === 'data-durable-block' ? `${name}=""` : `${name}="`;
}

function countOf(html: string, needle: string): number {
	let count = 0;
	for (let at = html.indexOf(needle); at >= 0; at = html.indexOf(needle, at + needle.length)) count++;
	return count;
}

interface RenderPlan {
	tokens: Token[];
	env: MarkdownEnv;
	sourceOf: Map<number, string>;
	records: EditorMarkdownContext['checkboxTables'];
}

/** Renders top-level blocks in order, keeping the HTML of each checkbox-table block for its record. */
function renderWithRecords(plan: RenderPlan): string {
	const { tokens, env, sourceOf, records } = plan;
	if (!records?.length) return renderTokens(tokens, env);
	let html = '';
	let start = 0;
	const ends = new Map<number, number>();
	for (const [open] of sourceOf) {
		let depth = 0;
		for (let i = open; i < tokens.length; i++) {
			depth += (tokens[i] as Token).nesting;
			if (depth === 0) {
				ends.set(open, i);
				break;
			}
		}
	}
	// A long note holds thousands of these tables: each record is found by its id, not by a search of all.
	const byId = new Map<string, CheckboxTableRecord>();
	for (const record of records) if (!byId.has(record.id)) byId.set(record.id, record);
	for (const [open, id] of sourceOf) {
		const end = ends.get(open) ?? open;
		html += renderTokens(tokens.slice(start, open), env);
		(tokens[open] as Token).attrSet('data-pl-checkbox-source', id);
		const block = renderTokens(tokens.slice(open, end + 1), env);
		const record = byId.get(id);
		if (record) record.html = protectSoftWrap(emptyParagraphs(block)).trim();
		html += block;
		start = end + 1;
	}
	return html + renderTokens(tokens.slice(start), env);
}

export interface EditorHtmlOptions {
	/** Lex every pass and the render text whole, not reusing one pass's blocks in the next (for comparison). */
	wholeLexes?: boolean;
	/** Count the stamps in the HTML, never trusting the renderer's own count (for comparison). */
	countStamps?: boolean;
}

/** A whole note to editing HTML and the context needed to write it back. */
export function markdownToEditorHtml(text: string, options: EditorHtmlOptions = {}): EditorHtmlResult {
	const phases: Phases = {};
	if (!text) return { html: '', context: createEditorMarkdownContext(), phases: {} };
	try {
		return buildEditorHtml(text, phases, options.wholeLexes ? null : new BlockLexer(), options.countStamps ?? false);
	} catch (error) {
		console.error('Error converting markdown to HTML:', error);
		return refusedEditorHtml(text, !(error instanceof DeepNestingError));
	}
}

/**
 * When the note cannot be rendered, the whole body is kept as one preserved
 * block: the editor shows a locked chip and saving writes the body back as it
 * was, so a failure can never turn the note into something else.
 */
function refusedEditorHtml(text: string, lossy = true): EditorHtmlResult {
	const context = createEditorMarkdownContext();
	const eol = detectLineEnding(text);
	const lf = text.replace(/\r\n?/g, '\n');
	const { frontmatter, body } = splitFrontmatter(lf);
	context.eol = eol;
	const read = mixedEndings(text, eol);
	if (read !== undefined) context.readEndings = read;
	context.endsWithNewline = text.endsWith('\n');
	context.frontmatter = frontmatter;
	context.durableWord = durableWordFor(body);
	context.durableBlocks.set(0, body.replace(/^\n+|\n+$/g, ''));
	// A lossy block is shown rendered in reading mode; a note that is nested too deep would render truncated.
	if (lossy) context.lossyHtmlBlockIds = new Set([0]);
	return { html: chipHtml([0], context.durableBlocks, context.lossyHtmlBlockIds ?? new Set(), null), context, phases: {} };
}

function buildEditorHtml(text: string, phases: Phases, lexer: BlockLexer | null, countStamps: boolean): EditorHtmlResult {
	const context = createEditorMarkdownContext();
	const eol = timed(phases, 'eol', () => detectLineEnding(text));
	// A note with mixed endings is edited as an LF note, so wraps still match;
	// a save from its blocks puts each line's own ending back.
	const lf = text.replace(/\r\n?/g, '\n');
	context.eol = eol;
	const read = mixedEndings(text, eol);
	if (read !== undefined) context.readEndings = read;
	context.endsWithNewline = text.endsWith('\n');
	const { frontmatter, body } = timed(phases, 'splitFrontmatter', () => splitFrontmatter(lf));
	context.frontmatter = frontmatter;
	const word = durableWordFor(body);
	context.durableWord = word;
	const firstId = timed(phases, 'nextDurableBlockId', () => nextDurableBlockId(body, word));
	const lifted = liftPreservedBlocks(body, firstId, word, true, (phase, work) => timed(phases, phase, work), lexer ? (t) => lexer.lex(t) : parseBlocks);
	context.durableBlocks = lifted.blocks;
	if (lifted.lossyIds.size) context.lossyHtmlBlockIds = lifted.lossyIds;
	let prepared = timed(phases, 'cleanMarkdown', () => prepareRenderText(lifted.text, word, lifted.definitions, true));
	const env: MarkdownEnv = { editor: true, durableWord: word, durableBlocks: lifted.blocks, lossyHtmlBlockIds: lifted.lossyIds, dataBlockSources: [] };
	let tokens = timed(phases, 'sharedLexer', () => (lexer ? lexer.parse(prepared.renderText, env) : parseMarkdown(prepared.renderText, env)));
	for (let round = 0; env.deepLine !== undefined; round++) {
		// A block nested past the lexer's limit is kept as written; the rest is lexed again.
		const lines = prepared.renderText.split('\n');
		const deep = round < 64 ? deepBlockLines(tokens, lines, env.deepLine, prepared.mappedLines - prepared.cutLines) : null;
		const start = deep ? prepared.origin?.[deep.start] : undefined;
		const end = deep ? prepared.origin?.[deep.end - 1] : undefined;
		if (!deep || start === undefined || end === undefined || start < 0 || end < start) throw new DeepNestingError();
		lifted.text = keepDeepBlock(lifted.text, start, end + 1, Math.max(firstId, nextFreeId(lifted.blocks)), lifted.blocks, word);
		delete env.deepLine;
		prepared = prepareRenderText(lifted.text, word, lifted.definitions, true);
		tokens = parseMarkdown(prepared.renderText, env);
	}
	const held = blocksWithItemsOpeningOnBlock(tokens);
	if (held.length) {
		// Kept whole and shown rendered when reading, like a block whose HTML the editor cannot hold.
		const lines = prepared.renderText.split('\n');
		let id = Math.max(firstId, nextFreeId(lifted.blocks));
		for (const [mapStart, mapEnd] of held.reverse()) {
			let end = mapEnd;
			while (end > mapStart + 1 && !(lines[end - 1] ?? '').trim()) end--;
			const start = prepared.origin?.[mapStart];
			const last = prepared.origin?.[end - 1];
			if (start === undefined || last === undefined || start < 0 || last < start) throw new Error('A list the editor cannot hold is not where it was read');
			lifted.text = keepDeepBlock(lifted.text, start, last + 1, id, lifted.blocks, word);
			lifted.lossyIds.add(id++);
		}
		context.lossyHtmlBlockIds = lifted.lossyIds;
		prepared = prepareRenderText(lifted.text, word, lifted.definitions, true);
		tokens = parseMarkdown(prepared.renderText, env);
	}
	phases.lexCount = 1;
	phases.sharedLexCount = prepared.cutOnlyLineEndings ? 1 : 0;
	const renderLines = prepared.renderText.split('\n');
	if (prepared.cutOnlyLineEndings && prepared.origin) {
		const origin = prepared.origin;
		const sources = timed(phases, 'blockSources', () => recordBlockSources(tokens, renderLines, origin, lifted.text));
		if (sources) context.blockSources = sources;
	}
	timed(phases, 'softWrapRecord', () => recordSoftWraps(tokens, renderLines, context));
	attachDataBlockSources(tokens, renderLines);

	let lineMap: (number | null)[] | null = null;
	const bodyLines = body.split('\n');
	if (hasStampTargets(tokens)) {
		const uncut = [...new Array<string>(prepared.cutLines).fill(''), ...renderLines].slice(0, prepared.mappedLines);
		const full = timed(phases, 'sourceLines', () => mapRenderLines(uncut, bodyLines, lifted.blocks, word));
		lineMap = full ? full.slice(prepared.cutLines).concat(new Array<null>(Math.max(0, renderLines.length - full.length + prepared.cutLines)).fill(null)) : null;
	}
	const cells = timed(phases, 'cellOffsets', () => assignCellOffsets(tokens, renderLines, bodyLines, lineMap, frontmatter.length));
	if (cells.records.length) context.checkboxTables = cells.records;
	const stampTasks = lineMap !== null && !body.replace(/\\/g, '').toLowerCase().includes('data-pl-task-line');
	const map = lineMap;
	if (stampTasks && map) env.bodyLineOf = (line) => map[line] ?? null;
	env.cellWord = cellSourceWord(lf);

	let html = timed(phases, 'md:parser', () => renderWithRecords({ tokens, env, sourceOf: cells.sourceOf, records: context.checkboxTables }));
	html = timed(phases, 'placeholders', () => protectSoftWrap(emptyParagraphs(html)));
	const stampsIn = (name: string, written: number) => (countStamps ? countOf(html, stampNeedle(name)) : stampCount(html, lf, name, written));
	if (stampsIn('data-pl-cell-offset', env.cellStamps ?? 0) !== (env.cellStamps ?? 0)) {
		phases.cellStampRerenderCount = 1;
		html = rerender(prepared.renderText, env, { cells: false });
	}
	// Every chip is expected to carry its task line; one without makes the stamps unproven.
	const taskStamps = (env.taskStamps ?? 0) + (env.bodyLineOf ? stampsIn('data-durable-block', env.chips ?? 0) : 0);
	const written = (env.taskStamps ?? 0) + (env.chipTaskLines ?? 0);
	if (env.bodyLineOf && stampsIn('data-pl-task-line', written) !== taskStamps) {
		phases.taskStampRerenderCount = 1;
		html = rerender(prepared.renderText, env, { tasks: false });
	}
	if (env.dataBlockSources?.length) context.dataBlockSources = env.dataBlockSources as DataBlockSource[];
	const separated = lifted.text;
	deferBlockSeparation(context, () => recordBlockSeparation(separated));
	return { html, context, phases };
}

function rerender(text: string, base: MarkdownEnv, without: { cells?: false; tasks?: false }): string {
	const env: MarkdownEnv = { ...base, taskStamps: 0, cellStamps: 0, dataBlockSources: [] };
	if (without.cells === false) delete env.cellWord;
	if (without.tasks === false) delete env.bodyLineOf;
	return protectSoftWrap(emptyParagraphs(renderTokens(parseMarkdown(text, env), env)));
}

function removeBlockWhitespace(html: string): string {
	if (typeof document === 'undefined') return html;
	const template = document.createElement('template');
	template.innerHTML = html;
	const blockNames = /^(P|H[1-6]|UL|OL|LI|TABLE|THEAD|TBODY|TFOOT|TR|TD|TH|BLOCKQUOTE|PRE|HR|DIV)$/;
	const walk = (node: Node) => {
		const children = [...node.childNodes];
		const holdsBlocks = children.some((c) => c.nodeType === 1 && blockNames.test((c as Element).tagName));
		for (const child of children) {
			if (holdsBlocks && child.nodeType === 3 && !(child.textContent ?? '').trim()) child.parentNode?.removeChild(child);
			else if (child.nodeType === 1 && (child as Element).tagName !== 'PRE') walk(child);
		}
	};
	walk(template.content);
	return template.innerHTML;
}

/**
 * Markdown pasted into an open note: rendered for the editor with its preserved
 * blocks added to the context (ids continue above the context's highest).
 * Throws when the pasted text contains the note's placeholder word.
 */
export function appendMarkdownToEditorContext(
	markdown: string,
	context: EditorMarkdownContext,
	liftLossy = true
): { html: string; context: EditorMarkdownContext } {
	const text = markdown.replace(/\r\n/g, '\n');
	const word = context.durableWord;
	if (text.includes(word)) throw new Error('Pasted text holds a preserved-block placeholder');
	let firstId = 0;
	for (const id of context.durableBlocks.keys()) firstId = Math.max(firstId, id + 1);
	firstId = Math.max(firstId, nextDurableBlockId(text, word));
	const lifted = liftPreservedBlocks(text, firstId, word, liftLossy);
	const blocks = new Map([...context.durableBlocks, ...lifted.blocks]);
	const lossy = new Set([...(context.lossyHtmlBlockIds ?? []), ...lifted.lossyIds]);
	const prepared = prepareRenderText(lifted.text, word, lifted.definitions);
	const env: MarkdownEnv = { editor: true, durableWord: word, durableBlocks: blocks, lossyHtmlBlockIds: lossy };
	const tokens = parseMarkdown(prepared.renderText, env);
	const renderLines = prepared.renderText.split('\n');
	const lineMap = mapRenderLines(renderLines, renderLines, new Map(), word);
	const cells = assignCellOffsets(tokens, renderLines, renderLines, lineMap, 0, context.checkboxTables?.length ?? 0);
	// Offsets into the pasted text mean nothing in the note, so pasted cells carry no stamps.
	for (const t of tokens) for (const c of t.children ?? []) if (c.type === 'cell_checkbox') (c.meta as { offset: number | null }).offset = null;
	const records = cells.records;
	let html = renderWithRecords({ tokens, env, sourceOf: cells.sourceOf, records });
	html = removeBlockWhitespace(protectSoftWrap(emptyParagraphs(html))).replace(/ data-pl-list-gap="0"/g, '');
	if (lifted.blocks.size === 0 && records.length === 0) return { html, context };
	const next = cloneEditorMarkdownContext(context);
	for (const [id, source] of lifted.blocks) next.durableBlocks.set(id, source);
	if (records.length) next.checkboxTables = [...(next.checkboxTables ?? []), ...records];
	if (lifted.lossyIds.size) next.lossyHtmlBlockIds = new Set([...(next.lossyHtmlBlockIds ?? []), ...lifted.lossyIds]);
	for (const [key, gap] of recordBlockSeparation(lifted.text)) {
		const seen = next.authoredBlockSeparation.get(key);
		if (!seen) next.authoredBlockSeparation.set(key, gap);
		else if (seen.gap === gap.gap) seen.occurrences += gap.occurrences;
		else next.authoredBlockSeparation.delete(key);
	}
	return { html, context: next };
}
