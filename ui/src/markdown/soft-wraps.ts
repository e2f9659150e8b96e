/**
 * Soft line wraps. The editor joins a paragraph's source lines into one; the
 * converter writes it on one line. The wraps are recorded on load under the
 * paragraph's joined text and put back only where that text comes out again,
 * unchanged and unambiguous, so a wrap never moves into the wrong paragraph.
 */
import type { Token } from 'markdown-it';
import type { EditorMarkdownContext, SoftWrappedListItem, SoftWrappedQuoteLine } from './editor-context';
import { fenceInteriorFlags, indentWidth } from './fences';
import { parseMarkdown } from './markdown-parser';

type WrapRecords = Pick<EditorMarkdownContext, 'softWrappedParagraphs' | 'softWrappedListItems' | 'softWrappedBlockquotes'>;

const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])([ \t]+)(.*)$/;
const OUTPUT_LIST_ITEM = /^((?:\s*)(?:[-*+]|\d+[.)])[ \t]+)(.*)$/;

const OUTPUT_QUOTE_LINE = /^((?:[ \t]*>[ \t]?)+)(.*)$/;
const TASK = /^\[([ xX])\][ \t]+/;

function isBlankOrTab(code: number): boolean {
	return code === 32 || code === 9;
}

/**
 * The text a paragraph's lines join to in the converter's output: later lines
 * without their leading blanks, every line without its trailing ones, a hard
 * break (two blanks or an odd run of backslashes) kept as two blanks and a line
 * break, a soft one as a blank. Read character by character: a load joins the
 * lines of every wrapped paragraph of the note.
 */
export function joinedText(lines: string[]): string {
	let out = '';
	for (let i = 0; i < lines.length; i++) {
		const raw = lines[i] as string;
		let from = 0;
		if (i > 0) while (from < raw.length && isBlankOrTab(raw.charCodeAt(from))) from++;
		let to = raw.length;
		const last = i === lines.length - 1;
		let hard = false;
		if (!last) {
			let blanks = 0;
			while (to - blanks > from && raw.charCodeAt(to - 1 - blanks) === 32) blanks++;
			let backslashes = 0;
			if (blanks < 2) while (to - backslashes > from && raw.charCodeAt(to - 1 - backslashes) === 92) backslashes++;
			hard = blanks >= 2 || backslashes % 2 === 1;
			if (blanks < 2 && backslashes % 2 === 1) to -= 1;
		}
		while (to > from && isBlankOrTab(raw.charCodeAt(to - 1))) to--;
		const line = raw.slice(from, to);
		out += last ? line : line + (hard ? '  \n' : ' ');
	}
	return out;
}

function push<T>(map: Map<string, T[]>, key: string, value: T): void {
	const list = map.get(key);
	if (list) list.push(value);
	else map.set(key, [value]);
}

function deindent(line: string, width: number): string {
	let column = 0;
	let i = 0;
	while (i < line.length && column < width) {
		const c = line[i];
		if (c === ' ') column += 1;
		else if (c === '\t') {
			const next = column + 4 - (column % 4);
			if (next > width) return ' '.repeat(next - width) + line.slice(i + 1);
			column = next;
		} else break;
		i++;
	}
	return line.slice(i);
}

function recordListItem(records: WrapRecords, lines: string[], item: Token, paragraph: Token, inline: Token): void {
	const [start, end] = paragraph.map ?? [0, 0];
	if (!item.map || item.map[0] !== start || end - start < 2) return;
	const match = LIST_ITEM.exec(lines[start] ?? '');
	if (!match) return;
	const task = Boolean((item.meta as { task?: unknown } | null)?.task);
	let firstLine = match[4] ?? '';
	if (task) {
		const marker = TASK.exec(firstLine);
		if (!marker) return;
		firstLine = firstLine.slice(marker[0].length);
	}
	const width = indentWidth(`${match[1] ?? ''}${' '.repeat((match[2] ?? '').length)}${match[3] ?? ''}`);
	const continuationLines = lines.slice(start + 1, end);
	const raw = [firstLine, ...continuationLines.map((l) => deindent(l, width))].join('\n').trim();
	if (raw !== inline.content) return;
	const key = joinedText([firstLine, ...continuationLines]);
	if (key.includes('\n')) return;
	const record: SoftWrappedListItem = {
		firstLine,
		continuationLines,
		sourceIndent: indentWidth(match[1] ?? ''),
		sourcePrefixWidth: width,
		task
	};
	push(records.softWrappedListItems, key, record);
}

