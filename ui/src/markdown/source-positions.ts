/**
 * Where in the note a rendered element came from. Reading mode ticks a task by
 * changing one character of the file, so a position is stamped only when it is
 * proven; anything doubtful gets no stamp and opens the editor instead.
 */
import type { Token } from 'markdown-it';
import type { CheckboxTableRecord, LineEnding } from './editor-context';
import { durableTokenPattern, loneDurableId, replaceLoneDurable } from './durable-token';
import { findFences } from './fences';
import { linesHolding } from './line-scan';
import { parseMarkdown } from './markdown-parser';

export const CELL_SOURCE_WORD = 'PLCELLSOURCE';

const VALID_MARKER = /^(?:- )?(?:\[[ xX]\]|[\u2610\u2611\u2612])$/;

/** True for a task marker a cell may hold: `[ ]`, `[x]`, `[X]`, `☐`, `☑`, `☒`, optionally after `- `. */
export function isValidTaskMarker(marker: string): boolean {
	return VALID_MARKER.test(marker);
}

/** Index of the character a toggle changes: the one after `[`, or the glyph. */
export function markerStateIndex(marker: string): number {
	const start = marker.startsWith('- ') ? 2 : 0;
	return marker[start] === '[' ? start + 1 : start;
}

/** `[ ]` ↔ `[x]`, `☐` ↔ `☑`; `[X]` and `☒` untick; any other text comes back unchanged. */
export function toggleTaskMarker(marker: string): string {
	const prefix = marker.startsWith('- ') ? '- ' : '';
	const core = marker.slice(prefix.length);
	const toggled: Record<string, string> = { '[ ]': '[x]', '[x]': '[ ]', '[X]': '[ ]', '☐': '☑', '☑': '☐', '☒': '☐' };
	const next = toggled[core];
	return next === undefined ? marker : prefix + next;
}

function decodeNumericReferences(text: string): string {
	return text.replace(/&#(?:x([0-9a-f]+)|(\d+));/gi, (m, hex: string | undefined, dec: string | undefined) => {
		const code = hex ? parseInt(hex, 16) : Number(dec);
		return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : m;
	});
}

/** The cell-source word of a note: `PLCELLSOURCE`, or `PLCELLSOURCE<n>Z` when the text holds it. */
export function cellSourceWord(text: string): string {
	const decoded = decodeNumericReferences(text);
	if (!decoded.includes(CELL_SOURCE_WORD)) return CELL_SOURCE_WORD;
	for (let n = 0; ; n++) if (!decoded.includes(`${CELL_SOURCE_WORD}${n}Z`)) return `${CELL_SOURCE_WORD}${n}Z`;
}

function fnv1a(text: string): number {
	let hash = 2166136261;
	for (let i = 0; i < text.length; i++) {
		hash ^= text.charCodeAt(i);
		hash = Math.imul(hash, 16777619) >>> 0;
	}
	return hash >>> 0;
}

function djb2(text: string): number {
	let hash = 5381;
	for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) ^ text.charCodeAt(i)) >>> 0;
	return hash >>> 0;
}

/** The id of the `index`-th checkbox table of a note, from its source. */
export function checkboxTableId(index: number, source: string): string {
	return `pl2359-${index}-${fnv1a(source).toString(36)}-${djb2(source).toString(36)}`;
}

/** The text task offsets refer to (LF view where needed) and the way back to the note's offsets. */
export function taskOffsetSource(
	text: string,
	kind: 'task' | 'cell',
	eol: LineEnding = text.includes('\r\n') ? '\r\n' : '\n'
): { text: string; toSource: (offset: number) => number } {
	if (kind === 'task' && eol !== '\r\n') return { text, toSource: (offset) => offset };
	const pairs: number[] = [];
	let view = '';
	let last = 0;
	for (let at = text.indexOf('\r\n'); at >= 0; at = text.indexOf('\r\n', at + 2)) {
		view += text.slice(last, at);
		pairs.push(view.length);
		last = at + 1;
	}
	view += text.slice(last);
	return {
		text: view,
		toSource: (offset) => {
			let lo = 0;
			let hi = pairs.length;
			while (lo < hi) {
				const mid = (lo + hi) >> 1;
				if ((pairs[mid] ?? 0) < offset) lo = mid + 1;
				else hi = mid;
			}
			return offset + lo;
		}
	};
}

