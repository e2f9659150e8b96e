/**
 * Lifting the Markdown the editor cannot hold without loss out of a note:
 * each piece is stored verbatim under an id and replaced by a placeholder line,
 * so saving puts back exactly the bytes that were there.
 */
import type { Token } from 'markdown-it';
import { DURABLE_KINDS } from './preserved-chips';
import { durableToken, durableTokenPattern, expandPlaceholders, isPlaceholderLine, loneDurableId } from './durable-token';
import { linesHolding, linesWithTagStart } from './line-scan';
import { findFences, leadingWhitespace, type Fence } from './fences';
import { hasTexCharacter } from './math';
import { KNOWN_HTML_TAGS, PRESERVED_HTML_BLOCK_TAGS, hasPreservedBlockTagLine, isKnownElementTag, tagNameOf } from './html-tags';
import { markdownParser, parseBlocks, parseMarkdown } from './markdown-parser';
import { definitionSpans } from './markdown-core-rules';
import { BlockLexer } from './block-lex-cache';

/** Block tokens of a text; the passes of one load share a lexer that reuses what did not change. */
export type LexBlocks = (text: string) => Token[];

/** What one pass did: the new text, the blocks it lifted (id → source) and the next free id. */
export interface LiftResult {
	text: string;
	blocks: Map<number, string>;
	nextId: number;
	/** Ids whose blocks an outer lift swallowed; they no longer exist. */
	removed?: number[];
	/** Link definitions in the order they were lifted (that pass only). */
	definitions?: string[];
}

interface Lifter {
	word: string;
	nextId: number;
	blocks: Map<number, string>;
}

function lift(lifter: Lifter, source: string): string {
	const id = lifter.nextId++;
	lifter.blocks.set(id, source);
	return durableToken(id, lifter.word);
}

function unchanged(text: string, nextId: number): LiftResult {
	return { text, blocks: new Map(), nextId };
}

function isBlank(line: string | undefined): boolean {
	return (line ?? '').trim() === '';
}

function isIndented(line: string): boolean {
	return line.startsWith('\t') || line.startsWith('    ');
}

// --- footnote definitions --------------------------------------------------

const FOOTNOTE_TEST = /\[\^[^\]\s]+\]:/;
const FOOTNOTE_LINE = /^ {0,3}\[\^[^\]\s]+\]:/;
const FOOTNOTE_MASK = /^( {0,3})(\[\^[^\]\s]+\]:)/gm;

function splitDefinitions(lines: string[]): string[][] | null {
	const definitions: string[][] = [];
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i] ?? '';
		if (FOOTNOTE_LINE.test(line)) {
			definitions.push([line]);
			continue;
		}
		const current = definitions[definitions.length - 1];
		const previous = lines[i - 1] ?? '';
		if (!current || !(isIndented(line) || / {2,}$/.test(previous))) return null;
		current.push(line);
	}
	return definitions;
}

/** Lifts footnote definitions (`[^label]: text`), one placeholder per definition. */
export function liftFootnoteDefinitions(text: string, nextId: number, word: string, lex: LexBlocks = parseBlocks): LiftResult {
	if (!FOOTNOTE_TEST.test(text)) return unchanged(text, nextId);
	const masked = text.replace(FOOTNOTE_MASK, (_m, indent: string, marker: string) => indent + 'x'.repeat(marker.length));
	const lines = text.split('\n');
	const lifter: Lifter = { word, nextId, blocks: new Map() };
	const replacements: { start: number; end: number; lines: string[] }[] = [];
	for (const token of lex(masked)) {
		if (token.type !== 'paragraph_open' || token.level !== 0 || !token.map) continue;
		const [start, end] = token.map;
		if (!FOOTNOTE_LINE.test(lines[start] ?? '')) continue;
		const definitions = splitDefinitions(lines.slice(start, end));
		if (!definitions) continue;
		let stop = end;
		for (let i = end; i < lines.length; ) {
			let j = i;
			while (j < lines.length && isBlank(lines[j])) j++;
			if (j === i || j >= lines.length || !isIndented(lines[j] ?? '')) break;
			while (j < lines.length && isIndented(lines[j] ?? '')) j++;
			definitions[definitions.length - 1]?.push(...lines.slice(i, j));
			stop = j;
			i = j;
		}
		replacements.push({ start, end: stop, lines: definitions.map((d) => lift(lifter, d.join('\n'))) });
	}
	return finish(lines, replacements, lifter, nextId, text);
}