function stripQuotes(line: string, depth: number): string {
	let rest = line;
	for (let d = 0; d < depth; d++) {
		const match = /^[ \t]*>[ \t]?/.exec(rest);
		if (!match) break;
		rest = rest.slice(match[0].length);
	}
	return rest;
}

function recordQuoteLine(records: WrapRecords, lines: string[], start: number, end: number, depth: number): void {
	if (end - start < 2) return;
	const first = lines[start] ?? '';
	const content = stripQuotes(first, depth);
	if (content === first) return;
	const stripped = lines.slice(start, end).map((l) => stripQuotes(l, depth));
	const record: SoftWrappedQuoteLine = {
		firstLine: content,
		continuationLines: lines.slice(start + 1, end),
		sourceIndent: indentWidth(first),
		sourcePrefixWidth: first.length - content.length
	};
	push(records.softWrappedBlockquotes, joinedText(stripped), record);
}

function isSimpleItem(tokens: Token[], i: number): boolean {
	return (
		tokens[i]?.type === 'list_item_open' &&
		tokens[i + 1]?.type === 'paragraph_open' &&
		tokens[i + 2]?.type === 'inline' &&
		tokens[i + 3]?.type === 'paragraph_close' &&
		tokens[i + 4]?.type === 'list_item_close'
	);
}

/** Records the wraps of a parsed text (`lines` are the lines it was parsed from). */
export function recordSoftWraps(tokens: Token[], lines: string[], records: WrapRecords): void {
	// The open containers' types, and how many of them are not quotes: a long note has tens of
	// thousands of containers, and their names were cut and counted over again for each one.
	const containers: string[] = [];
	let others = 0;
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i] as Token;
		if (token.type === 'paragraph_open' && token.map && token.map[1] - token.map[0] > 1) {
			const [start, end] = token.map;
			const parent = containers[containers.length - 1];
			const quotes = containers.length - others;
			if (quotes > 0 && others === 0) recordQuoteLine(records, lines, start, end, quotes);
			else if (quotes === 0 && parent === 'list_item_open' && isSimpleItem(tokens, i - 1)) {
				recordListItem(records, lines, tokens[i - 1] as Token, token, tokens[i + 1] as Token);
			} else if (quotes === 0 && !(parent === 'list_item_open' && tokens[i - 1]?.type === 'list_item_open')) {
				const source = lines.slice(start, end);
				push(records.softWrappedParagraphs, joinedText(source.map((l) => l.trimStart())), source.join('\n'));
			}
		}
		if (token.type === 'list_item_open' && containers.length >= 2 && isSimpleItem(tokens, i)) {
			const quotes = containers.length - 1;
			const map = (tokens[i + 1] as Token).map;
			// All but the innermost container are quotes.
			const outerOthers = others - (containers[quotes] === 'blockquote_open' ? 0 : 1);
			if (outerOthers === 0 && map && token.map?.[0] === map[0]) recordQuoteLine(records, lines, map[0], map[1], quotes);
		}
		if (token.nesting === 1 && token.type.endsWith('_open')) {
			containers.push(token.type);
			if (token.type !== 'blockquote_open') others++;
		} else if (token.nesting === -1) {
			const closed = containers.pop();
			if (closed !== undefined && closed !== 'blockquote_open') others--;
		}
	}
}

// --- restoring ---------------------------------------------------------------

/** The blanks and tabs a line starts with; counted, not matched: every line of a note is asked. */
function leadingOf(line: string): string {
	let at = 0;
	while (isBlankOrTab(line.charCodeAt(at))) at++;
	return at === 0 ? '' : line.slice(0, at);
}

function reindent(line: string, delta: number): string {
	if (delta >= 0) return ' '.repeat(delta) + line;
	const width = indentWidth(line);
	return deindent(line, Math.min(width, -delta));
}

interface KeyIndex {
	byFirstLine: Map<string, string[][]>;
}

function indexKeys(keys: Iterable<string>): KeyIndex {
	const byFirstLine = new Map<string, string[][]>();
	for (const key of keys) {
		const parts = key.split('\n');
		const list = byFirstLine.get(parts[0] ?? '');
		if (list) list.push(parts);
		else byFirstLine.set(parts[0] ?? '', [parts]);
	}
	for (const list of byFirstLine.values()) list.sort((a, b) => b.length - a.length);
	return { byFirstLine };
}

function paragraphKeyAt(lines: string[], i: number, index: KeyIndex, fence: boolean[]): string[] | null {
	const line = lines[i] ?? '';
	const indent = leadingOf(line);
	const candidates = index.byFirstLine.get(indent ? line.slice(indent.length) : line);
	if (!candidates) return null;
	for (const parts of candidates) {
		let ok = true;
		for (let k = 1; k < parts.length && ok; k++) {
			const next = lines[i + k];
			ok = next !== undefined && !fence[i + k] && next.startsWith(indent) && next.slice(indent.length) === parts[k];
		}
		if (ok) return parts;
	}
	return null;
}

