/**
 * The links a note holds, with the exact range of each target text, so a
 * repair can rewrite a target and nothing else. Code (fenced, indented,
 * inline), raw HTML blocks, HTML comments and the front matter hold no links.
 * The block structure comes from the shared parser's block lexer; links are
 * then read from the text itself, which keeps every offset exact.
 */
import { markdownParser, splitFrontmatter } from '../../markdown';

export type LinkKind = 'wikilink' | 'markdown-link';

export interface LinkCandidate {
	kind: LinkKind;
	referenceDefinition: boolean;
	/** The target text's range in the note (UTF-16 offsets). */
	charStart: number;
	charEnd: number;
	targetText: string;
	heading: string | null;
	hasAlias: boolean;
	aliasText: string | null;
	angleBracket: boolean;
	percentEncoded: boolean;
	/** The range from the target's start to the end of the closing "]]" (wikilinks). */
	closeEnd: number;
	line: number;
}

export type UnplacedReason = 'could-not-be-placed' | 'ambiguous-position' | 'overlapping-range' | 'verification-failed';

export interface UnplacedLink {
	kind: LinkKind;
	targetText: string;
	line: number;
	reason: UnplacedReason;
	referenceDefinition?: boolean;
}

export interface LinkExtraction {
	candidates: LinkCandidate[];
	unplaced: UnplacedLink[];
}

const WIKILINK = /\[\[([^\]|#\n]+?)(?:#([^\]|\n]+?))?(?:\|([^\]\n]+?))?\]\]/g;
const REFERENCE_DEFINITION = /^((?:[ \t]*>)*[ \t]{0,3}\[[^\]\n]+\]:[ \t]*)(<[^>\n]*>|\S+)/gm;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const PERCENT = /%[0-9A-Fa-f]{2}/;

/** Blanks out a range, newlines kept, so offsets and line numbers stay. */
function blank(chars: string[], from: number, to: number): void {
	for (let i = from; i < to; i++) if (chars[i] !== '\n') chars[i] = ' ';
}

function lineStarts(text: string): number[] {
	const starts = [0];
	for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) starts.push(i + 1);
	return starts;
}

function lineAt(starts: readonly number[], offset: number): number {
	let lo = 0;
	let hi = starts.length - 1;
	while (lo < hi) {
		const mid = (lo + hi + 1) >> 1;
		if ((starts[mid] as number) <= offset) lo = mid;
		else hi = mid - 1;
	}
	return lo + 1;
}

type BlockToken = { type: string; map: [number, number] | null };

/** The body with every place that cannot hold a link blanked out. */
function maskedBody(body: string): string {
	const chars = body.split('');
	const starts = lineStarts(body);
	const tokens: BlockToken[] = [];
	markdownParser.block.parse(body, markdownParser, {}, tokens as never);
	for (const token of tokens) {
		if (token.map === null) continue;
		if (token.type !== 'fence' && token.type !== 'code_block' && token.type !== 'html_block') continue;
		const from = starts[token.map[0]] ?? body.length;
		const to = starts[token.map[1]] ?? body.length;
		blank(chars, from, to);
	}
	let masked = chars.join('');
	// HTML comments, then inline code spans: a run of n backticks up to the next run of exactly n.
	masked = masked.replace(/<!--[\s\S]*?-->/g, (m) => m.replace(/[^\n]/g, ' '));
	const out = masked.split('');
	const ticks = /`+/g;
	let open: RegExpExecArray | null;
	while ((open = ticks.exec(masked)) !== null) {
		const run = open[0].length;
		const start = open.index;
		const closer = new RegExp(`(?<!\`)\`{${run}}(?!\`)`, 'g');
		closer.lastIndex = start + run;
		const close = closer.exec(masked);
		if (close === null) continue;
		// A code span never runs across a blank line.
		if (/\n[ \t]*\n/.test(masked.slice(start, close.index))) continue;
		blank(out, start, close.index + run);
		ticks.lastIndex = close.index + run;
	}
	return out.join('');
}

/** Where an inline link's destination starts after "](", with its extent; null when it is no link. */
function readDestination(text: string, from: number): { start: number; end: number; angle: boolean } | null {
	let i = from;
	while (text[i] === ' ' || text[i] === '\t') i++;
	if (text[i] === '<') {
		const close = text.indexOf('>', i + 1);
		const newline = text.indexOf('\n', i + 1);
		if (close < 0 || (newline >= 0 && newline < close)) return null;
		return { start: i + 1, end: close, angle: true };
	}
	const start = i;
	let depth = 0;
	for (; i < text.length; i++) {
		const c = text[i] as string;
		if (c === '\\') {
			i++;
			continue;
		}
		if (c === ' ' || c === '\t' || c === '\n') break;
		if (c === '(') depth++;
		else if (c === ')') {
			if (depth === 0) break;
			depth--;
		}
	}
	if (i === start) return null;
	return { start, end: i, angle: false };
}