function finish(
	lines: string[],
	replacements: { start: number; end: number; lines: string[] }[],
	lifter: Lifter,
	nextId: number,
	text: string
): LiftResult {
	if (replacements.length === 0) return unchanged(text, nextId);
	// The lines kept between replacements are taken as slices of the text, not one by one.
	const starts = new Array<number>(lines.length + 1);
	starts[0] = 0;
	for (let i = 0; i < lines.length; i++) starts[i + 1] = (starts[i] as number) + (lines[i] as string).length + 1;
	const kept = (from: number, to: number) => text.slice(starts[from], (starts[to] as number) - 1);
	const out: string[] = [];
	let at = 0;
	for (const r of replacements) {
		if (r.start > at) out.push(kept(at, r.start));
		out.push(...r.lines);
		at = r.end;
	}
	if (lines.length > at) out.push(kept(at, lines.length));
	return { text: out.join('\n'), blocks: lifter.blocks, nextId: lifter.nextId };
}

// --- link reference definitions --------------------------------------------

/** Lifts link reference definitions; they are also returned in order so a render can append them. */
export function liftLinkDefinitions(text: string, nextId: number, word: string, lex: LexBlocks = parseBlocks): LiftResult {
	if (!text.includes(']:')) return unchanged(text, nextId);
	const lifter: Lifter = { word, nextId, blocks: new Map() };
	const definitions: string[] = [];
	let current = text;
	for (let round = 0; round < 8; round++) {
		const spans = definitionSpans(lex(current));
		const lines = current.split('\n');
		const replacements: { start: number; end: number; lines: string[] }[] = [];
		for (const span of spans) {
			const source = lines.slice(span.start, span.end).join('\n').replace(/\s+$/, '');
			if (source.includes(word)) continue;
			definitions.push(source);
			replacements.push({ start: span.start, end: span.end, lines: [lift(lifter, source)] });
		}
		if (replacements.length === 0) break;
		current = finish(lines, replacements, lifter, nextId, current).text;
	}
	if (lifter.nextId === nextId) return unchanged(text, nextId);
	return { text: current, blocks: lifter.blocks, nextId: lifter.nextId, definitions };
}

// --- HTML comments -----------------------------------------------------------

function skippedFenceLines(lines: string[]): boolean[] {
	const flags = new Array<boolean>(lines.length).fill(false);
	for (const fence of findFences(lines)) {
		if (fence.kind === 'math' && fence.onListItemLine) continue;
		for (let i = fence.start; i <= fence.end; i++) flags[i] = true;
	}
	return flags;
}

/** Lifts comments that start a line (`<!-- … -->` with nothing after it). */
export function liftHtmlComments(text: string, nextId: number, word: string): LiftResult {
	if (!text.includes('<!--')) return unchanged(text, nextId);
	const lines = text.split('\n');
	const inFence = skippedFenceLines(lines);
	const opening = linesHolding(text, '<!--', lines.length);
	const lifter: Lifter = { word, nextId, blocks: new Map() };
	const replacements: { start: number; end: number; lines: string[] }[] = [];
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i] ?? '';
		if (!opening[i] || inFence[i] || !line.trimStart().startsWith('<!--')) continue;
		const indent = leadingWhitespace(line);
		const open = line.indexOf('<!--');
		const sameLine = line.indexOf('-->', open + 4);
		let end = i;
		let close = sameLine;
		if (sameLine < 0) {
			end = -1;
			for (let j = i + 1; j < lines.length; j++) {
				if (inFence[j]) continue;
				const at = (lines[j] ?? '').indexOf('-->');
				if (at >= 0) {
					end = j;
					close = at;
					break;
				}
			}
		}
		if (end < 0) {
			const source = lines.slice(i).join('\n').replace(/\s+$/, '');
			if (!source.includes(word)) replacements.push({ start: i, end: lines.length, lines: [indent + lift(lifter, source)] });
			break;
		}
		const last = lines[end] ?? '';
		if (last.slice(close + 3).trim() !== '') {
			i = end;
			continue;
		}
		const source = [...lines.slice(i, end), last.slice(0, close + 3)].join('\n');
		if (!source.includes(word)) replacements.push({ start: i, end: end + 1, lines: [indent + lift(lifter, source)] });
		i = end;
	}
	return finish(lines, replacements, lifter, nextId, text);
}

// --- HTML blocks ---------------------------------------------------------------

const BOUNDARY_TOKENS = new Set(['heading_close', 'hr', 'fence', 'code_block']);