function taskSplit(content: string): { task: boolean; text: string } {
	const marker = TASK.exec(content);
	return marker ? { task: true, text: content.slice(marker[0].length) } : { task: false, text: content };
}

function singleItemMatches(rebuilt: string[], key: string, task: boolean): boolean {
	const indent = Math.min(...rebuilt.filter((l) => l.trim()).map(indentWidth));
	const tokens = parseMarkdown(rebuilt.map((l) => deindent(l, indent)).join('\n'));
	const lists = tokens.filter((t) => (t.type === 'bullet_list_open' || t.type === 'ordered_list_open') && t.level === 0);
	const items = tokens.filter((t) => t.type === 'list_item_open');
	const firstItem = tokens.findIndex((t) => t.type === 'list_item_open');
	if (lists.length !== 1 || items.length !== 1 || !isSimpleItem(tokens, firstItem)) return false;
	const item = tokens[firstItem] as Token;
	if (Boolean((item.meta as { task?: unknown } | null)?.task) !== task) return false;
	return joinedText((tokens[firstItem + 2] as Token).content.split('\n')) === key;
}

function singleQuoteMatches(rebuilt: string[], key: string): boolean {
	const tokens = parseMarkdown(rebuilt.map((l) => l.trimStart()).join('\n'));
	let depth = 0;
	while (tokens[depth]?.type === 'blockquote_open') depth++;
	const closes = tokens.slice(tokens.length - depth);
	if (depth === 0 || !closes.every((t) => t.type === 'blockquote_close')) return false;
	const inner = tokens.slice(depth, tokens.length - depth);
	if (inner[0]?.type === 'paragraph_open' && inner.length === 3) {
		return joinedText((inner[1] as Token).content.split('\n')) === key;
	}
	if (inner.length !== 7 || !isSimpleItem(inner, 1)) return false;
	const prefix = OUTPUT_QUOTE_LINE.exec(rebuilt[0] ?? '')?.[2] ?? '';
	const marker = /^(\s*(?:[-*+]|\d+[.)])[ \t]+)/.exec(prefix)?.[1] ?? '';
	return marker.trimStart() + joinedText((inner[3] as Token).content.split('\n')) === key;
}

interface Cursor<T> {
	records: T[];
	next: number;
}

/**
 * Per key and shape, the recorded sources and how many of them are used. A key
 * is restored only where it occurs in the output exactly as often as it was
 * recorded; otherwise an edit has made it ambiguous.
 */
class Cursors<T> {
	private readonly cursors = new Map<string, Cursor<T>>();
	private readonly seen = new Map<string, number>();

	constructor(private readonly lookup: (key: string) => T[]) {}

	count(key: string): void {
		this.seen.set(key, (this.seen.get(key) ?? 0) + 1);
	}

	peek(key: string): T | null {
		let cursor = this.cursors.get(key);
		if (!cursor) {
			cursor = { records: this.lookup(key), next: 0 };
			this.cursors.set(key, cursor);
		}
		if (cursor.records.length === 0 || (this.seen.get(key) ?? 0) !== cursor.records.length) return null;
		return cursor.records[cursor.next] ?? null;
	}

	consume(key: string): void {
		const cursor = this.cursors.get(key);
		if (cursor) cursor.next += 1;
	}
}

function splitKey(key: string): [string, string] {
	const at = key.indexOf('\u0000');
	return [key.slice(0, at), key.slice(at + 1)];
}

const GREATER_THAN = 62;

/** The first character code of a line after its spaces and tabs, -1 for none. */
function firstContentCode(line: string): number {
	for (let i = 0; i < line.length; i++) {
		const code = line.charCodeAt(i);
		if (code !== 32 && code !== 9) return code;
	}
	return -1;
}

/** Whether a line starting with this code may be a list item line: a marker, or some other blank the pattern skips. */
function mayStartItem(code: number): boolean {
	if (code === 45 || code === 42 || code === 43 || (code >= 48 && code <= 57)) return true;
	return (code >= 10 && code <= 13) || code === 0xa0 || code >= 0x1680;
}

/** Puts recorded wraps back into converter output wherever that is provably the same text. */
export function restoreSoftWraps(text: string, records: WrapRecords): string {
	const { softWrappedParagraphs: paragraphs, softWrappedListItems: items, softWrappedBlockquotes: quotes } = records;
	if (paragraphs.size === 0 && items.size === 0 && quotes.size === 0) return text;
	return restoreSoftWrapLines(text, records).join('\n');
}