/** The path part of a destination and whether it counts as a note link at all. */
function notePath(destination: string): { path: string; heading: string | null } | null {
	if (destination.startsWith('//') || SCHEME.test(destination)) return null;
	const hash = destination.indexOf('#');
	const path = hash < 0 ? destination : destination.slice(0, hash);
	if (path === '') return null;
	const last = path.split('/').pop() ?? '';
	let decoded = last;
	try {
		decoded = decodeURIComponent(last);
	} catch {
		decoded = last;
	}
	if (!decoded.toLowerCase().endsWith('.md')) return null;
	return { path, heading: hash < 0 ? null : destination.slice(hash + 1) };
}

function wikilinkCandidate(match: RegExpMatchArray, starts: readonly number[]): LinkCandidate | null {
	const target = match[1] ?? '';
	if (target.trim() === '') return null;
	const start = (match.index ?? 0) + 2;
	const label = match[3] ?? null;
	return {
		kind: 'wikilink',
		referenceDefinition: false,
		charStart: start,
		charEnd: start + target.length,
		targetText: target,
		heading: match[2] ?? null,
		hasAlias: label !== null && label.trim() !== target.trim(),
		aliasText: label,
		angleBracket: false,
		percentEncoded: false,
		closeEnd: (match.index ?? 0) + match[0].length,
		line: lineAt(starts, start)
	};
}

function extractBody(body: string): LinkExtraction {
	const masked = maskedBody(body);
	const starts = lineStarts(body);
	const candidates: LinkCandidate[] = [];
	const unplaced: UnplacedLink[] = [];

	for (const match of masked.matchAll(WIKILINK)) {
		const candidate = wikilinkCandidate(match, starts);
		if (candidate !== null) candidates.push(candidate);
	}

	const addMarkdown = (destStart: number, destEnd: number, angle: boolean, definition: boolean) => {
		const destination = body.slice(destStart, destEnd);
		const note = notePath(destination);
		if (note === null) return;
		const line = lineAt(starts, destStart);
		if (destination.includes('&')) {
			unplaced.push({ kind: 'markdown-link', targetText: note.path, line, reason: 'ambiguous-position', referenceDefinition: definition });
			return;
		}
		candidates.push({
			kind: 'markdown-link',
			referenceDefinition: definition,
			charStart: destStart,
			charEnd: destStart + note.path.length,
			targetText: note.path,
			heading: note.heading,
			hasAlias: false,
			aliasText: null,
			angleBracket: angle,
			percentEncoded: PERCENT.test(note.path),
			closeEnd: destEnd,
			line
		});
	};

	let at = masked.indexOf('](');
	while (at >= 0) {
		const dest = readDestination(masked, at + 2);
		if (dest !== null) addMarkdown(dest.start, dest.end, dest.angle, false);
		at = masked.indexOf('](', at + 2);
	}
	for (const match of masked.matchAll(REFERENCE_DEFINITION)) {
		const raw = match[2] ?? '';
		const start = (match.index ?? 0) + (match[1] ?? '').length;
		const angle = raw.startsWith('<');
		addMarkdown(angle ? start + 1 : start, angle ? start + raw.length - 1 : start + raw.length, angle, true);
	}

	candidates.sort((a, b) => a.charStart - b.charStart);
	// Ranges that overlap cannot be rewritten one without the other: none of them is.
	const overlapping = new Set<LinkCandidate>();
	for (let i = 1; i < candidates.length; i++) {
		const prev = candidates[i - 1] as LinkCandidate;
		const cur = candidates[i] as LinkCandidate;
		if (cur.charStart < Math.max(prev.charEnd, prev.kind === 'wikilink' ? prev.closeEnd : prev.charEnd)) {
			overlapping.add(prev);
			overlapping.add(cur);
		}
	}
	for (const candidate of overlapping) {
		unplaced.push({ kind: candidate.kind, targetText: candidate.targetText, line: candidate.line, reason: 'overlapping-range' });
	}
	unplaced.sort((a, b) => a.line - b.line);
	return { candidates: candidates.filter((candidate) => !overlapping.has(candidate)), unplaced };
}

const cache = new Map<string, LinkExtraction>();
let capacity = 1000;

export function setLinkExtractionCacheCapacity(count: number): void {
	capacity = Math.max(1000, count);
}

export function clearLinkExtractionCache(): void {
	cache.clear();
}

export function linkExtractionCacheSize(): number {
	return cache.size;
}

/** The links of a note; null when its text cannot hold any. Cached by full text. */
export function extractLinks(text: string): LinkExtraction | null {
	if (!text.includes('[[') && !text.includes('](') && !text.includes(']:')) return null;
	const hit = cache.get(text);
	if (hit !== undefined) return hit;
	const { frontmatter, body } = splitFrontmatter(text);
	const shift = frontmatter.length;
	const lineShift = frontmatter.split('\n').length - 1;
	const inner = extractBody(body);
	const result: LinkExtraction = {
		candidates: inner.candidates.map((c) => ({
			...c,
			charStart: c.charStart + shift,
			charEnd: c.charEnd + shift,
			closeEnd: c.closeEnd + shift,
			line: c.line + lineShift
		})),
		unplaced: inner.unplaced.map((u) => ({ ...u, line: u.line + lineShift }))
	};
	if (cache.size >= capacity) {
		const oldest = cache.keys().next().value;
		if (oldest !== undefined) cache.delete(oldest);
	}
	cache.set(text, result);
	return result;
}