// --- render lines to body lines ------------------------------------------------

function comparable(line: string): string {
	return line.replace(/^[\u200B\u00A0]+/, '').trim();
}

/**
 * Maps each line of the rendered text to the body line it came from by
 * expanding placeholders and walking the non-blank lines of both in step. One
 * mismatch makes the whole mapping unknown (null).
 */
export function mapRenderLines(
	renderLines: string[],
	bodyLines: string[],
	blocks: ReadonlyMap<number, string>,
	word: string
): (number | null)[] | null {
	const map: (number | null)[] = new Array<number | null>(renderLines.length).fill(null);
	let body = 0;
	const nextBody = (): number => {
		while (body < bodyLines.length && (bodyLines[body] ?? '').trim() === '') body++;
		return body < bodyLines.length ? body++ : -1;
	};
	const expandLine = (line: string, seen: Set<number>): string[] => {
		if (!line.includes(word)) return [line];
		// Most placeholder lines are one placeholder, whose source stands in for it and its blanks are kept.
		const lone = loneDurableId(line, word);
		if (lone !== null) {
			const source = blocks.get(lone);
			if (source === undefined || seen.has(lone)) return [line];
			seen.add(lone);
			return replaceLoneDurable(line, word, expandLine(source, seen).join('\n')).split('\n');
		}
		const expanded = line.replace(durableTokenPattern(word), (m, id: string) => {
			const n = Number(id);
			const source = blocks.get(n);
			if (source === undefined || seen.has(n)) return m;
			seen.add(n);
			return expandLine(source, seen).join('\n');
		});
		return expanded.split('\n');
	};
	// Equal lines compare equal whatever they hold; most lines of a note come through unchanged.
	const same = (b: number, part: string) => b >= 0 && (bodyLines[b] === part || comparable(bodyLines[b] ?? '') === comparable(part));
	const holding = linesHolding(renderLines.join('\n'), word, renderLines.length);
	for (let r = 0; r < renderLines.length; r++) {
		const line = renderLines[r] ?? '';
		if (!holding[r]) {
			if (line.trim() === '') continue;
			const b = nextBody();
			if (!same(b, line)) return null;
			map[r] = b;
			continue;
		}
		let first: number | null = null;
		// A lone placeholder of a source holding none stands for the source's own lines, as the expansion gives them.
		const lone = loneDurableId(line, word);
		const source = lone === null ? undefined : blocks.get(lone);
		const parts = source !== undefined && !source.includes(word) ? replaceLoneDurable(line, word, source).split('\n') : expandLine(line, new Set());
		for (const part of parts) {
			if (part.trim() === '') continue;
			const b = nextBody();
			if (!same(b, part)) return null;
			first ??= b;
		}
		map[r] = first;
	}
	return nextBody() < 0 ? map : null;
}

// --- cell checkbox offsets --------------------------------------------------------

const ROW_PREFIX = /^(?:[ \t]*(?:>|(?:[-*+]|\d{1,9}[.)])(?=[ \t])))*[ \t]*/;
const CELL_PREFIX = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+[ \t>]*)*$/;
const CELL_MARKER_AT = /(?:^|<br\s*\/?>)([ \t]*)((?:- )?(?:\[[ xX]\]|[\u2610\u2611\u2612]))(?![(\[])/gi;

function splitCells(row: string): { text: string; start: number }[] {
	const cells: { text: string; start: number }[] = [];
	let start = 0;
	for (let i = 0; i <= row.length; i++) {
		if (i < row.length && row[i] !== '|') continue;
		if (i < row.length) {
			let backslashes = 0;
			for (let j = i - 1; j >= 0 && row[j] === '\\'; j--) backslashes++;
			if (backslashes % 2 === 1) continue;
		}
		cells.push({ text: row.slice(start, i), start });
		start = i + 1;
	}
	if (cells[0]?.text.trim() === '' && row.trimStart().startsWith('|')) cells.shift();
	if (cells.length && cells[cells.length - 1]?.text.trim() === '' && row.trimEnd().endsWith('|')) cells.pop();
	return cells;
}

const TAGS_AROUND_TEXT = ['a', 'code', 'pre', 'script', 'style', 'textarea'].map((tag) => ({
	open: new RegExp(`<${tag}\\b`, 'gi'),
	close: new RegExp(`</${tag}\\s*>`, 'gi')
}));

/** What the text before a marker needs to put it in code or a link: a backtick, a tag or an opening bracket. */
const MAY_ENCLOSE = /[`<[]/;

function insideCodeOrLink(cell: string, position: number): boolean {
	const before = cell.slice(0, position);
	// Most markers open their cell: nothing before them can enclose them.
	if (!MAY_ENCLOSE.test(before)) return false;
	if (((before.match(/`/g) ?? []).length & 1) === 1) return true;
	// No tag at all, as in most cells: nothing to count.
	if (before.includes('<')) {
		for (const { open, close } of TAGS_AROUND_TEXT) {
			if ((before.match(open) ?? []).length > (before.match(close) ?? []).length) return true;
		}
	}
	const brackets = (before.match(/(?<!\\)\[/g) ?? []).length - (before.match(/(?<!\\)\]/g) ?? []).length;
	return brackets > 0;
}

