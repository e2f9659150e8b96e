/**
 * Blank-line gaps between blocks. The converter writes one blank line between
 * blocks; the author may have written none (a list right under a paragraph, a
 * heading glued to its text). Gaps are recorded per pair of neighbouring lines
 * and put back only when the result provably has the same block structure.
 */
import type { Token } from 'markdown-it';
import type { BlockGap } from './editor-context';
import { findFences, indentWidth, isBlankLine as isBlank } from './fences';
import { parseBlocks } from './markdown-parser';
import { durableTokenPattern, expandPlaceholders, loneDurableId } from './durable-token';

interface Pair {
	first: number;
	second: number;
	/** The shapes of the two lines (`lineShape`). */
	firstShape: string;
	secondShape: string;
	gap: number;
}

/**
 * Entries by a pair of numbers that stand for lines (or shapes) of the
 * recorded pairs: a save looks each of its lines up once, by text, and its
 * pairs by number, instead of building and hashing a text per pair. The two
 * numbers make one key, so a pair costs one lookup.
 */
type PairMap<V> = Map<number, V>;

// Far above the number of texts any note records, and the product stays an exact integer.
const PAIR_SPAN = 2 ** 26;

function pairGet<V>(map: PairMap<V>, first: number, second: number): V | undefined {
	return first < 0 || second < 0 ? undefined : map.get(first * PAIR_SPAN + second);
}

function pairSet<V>(map: PairMap<V>, first: number, second: number, value: V): void {
	map.set(first * PAIR_SPAN + second, value);
}

function internId(ids: Map<string, number>, text: string): number {
	let id = ids.get(text);
	if (id === undefined) ids.set(text, (id = ids.size));
	return id;
}

/** A recorded key's two lines (no line holds a line break, so the first one divides them). */
function splitKey(key: string): [string, string] {
	const at = key.indexOf('\n');
	return [key.slice(0, at), key.slice(at + 1)];
}


/** `line.trimStart().startsWith('<')`, without trimming. */
function startsWithTag(line: string): boolean {
	for (let i = 0; i < line.length; i++) {
		const code = line.charCodeAt(i);
		if (code === 60) return true;
		if (code !== 32 && code !== 9) return code > 32 && code < 127 ? false : line.trimStart().startsWith('<');
	}
	return false;
}

/** Lines inside fences; `blankReads` gets the stretches where blank lines decide what is a fence (`findFences`). */
function interiorFlags(lines: string[], blankReads?: number[]): boolean[] {
	const flags = new Array<boolean>(lines.length).fill(false);
	for (const fence of findFences(lines, blankReads)) {
		const last = fence.closed ? fence.end - 1 : fence.end;
		for (let i = fence.start + 1; i <= last; i++) flags[i] = true;
	}
	return flags;
}

