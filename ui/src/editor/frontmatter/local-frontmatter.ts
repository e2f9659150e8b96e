/**
 * The local note's front matter as the panel edits it: the raw YAML between
 * the fences, written back byte for byte (never parsed or validated), the
 * value under the caret for suggestions, and how a suggested value is
 * spelled so YAML reads it back as the same string.
 */
import { BYTE_ORDER_MARK, buildFrontmatterBlock, splitFrontmatter } from '../../markdown';

const LEADING_BLANK_LINES = /^(?:[ \t]*\r?\n)+/;

/** The note with its front matter replaced by `frontmatter` ("" removes the block); the body is kept byte for byte. */
export function replaceFrontmatter(text: string, frontmatter: string): string {
	const { frontmatter: old, body } = splitFrontmatter(text);
	const hadMark = old.startsWith(BYTE_ORDER_MARK);
	const mark = hadMark && !frontmatter.startsWith(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK : '';
	const next = mark + frontmatter;
	const oldBlock = hadMark ? old.slice(1) : old;
	if (!frontmatter) return mark + body.replace(LEADING_BLANK_LINES, '');
	// A new block stands apart from the body by one blank line; an edited one keeps the body's spacing.
	if (!oldBlock) return `${next}${body.replace(LEADING_BLANK_LINES, '') ? '\n' : ''}${body.replace(LEADING_BLANK_LINES, '')}`;
	return next + body;
}

/** The front-matter block the panel's text makes, keeping the byte-order mark the file had. */
export function frontmatterFromPanel(yaml: string, previous: string): string {
	const block = buildFrontmatterBlock(yaml);
	return previous.startsWith(BYTE_ORDER_MARK) && block ? BYTE_ORDER_MARK + block : block;
}

export interface LocatedValue {
	field: string;
	start: number;
	end: number;
	/** The value as YAML reads it (quotes removed, escapes decoded). */
	raw: string;
	/** The exact text of the span. */
	source: string;
}

const KEY_LINE = /^([A-Za-z0-9_-]+)[ \t]*:(.*)$/;

function decodeDouble(inner: string): string {
	return inner.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_m, e: string) => {
		if (e.length === 3) return String.fromCharCode(parseInt(e.slice(1), 16));
		return ({ n: '\n', t: '\t', r: '\r', '"': '"', '\\': '\\' } as Record<string, string>)[e] ?? e;
	});
}