/** Lifts raw HTML blocks whose first tag is a block the editor cannot represent. */
export function liftHtmlBlocks(text: string, nextId: number, word: string, lex: LexBlocks = parseBlocks): LiftResult {
	if (!hasPreservedBlockTagLine(text)) return unchanged(text, nextId);
	const lines = text.split('\n');
	const lifter: Lifter = { word, nextId, blocks: new Map() };
	const replacements: { start: number; end: number; lines: string[] }[] = [];
	let previous: Token | undefined;
	for (const token of lex(text)) {
		if (token.level !== 0) continue;
		if (token.type === 'html_block' && token.map) {
			const [start, end] = token.map;
			const atBoundary =
				start === 0 ||
				isBlank(lines[start - 1]) ||
				isPlaceholderLine(lines[start - 1] ?? '', word) ||
				(previous !== undefined && BOUNDARY_TOKENS.has(previous.type));
			const name = tagNameOf(token.content.trimStart());
			if (atBoundary && PRESERVED_HTML_BLOCK_TAGS.has(name) && !token.content.includes(word)) {
				const source = lines.slice(start, end).join('\n').replace(/\s+$/, '');
				replacements.push({ start, end, lines: [leadingWhitespace(lines[start] ?? '') + lift(lifter, source)] });
			}
		}
		if (token.nesting !== 1) previous = token;
		else previous = undefined;
	}
	return finish(lines, replacements, lifter, nextId, text);
}

// --- fences --------------------------------------------------------------------

function fenceIsPreserved(fence: Fence, lines: string[]): boolean {
	if (fence.kind === 'math') {
		if (fence.onListItemLine) return false;
		if (fence.marker === '$$') return true;
		return hasTexCharacter(lines.slice(fence.start + 1, fence.end).join('\n'));
	}
	if (fence.endedByContainer) return true;
	const words = fence.info.split(/\s+/).filter(Boolean);
	return words.length >= 2 || (DURABLE_KINDS as readonly string[]).includes((words[0] ?? '').toLowerCase());
}

/** Lifts diagrams, math fences, fences with several info words and fences a list item cut short. */
export function liftFencedBlocks(text: string, nextId: number, word: string): LiftResult {
	if (!text.includes('```') && !text.includes('~~~') && !text.includes('$$') && !text.includes('\\[')) {
		return unchanged(text, nextId);
	}
	const lines = text.split('\n');
	const lifter: Lifter = { word, nextId, blocks: new Map() };
	const replacements: { start: number; end: number; lines: string[] }[] = [];
	for (const fence of findFences(lines)) {
		if (!fenceIsPreserved(fence, lines)) continue;
		let last = fence.end;
		const keepBlank = isBlank(lines[last]) && last < lines.length - 1 && last > fence.start;
		if (keepBlank) last -= 1;
		const source = lines.slice(fence.start, last + 1).join('\n');
		const placeholder = leadingWhitespace(lines[fence.start] ?? '') + lift(lifter, source);
		replacements.push({ start: fence.start, end: fence.end + 1, lines: keepBlank ? [placeholder, ''] : [placeholder] });
	}
	return finish(lines, replacements, lifter, nextId, text);
}

// --- lossy HTML ------------------------------------------------------------------

const INLINE_FORMATTING_IN_CHECKBOX_TABLES = new Set(['b', 'strong', 'i', 'em', 's', 'del', 'code', 'a', 'br']);

function commentHasKnownTag(raw: string): boolean {
	for (const m of raw.matchAll(/<\/?([A-Za-z][\w:-]*)/g)) if (KNOWN_HTML_TAGS.has((m[1] ?? '').toLowerCase())) return true;
	return false;
}

function isLossyHtml(raw: string, inCell: boolean): boolean {
	const trimmed = raw.trimStart();
	if (trimmed.startsWith('<!--')) return commentHasKnownTag(trimmed.slice(4));
	if (!isKnownElementTag(trimmed)) return false;
	return !(inCell && tagNameOf(trimmed) === 'br');
}

/** True when tokens of one top-level block hold HTML the editor cannot represent. */
export function holdsLossyHtml(tokens: Token[]): boolean {
	let inCell = false;
	let tableHasCheckbox = false;
	let tableHtml: string[] = [];
	let inTable = false;
	for (const token of tokens) {
		if (token.type === 'table_open') {
			inTable = true;
			tableHasCheckbox = false;
			tableHtml = [];
		} else if (token.type === 'table_close') {
			inTable = false;
			const onlyFormatting = tableHtml.every((raw) => INLINE_FORMATTING_IN_CHECKBOX_TABLES.has(tagNameOf(raw)));
			if (tableHtml.length > 0 && !(tableHasCheckbox && onlyFormatting)) return true;
		} else if (token.type === 'td_open' || token.type === 'th_open') inCell = true;
		else if (token.type === 'td_close' || token.type === 'th_close') inCell = false;
		else if (token.type === 'html_block' && isLossyHtml(token.content, false)) return true;
		else if (token.type === 'inline') {
			for (const child of token.children ?? []) {
				if (child.type === 'cell_checkbox') tableHasCheckbox = true;
				if (child.type !== 'html_inline' || !isLossyHtml(child.content, inCell)) continue;
				if (inTable) tableHtml.push(child.content);
				else return true;
			}
		}
	}
	return false;
}