const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])([ \t]+|$)(.*)$/;
const THEMATIC_BREAK = /^ {0,3}((?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const TABLE_SEPARATOR = /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?\s*$/;

function decodeBlankReferences(line: string): string {
	return line.replace(/&#x20;|&#32;/gi, ' ').replace(/&#x9;|&#9;/gi, '\t').replace(/&#xA0;|&#160;|&nbsp;/gi, '\u00A0');
}

/** `line.replace(/[ \t]+$/, '')`, without a pattern: every line of a note is shaped. */
function withoutTrailingBlanks(line: string): string {
	let end = line.length;
	for (let code = line.charCodeAt(end - 1); code === 32 || code === 9; code = line.charCodeAt(--end - 1));
	return end === line.length ? line : line.slice(0, end);
}

/** A line in the form used to group pairs that mean the same thing. */
export function lineShape(line: string): string {
	const decoded = withoutTrailingBlanks(line.includes('&') ? decodeBlankReferences(line) : line);
	// Most lines are plain text; only these first characters can start a break, separator or item.
	const code = decoded.charCodeAt(0);
	const first = code > 32 && code < 127 ? decoded[0]! : (decoded.trimStart()[0] ?? '');
	if (!/[-*_+|:0-9]/.test(first)) return decoded;
	if (THEMATIC_BREAK.test(decoded)) return 'hr';
	if (decoded.includes('-') && TABLE_SEPARATOR.test(decoded) && decoded.includes('|')) return 'tablesep';
	const item = LIST_ITEM.exec(decoded);
	if (item) {
		const ordered = /\d/.test(item[2] ?? '') ? 'o' : 'u';
		return `${(item[1] ?? '').length}${ordered} ${item[4] ?? ''}`;
	}
	return decoded;
}

function pairsOf(lines: string[], interior: boolean[] = interiorFlags(lines)): Pair[] {
	const pairs: Pair[] = [];
	let previous = -1;
	// Each line is the second of one pair and the first of the next: shaped once.
	let previousShape = '';
	let blanks = 0;
	for (let i = 0; i < lines.length; i++) {
		if (interior[i]) {
			previous = -1;
			blanks = 0;
			continue;
		}
		const line = lines[i] ?? '';
		if (isBlank(line)) {
			blanks++;
			continue;
		}
		const shape = lineShape(line);
		if (previous >= 0) pairs.push({ first: previous, second: i, firstShape: previousShape, secondShape: shape, gap: blanks });
		previous = i;
		previousShape = shape;
		blanks = 0;
	}
	return pairs;
}

/** Records, per pair of neighbouring non-blank lines, the blank lines between them (0 or 1). */
export function recordBlockSeparation(text: string): Map<string, BlockGap> {
	const recorded = new Map<string, BlockGap>();
	const shapes = new Map<string, Set<number>>();
	const shapeOf = new Map<string, string>();
	const lines = text.split('\n');
	for (const pair of pairsOf(lines)) {
		const key = `${lines[pair.first] ?? ''}\n${lines[pair.second] ?? ''}`;
		const shape = `${pair.firstShape}\n${pair.secondShape}`;
		const seen = recorded.get(key);
		if (seen) seen.occurrences += 1;
		else recorded.set(key, { gap: pair.gap, occurrences: 1 });
		shapeOf.set(key, shape);
		let gaps = shapes.get(shape);
		if (!gaps) shapes.set(shape, (gaps = new Set()));
		gaps.add(pair.gap);
	}
	for (const [key, entry] of recorded) {
		if (entry.gap > 1 || (shapes.get(shapeOf.get(key) ?? '')?.size ?? 0) > 1) recorded.delete(key);
	}
	return recorded;
}

/** A key with the escapes the converter may leave out removed (outside code spans). */
function reducedKey(key: string): string {
	return key
		.split(/(`+[^`]*`+)/)
		.map((part, i) => (i % 2 === 1 ? part : part.replace(/\\([*_])/g, '$1').replace(/\\\\(?=[A-Za-z0-9])/g, '\\')))
		.join('');
}

function tokenSignature(tokens: Token[], from: number, to: number): string[] {
	const out: string[] = [];
	for (let i = from; i < to; i++) {
		const t = tokens[i] as Token;
		if (t.nesting === -1) continue;
		const close = t.nesting === 1 ? closeIndex(tokens, i) : i;
		switch (t.type) {
			case 'paragraph_open':
				out.push('p');
				break;
			case 'heading_open':
				out.push(`heading:${t.tag.slice(1)}`);
				break;
			case 'bullet_list_open':
			case 'ordered_list_open': {
				const items: string[] = [];
				for (let j = i + 1; j < close; j++) {
					const item = tokens[j] as Token;
					if (item.type === 'list_item_open' && item.level === t.level + 1) {
						const end = closeIndex(tokens, j);
						items.push(tokenSignature(tokens, j + 1, end).join('|'));
						j = end;
					}
				}
				out.push(`list:${t.type === 'ordered_list_open'}:${items.length}`, ...items.map((s) => `[${s}]`));
				break;
			}
			case 'blockquote_open':
				out.push(`quote(${tokenSignature(tokens, i + 1, close).join('|')})`);
				break;
			default:
				out.push(t.type.replace(/_open$/, ''));
		}
		i = close;
	}
	return out;
}

function closeIndex(tokens: Token[], open: number): number {
	let depth = 0;
	for (let i = open; i < tokens.length; i++) {
		depth += (tokens[i] as Token).nesting;
		if (depth === 0) return i;
	}
	return tokens.length - 1;
}

/** The block structure of a text: paragraphs, headings with depth, lists with their items, quotes. */
export function blockStructureSignature(text: string): string {
	const tokens = parseBlocks(text.replace(/\r\n?/g, '\n'));
	return tokenSignature(tokens, 0, tokens.length).join('|');
}

export interface SeparationSources {
	durableBlocks: ReadonlyMap<number, string>;
	lossyHtmlBlockIds?: ReadonlySet<number> | undefined;
	durableWord: string;
}

/**
 * Lines with their placeholders expanded (a placeholder stays within its line,
 * so each line expands on its own, once however often it occurs), and where in
 * them each of `lines` starts (`null` when nothing was expanded, so every line
 * stands where it stood).
 */
function withSources(lines: string[], sources: SeparationSources): { lines: string[]; starts: Int32Array | null } {
	const expanded = new Map<string, string[]>();
	const word = sources.durableWord;
	// The lines before the first placeholder are copied only once one is found.
	let first = 0;
	while (first < lines.length && !(lines[first] as string).includes(word)) first++;
	if (first === lines.length) return { lines, starts: null };
	const out = lines.slice(0, first);
	const starts = new Int32Array(lines.length + 1);
	for (let i = 0; i < first; i++) starts[i] = i;
	for (let i = first; i < lines.length; i++) {
		starts[i] = out.length;
		const line = lines[i] as string;
		if (!line.includes(word)) {
			out.push(line);
			continue;
		}
		let parts = expanded.get(line);
		if (!parts) {
			// A lone placeholder, with its blanks, is its block's source, read without a pattern.
			const id = loneDurableId(line, word);
			const source = id === null ? expandPlaceholders(line, sources.durableBlocks, word) : (sources.durableBlocks.get(id) ?? line);
			expanded.set(line, (parts = source.split('\n')));
		}
		for (const part of parts) out.push(part);
	}
	starts[lines.length] = out.length;
	return { lines: out, starts };
}

function lineKind(line: string): string {
	const trimmed = line.trimStart();
	if (THEMATIC_BREAK.test(line)) return 'hr';
	if (/^#{1,6}(?:\s|$)/.test(trimmed)) return 'heading';
	if (trimmed.startsWith('>')) return 'quote';
	if (/^(?:`{3,}|~{3,})/.test(trimmed)) return 'fence';
	if (trimmed.startsWith('|')) return 'table';
	const item = LIST_ITEM.exec(line);
	if (item) return `${/\d/.test(item[2] ?? '') ? 'o' : 'u'}${indentWidth(item[1] ?? '')}`;
	return `text${indentWidth(line)}`;
}

interface Neighbour {
	gap: number;
	kind: string;
	count: number;
}

/** Recorded gaps by one line of the pair, usable only where that line occurs in a single recorded pair. */
function indexByLine(recorded: ReadonlyMap<string, BlockGap>, side: 0 | 1): Map<string, Neighbour> {
	const index = new Map<string, Neighbour>();
	for (const [key, entry] of recorded) {
		const at = key.indexOf('\n');
		const line = side === 0 ? key.slice(0, at) : key.slice(at + 1);
		const other = side === 0 ? key.slice(at + 1) : key.slice(0, at);
		const seen = index.get(line);
		if (seen) seen.count += entry.occurrences;
		else index.set(line, { gap: entry.gap, kind: lineKind(other), count: entry.occurrences });
	}
	return index;
}

interface ShapeGroup {
	/** The group's place among its index's groups, by which a save counts its pairs. */
	id: number;
	gaps: Set<number>;
	count: number;
	/** The one gap of the group, when it has one. */
	gap: number | undefined;
}

interface RecordedIndex {
	/**
	 * Numbers of the lines of the recorded pairs, of those lines with escapes
	 * reduced, and of their shapes: one table, so a line that is its own shape
	 * (most are) is looked up once.
	 */
	lineIds: Map<string, number>;
	/** The same table, read for shapes. */
	shapeIds: Map<string, number>;
	pairs: PairMap<BlockGap>;
	byShape: PairMap<ShapeGroup>;
	reduced: PairMap<BlockGap>;
	lossyGap: Map<string, number>;
	/** How many groups `byShape` holds. */
	groupCount: number;
	byFirst: Map<string, Neighbour>;
	bySecond: Map<string, Neighbour>;
}

const indexCache = new WeakMap<ReadonlyMap<string, BlockGap>, RecordedIndex>();

/** Lookups derived from a context's recorded gaps; built once per context, not on every save. */
function recordedIndex(recorded: ReadonlyMap<string, BlockGap>, sources: SeparationSources): RecordedIndex {
	const cached = indexCache.get(recorded);
	if (cached) return cached;
	const lineIds = new Map<string, number>();
	const shapeIds = lineIds;
	const pairs: PairMap<BlockGap> = new Map();
	const byShape: PairMap<ShapeGroup> = new Map();
	const reduced: PairMap<BlockGap> = new Map();
	const lossyGap = new Map<string, number>();
	const lossy = (sources.lossyHtmlBlockIds?.size ?? 0) > 0;
	let groupCount = 0;
	for (const [key, entry] of recorded) {
		const [first, second] = splitKey(key);
		pairSet(pairs, internId(lineIds, first), internId(lineIds, second), entry);
		const firstShape = internId(shapeIds, lineShape(first));
		const secondShape = internId(shapeIds, lineShape(second));
		let group = pairGet(byShape, firstShape, secondShape);
		if (!group) pairSet(byShape, firstShape, secondShape, (group = { id: groupCount++, gaps: new Set(), count: 0, gap: undefined }));
		group.gaps.add(entry.gap);
		group.count += entry.occurrences;
		group.gap = group.gaps.size === 1 ? entry.gap : undefined;
		// Reducing keeps the one line break, so the reduced key divides the same way.
		const [reducedFirst, reducedSecond] = splitKey(reducedKey(key));
		pairSet(reduced, internId(lineIds, reducedFirst), internId(lineIds, reducedSecond), entry);
		if (lossy && entry.occurrences === 1 && isLossyPlaceholder(first, sources)) lossyGap.set(first, entry.gap);
	}
	const index = { lineIds, shapeIds, pairs, byShape, reduced, lossyGap, groupCount, byFirst: indexByLine(recorded, 0), bySecond: indexByLine(recorded, 1) };
	indexCache.set(recorded, index);
	return index;
}

/** A pair whose gap a rebuild changed, and the gap it gave it. */
interface GapChange {
	pair: Pair;
	gap: number;
}

/** `wanted` holds, by the second line of a pair, the gap to give it (-1: leave it). */
function rebuild(lines: string[], pairs: Pair[], wanted: Int8Array, changes: GapChange[]): string[] | null {
	const out: string[] = [];
	// Pairs end on rising lines, so the one ending on each line is found walking along with it.
	let p = 0;
	for (let i = 0; i < lines.length; i++) {
		while (p < pairs.length && pairs[p]!.second < i) p++;
		const pair = pairs[p]?.second === i ? pairs[p] : undefined;
		const gap = wanted[i]!;
		if (pair && gap >= 0 && gap !== pair.gap) {
			// Only blank lines stand between the pair, so these are exactly the gap.
			trimBlanks(out);
			if (gap === 1) out.push('');
			changes.push({ pair, gap });
		}
		out.push(lines[i] ?? '');
	}
	return changes.length ? out : null;
}

/**
 * Re-applies recorded gaps where the block structure stays the same. Pairs
 * whose text is recorded decide first; a pair one of whose lines the user
 * edited falls back to the gap recorded beside its other, unchanged line.
 */
export function restoreBlockSeparation(text: string, recorded: ReadonlyMap<string, BlockGap>, sources: SeparationSources): string {
	if (recorded.size === 0) return text;
	return restoreBlockSeparationLines(text.split('\n'), recorded, sources);
}

/** `restoreBlockSeparation` of a text handed on as its lines, by the pass that wrote them. */
export function restoreBlockSeparationLines(lines: string[], recorded: ReadonlyMap<string, BlockGap>, sources: SeparationSources): string {
	if (recorded.size === 0) return lines.join('\n');
	const blankReads: number[] = [];
	const interior = interiorFlags(lines, blankReads);
	const pairs = pairsOf(lines, interior);
	const index = recordedIndex(recorded, sources);
	const { byShape, lossyGap } = index;
	// Each line's number and its shape's (-1 for one no recorded pair has), looked up once, by line.
	const lineId = new Int32Array(lines.length);
	const shapeId = new Int32Array(lines.length);
	let lastSecond = -1;
	for (const pair of pairs) {
		// A pair starts at the line the one before it ended on, unless a fence stands between them.
		if (pair.first !== lastSecond) {
			const line = lines[pair.first] ?? '';
			lineId[pair.first] = index.lineIds.get(line) ?? -1;
			shapeId[pair.first] = pair.firstShape === line ? lineId[pair.first]! : (index.shapeIds.get(pair.firstShape) ?? -1);
		}
		const line = lines[pair.second] ?? '';
		lineId[pair.second] = index.lineIds.get(line) ?? -1;
		shapeId[pair.second] = pair.secondShape === line ? lineId[pair.second]! : (index.shapeIds.get(pair.secondShape) ?? -1);
		lastSecond = pair.second;
	}
	// How often each recorded shape occurs in the text now.
	const groups = pairs.map((pair) => pairGet(byShape, shapeId[pair.first]!, shapeId[pair.second]!));
	const newCounts = new Int32Array(index.groupCount);
	for (const group of groups) if (group) newCounts[group.id]!++;
	// Gaps by the second line of their pair, -1 where none is wanted: a save sets one for most lines.
	const exact = new Int8Array(lines.length).fill(-1);
	let exactCount = 0;
	const undecided: Pair[] = [];
	for (let p = 0; p < pairs.length; p++) {
		const pair = pairs[p]!;
		const known = isRecorded(index, lines, pair, lineId[pair.first]!, lineId[pair.second]!);
		const group = groups[p];
		if (known && group && group.gap !== undefined && newCounts[group.id] === group.count) {
			exact[pair.second] = group.gap;
			exactCount++;
			continue;
		}
		const gap = lossyGap.size ? lossyGap.get(lines[pair.first] ?? '') : undefined;
		if (gap !== undefined) {
			exact[pair.second] = gap;
			exactCount++;
		} else if (!known) undecided.push(pair);
	}
	const withFallback = undecided.length ? exact.slice() : exact;
	let fallbackCount = exactCount;
	if (undecided.length) {
		const { byFirst, bySecond } = recordedIndex(recorded, sources);
		// How often the lines of the undecided pairs stand in that place in any pair; no other line is asked.
		const firstCounts = new Map<string, number>();
		const secondCounts = new Map<string, number>();
		for (const pair of undecided) {
			firstCounts.set(lines[pair.first] ?? '', 0);
			secondCounts.set(lines[pair.second] ?? '', 0);
		}
		for (const pair of pairs) {
			const first = firstCounts.get(lines[pair.first] ?? '');
			if (first !== undefined) firstCounts.set(lines[pair.first] ?? '', first + 1);
			const second = secondCounts.get(lines[pair.second] ?? '');
			if (second !== undefined) secondCounts.set(lines[pair.second] ?? '', second + 1);
		}
		for (const pair of undecided) {
			const first = lines[pair.first] ?? '';
			const second = lines[pair.second] ?? '';
			const after = bySecond.get(second);
			const before = byFirst.get(first);
			// Undecided pairs have no exact gap, so each one set here is one more.
			if (after && after.count === 1 && secondCounts.get(second) === 1 && after.kind === lineKind(first)) {
				withFallback[pair.second] = after.gap;
				fallbackCount++;
			} else if (before && before.count === 1 && firstCounts.get(first) === 1 && before.kind === lineKind(second)) {
				withFallback[pair.second] = before.gap;
				fallbackCount++;
			}
		}
	}
	for (const wanted of fallbackCount > exactCount ? [withFallback, exact] : [exact]) {
		const changes: GapChange[] = [];
		const result = rebuild(lines, pairs, wanted, changes);
		if (result === null) return lines.join('\n');
		if (sameStructure(lines, result, changes, sources, { flags: interior, blankReads })) return result.join('\n');
	}
	return lines.join('\n');
}

const RAW_HTML_OPENERS: [RegExp, RegExp][] = [
	[/^ {0,3}<(?:script|pre|style|textarea)(?:\s|>|$)/i, /<\/(?:script|pre|style|textarea)>/i],
	[/^ {0,3}<!--/, /-->/],
	[/^ {0,3}<\?/, /\?>/],
	[/^ {0,3}<![A-Za-z]/, />/],
	[/^ {0,3}<!\[CDATA\[/, /\]\]>/]
];

/**
 * Of the non-blank lines `at` of `lines`, those inside a raw HTML block (1),
 * where no block can open. A raw HTML block neither opens nor ends on a blank
 * line, so two texts that differ only in blank lines share this.
 */
function rawHtmlInteriors(lines: string[], at: number[]): Uint8Array {
	const inside = new Uint8Array(at.length);
	let rawEnd: RegExp | null = null;
	for (let k = 0; k < at.length; k++) {
		const line = lines[at[k]!] ?? '';
		if (rawEnd) {
			inside[k] = 1;
			if (rawEnd.test(line)) rawEnd = null;
			continue;
		}
		if (!startsWithTag(line)) continue;
		for (const [open, close] of RAW_HTML_OPENERS) {
			if (open.test(line) && !close.test(line.replace(open, ''))) {
				rawEnd = close;
				break;
			}
		}
	}
	return inside;
}

/**
 * Whether no earlier block can continue past a line (outside raw HTML blocks
 * and fences) once a blank line stands before it: a line at the left edge,
 * not a list item. Asked only where a blank line stands before the line in
 * both texts, which most lines lack.
 */
function opensBlock(line: string): boolean {
	const code = line.charCodeAt(0);
	// Printable ASCII is no white space; only a bullet or a digit can open an item.
	const atEdge = code > 32 && code < 127 ? true : /^[^\s]/.test(line);
	const mayBeItem = code === 45 || code === 42 || code === 43 || (code >= 48 && code <= 57);
	return atEdge && !(mayBeItem && LIST_ITEM.test(line));
}

function nonBlankIndexes(lines: string[]): number[] {
	const indexes: number[] = [];
	for (let i = 0; i < lines.length; i++) if (!isBlank(lines[i] as string)) indexes.push(i);
	return indexes;
}

// A line that may open or belong to a block whose extent a blank line can change
// from afar: raw HTML (most kinds end at a blank line), code and math fences.
const FAR_REACHING = /<|```|~~~|\$\$|\\\[/;
// A heading at the left edge ends every block before it and opens none that continues.
const LEFT_HEADING = /^#{1,6}(?:[ \t]|$)/;
// An item that interrupts any paragraph and is never a lazy continuation line.
const INTERRUPTING_ITEM = /^ {0,3}(?:[-*+]|1[.)])[ \t]+\S/;
// A line whose last container is an item with nothing in it yet (`-`, `> 1.`, `- -`).
const ENDS_EMPTY_ITEM = /^(?:[ \t]*(?:>|[-*+]|\d{1,9}[.)])(?=[ \t]|$))*[ \t]*$/;

/**
 * Whether blank lines between two neighbouring lines, where one text has some
 * and the other none, cannot change the blocks either text is read as, given
 * that their stretch holds no far-reaching line. After a heading at the left
 * edge nothing is open; a heading there ends whatever was; an item that can
 * interrupt a paragraph is placed by its indent alone (only looseness, which
 * the structure leaves out, depends on the blank), unless the line before
 * opened an empty item: such an item takes an indented line, but not after a blank.
 */
function blankCannotMatter(before: string, after: string): boolean {
	if (LEFT_HEADING.test(before) || LEFT_HEADING.test(after)) return true;
	return INTERRUPTING_ITEM.test(after) && !THEMATIC_BREAK.test(after) && !ENDS_EMPTY_ITEM.test(before);
}

/** Lines the parser reads as blank (spaces and tabs alone); `isBlank` takes other white space too. */
function isEmptyForParser(line: string): boolean {
	for (let i = 0; i < line.length; i++) {
		const code = line.charCodeAt(i);
		if (code !== 32 && code !== 9) return false;
	}
	return true;
}

/** Whether lines `from` to `to` (exclusive) hold nothing that reaches across a blank line, and no blank the parser would read as text. */
function plainStretch(lines: string[], from: number, to: number): boolean {
	for (let i = from; i < to; i++) {
		const line = lines[i] ?? '';
		if (FAR_REACHING.test(line) || (isBlank(line) && !isEmptyForParser(line))) return false;
	}
	return true;
}

/**
 * Whether a stretch of two texts whose non-blank lines are the same (`ia`,
 * `ib` their indexes; the stretch runs from non-blank line `from` to `to`)
 * provably has the same structure in both without parsing it: every gap that
 * differs is one no blank line can matter in.
 */
export function sameStretchByLines(a: string[], b: string[], ia: number[], ib: number[], from: number, to: number): boolean {
	const endB = to < ib.length ? (ib[to] ?? b.length) : b.length;
	return plainStretch(b, ib[from] ?? 0, endB) && sameStretchOfGaps(a, ia, ib, from, to);
}

/**
 * `sameStretchByLines` where every blank line of the second text is one of the
 * first's or empty: such a stretch is plain in both when it is in the first.
 */
function sameStretchOfGaps(a: string[], ia: ArrayLike<number>, ib: ArrayLike<number>, from: number, to: number): boolean {
	const endA = to < ia.length ? (ia[to] ?? a.length) : a.length;
	if (!plainStretch(a, ia[from] ?? 0, endA)) return false;
	for (let k = from + 1; k < to; k++) {
		const gapA = (ia[k] ?? 0) - (ia[k - 1] ?? 0);
		const gapB = (ib[k] ?? 0) - (ib[k - 1] ?? 0);
		if (gapA !== gapB && !blankCannotMatter(a[ia[k - 1] ?? 0] ?? '', a[ia[k] ?? 0] ?? '')) return false;
	}
	return true;
}

/**
 * The second text of `sameStructure` with its sources in place, from the
 * first's (`a`, where each line of `before` starts in it): the two differ only
 * in the gaps `changes` gave new blank lines, so nothing is expanded again.
 */
function changedText(a: string[], starts: Int32Array, changes: GapChange[]): string[] {
	const b: string[] = [];
	let copied = 0;
	for (const { pair, gap } of changes) {
		// The pair's gap holds only blank lines, which stand in `a` as they stood.
		const gapStart = starts[pair.first + 1]!;
		for (; copied < gapStart; copied++) b.push(a[copied] as string);
		for (let n = 0; n < gap; n++) b.push('');
		copied = starts[pair.second]!;
	}
	for (; copied < a.length; copied++) b.push(a[copied] as string);
	return b;
}

/** Where the non-blank lines `ia` of `a` stand once `changes` rewrote their gaps: each change moves the lines after it. */
function changedIndexes(ia: number[], starts: Int32Array | null, changes: GapChange[]): Int32Array {
	const ib = new Int32Array(ia.length);
	let k = 0;
	let shift = 0;
	for (const { pair, gap } of changes) {
		const gapEnd = starts ? starts[pair.second]! : pair.second;
		for (; k < ia.length && ia[k]! < gapEnd; k++) ib[k] = ia[k]! + shift;
		shift += gap - pair.gap;
	}
	for (; k < ia.length; k++) ib[k] = ia[k]! + shift;
	return ib;
}

/**
 * Whether a gap of `changes` lies where a fence scan of the first text read
 * blank lines (`blankReads`, from `findFences`), or right after such a stretch:
 * only there can the changed blank lines make the fences of the two texts differ.
 */
function changesReachFences(length: number, starts: Int32Array | null, changes: GapChange[], blankReads: number[]): boolean {
	if (!blankReads.length || !changes.length) return false;
	// How many scans read each line, from where each one starts and ends.
	const depth = new Int32Array(length + 1);
	for (let r = 0; r < blankReads.length; r += 2) {
		depth[blankReads[r]!]! += 1;
		depth[blankReads[r + 1]! + 1]! -= 1;
	}
	for (let i = 1; i <= length; i++) depth[i]! += depth[i - 1]!;
	const at = (line: number) => (starts ? starts[line]! : line);
	for (const { pair } of changes) {
		// The gap's blank lines and the line after them: a scan reading any of them crosses the gap.
		for (let i = at(pair.first + 1); i <= at(pair.second); i++) if (depth[i]! > 0) return true;
	}
	return false;
}

/**
 * True when two texts that differ only in blank lines (`after` is `before`
 * with the gaps of `changes` rewritten) have the same block structure. Only
 * the stretches between independent block starts that hold a change are
 * parsed, so a note of a megabyte is not parsed twice for a few gaps.
 */
function sameStructure(
	before: string[],
	after: string[],
	changes: GapChange[],
	sources: SeparationSources,
	beforeFences?: { flags: boolean[]; blankReads: number[] }
): boolean {
	const { lines: a, starts } = withSources(before, sources);
	const ia = nonBlankIndexes(a);
	// Without placeholders the second text is `after` itself.
	const b = starts === null ? after : changedText(a, starts, changes);
	const ib = changedIndexes(ia, starts, changes);
	// The non-blank lines are the same in both, so the raw HTML blocks they hold are found once.
	const inRaw = rawHtmlInteriors(a, ia);
	const readsA: number[] = [];
	const fenceA = starts === null && beforeFences ? beforeFences.flags : interiorFlags(a, readsA);
	const fenceB = changesReachFences(a.length, starts, changes, starts === null && beforeFences ? beforeFences.blankReads : readsA) ? interiorFlags(b) : null;
	// Where no changed gap is read by a fence's scan, the fences hold the same lines in both texts.
	const outsideFences = (k: number) => !(fenceB ? fenceB[ib[k]!] : fenceA[ia[k]!]);
	const startsAt = (k: number) => ia[k]! - (ia[k - 1] ?? 0) > 1 && !fenceA[ia[k]!] && ib[k]! - (ib[k - 1] ?? 0) > 1 && outsideFences(k);
	let chunkStart = 0;
	let changed = false;
	const check = (from: number, to: number): boolean => {
		if (sameStretchOfGaps(a, ia, ib, from, to)) return true;
		const textA = a.slice(ia[from] ?? 0, to < ia.length ? (ia[to] ?? a.length) : a.length).join('\n');
		const textB = b.slice(ib[from] ?? 0, to < ib.length ? (ib[to] ?? b.length) : b.length).join('\n');
		return blockStructureSignature(textA) === blockStructureSignature(textB);
	};
	for (let k = 1; k <= ia.length; k++) {
		const end = k === ia.length;
		const boundary = !end && startsAt(k) && inRaw[k] === 0 && opensBlock(a[ia[k]!] as string);
		if (!end && !boundary) {
			if ((ia[k] ?? 0) - (ia[k - 1] ?? 0) !== (ib[k] ?? 0) - (ib[k - 1] ?? 0)) changed = true;
			continue;
		}
		if (changed && !check(chunkStart, k)) return false;
		chunkStart = k;
		changed = false;
	}
	return true;
}

function trimBlanks(out: string[]): void {
	while (out.length > 0 && (out[out.length - 1] ?? '').trim() === '') out.pop();
}

/** Whether a pair of lines is recorded, as written or with the escapes the converter may leave out removed. */
function isRecorded(index: RecordedIndex, lines: string[], pair: Pair, firstId: number, secondId: number): boolean {
	if (pairGet(index.pairs, firstId, secondId)) return true;
	const first = lines[pair.first] ?? '';
	const second = lines[pair.second] ?? '';
	// Only a pair with a backslash has escapes to reduce.
	if (!first.includes('\\') && !second.includes('\\')) return pairGet(index.reduced, firstId, secondId) !== undefined;
	const [reducedFirst, reducedSecond] = splitKey(reducedKey(`${first}\n${second}`));
	return pairGet(index.reduced, index.lineIds.get(reducedFirst) ?? -1, index.lineIds.get(reducedSecond) ?? -1) !== undefined;
}

function isLossyPlaceholder(line: string, sources: SeparationSources): boolean {
	const ids = [...line.matchAll(durableTokenPattern(sources.durableWord))].map((m) => Number(m[1]));
	return ids.length === 1 && (sources.lossyHtmlBlockIds?.has(ids[0] ?? -1) ?? false) && line.replace(durableTokenPattern(sources.durableWord), '').trim() === '';
}