function readScalar(text: string, offset: number): { start: number; end: number; raw: string } {
	const lead = text.length - text.trimStart().length;
	const start = offset + lead;
	const body = text.slice(lead);
	if (body.startsWith('"')) {
		const close = body.slice(1).search(/(?<!\\)"/);
		const end = close < 0 ? body.length : close + 2;
		return { start, end: start + end, raw: decodeDouble(body.slice(1, close < 0 ? undefined : close + 1)) };
	}
	if (body.startsWith("'")) {
		let i = 1;
		while (i < body.length) {
			if (body[i] === "'" && body[i + 1] === "'") i += 2;
			else if (body[i] === "'") break;
			else i++;
		}
		return { start, end: start + Math.min(body.length, i + 1), raw: body.slice(1, i).replace(/''/g, "'") };
	}
	const comment = body.search(/ #/);
	const plain = (comment < 0 ? body : body.slice(0, comment)).replace(/[ \t]+$/, '');
	return { start, end: start + plain.length, raw: plain };
}

function splitInlineItems(inner: string): { from: number; to: number }[] {
	const items: { from: number; to: number }[] = [];
	let quote: string | null = null;
	let from = 0;
	for (let i = 0; i < inner.length; i++) {
		const c = inner[i];
		if (quote) {
			if (c === quote) quote = null;
		} else if (c === '"' || c === "'") quote = c;
		else if (c === ',') {
			items.push({ from, to: i });
			from = i + 1;
		}
	}
	items.push({ from, to: inner.length });
	return items;
}

/** The value under the caret at `caret` in the panel's text, or null. */
export function locateValueAt(text: string, caret: number): LocatedValue | null {
	const lineStart = text.lastIndexOf('\n', caret - 1) + 1;
	const lineEndAt = text.indexOf('\n', caret);
	const line = text.slice(lineStart, lineEndAt < 0 ? text.length : lineEndAt).replace(/\r$/, '');
	const keyed = KEY_LINE.exec(line);
	if (keyed) {
		const field = keyed[1]!;
		const valueOffset = lineStart + line.length - keyed[2]!.length;
		const rest = keyed[2]!;
		const trimmed = rest.trim();
		if (/^[|>][+-]?\d*\s*(#.*)?$/.test(trimmed) && trimmed) return null;
		if (trimmed.startsWith('[')) {
			const open = valueOffset + rest.indexOf('[');
			const close = text.indexOf(']', open);
			const innerEnd = close < 0 || close > lineStart + line.length ? lineStart + line.length : close;
			if (caret <= open || caret > innerEnd) return null;
			const inner = text.slice(open + 1, innerEnd);
			for (const item of splitInlineItems(inner)) {
				const from = open + 1 + item.from;
				const to = open + 1 + item.to;
				if (caret < from || caret > to) continue;
				const scalar = readScalar(text.slice(from, to), from);
				return { field, start: scalar.start, end: scalar.end, raw: scalar.raw, source: text.slice(scalar.start, scalar.end) };
			}
			return null;
		}
		const scalar = readScalar(rest, valueOffset);
		if (caret < scalar.start) return null;
		return { field, start: scalar.start, end: scalar.end, raw: scalar.raw, source: text.slice(scalar.start, scalar.end) };
	}
	const item = /^([ \t]*)-[ \t]+(.*)$/.exec(line);
	if (!item) return null;
	const indent = item[1]!.length;
	// The nearest unindented key line above, skipping blank lines and other items.
	let at = lineStart - 1;
	while (at > 0) {
		const prevStart = text.lastIndexOf('\n', at - 1) + 1;
		const prev = text.slice(prevStart, at).replace(/\r$/, '');
		at = prevStart - 1;
		if (!prev.trim() || /^[ \t]*-[ \t]/.test(prev)) continue;
		const key = KEY_LINE.exec(prev);
		if (!key || indent < 0) return null;
		const valueOffset = lineStart + line.length - item[2]!.length;
		const scalar = readScalar(item[2]!, valueOffset);
		if (caret < scalar.start) return null;
		return { field: key[1]!, start: scalar.start, end: scalar.end, raw: scalar.raw, source: text.slice(scalar.start, scalar.end) };
	}
	return null;
}

const RESERVED = /^(?:true|false|yes|no|on|off|null|y|n|~)$/i;
const NUMBER = /^[-+]?(?:\d[\d_]*(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?$|^[-+]?0[xX][0-9a-fA-F_]+$|^[-+]?0[bB][01_]+$|^[-+]?0[oO]?[0-7_]+$|^[-+]?\.(?:inf|Inf|INF)$|^\.(?:nan|NaN|NAN)$/;
const DATE = /^\d{4}-\d{2}-\d{2}(?:[Tt ]\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:[ \t]*(?:Z|[-+]\d{1,2}(?::?\d{2})?))?)?$/;
const INDICATOR_START = /^[!&*?|>%@`"'#\-[\]{}]/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** True when a plain (unquoted) spelling would not read back as this string. */
export function needsQuotes(value: string): boolean {
	if (!value || value !== value.trim() || CONTROL.test(value)) return true;
	if (RESERVED.test(value) || NUMBER.test(value) || DATE.test(value)) return true;
	if (INDICATOR_START.test(value)) return true;
	return /[:#,[\]{}]/.test(value);
}

/** The spelling of a suggested value: plain where YAML reads it as this string, else double-quoted. */
export function yamlValueSpelling(value: string): string {
	if (!needsQuotes(value)) return value;
	const escaped = value.replace(/[\\"\n\r\t]|[\u0000-\u001f\u007f]/g, (c) => {
		const named: Record<string, string> = { '\\': '\\\\', '"': '\\"', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
		return named[c] ?? `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`;
	});
	return `"${escaped}"`;
}

/** The panel's text with `value` written over the located span; null when the span no longer holds what was located. */
export function applySuggestion(text: string, located: LocatedValue, value: string): { text: string; caret: number } | null {
	if (text.slice(located.start, located.end) !== located.source) return null;
	const spelled = yamlValueSpelling(value);
	return { text: text.slice(0, located.start) + spelled + text.slice(located.end), caret: located.start + spelled.length };
}