/**
 * `holdsLossyHtml` of the whole parse of a top-level paragraph's own lines, read from the inline
 * parse of its content alone: a paragraph parsed apart is that paragraph again (its lines end
 * where its rule stopped), and of the core rules after the block lex only the inline parse makes
 * HTML tokens. Parsed as the whole parse of those lines would be, with an environment of its own;
 * a NUL, which that parse would replace first, takes the whole parse.
 */
export function paragraphHoldsLossyHtml(inline: Token, raw: string): boolean {
	if (inline.type !== 'inline' || inline.content.includes('\0')) return holdsLossyHtml(parseMarkdown(raw));
	if (!inline.content.includes('<')) return false;
	const children: Token[] = [];
	markdownParser.inline.parse(inline.content, markdownParser, {}, children);
	for (const child of children) if (child.type === 'html_inline' && isLossyHtml(child.content, false)) return true;
	return false;
}

interface ExpandedLine {
	line: string;
	/** The line of the placeholder text it came from. */
	origin: number;
	/** The id whose source it is part of, or null for a line of the text itself. */
	id: number | null;
}

function expand(text: string, lines: string[], blocks: ReadonlyMap<number, string>, word: string): ExpandedLine[] {
	const out: ExpandedLine[] = [];
	const holding = linesHolding(text, word, lines.length);
	lines.forEach((line, origin) => {
		if (!holding[origin]) {
			out.push({ line, origin, id: null });
			return;
		}
		const lone = loneDurableId(line, word);
		if (lone !== null) {
			// The placeholder with its blanks stands for its source; an unknown id stays as written.
			const source = blocks.get(lone);
			if (source === undefined) out.push({ line, origin, id: null });
			else for (const part of source.split('\n')) out.push({ line: part, origin, id: lone });
			return;
		}
		const ids = [...line.matchAll(durableTokenPattern(word))].map((m) => Number(m[1]));
		const id = ids.length === 1 && isPlaceholderLine(line, word) ? (ids[0] ?? null) : null;
		const expanded = expandPlaceholders(line, blocks, word);
		for (const part of expanded.split('\n')) out.push({ line: part, origin, id: id !== null && blocks.has(id) ? id : null });
	});
	return out;
}

/**
 * Lifts whole top-level blocks (paragraphs, lists, quotes, tables) that contain
 * HTML the editor cannot represent, swallowing blocks lifted earlier inside them.
 */
export function liftLossyHtmlBlocks(
	text: string,
	nextId: number,
	word: string,
	earlier: ReadonlyMap<number, string>,
	lex: LexBlocks = parseBlocks
): LiftResult & { lossyIds: number[] } {
	if (!/<\/?[A-Za-z]/.test(text) && ![...earlier.values()].some((s) => /<\/?[A-Za-z]/.test(s))) {
		return { ...unchanged(text, nextId), lossyIds: [] };
	}
	const lines = text.split('\n');
	const expanded = expand(text, lines, earlier, word);
	const expandedText = expanded.map((e) => e.line).join('\n');
	const tagLines = linesWithTagStart(expandedText, expanded.length);
	const taggedBefore = new Int32Array(expanded.length + 1);
	for (let e = 0; e < expanded.length; e++) taggedBefore[e + 1] = (taggedBefore[e] as number) + (tagLines[e] as number);
	const lifter: Lifter = { word, nextId, blocks: new Map() };
	const replacements: { start: number; end: number; lines: string[] }[] = [];
	const removed = new Set<number>();
	// Where the expansion of each line of the text begins.
	const startOf = new Array<number>(lines.length + 1).fill(expanded.length);
	for (let e = expanded.length - 1; e >= 0; e--) startOf[(expanded[e] as ExpandedLine).origin] = e;
	const blockTokens = lex(expandedText);
	for (const opened of taggedBlocks(blockTokens, taggedBefore, expanded.length)) {
		const token = blockTokens[opened] as Token;
		const [start, mapEnd] = token.map as [number, number];
		// A loose list's lines run on over the blank lines after it; those stay in the text.
		let end = mapEnd;
		while (end > start + 1 && isBlank(expanded[end - 1]?.line ?? '')) end--;
		const first = expanded[start];
		const last = expanded[end - 1];
		if (!first || !last) continue;
		if (first.id !== null && first.id === last.id && first.origin === last.origin) continue;
		const originLines = lines.slice(first.origin, last.origin + 1);
		if (originLines.every((l) => isBlank(l) || isPlaceholderLine(l, word))) continue;
		const raw = expanded.slice(start, end).map((e) => e.line).join('\n');
		if (!(token.type === 'paragraph_open' ? paragraphHoldsLossyHtml(blockTokens[opened + 1] as Token, raw) : holdsLossyHtml(parseMarkdown(raw)))) continue;
		if (replacements.length && (replacements[replacements.length - 1]?.end ?? 0) > first.origin) continue;
		const from = startOf[first.origin] ?? start;
		const to = startOf[last.origin + 1] ?? expanded.length;
		for (let e = from; e < to; e++) {
			const id = (expanded[e] as ExpandedLine).id;
			if (id !== null) removed.add(id);
		}
		for (const l of originLines) {
			if (!l.includes(word)) continue;
			for (const m of l.matchAll(durableTokenPattern(word))) if (earlier.has(Number(m[1]))) removed.add(Number(m[1]));
		}
		const source = expanded
			.slice(from, to)
			.map((e) => e.line)
			.join('\n')
			.replace(/\s+$/, '');
		replacements.push({ start: first.origin, end: last.origin + 1, lines: [leadingWhitespace(lines[first.origin] ?? '') + lift(lifter, source)] });
	}
	const result = finish(lines, replacements, lifter, nextId, text);
	return { ...result, removed: [...removed], lossyIds: [...lifter.blocks.keys()] };
}