/** Markers a cell's source holds where a checkbox may stand, with their positions. */
export function cellMarkers(cell: string): { marker: string; position: number }[] {
	const found: { marker: string; position: number }[] = [];
	CELL_MARKER_AT.lastIndex = 0;
	// Read with `exec`, not `matchAll`, whose iterator costs this engine more than the search in a short cell.
	for (let match = CELL_MARKER_AT.exec(cell); match; match = CELL_MARKER_AT.exec(cell)) {
		const position = match.index + match[0].length - (match[2] ?? '').length;
		if (insideCodeOrLink(cell, position)) continue;
		found.push({ marker: match[2] ?? '', position });
	}
	return found;
}

export interface CellOffsetResult {
	records: CheckboxTableRecord[];
	/** Top-level open token index → record id, for `data-pl-checkbox-source`. */
	sourceOf: Map<number, string>;
}

function lineStarts(lines: string[]): number[] {
	const starts: number[] = [];
	let at = 0;
	for (const line of lines) {
		starts.push(at);
		at += line.length + 1;
	}
	return starts;
}

/**
 * Finds the source offset of every cell checkbox and builds the checkbox-table
 * records. `lineMap` maps render lines to body lines; `base` is the length of
 * the front matter (LF view), so offsets are absolute.
 */
export function assignCellOffsets(
	tokens: Token[],
	renderLines: string[],
	bodyLines: string[],
	lineMap: (number | null)[] | null,
	base: number,
	firstIndex = 0
): CellOffsetResult {
	const records: CheckboxTableRecord[] = [];
	const sourceOf = new Map<number, string>();
	const starts = lineStarts(bodyLines);
	for (let i = 0; i < tokens.length; i++) {
		const top = tokens[i] as Token;
		if (top.level !== 0 || top.nesting !== 1) continue;
		// One walk to the block's close, looking for a table and the checkboxes in its cells.
		const checkboxes: Token[] = [];
		let hasTable = false;
		let close = tokens.length - 1;
		for (let j = i, depth = 0; j < tokens.length; j++) {
			const t = tokens[j] as Token;
			depth += t.nesting;
			if (t.type === 'table_open') hasTable = true;
			// Checkboxes stand only in cells, which come after their table's start.
			else if (hasTable && t.type === 'inline' && t.children) for (const c of t.children) if (c.type === 'cell_checkbox') checkboxes.push(c);
			if (depth === 0) {
				close = j;
				break;
			}
		}
		if (!hasTable || checkboxes.length === 0) {
			i = close;
			continue;
		}
		const offsets = locateCells(tokens, i, close, renderLines, bodyLines, lineMap, starts);
		const map = top.map;
		const firstBody = map && lineMap ? lineMap[map[0]] : null;
		let lastBody: number | null = null;
		if (map && lineMap) for (let r = map[1] - 1; r >= map[0] && lastBody === null; r--) lastBody = lineMap[r] ?? null;
		const source = firstBody !== null && firstBody !== undefined && lastBody !== null ? bodyLines.slice(firstBody, lastBody + 1).join('\n') : '';
		const sourceStart = firstBody !== null && firstBody !== undefined ? (starts[firstBody] ?? 0) : 0;
		const record: CheckboxTableRecord = {
			id: checkboxTableId(firstIndex + records.length, source),
			source,
			html: '',
			offsets: checkboxes.map((c, n) => {
				const offset = offsets[n];
				if (offset === null || offset === undefined || !source) return null;
				return { marker: c.content, offset: offset - sourceStart };
			})
		};
		checkboxes.forEach((c, n) => {
			const offset = offsets[n];
			(c.meta as { offset: number | null }).offset = offset === null || offset === undefined ? null : offset + base;
		});
		records.push(record);
		sourceOf.set(i, record.id);
		i = close;
	}
	return { records, sourceOf };
}

