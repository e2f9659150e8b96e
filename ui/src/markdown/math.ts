/**
 * Recognising TeX math in running text. The rules are strict on purpose: money
 * ("$5 and $6"), bracketed prose ("\[a\]") and code never become math.
 */

export interface MathMatch {
	/** The source as it is written back. */
	raw: string;
	/** The source text the match covers. */
	consumed: string;
	/** What the TeX renderer gets. */
	tex: string;
	display: boolean;
}

// The web view runs a pattern with a Unicode class in a lookahead without its
// regex compiler, a hundred times slower, so the character after a closing
// dollar is tested on its own. The inner part cannot hold an unescaped `$`, so
// a single dollar span has one possible end and needs no backtracking over it.
const AFTER_DOLLAR = /[\p{L}\p{N}_{(]/uy;
const BRACKET = /\\\[(?!\^)((?:[^\\]|\\[^\]])+?)\\\](?!\(|\\\[)/uy;
const DOLLAR = /\$((?:[^\n$\\]|\\[^\n])+)\$/y;
const PAREN = /\\\(((?:[^\n\\]|\\[^\n])+?)\\\)/uy;
const BLANK_LINE = /\r?\n[ \t]*\r?\n/;
const TEX_CHARACTER = /[\\^_={}+<>*/|~&%]/;

/** True when a text has a character only TeX would use; `\[a\]` without one is prose. */
export function hasTexCharacter(text: string): boolean {
	return TEX_CHARACTER.test(text);
}

/** True when math may start at `pos` (a `$`, `\(` or `\[` not right after `\]`). */
export function canOpenMath(src: string, pos: number): boolean {
	const c = src.charCodeAt(pos);
	if (c === 0x24 /* $ */) return true;
	if (c !== 0x5c /* \ */) return false;
	const next = src.charCodeAt(pos + 1);
	if (next === 0x28 /* ( */) return true;
	return next === 0x5b /* [ */ && !(src[pos - 2] === '\\' && src[pos - 1] === ']');
}

function execAt(pattern: RegExp, src: string, pos: number): RegExpExecArray | null {
	pattern.lastIndex = pos;
	return pattern.exec(src);
}

function closesAt(src: string, end: number): boolean {
	AFTER_DOLLAR.lastIndex = end;
	return !AFTER_DOLLAR.test(src);
}

/** `$$…$$`: the first closing pair, from the shortest inner text up, not followed by a word character. */
function matchDoubleDollar(src: string, pos: number): [string, string] | null {
	if (!src.startsWith('$$', pos)) return null;
	for (let close = src.indexOf('$$', pos + 3); close >= 0; close = src.indexOf('$$', close + 1)) {
		if (closesAt(src, close + 2)) return [src.slice(pos, close + 2), src.slice(pos + 2, close)];
	}
	return null;
}

function refusedDisplay(inner: string): boolean {
	return !inner.trim() || BLANK_LINE.test(inner) || inner.includes('`');
}

function deindent(inner: string): string {
	const lines = inner.split('\n');
	let smallest = Infinity;
	for (const line of lines.slice(1)) {
		if (!line.trim()) continue;
		smallest = Math.min(smallest, /^[ \t]*/.exec(line)?.[0].length ?? 0);
	}
	if (smallest === Infinity || smallest === 0) {
		return lines.map((line, i) => (i > 0 && !line.trim() ? '' : line)).join('\n');
	}
	return lines.map((line, i) => (i === 0 ? line : line.trim() ? line.slice(smallest) : '')).join('\n');
}

function matchDisplay(src: string, pos: number): MathMatch | null {
	let match: readonly string[] | null = matchDoubleDollar(src, pos);
	let open = '$$';
	let close = '$$';
	if (!match) {
		match = execAt(BRACKET, src, pos);
		open = '\\[';
		close = '\\]';
		if (match && !hasTexCharacter(match[1] ?? '')) return null;
	}
	if (!match) return null;
	const inner = match[1] ?? '';
	if (refusedDisplay(inner)) return null;
	const tex = deindent(inner);
	return { raw: open + tex + close, consumed: match[0] ?? '', tex, display: true };
}

function matchInline(src: string, pos: number): MathMatch | null {
	let match = execAt(DOLLAR, src, pos);
	if (match && !closesAt(src, pos + match[0].length)) match = null;
	if (match) {
		const inner = match[1] ?? '';
		if (!inner.trim() || /^\s|\s$/.test(inner) || inner.includes('`')) return null;
	} else {
		match = execAt(PAREN, src, pos);
		if (!match) return null;
		const inner = match[1] ?? '';
		if (!inner.trim() || inner.includes('`')) return null;
	}
	return { raw: match[0], consumed: match[0], tex: match[1] ?? '', display: false };
}

/** Math starting exactly at `pos`, display forms first, or null. */
export function matchMath(src: string, pos = 0): MathMatch | null {
	if (!canOpenMath(src, pos)) return null;
	return matchDisplay(src, pos) ?? matchInline(src, pos);
}

function collapse(text: string): string {
	return text.replace(/\s+/g, ' ').trim();
}

/** A URI-encoded math source, accepted only when it decodes to exactly one math span. */
export function decodeMathSource(encoded: string | null): string | null {
	if (encoded === null) return null;
	let decoded: string;
	try {
		decoded = decodeURIComponent(encoded);
	} catch {
		return null;
	}
	const match = matchMath(decoded, 0);
	return match && match.raw === decoded ? decoded : null;
}

/**
 * The math source an element carries in `data-math-encoded`, accepted only when
 * it is exactly one math span and the element still shows the same text.
 */
export function readMathSource(element: Element): string | null {
	const decoded = decodeMathSource(element.getAttribute('data-math-encoded'));
	if (decoded === null) return null;
	return collapse(element.textContent ?? '') === collapse(decoded) ? decoded : null;
}
