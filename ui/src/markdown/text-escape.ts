/**
 * Escaping text for Markdown with as few backslashes as keep the meaning.
 * Characters that could be syntax are first written as markers; afterwards each
 * paragraph is parsed once with them bare and once escaped, and the bare form
 * is kept wherever both parse to the same document.
 */
import type { Token } from 'markdown-it';
import type { ConversionState } from './conversion-state';
import { KNOWN_HTML_TAGS, tagNameOf } from './html-tags';
import { isSafeDestination } from './safe-url';
import { findFences, isBlankLine } from './fences';
import { linesHolding } from './line-scan';
import { matchMath } from './math';
import { markdownParser, parseMarkdown, type MarkdownEnv } from './markdown-parser';

// Only what the parser would read as HTML: a `<!` that is no comment, declaration
// or CDATA section is plain text and is escaped like any other. Comments,
// declarations and processing instructions typed as text are escaped too: at
// the start of a line they open an HTML block, where no escape after them
// would be read any more.
const TAG_IN_TEXT = /<\/?[A-Za-z][\w:-]*(?:\s[^<>]*)?\/?>|<!--[\s\S]*?-->|<![A-Za-z][^>]*>|<!\[CDATA\[[\s\S]*?\]\]>|<\?[\s\S]*?\?>/g;
const AUTOLINK_SHAPE = /^<(?:([A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\s]*)|([^\s<>@]+@[^\s<>@]+))>$/;
const SPECIAL = /[\\*_`[\]~$&#]/g;
const WORD_CHAR = /[\p{L}\p{N}]/u;
// Cheap test before asking the linker: a domain-like dot or an at sign.
const LINK_PRETEST = /[\p{L}\p{N}-]\.[\p{L}]{2,}|@/u;

/** Normalises a reference label as the parser compares them. */
export function normalizeLabel(label: string): string {
	return label.replace(/\s+/g, ' ').trim().toLowerCase();
}

/** Whether a text starting with this character can read as a list, a quote, an underline or a break (`-`, `=`, `>`, `+`, a digit). */
function mayOpenBlock(code: number): boolean {
	return code === 45 || code === 61 || code === 62 || code === 43 || (code >= 48 && code <= 57);
}

function markPlain(text: string, state: ConversionState, atStart: boolean): string {
	let out = text.replace(SPECIAL, (c, offset: number, whole: string) => {
		if (c === '_') {
			const before = whole[offset - 1] ?? '';
			const after = whole[offset + 1] ?? '';
			if (WORD_CHAR.test(before) && WORD_CHAR.test(after)) return c;
		}
		if (c === '&' && !/^&#?[A-Za-z0-9]+;/.test(whole.slice(offset, offset + 34))) return c;
		return state.literal(c);
	});
	// Addresses the autolinker would turn into links: one marker breaks each.
	// A scheme's colon is marked wherever it stands (the parser finds `x:` links
	// right after punctuation too); web and mail addresses where the linker sees them.
	// Captured rather than looked behind: the web view runs lookbehinds without its regex compiler.
	if (out.includes(':')) out = out.replace(/([A-Za-z]):/g, (_m, letter: string) => letter + state.literal(':'));
	if (LINK_PRETEST.test(out)) {
		const matches = markdownParser.linkify.match(out);
		if (matches) {
			let shifted = out;
			for (const match of [...matches].reverse()) {
				const piece = out.slice(match.index, match.lastIndex);
				if (piece.includes(state.mark)) continue;
				const at = piece.search(/@|\./);
				if (at < 0) continue;
				const position = match.index + at;
				shifted = shifted.slice(0, position) + state.literal(out[position] ?? '') + shifted.slice(position + 1);
			}
			out = shifted;
		}
	}
	// A `<` that could open inline HTML or an autolink (real tags were handled before).
	if (out.includes('<')) out = out.replace(/<(?=[A-Za-z/!?])/g, () => state.literal('<'));
	if (atStart && mayOpenBlock(out.charCodeAt(0))) {
		out = out.replace(/^(?:[-=>]|\+(?=[ \t]|$))/, (c) => state.literal(c)).replace(/^(\d{1,9})([.)])(?=[ \t]|$)/, (_m, digits: string, dot: string) => digits + state.literal(dot));
	}
	return out;
}

/**
 * The text of a text node as Markdown, with its possible syntax characters as
 * markers. Tags are handled first. Link-shaped text needs no rule of its own:
 * a refused link (`[a](javascript:x)`, a refused reference) parses as the same
 * literal text bare or escaped, so the decision below keeps it as written.
 */
export function escapeText(text: string, state: ConversionState): string {
	if (!text) return text;
	// Every tag, comment and declaration starts at a `<`, and most text holds
	// none: its search (a `matchAll`, slow in the web view) is left out then.
	if (!text.includes('<')) return markPlain(text, state, true);
	const pieces: { text: string; raw: boolean }[] = [];
	let last = 0;
	const verbatim = (start: number, end: number, replacement: string) => {
		if (start > last) pieces.push({ text: text.slice(last, start), raw: false });
		pieces.push({ text: replacement, raw: true });
		last = end;
	};
	const spans: { start: number; end: number; replacement: string }[] = [];
	for (const m of text.matchAll(TAG_IN_TEXT)) {
		const tag = m[0];
		const start = m.index ?? 0;
		const autolink = AUTOLINK_SHAPE.exec(tag);
		let replacement: string;
		if (autolink) {
			const target = autolink[1] ?? `mailto:${autolink[2] ?? ''}`;
			replacement = isSafeDestination(target) ? `&lt;${tag.slice(1, -1).replace(/&/g, '&amp;').replace(/\\(?=[!-/:-@[-`{-~])/g, '\\\\')}&gt;` : tag;
		} else if (tag.startsWith('<!') || tag.startsWith('<?')) {
			continue;
		} else if (!KNOWN_HTML_TAGS.has(tagNameOf(tag))) {
			replacement = state.storeTag(tag);
		} else {
			// Reloaded as text with `&amp;` and backslash escapes decoded, so those are encoded here.
			replacement = `&lt;${tag.slice(1, -1).replace(/&/g, '&amp;').replace(/\\(?=[!-/:-@[-`{-~])/g, '\\\\')}&gt;`;
		}
		spans.push({ start, end: start + tag.length, replacement });
	}
	spans.sort((a, b) => a.start - b.start);
	for (const span of spans) if (span.start >= last) verbatim(span.start, span.end, span.replacement);
	if (last < text.length) pieces.push({ text: text.slice(last), raw: false });
	return pieces.map((p, i) => (p.raw ? p.text : markPlain(p.text, state, i === 0))).join('');
}

// --- deciding literal markers -------------------------------------------------

const KIND_ORDER = ['`', '*', '_', '\\', '~', '$', '&', '[]', '#', '-', '+', '=', '>', '<', '.)', ':', '@'];

function describe(t: Token): string {
	const attrs = (t.attrs ?? [])
		.filter(([name]) => name !== 'class' || t.type !== 'fence')
		.map(([n, v]) => `${n}=${v}`)
		.join(',');
	let detail = '';
	switch (t.type) {
		case 'fence':
			detail = `${t.info.trim().split(/\s+/)[0] ?? ''}:${t.content}`;
			break;
		case 'code_block':
		case 'code_inline':
		case 'html_block':
		case 'html_inline':
		case 'cell_checkbox':
		case 'entity_tag_text':
		case 'math_inline':
		case 'footnote_ref':
			detail = t.content;
			break;
		case 'wiki_link':
		case 'list_item_open':
			detail = JSON.stringify(t.meta ?? null);
			break;
	}
	return `${t.type}|${t.tag}|${attrs}|${t.hidden ? 'h' : ''}|${detail}`;
}

/** A parse in a form that ignores how things are spelled and keeps what they mean. */
export function meaningOf(markdown: string, env: MarkdownEnv = {}, wrapsAsBlanks = false): string {
	const parts: string[] = [];
	let text = '';
	const walk = (tokens: Token[]) => {
		for (const t of tokens) {
			if (t.type === 'text' || t.type === 'text_special' || t.type === 'literal_text') {
				text += t.content;
				continue;
			}
			if (wrapsAsBlanks && t.type === 'softbreak') {
				text += ' ';
				continue;
			}
			if (text) {
				parts.push(`t:${text}`);
				text = '';
			}
			if (t.type === 'inline') {
				walk(t.children ?? []);
				if (text) parts.push(`t:${text}`);
				text = '';
				continue;
			}
			parts.push(describe(t));
			if (t.type === 'image') walk(t.children ?? []);
		}
	};
	walk(parseMarkdown(markdown, { ...env }));
	if (text) parts.push(`t:${text}`);
	return parts.join('\n');
}

function commonIndent(lines: string[]): number {
	let smallest = Infinity;
	for (const line of lines) if (line.trim()) smallest = Math.min(smallest, /^ */.exec(line)?.[0].length ?? 0);
	return smallest === Infinity ? 0 : smallest;
}

type Piece = string | { literal: string };

/** Splits a text at literal markers; placeholders (marker, capital letter, number, marker) stay text. */
function splitMarkers(text: string, mark: string): Piece[] {
	const pieces: Piece[] = [];
	let last = 0;
	for (let at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at)) {
		const next = text[at + 1] ?? '';
		if (/[A-Z]/.test(next)) {
			const close = text.indexOf(mark, at + 2);
			at = close < 0 ? text.length : close + 1;
			continue;
		}
		if (at > last) pieces.push(text.slice(last, at));
		pieces.push({ literal: next });
		at += 2;
		last = at;
	}
	if (last < text.length) pieces.push(text.slice(last));
	return pieces;
}

const CONTAINER_PREFIX = /^(?:[ \t]*(?:>|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t])))*[ \t]*/;
const SIMPLE_KINDS = new Set(['$', '~', '*', '_', '#', '-', '+', '=', '>', '.', ')', '\\', ':']);