function locateCells(
	tokens: Token[],
	from: number,
	to: number,
	renderLines: string[],
	bodyLines: string[],
	lineMap: (number | null)[] | null,
	starts: number[]
): (number | null)[] {
	const offsets: (number | null)[] = [];
	for (let i = from; i <= to; i++) {
		const row = tokens[i] as Token;
		if (row.type !== 'tr_open') continue;
		const cells: Token[][] = [];
		for (let j = i + 1; j <= to && (tokens[j] as Token).type !== 'tr_close'; j++) {
			const t = tokens[j] as Token;
			if (t.type === 'inline') cells.push((t.children ?? []).filter((c) => c.type === 'cell_checkbox'));
		}
		const rowOffsets = locateRow(row, cells, renderLines, bodyLines, lineMap, starts);
		offsets.push(...rowOffsets);
	}
	return offsets;
}

function locateRow(
	row: Token,
	cells: Token[][],
	renderLines: string[],
	bodyLines: string[],
	lineMap: (number | null)[] | null,
	starts: number[]
): (number | null)[] {
	const unknown = cells.flat().map(() => null);
	// A row without checkboxes has no offsets to find, as most rows and every header row.
	if (unknown.length === 0 || !row.map || !lineMap) return unknown;
	const bodyLine = lineMap[row.map[0]];
	if (bodyLine === null || bodyLine === undefined) return unknown;
	// The row without the quote and list markers that stand before it on its line.
	const rendered = (renderLines[row.map[0]] ?? '').replace(ROW_PREFIX, '').trim();
	const line = (bodyLines[bodyLine] ?? '').replace(/[ \t]+$/, '');
	if (!rendered || !line.endsWith(rendered)) return unknown;
	const prefixLength = line.length - rendered.length;
	if (!CELL_PREFIX.test(line.slice(0, prefixLength))) return unknown;
	const sourceCells = splitCells(rendered);
	const result: (number | null)[] = [];
	cells.forEach((tokensOfCell, c) => {
		if (tokensOfCell.length === 0) return;
		const cell = sourceCells[c];
		const markers = cell ? cellMarkers(cell.text) : [];
		const agree =
			cell !== undefined &&
			markers.length === tokensOfCell.length &&
			markers.every((m, n) => m.marker === tokensOfCell[n]?.content);
		tokensOfCell.forEach((_, n) => {
			const m = markers[n];
			result.push(agree && cell && m ? (starts[bodyLine] ?? 0) + prefixLength + cell.start + m.position + markerStateIndex(m.marker) : null);
		});
	});
	return result;
}

// --- reading offsets --------------------------------------------------------------

const CELL_OFFSET_ATTRIBUTE = /^(PLCELLSOURCE(?:\d+Z)?):(0|[1-9]\d*)$/;
const LIST_TASK_LINE = /^(?:[ \t]*(?:[-*+>]|\d{1,9}[.)]))+[ \t]*\[([ xX])\](?= )/;

interface LexedTask {
	line: number;
	checked: boolean;
	depth: number;
	text: string;
}

function lexedTasks(body: string): LexedTask[] {
	const tasks: LexedTask[] = [];
	let depth = 0;
	const tokens = parseMarkdown(body);
	tokens.forEach((t, i) => {
		if (t.type === 'blockquote_open') depth++;
		else if (t.type === 'blockquote_close') depth--;
		const task = (t.meta as { task?: { checked: boolean } } | null)?.task;
		if (t.type !== 'list_item_open' || !task || !t.map) return;
		// An item whose first paragraph is its marker line alone is ticked by changing one
		// character of that line; what is nested below it (a sub-list) is not touched.
		const paragraph = tokens[i + 1];
		const inline = tokens[i + 2];
		const single = paragraph?.type === 'paragraph_open' && paragraph.map && paragraph.map[0] === t.map[0] && paragraph.map[1] - paragraph.map[0] === 1;
		if (!single || !inline) return;
		tasks.push({ line: t.map[0], checked: task.checked, depth, text: inline.content.trim() });
	});
	return tasks;
}