/**
 * The top-level blocks, by their opening token, whose lines hold a tag: most hold none, which the
 * count of tagged lines before each line tells at once (the blank lines cut after a block hold none).
 */
function taggedBlocks(tokens: Token[], taggedBefore: Int32Array, lineCount: number): number[] {
	const found: number[] = [];
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i] as Token;
		const map = token.map;
		if (token.level !== 0 || token.nesting === -1 || !map) continue;
		if (taggedBefore[Math.min(map[1], lineCount)] !== taggedBefore[map[0]]) found.push(i);
		if (token.nesting === 1) i = skipBlock(tokens, i);
	}
	return found;
}

function skipBlock(tokens: Token[], openIndex: number): number {
	const open = tokens[openIndex] as Token;
	let depth = 0;
	for (let i = openIndex; i < tokens.length; i++) {
		const t = tokens[i] as Token;
		depth += t.nesting;
		if (depth === 0 && t.level === open.level) return i;
	}
	return tokens.length - 1;
}

function sharedLexer(): LexBlocks {
	const lexer = new BlockLexer();
	return (text) => lexer.lex(text);
}

/** All passes in order; ids run on across them. */
export function liftPreservedBlocks(
	body: string,
	firstId: number,
	word: string,
	liftLossy = true,
	time: <T>(phase: string, work: () => T) => T = (_phase, work) => work(),
	lex: LexBlocks = sharedLexer()
): { text: string; blocks: Map<number, string>; lossyIds: Set<number>; definitions: string[]; nextId: number } {
	const blocks = new Map<number, string>();
	let text = body;
	let nextId = firstId;
	let definitions: string[] = [];
	const passes: [string, typeof liftFootnoteDefinitions][] = [
		['footnotes', liftFootnoteDefinitions],
		['linkRefs', liftLinkDefinitions],
		['htmlComments', liftHtmlComments],
		['htmlBlocks', liftHtmlBlocks],
		['durableBlocks', liftFencedBlocks]
	];
	for (const [phase, pass] of passes) {
		const result = time(phase, () => pass(text, nextId, word, (t) => time('lex:' + phase, () => lex(t))));
		text = result.text;
		nextId = result.nextId;
		for (const [id, source] of result.blocks) blocks.set(id, source);
		if (result.definitions) definitions = result.definitions;
	}
	const lossyIds = new Set<number>();
	if (liftLossy) {
		const lossy = time('lossyHtmlBlocks', () => liftLossyHtmlBlocks(text, nextId, word, blocks, (t) => time('lex:lossy', () => lex(t))));
		text = lossy.text;
		nextId = lossy.nextId;
		for (const id of lossy.removed ?? []) blocks.delete(id);
		for (const [id, source] of lossy.blocks) blocks.set(id, source);
		for (const id of lossy.lossyIds) lossyIds.add(id);
	}
	return { text, blocks, lossyIds, definitions, nextId };
}
