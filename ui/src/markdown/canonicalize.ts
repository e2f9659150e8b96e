/**
 * One canonical spelling of Markdown: `-` bullets under their parent's text,
 * one blank after a marker, `|---|` separator rows, at most one blank line in
 * a row, one final LF. The converter writes this form, so a note already in it
 * comes back unchanged.
 */
import { findFences, indentWidth, isBlankLine as isBlank, type Fence } from './fences';

const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])([ \t]+|$)(.*)$/;
const THEMATIC_BREAK = /^ {0,3}((?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const QUOTE_PREFIX = /^( {0,3}>)[ ]?/;
const SEPARATOR_ROW = /^(\s*)(\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?)\s*$/;
const MAX_QUOTE_DEPTH = 8;

interface OpenItem {
	/** Column where the item's content starts in the input. */
	content: number;
	/** Column where it starts in the output. */
	newContent: number;
	family: string;
}

function familyOf(marker: string): string {
	if (/^[-*+]$/.test(marker)) return 'bullet';
	return marker.endsWith(')') ? 'paren' : 'dot';
}

/** Whether the first visible character of a line could start a list item (a bullet or a digit). */
function mayStartItem(line: string): boolean {
	let i = 0;
	while (i < line.length && (line.charCodeAt(i) === 32 || line.charCodeAt(i) === 9)) i++;
	const code = line.charCodeAt(i);
	return code === 45 || code === 42 || code === 43 || (code >= 48 && code <= 57);
}

function isListItem(line: string): RegExpExecArray | null {
	if (!mayStartItem(line) || THEMATIC_BREAK.test(line)) return null;
	return LIST_ITEM.exec(line);
}


function shift(line: string, delta: number): string {
	if (delta === 0 || line.trim() === '') return line;
	if (delta > 0) return ' '.repeat(delta) + line;
	const lead = /^ */.exec(line)?.[0].length ?? 0;
	return line.slice(Math.min(lead, -delta));
}

function canonicalSeparator(row: string): string {
	const match = SEPARATOR_ROW.exec(row);
	if (!match) return row;
	const cells = (match[2] ?? '')
		.trim()
		.replace(/^\||\|$/g, '')
		.split('|')
		.map((cell) => {
			const c = cell.trim();
			return (c.startsWith(':') ? ':' : '') + '---' + (c.endsWith(':') && c.length > 1 ? ':' : '');
		});
	return `${match[1] ?? ''}|${cells.join('|')}|`;
}

function cellCount(row: string): number {
	return row.trim().replace(/^\||\|$/g, '').split(/(?<!\\)\|/).length;
}

/** A delimiter row: right under a header row with the same number of cells. */
function isSeparatorRow(line: string, previous: string | undefined): boolean {
	if (!line.includes('|') || !line.includes('-') || !SEPARATOR_ROW.test(line)) return false;
	if (!previous || !previous.includes('|') || SEPARATOR_ROW.test(previous)) return false;
	return cellCount(line) === cellCount(previous);
}

function outsideCodeSpans(line: string, edit: (text: string) => string): string {
	if (!line.includes('`')) return edit(line);
	return line
		.split(/(`+[^`]*?`+)/)
		.map((part, i) => (i % 2 === 1 ? part : edit(part)))
		.join('');
}

function normalizeInline(line: string): string {
	// Every rewrite below starts at an entity or at a strong marker padded inside (`** `).
	if (!line.includes('&') && !line.includes('** ')) return line;
	// Each rewrite runs only where its text can occur: these lookbehinds run
	// without the web view's regex compiler.
	return outsideCodeSpans(line, (text) => {
		let out = text;
		if (out.includes('&')) {
			out = out
				.replace(/(?<![\uE001-\uF8FF])(?:&#x20;|&#32;)/gi, ' ')
				.replace(/(?<![\uE001-\uF8FF])(?:&#x9;|&#9;)/gi, '\t')
				.replace(/(?<![\uE001-\uF8FF])(?:&#xA0;|&#160;|&nbsp;)/gi, '\u00A0');
		}
		// Only a run that stands alone can be meant as strong: `**a** b **c**` is two.
		// A run padded inside holds `** `.
		if (out.includes('** ')) out = out.replace(/(?<=^|\s)\*\*[ ]+([^*\n]*?[^ *\n])[ ]+\*\*(?=\s|$|[.,;:!?])/g, ' **$1** ');
		return out;
	});
}

/** Whether a line's first character after at most three spaces is `>`, as a quote line's is (a cheap test before the pattern). */
function mayQuote(line: string): boolean {
	let at = 0;
	while (at < 3 && line.charCodeAt(at) === 32) at++;
	return line.charCodeAt(at) === 62;
}

function isPlaceholderOnly(line: string | undefined): boolean {
	return line !== undefined && /^\s*[A-Z]+Q*\u2063\d+\u2063\s*$/.test(line);
}

function canonicalizeLines(lines: string[], depth: number): string[] {
	const fences = findFences(lines);
	const fenceAt = new Map<number, Fence>(fences.map((f) => [f.start, f]));
	const out: string[] = [];
	const items: OpenItem[] = [];
	let previousBlank = false;
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i] ?? '';
		const quote = depth < MAX_QUOTE_DEPTH && mayQuote(line) ? QUOTE_PREFIX.exec(line) : null;
		if (quote && !fenceAt.has(i)) {
			let end = i;
			const prefix = quote[1] ?? '>';
			while (end + 1 < lines.length && (lines[end + 1] ?? '').startsWith(prefix)) end++;
			const inner = lines.slice(i, end + 1).map((l) => l.slice(prefix.length).replace(/^ /, ''));
			const rewritten = inner.some((l) => isListItem(l)) ? canonicalizeLines(inner, depth + 1) : inner;
			for (const l of rewritten) out.push(l === '' ? prefix : `${prefix} ${l}`);
			i = end;
			previousBlank = false;
			continue;
		}
		if (isBlank(line)) {
			if (out.length && out[out.length - 1] !== '') out.push('');
			previousBlank = true;
			continue;
		}
		const indent = indentWidth(line);
		while (items.length && indent < (items[items.length - 1]?.content ?? 0)) {
			const item = items[items.length - 1];
			if (!isListItem(line) && !previousBlank && item) break;
			items.pop();
		}
		const parent = items[items.length - 1];
		const fence = fenceAt.get(i);
		if (fence) {
			const delta = parent && indent >= parent.content ? parent.newContent - parent.content : 0;
			for (let j = fence.start; j <= fence.end; j++) out.push(shift(lines[j] ?? '', delta));
			const info = /^([ \t]*)(`{3,}|~{3,})\s*plaintext\s*$/i.exec(out[out.length - (fence.end - fence.start + 1)] ?? '');
			if (info) out[out.length - (fence.end - fence.start + 1)] = `${info[1] ?? ''}${info[2] ?? ''}`;
			i = fence.end;
			previousBlank = false;
			continue;
		}
		const item = isListItem(line);
		if (item) {
			const rawIndent = item[1] ?? '';
			const marker = /^[*+]$/.test(item[2] ?? '') ? '-' : (item[2] ?? '');
			const spacing = indentWidth(item[3] ?? '');
			const content = indentWidth(rawIndent) + (item[2] ?? '').length + (spacing >= 1 && spacing <= 4 ? spacing : 1);
			const keep = rawIndent.includes('\t') || isPlaceholderOnly(lines[i + 1]);
			const newIndent = keep ? indentWidth(rawIndent) : (parent?.newContent ?? 0);
			const rest = item[4] ?? '';
			const text = keep ? line : `${' '.repeat(newIndent)}${marker}${rest ? ' ' : ''}${normalizeInline(rest)}`;
			if (out.length && out[out.length - 1] === '') {
				const before = out[out.length - 2];
				const earlier = before !== undefined ? isListItem(before) : null;
				const sameFamily = earlier && familyOf(earlier[2] ?? '') === familyOf(item[2] ?? '');
				const deeper = parent !== undefined && newIndent >= parent.newContent;
				if (before !== undefined && !THEMATIC_BREAK.test(before) && (sameFamily || deeper)) out.pop();
			}
			out.push(text);
			items.push({ content, newContent: keep ? content : newIndent + marker.length + 1, family: familyOf(marker) });
			previousBlank = false;
			continue;
		}
		let owner: OpenItem | undefined;
		for (let k = items.length - 1; k >= 0 && !owner; k--) if (indent >= items[k]!.content) owner = items[k];
		owner ??= previousBlank ? undefined : parent;
		const delta = owner && indent >= owner.content ? owner.newContent - owner.content : 0;
		const shifted = shift(line, delta);
		out.push(isSeparatorRow(shifted, out[out.length - 1]) ? canonicalSeparator(shifted) : normalizeInline(shifted));
		if (!owner && indent === 0) items.length = 0;
		previousBlank = false;
	}
	return out;
}

/** The canonical spelling of a Markdown text. */
export function canonicalizeMarkdown(markdown: string): string {
	const lines = canonicalizeLines(markdown.replace(/\r\n?/g, '\n').split('\n'), 0);
	while (lines.length && lines[lines.length - 1]?.trim() === '') lines.pop();
	return lines.length ? `${lines.join('\n')}\n` : '';
}