/** `restoreSoftWraps` as lines, for a pass that reads the lines next. */
export function restoreSoftWrapLines(text: string, records: WrapRecords): string[] {
	const { softWrappedParagraphs: paragraphs, softWrappedListItems: items, softWrappedBlockquotes: quotes } = records;
	const lines = text.split('\n');
	if (paragraphs.size === 0 && items.size === 0 && quotes.size === 0) return lines;
	const fence = fenceInteriorFlags(lines);
	const index = indexKeys(paragraphs.keys());
	const paragraphCursors = new Cursors<string>((key) => paragraphs.get(key) ?? []);
	const itemCursors = new Cursors<SoftWrappedListItem>((key) => {
		const [shape, content] = splitKey(key);
		return (items.get(content) ?? []).filter((r) => `${r.task}:${r.sourceIndent}` === shape);
	});
	const quoteCursors = new Cursors<SoftWrappedQuoteLine>((key) => {
		const [shape, content] = splitKey(key);
		return (quotes.get(content) ?? []).filter((r) => String(r.sourceIndent) === shape);
	});
	const itemKey = (line: string, match: RegExpExecArray) => {
		const { task, text: content } = taskSplit(match[2] ?? '');
		return { key: `${task}:${indentWidth(line)}\u0000${content}`, task, content };
	};
	const quoteKey = (line: string, match: RegExpExecArray) => `${indentWidth(line)}\u0000${match[2] ?? ''}`;
	// What each line is, found once: the second pass reads it.
	const keyParts: (string[] | null)[] = new Array(lines.length).fill(null);
	const itemMatches: (RegExpExecArray | null)[] = new Array(lines.length).fill(null);
	const quoteMatches: (RegExpExecArray | null)[] = new Array(lines.length).fill(null);
	for (let i = 0; i < lines.length; i++) {
		if (fence[i]) continue;
		const line = lines[i] ?? '';
		const parts = paragraphKeyAt(lines, i, index, fence);
		keyParts[i] = parts;
		if (parts) paragraphCursors.count(parts.join('\n'));
		const first = firstContentCode(line);
		const item = items.size && mayStartItem(first) ? OUTPUT_LIST_ITEM.exec(line) : null;
		if (item && items.has(taskSplit(item[2] ?? '').text)) {
			itemMatches[i] = item;
			itemCursors.count(itemKey(line, item).key);
		}
		const quote = quotes.size && first === GREATER_THAN ? OUTPUT_QUOTE_LINE.exec(line) : null;
		if (quote && quotes.has(quote[2] ?? '')) {
			quoteMatches[i] = quote;
			quoteCursors.count(quoteKey(line, quote));
		}
	}
	const out: string[] = [];
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i] ?? '';
		if (fence[i]) {
			out.push(line);
			continue;
		}
		const parts = keyParts[i] ?? null;
		const source = parts ? paragraphCursors.peek(parts.join('\n')) : null;
		if (parts && source !== null) {
			paragraphCursors.consume(parts.join('\n'));
			const sourceLines = source.split('\n');
			const delta = indentWidth(line) - indentWidth(sourceLines[0] ?? '');
			out.push(...sourceLines.map((l) => reindent(l, delta)));
			i += parts.length - 1;
			continue;
		}
		const item = itemMatches[i];
		if (item) {
			const { key, task, content } = itemKey(line, item);
			const record = itemCursors.peek(key);
			if (record) {
				const prefix = item[1] ?? '';
				const checkbox = task ? (TASK.exec(item[2] ?? '')?.[0] ?? '') : '';
				const delta = indentWidth(prefix.replace(/\S/g, ' ')) - record.sourcePrefixWidth;
				const rebuilt = [prefix + checkbox + record.firstLine, ...record.continuationLines.map((l) => reindent(l, delta))];
				if (singleItemMatches(rebuilt, content, task)) {
					itemCursors.consume(key);
					out.push(...rebuilt);
					continue;
				}
			}
		}
		const quote = quoteMatches[i];
		if (quote) {
			const key = quoteKey(line, quote);
			const record = quoteCursors.peek(key);
			if (record) {
				const rebuilt = [(quote[1] ?? '') + record.firstLine, ...record.continuationLines];
				if (singleQuoteMatches(rebuilt, quote[2] ?? '')) {
					quoteCursors.consume(key);
					out.push(...rebuilt);
					continue;
				}
			}
		}
		out.push(line);
	}
	return out;
}