function atLineContentStart(bare: string, p: number): boolean {
	const start = bare.lastIndexOf('\n', p - 1) + 1;
	const before = bare.slice(start, p);
	return before.replace(CONTAINER_PREFIX, '') === '';
}

/**
 * True when every literal of the unit is plainly text even when written bare,
 * so the unit need not be parsed twice. Anything not obviously safe says no and
 * is decided by parsing.
 */
function plainlyBare(pieces: Piece[]): boolean {
	let bare = '';
	const literals: { at: number; char: string }[] = [];
	for (const piece of pieces) {
		if (typeof piece === 'string') bare += piece;
		else {
			if (!SIMPLE_KINDS.has(piece.literal)) return false;
			literals.push({ at: bare.length, char: piece.literal });
			bare += piece.literal;
		}
	}
	const literalAt = new Set(literals.map((l) => l.at));
	for (const { at, char } of literals) {
		const before = bare[at - 1] ?? '\n';
		const after = bare[at + 1] ?? '\n';
		switch (char) {
			case '$':
				for (let i = bare.indexOf('$'); i >= 0; i = bare.indexOf('$', i + 1)) {
					const math = matchMath(bare, i);
					if (math && [...literalAt].some((p) => p >= i && p < i + math.consumed.length)) return false;
				}
				break;
			case '~':
				if (before === '~' || after === '~') return false;
				break;
			case '*':
			case '_':
				if (!/\s/.test(before) || !/\s/.test(after) || atLineContentStart(bare, at)) return false;
				break;
			case '\\':
				if (!/[A-Za-z0-9 ]/.test(after)) return false;
				break;
			case ':':
				if (bare.startsWith('//', at + 1) || /mailto$/i.test(bare.slice(Math.max(0, at - 6), at))) return false;
				break;
			case '#':
				if (atLineContentStart(bare, at) || /^#*[ \t]*(?:\n|$)/.test(bare.slice(at))) return false;
				break;
			default:
				if (atLineContentStart(bare, at) || (char === '.' || char === ')') && /\d/.test(before)) return false;
		}
	}
	return true;
}

function resolveUnit(unit: string, state: ConversionState): string {
	const pieces = splitMarkers(unit, state.mark);
	const present = new Set(pieces.flatMap((p) => (typeof p === 'string' ? [] : [p.literal])));
	if (present.size === 0) return unit;
	if (plainlyBare(pieces)) return pieces.map((p) => (typeof p === 'string' ? p : p.literal)).join('');
	const kinds = KIND_ORDER.filter((k) => [...k].some((c) => present.has(c)));
	const kindOf = (c: string) => kinds.find((k) => k.includes(c)) ?? c;
	const bare = new Set<string>();
	let bracket = '\\[';
	const form = () =>
		pieces.map((p) => (typeof p === 'string' ? p : bare.has(kindOf(p.literal)) ? p.literal : p.literal === '[' ? bracket : `\\${p.literal}`)).join('');
	// An escaped pair `\[ … \]` holding TeX characters would read as display math;
	// such a unit writes its literal `[` as a character reference instead.
	if (present.has('[') && present.has(']') && /\\\[[\s\S]*\\\]/.test(form()) && meaningOf(form()).includes('math_inline')) bracket = '&#91;';
	const lines = unit.split('\n');
	const indent = commonIndent(lines);
	const forLexing = (text: string) => (indent ? text.split('\n').map((l) => l.slice(Math.min(indent, /^ */.exec(l)?.[0].length ?? 0))).join('\n') : text);
	const env: MarkdownEnv = state.options.references ? { references: state.options.references } : {};
	const escaped = meaningOf(forLexing(form()), env);
	for (const k of kinds) bare.add(k);
	if (meaningOf(forLexing(form()), env) === escaped) return form();
	bare.clear();
	for (const kind of kinds) {
		bare.add(kind);
		if (meaningOf(forLexing(form()), env) !== escaped) bare.delete(kind);
	}
	return form();
}

/** Resolves every literal marker, paragraph by paragraph (fenced code never holds any). */
export function resolveLiterals(markdown: string, state: ConversionState): string {
	if (!markdown.includes(state.mark)) return markdown;
	const lines = markdown.split('\n');
	const fenceEnd = new Map<number, number>();
	for (const fence of findFences(lines)) fenceEnd.set(fence.start, fence.end);
	// Which lines hold a marker, from one search of the text: a unit without one is copied as it stands.
	const marked = linesHolding(markdown, state.mark, lines.length);
	const out: string[] = [];
	let unitStart = 0;
	let unitMarked = false;
	const flush = (end: number) => {
		if (unitMarked) out.push(resolveUnit(lines.slice(unitStart, end).join('\n'), state));
		else for (let k = unitStart; k < end; k++) out.push(lines[k] as string);
		unitMarked = false;
	};
	for (let i = 0; i < lines.length; i++) {
		const end = fenceEnd.get(i);
		if (end !== undefined) {
			for (let k = i; k <= end; k++) if (marked[k]) unitMarked = true;
			i = end;
			continue;
		}
		if (marked[i]) unitMarked = true;
		else if (isBlankLine(lines[i] as string)) {
			flush(i);
			out.push(lines[i] as string);
			unitStart = i + 1;
		}
	}
	flush(lines.length);
	return out.join('\n');
}