function excludedLines(body: string, lines: string[]): boolean[] {
	const flags = new Array<boolean>(lines.length).fill(false);
	for (const fence of findFences(lines)) for (let i = fence.start; i <= fence.end; i++) flags[i] = true;
	for (const t of parseMarkdown(body)) {
		if ((t.type === 'code_block' || t.type === 'html_block' || t.type === 'fence') && t.map) {
			for (let i = t.map[0]; i < t.map[1]; i++) flags[i] = true;
		}
	}
	let inComment = false;
	lines.forEach((line, i) => {
		const opened = line.lastIndexOf('<!--');
		const closed = line.lastIndexOf('-->');
		if (inComment) flags[i] = true;
		if (opened >= 0 && opened > closed) inComment = true;
		else if (closed >= 0) inComment = false;
	});
	return flags;
}

/**
 * Gives the checkboxes of sanitised reading HTML the offsets a toggle may
 * change (`data-task-offset`, `data-task-kind`). `text` is the whole note and
 * `frontmatterLength` the length of its front matter in the LF view.
 */
export function assignReadingTaskOffsets(root: Element, text: string, frontmatterLength: number, cellWord: string): void {
	const lfText = taskOffsetSource(text, 'cell').text;
	for (const span of root.querySelectorAll('span[data-type="cellCheckbox"]')) {
		const input = span.querySelector('input[type="checkbox"]');
		if (!input) continue;
		const cell = span.closest('td,th');
		const label = (cell?.textContent ?? '').replace(/\s+/g, ' ').trim() || (span.closest('tr')?.textContent ?? '').replace(/\s+/g, ' ').trim() || 'Task';
		input.setAttribute('aria-label', label);
		const match = CELL_OFFSET_ATTRIBUTE.exec(span.getAttribute('data-pl-cell-offset') ?? '');
		const marker = span.getAttribute('data-marker') ?? '';
		if (!match || match[1] !== cellWord || !isValidTaskMarker(marker)) continue;
		const offset = Number(match[2]);
		const start = offset - markerStateIndex(marker);
		if (lfText.slice(start, start + marker.length) !== marker) continue;
		input.setAttribute('data-task-offset', String(offset));
		input.setAttribute('data-task-kind', 'cell');
		input.removeAttribute('disabled');
	}
	const view = taskOffsetSource(text, 'task').text;
	if (view.toLowerCase().replace(/\\/g, '').includes('data-pl-task-line')) return;
	const body = view.slice(frontmatterLength);
	if (/\r(?!\n)/.test(body)) return;
	const lines = body.split('\n');
	const excluded = excludedLines(body, lines);
	const starts = lineStarts(lines);
	const byLine = new Map<number, LexedTask>();
	for (const task of lexedTasks(body)) {
		const line = lines[task.line] ?? '';
		const scanned = excluded[task.line] ? null : LIST_TASK_LINE.exec(line);
		if (!scanned || (scanned[1] !== ' ') !== task.checked) continue;
		const depth = (line.slice(0, scanned[0].length).match(/>/g) ?? []).length;
		if (depth !== task.depth || line.slice(scanned[0].length).trim() !== task.text) continue;
		byLine.set(task.line, task);
	}
	const rendered = new Map<number, Element[]>();
	for (const item of root.querySelectorAll('li[data-type="taskItem"][data-pl-task-line]')) {
		const line = Number(item.getAttribute('data-pl-task-line'));
		rendered.set(line, [...(rendered.get(line) ?? []), item]);
	}
	for (const [line, items] of rendered) {
		const task = byLine.get(line);
		const item = items[0];
		if (!task || items.length !== 1 || !item) continue;
		if ((item.getAttribute('data-checked') === 'true') !== task.checked) continue;
		const inputs = item.querySelectorAll('input[type="checkbox"]');
		const lineText = lines[line] ?? '';
		const scanned = LIST_TASK_LINE.exec(lineText);
		if (inputs.length < 1 || !scanned) continue;
		const own = [...inputs].filter((input) => input.closest('li') === item);
		if (own.length !== 1) continue;
		const offset = (starts[line] ?? 0) + scanned[0].length - 2 + frontmatterLength;
		own[0]?.setAttribute('data-task-offset', String(offset));
		own[0]?.setAttribute('data-task-kind', 'task');
	}
}
