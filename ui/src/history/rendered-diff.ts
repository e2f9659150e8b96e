/**
 * A line diff shown inside the rendered note. The newer version is rendered
 * as the reader shows it; the visible text of every added line is found in
 * the page and wrapped as an insertion, and the text of every removed line is
 * put back, struck through, where it stood. A changed line that kept most of
 * its words marks only the words that changed; a changed table row marks only
 * its changed cells. What cannot be placed is counted, so the caller can send
 * the reader to the plain layout.
 */
import { diffWordsWithSpace } from 'diff';
import { parseMarkdown } from '../markdown/markdown-parser';
import { isSafeDestination } from '../markdown';
import type { DiffSegment } from './unified-diff';

export interface ProjectedLine {
	type: 1 | -1 | 0;
	text: string;
}

export interface DiffChange {
	type: 1 | -1;
	newLine: number;
	text: string;
	sourceIndex: number;
	literalCode: boolean;
	displayMath: boolean;
	renderedText: string;
	hiddenAuthoredText: boolean;
	paired: boolean;
	previousText: string | null;
	/** The rendered text of the removed line this added line replaced. */
	previousRendered: string | null;
	previousTableRow: string | null;
	/** The line it was paired with, null when unpaired. */
	partner: DiffChange | null;
}

export interface FrontmatterRow {
	key: string | null;
	prefix: string;
	value: string;
	inserted: boolean;
	deletedValue: string | null;
}

export interface DiffProjection {
	lines: ProjectedLine[];
	newLines: string[];
	markdown: string;
	changes: DiffChange[];
	frontmatterEnd: number;
	frontmatter: FrontmatterRow[];
	bodyMarkdown: string;
	bodyStartLine: number;
	bodyChanges: DiffChange[];
	/** Only insertions are marked (the reader's "last changes"). */
	additionsOnly?: boolean;
}

export const MARK_ATTRIBUTE = 'data-rendered-diff-mark';
export const SYNTHETIC_ROW = 'data-rendered-diff-synthetic-row';
export const SYNTHETIC_TABLE = 'data-rendered-diff-synthetic-table';

// ---- Projection -------------------------------------------------------------------------------

function splitLines(text: string): string[] {
	const out: string[] = [];
	let start = 0;
	for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', start)) {
		out.push(text.slice(start, i + 1));
		start = i + 1;
	}
	if (start < text.length) out.push(text.slice(start));
	return out;
}

const FENCE = /^(?:\s*>)*\s{0,3}(`{3,}|~{3,})(.*)$/;
const QUOTE_PREFIX = /^(?:\s*>\s?)+/;

interface BlockFlags {
	code: boolean;
	math: boolean;
	fence: boolean;
}

/** Which lines of one version lie inside fenced code or display math. */
function blockFlags(lines: readonly string[]): BlockFlags[] {
	const flags: BlockFlags[] = [];
	let fence: { ch: string; len: number } | null = null;
	let math = false;
	for (const raw of lines) {
		const line = raw.replace(/\r?\n$/, '');
		const m = FENCE.exec(line);
		if (fence) {
			if (m && m[1]![0]! === fence.ch && m[1]!.length >= fence.len && m[2]!.trim() === '') {
				fence = null;
				flags.push({ code: false, math: false, fence: true });
			} else flags.push({ code: true, math: false, fence: false });
			continue;
		}
		if (m && !(m[1]![0]! === '`' && m[2]!.includes('`'))) {
			fence = { ch: m[1]![0]!, len: m[1]!.length };
			flags.push({ code: false, math: false, fence: true });
			continue;
		}
		if (line.trim() === '$$') {
			math = !math;
			flags.push({ code: false, math: true, fence: false });
			continue;
		}
		flags.push({ code: false, math, fence: false });
	}
	return flags;
}

const KEY_LINE = /^([^:#\s][^:]*?):(\s*)(.*)$/;

function frontmatterRows(lines: readonly ProjectedLine[], end: number): FrontmatterRow[] {
	const rows: FrontmatterRow[] = [];
	for (let i = 1; i < end; i++) {
		const line = lines[i]!;
		const text = line.text.replace(/\r?\n$/, '');
		const key = KEY_LINE.exec(text);
		if (line.type === -1) {
			const next = lines[i + 1]!;
			const nextKey = next && i + 1 < end && next.type === 1 ? KEY_LINE.exec(next.text.replace(/\r?\n$/, '')) : null;
			if (key && nextKey && nextKey[1]! === key[1]!) {
				rows.push({ key: nextKey[1]!, prefix: `${nextKey[1]!}:${nextKey[2]!}`, value: nextKey[3]!, inserted: true, deletedValue: key[3]! });
				i++;
				continue;
			}
			rows.push({ key: key ? key[1]! : null, prefix: key ? `${key[1]!}:${key[2]!}` : '', value: '', inserted: false, deletedValue: key ? key[3]! : text });
			continue;
		}
		rows.push(
			key
				? { key: key[1]!, prefix: `${key[1]!}:${key[2]!}`, value: key[3]!, inserted: line.type === 1, deletedValue: null }
				: { key: null, prefix: '', value: text, inserted: line.type === 1, deletedValue: null }
		);
	}
	return rows;
}

/** A table row as authors write them: with an outer pipe, or cells parted by " | ". */
function isTableLine(text: string): boolean {
	const line = text.replace(/\r?\n$/, '');
	return /^\s*\|/.test(line) || /(?<!\\)\|\s*$/.test(line) || /\S \| \S/.test(line);
}

function tableCells(text: string): string[] {
	let row = text.replace(/\r?\n$/, '').trim();
	if (row.startsWith('|')) row = row.slice(1);
	if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
	return row.split(/(?<!\\)\|/).map((cell) => cell.trim());
}

const SEPARATOR_ROW = /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?\s*$/;

export function projectDiff(segments: readonly DiffSegment[]): DiffProjection {
	const lines: ProjectedLine[] = [];
	for (const segment of segments) for (const text of splitLines(segment.text)) lines.push({ type: segment.type, text });
	const newLines: string[] = [];
	const olderLines: string[] = [];
	const newIndexOf: number[] = [];
	const oldIndexOf: number[] = [];
	for (const line of lines) {
		newIndexOf.push(line.type !== -1 ? newLines.push(line.text) - 1 : newLines.length);
		oldIndexOf.push(line.type !== 1 ? olderLines.push(line.text) - 1 : olderLines.length);
	}
	const newFlags = blockFlags(newLines);
	const oldFlags = blockFlags(olderLines);
	const definedNewer = referenceLabels(newLines);
	const definedOlder = referenceLabels(olderLines);

	let frontmatterEnd = -1;
	if (lines.length > 0 && lines[0]!.text.trim() === '---') {
		for (let i = 1; i < lines.length; i++) {
			if (lines[i]!.text.trim() === '---') {
				frontmatterEnd = i;
				break;
			}
		}
	}
	const olderHadFrontmatter = olderLines.length > 0 && olderLines[0]!.trim() === '---' && frontmatterEnd >= 0;

	const changes: DiffChange[] = [];
	lines.forEach((line, sourceIndex) => {
		if (line.type === 0) return;
		const flags = line.type === 1 ? newFlags[newIndexOf[sourceIndex]!] : oldFlags[oldIndexOf[sourceIndex]!];
		const literalCode = flags?.code ?? false;
		const displayMath = !literalCode && (flags?.math ?? false);
		const plain = line.text.replace(/\r?\n$/, '');
		const renderedText = displayMath || flags?.fence ? '' : literalCode ? plain.replace(QUOTE_PREFIX, '') : renderedLineText(plain, line.type === 1 ? definedNewer : definedOlder);
		changes.push({
			type: line.type,
			newLine: newIndexOf[sourceIndex]!,
			text: line.text,
			sourceIndex,
			literalCode,
			displayMath,
			renderedText,
			hiddenAuthoredText: hasHiddenAuthoredText(plain, line.type === 1 ? definedNewer : definedOlder),
			paired: false,
			previousText: null,
			previousRendered: null,
			previousTableRow: null,
			partner: null
		});
	});

	const bodyStart = frontmatterEnd >= 0 ? newIndexOf[frontmatterEnd]! + (lines[frontmatterEnd]!.type === -1 ? 0 : 1) : 0;
	const inBody = (change: DiffChange) => frontmatterEnd < 0 || change.sourceIndex > frontmatterEnd;
	pairChanges(changes, inBody);
	const bodyChanges = olderHadFrontmatter || frontmatterEnd >= 0 ? changes.filter(inBody) : changes;
	return {
		lines,
		newLines,
		markdown: newLines.join(''),
		changes,
		frontmatterEnd,
		frontmatter: frontmatterEnd >= 0 ? frontmatterRows(lines, frontmatterEnd) : [],
		bodyMarkdown: newLines.slice(bodyStart).join(''),
		bodyStartLine: bodyStart,
		bodyChanges
	};
}

function pairChanges(changes: DiffChange[], inBody: (change: DiffChange) => boolean): void {
	let i = 0;
	while (i < changes.length) {
		if (changes[i]!.type !== -1) {
			i++;
			continue;
		}
		const removedStart = i;
		while (i < changes.length && changes[i]!.type === -1 && (i === removedStart || changes[i]!.sourceIndex === changes[i - 1]!.sourceIndex + 1)) i++;
		const removedEnd = i;
		const addedStart = i;
		while (
			i < changes.length &&
			changes[i]!.type === 1 &&
			changes[i]!.sourceIndex === (i === addedStart ? changes[removedEnd - 1]!.sourceIndex + 1 : changes[i - 1]!.sourceIndex + 1)
		)
			i++;
		const addedEnd = i;
		const used = new Set<number>();
		const pair = (r: number, a: number) => {
			used.add(a);
			const removed = changes[r]!;
			const added = changes[a]!;
			removed.paired = true;
			removed.partner = added;
			added.paired = true;
			added.partner = removed;
			removed.newLine = added.newLine;
			if (inBody(removed) && inBody(added)) {
				added.previousText = removed.text;
				added.previousRendered = removed.renderedText;
			}
			if (removed.text.includes('|') && isTableLine(removed.text)) added.previousTableRow = removed.previousTableRow = removed.text;
		};
		for (let r = removedStart; r < removedEnd; r++) {
			for (let a = addedStart; a < addedEnd; a++) {
				if (!used.has(a) && changes[a]!.renderedText === changes[r]!.renderedText) {
					pair(r, a);
					break;
				}
			}
		}
		let a = addedStart;
		for (let r = removedStart; r < removedEnd; r++) {
			if (changes[r]!.paired) continue;
			while (a < addedEnd && used.has(a)) a++;
			if (a >= addedEnd) break;
			pair(r, a);
			a++;
		}
		if (i === removedStart) i++;
	}
}

/** The reader's projection: only the insertions are marked, each knowing the line it replaced. */
export function additionsOnlyProjection(segments: readonly DiffSegment[]): DiffProjection {
	const projection = projectDiff(segments);
	return {
		...projection,
		changes: projection.changes.filter((change) => change.type === 1),
		bodyChanges: projection.bodyChanges.filter((change) => change.type === 1),
		additionsOnly: true
	};
}

/** For the reading view's additions-only projection: what each added line replaced. */
export function previousLineInfo(segments: readonly DiffSegment[]): Map<number, { previousText: string | null; previousTableRow: string | null }> {
	const projection = projectDiff(segments);
	const out = new Map<number, { previousText: string | null; previousTableRow: string | null }>();
	for (const change of projection.changes) {
		if (change.type === 1 && change.paired) out.set(change.newLine, { previousText: change.previousText, previousTableRow: change.previousTableRow });
	}
	return out;
}

// ---- The visible text of one Markdown line ------------------------------------------------------

const REFERENCE_DEFINITION = /^ {0,3}\[((?:[^\]\\]|\\.)+)\]:\s*\S/;

function referenceLabels(lines: readonly string[]): Set<string> {
	const labels = new Set<string>();
	if (!lines.some((line) => line.includes('!['))) return labels;
	for (const line of lines) {
		const m = REFERENCE_DEFINITION.exec(line);
		if (m && !m[1]!.startsWith('^')) labels.add(m[1]!.trim().toLowerCase());
	}
	return labels;
}

function hasHiddenAuthoredText(line: string, labels: ReadonlySet<string>): boolean {
	if (/<!--/.test(line) || /!\[[^\]]*\]\(/.test(line) || /<img\b/i.test(line)) return true;
	for (const m of line.matchAll(/!\[([^\]]*)\]\[([^\]]*)\]/g)) if (labels.has((m[2]! || m[1]!).trim().toLowerCase())) return true;
	return false;
}

const entityCache = new Map<string, string>();
const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '©', mdash: '—', ndash: '–', hellip: '…' };

function decodeEntity(entity: string): string {
	const cached = entityCache.get(entity);
	if (cached !== undefined) return cached;
	let out = entity;
	const body = entity.slice(1, -1);
	if (body.startsWith('#x') || body.startsWith('#X')) {
		const code = parseInt(body.slice(2), 16);
		if (Number.isFinite(code) && code > 0 && code <= 0x10ffff) out = String.fromCodePoint(code);
	} else if (body.startsWith('#')) {
		const code = parseInt(body.slice(1), 10);
		if (Number.isFinite(code) && code > 0 && code <= 0x10ffff) out = String.fromCodePoint(code);
	} else if (NAMED[body] !== undefined) out = NAMED[body];
	else if (typeof document !== 'undefined') {
		const area = document.createElement('textarea');
		area.innerHTML = entity;
		out = area.value;
	}
	entityCache.set(entity, out);
	return out;
}

const SHOWN_AS_TEXT = /^<\/?(?:[a-z][a-z0-9-]*)/i;

export function renderedLineText(line: string, definedLabels: ReadonlySet<string> = new Set()): string {
	let text = line.replace(/\r?\n$/, '').replace(/\0/g, '\ufffd');
	const pieces: string[] = [];
	const hold = (visible: string) => `\u0001${pieces.push(visible) - 1}\u0002`;
	// Protected pieces first, so that later steps cannot change what they show.
	text = text.replace(/(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/g, (_m, _ticks: string, code: string) => {
		let inner = code.replace(/\n/g, ' ');
		if (inner.startsWith(' ') && inner.endsWith(' ') && inner.trim() !== '') inner = inner.slice(1, -1);
		return hold(inner);
	});
	text = text.replace(/\\([!-/:-@[-`{-~])/g, (_m, ch: string) => hold(ch));
	// A wikilink shows its label, or else the note it names.
	text = text.replace(/\[\[([^\]|#]+)(?:#[^\]|]*)?(?:\|([^\]]+))?\]\]/g, (_m, target: string, label: string | undefined) => hold((label ?? target).trim()));
	text = text.replace(/\[\^([^\]\s]+)\](?!:)/g, (_m, label: string) => hold(label));
	text = text.replace(/[ \t]*<!--([\s\S]*?)-->[ \t]*/g, (_m, inner: string) => {
		const shown = inner.trim();
		return shown === '' ? '' : hold(` ${shown} `);
	});
	// One leading block marker.
	text = text.replace(/^ {0,3}(?:#{1,6}(?:\s+|$)|>\s?|(?:[-+*]|\d+[.)])\s+(?:\[[ xX]\]\s+)?)/, '');
	while (/^\s*>\s?/.test(text)) text = text.replace(/^\s*>\s?/, '');
	text = text.replace(/\s+#+\s*$/, (m) => (/^ {0,3}#/.test(line) ? '' : m));
	// Images go; links keep their text.
	const long = text.length > 600;
	if (long) {
		text = text.replace(/!\[[^\]]*\]\([^)]*\)/g, '');
		text = text.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
	} else {
		text = text.replace(/!\[(?:[^\]\\]|\\.)*\]\((?:[^()]|\([^()]*\))*\)/g, '');
		text = text.replace(/!\[((?:[^\]\\]|\\.)*)\](?:\[((?:[^\]\\]|\\.)*)\])?/g, (m, alt: string, label: string | undefined) =>
			definedLabels.has((label || alt).trim().toLowerCase()) ? '' : m
		);
		text = text.replace(/\[((?:[^\]\\]|\\.)*)\]\((?:[^()]|\([^()]*\))*\)/g, '$1');
		text = text.replace(/\[((?:[^\]\\]|\\.)*)\]\[[^\]]*\]/g, '$1');
	}
	// Emphasis markers around text.
	text = text.replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, '$2');
	text = text.replace(/~~(?=\S)([\s\S]*?\S)~~/g, '$1');
	text = text.replace(/(^|[^\w*])\*(?=\S)([^*]*?\S)\*(?!\w)/g, '$1$2');
	text = text.replace(/(^|[^\w_])_(?=\S)([^_]*?\S)_(?!\w)/g, '$1$2');
	// Autolinks and raw tags.
	text = text.replace(/<([a-z][a-z0-9+.-]{1,31}:[^\s<>]*|[^\s<>@]+@[^\s<>@]+\.[^\s<>@]+)>/gi, (m, address: string) => {
		const target = /^[a-z][a-z0-9+.-]{1,31}:/i.test(address) ? address : `mailto:${address}`;
		return isSafeDestination(target) ? hold(address) : hold(m);
	});
	text = text.replace(/<\/?[a-z][a-z0-9-]*(?:\s[^<>]*)?\/?>/gi, (m) => (SHOWN_AS_TEXT.test(m) && !isKnownTag(m) ? hold(m) : ''));
	// Tables: outer pipes go, inner pipes separate the cells.
	if (/^\s*\|/.test(text) || /\|\s*$/.test(text)) {
		text = text.trim().replace(/^\|/, '').replace(/\|$/, '').replace(/\|/g, ' ');
	}
	text = text.replace(/&(?:#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z][a-zA-Z0-9]{1,31});/g, decodeEntity);
	text = text.replace(/\u0001(\d+)\u0002/g, (_m, n: string) => pieces[Number(n)]!);
	return text.replace(/\s+/g, (m) => (m.includes('\n') ? ' ' : m)).trim();
}

const KNOWN = new Set(
	'a abbr b br code del details div em h1 h2 h3 h4 h5 h6 hr i img ins kbd li mark ol p pre q s small span strong sub summary sup table tbody td th thead tr u ul'.split(' ')
);
function isKnownTag(tag: string): boolean {
	const name = /^<\/?([a-z][a-z0-9-]*)/i.exec(tag)?.[1]?.toLowerCase() ?? '';
	return KNOWN.has(name);
}

// ---- Finding the lines in the page --------------------------------------------------------------

const SKIPPED = [
	'.markdown-image-chip',
	'.code-block-toolbar',
	'.mermaid',
	'[data-diagram]',
	'.diagram-pending',
	'.note-math',
	'.katex',
	'code.language-math',
	'pre[data-durable-fence]',
	'[data-type="dataBlock"]',
	'.data-block',
	'del.diff-delete',
	`[${SYNTHETIC_ROW}]`,
	`[${SYNTHETIC_TABLE}]`
].join(',');

interface PageText {
	text: string;
	nodes: Text[];
	starts: number[];
}

function pageText(container: Element): PageText {
	const nodes: Text[] = [];
	const starts: number[] = [];
	let text = '';
	// Skipped parts are left out whole: each element is tested once, not each text node's ancestors.
	const walker = container.ownerDocument.createTreeWalker(container, 1 | 4 /* elements and text */, {
		acceptNode: (node) => (node.nodeType === 1 && (node as Element).matches(SKIPPED) ? 2 /* reject the subtree */ : 1)
	});
	for (let node = walker.nextNode(); node; node = walker.nextNode()) {
		if (node.nodeType !== 3) continue;
		nodes.push(node as Text);
		starts.push(text.length);
		text += (node as Text).data;
	}
	return { text, nodes, starts };
}

interface Span {
	start: number;
	end: number;
}

const SYNTAX_ONLY = /^[\s`~*_#>|+\-.[\]()!]*$/;

/** Where each newer body line shows in the page: a span per text placed, null for none. */
function lineAnchors(page: PageText, projection: DiffProjection, bodyLineFlags: BlockFlags[]): (Span[] | null)[] {
	const bodyLines = projection.newLines.slice(projection.bodyStartLine);
	const anchors: (Span[] | null)[] = [];
	let cursor = 0;
	let walked = 0;
	for (let i = 0; i < bodyLines.length; i++) {
		const raw = bodyLines[i]!.replace(/\r?\n$/, '');
		const flags = bodyLineFlags[i];
		walked += raw.length + 1;
		if (flags?.math && !flags.code) {
			anchors.push(null);
			continue;
		}
		if (flags?.fence) {
			anchors.push([]);
			continue;
		}
		const code = flags?.code ?? false;
		const wholeCode = /^\s*`[^`]+`\s*$/.test(raw);
		const texts = code ? [raw.replace(QUOTE_PREFIX, '')] : isTableLine(raw) ? tableCells(raw).map((cell) => renderedLineText(cell)) : [renderedLineText(raw)];
		const spans: Span[] = [];
		for (const text of texts) {
			if (text === '') continue;
			if (!code && !wholeCode && SYNTAX_ONLY.test(text)) continue;
			const found = page.text.indexOf(text, cursor);
			if (found < 0) continue;
			const distance = found - cursor;
			const near = distance <= 64;
			const window = cursor + 64 + walked;
			const again = page.text.indexOf(text, found + 1);
			const far = !near && text.length >= 24 && distance <= 64 + walked && (again < 0 || again > window);
			if (!near && !far) continue;
			spans.push({ start: found, end: found + text.length });
			cursor = found + text.length;
			walked = 0;
		}
		anchors.push(spans);
	}
	return anchors;
}

// ---- Marking -------------------------------------------------------------------------------------

type Operation =
	| { kind: 'wrap'; start: number; end: number }
	| { kind: 'insert'; at: number; make: () => Element; beforeHeading: boolean; order: number };

function markElement(doc: Document, tag: 'span' | 'del', text?: string): HTMLElement {
	const element = doc.createElement(tag);
	element.className = tag === 'span' ? 'diff-insert' : 'diff-delete';
	element.setAttribute(MARK_ATTRIBUTE, 'true');
	if (text !== undefined) element.textContent = text;
	return element;
}

function nodeAt(page: PageText, position: number): number {
	let lo = 0;
	let hi = page.starts.length - 1;
	while (lo < hi) {
		const mid = (lo + hi + 1) >> 1;
		if (page.starts[mid]! <= position) lo = mid;
		else hi = mid - 1;
	}
	return lo;
}

/** Wraps [start, end) node by node, from the last node to the first. */
function wrapRange(page: PageText, start: number, end: number): number {
	let wraps = 0;
	const first = nodeAt(page, start);
	const last = nodeAt(page, Math.max(start, end - 1));
	for (let n = last; n >= first; n--) {
		const node = page.nodes[n]!;
		const offset = page.starts[n]!;
		const from = Math.max(0, start - offset);
		const to = Math.min(node.data.length, end - offset);
		if (to <= from) continue;
		let target = node;
		if (to < target.data.length) target.splitText(to);
		if (from > 0) target = target.splitText(from);
		const span = markElement(node.ownerDocument, 'span');
		target.parentNode?.insertBefore(span, target);
		span.append(target);
		wraps++;
	}
	return wraps;
}

function insertAt(page: PageText, at: number, element: Element, beforeHeading: boolean): void {
	if (page.nodes.length === 0) return;
	const n = nodeAt(page, at);
	const node = page.nodes[n]!;
	const local = at - page.starts[n]!;
	const space = node.ownerDocument.createTextNode(' ');
	const spacer = node.ownerDocument.createElement('span');
	spacer.setAttribute(MARK_ATTRIBUTE, 'spacer');
	spacer.append(space);
	let reference: Node;
	let parent: Node | null;
	if (local > 0 && local < node.data.length) {
		reference = node.splitText(local);
		parent = reference.parentNode;
	} else if (local >= node.data.length && local > 0) {
		reference = node.nextSibling ?? node;
		parent = node.parentNode;
		if (reference === node) {
			node.parentNode?.append(element, spacer);
			return;
		}
	} else {
		let target: Node = node;
		while (target.parentElement?.getAttribute(MARK_ATTRIBUTE) === 'true' && target.parentElement.firstChild === target) target = target.parentElement;
		reference = target;
		parent = target.parentNode;
	}
	const heading = beforeHeading ? (reference.parentElement ?? (parent as Element | null))?.closest?.('h1,h2,h3,h4,h5,h6') : null;
	if (heading) {
		heading.before(element, spacer);
		return;
	}
	parent?.insertBefore(element, reference);
	parent?.insertBefore(spacer, reference);
}

interface TablePlan {
	/** Body line index → the rendered row and its cells. */
	rows: Map<number, HTMLTableRowElement>;
}

function planTables(container: Element, bodyMarkdown: string): TablePlan {
	const rows = new Map<number, HTMLTableRowElement>();
	const domRows = [...container.querySelectorAll('tr')].filter(
		(tr) => !tr.closest(`[data-durable-block], [${SYNTHETIC_TABLE}]`) && !tr.hasAttribute(SYNTHETIC_ROW)
	);
	if (domRows.length === 0) return { rows };
	let tokens;
	try {
		tokens = parseMarkdown(bodyMarkdown);
	} catch {
		return { rows };
	}
	const lines: number[] = [];
	for (const token of tokens) if (token.type === 'tr_open' && token.map) lines.push(token.map[0]);
	if (lines.length !== domRows.length) return { rows };
	const bodyLines = bodyMarkdown.split('\n');
	const markers = (text: string) => text.match(/\[[ xX]\]|[☐☑☒]/g) ?? [];
	const domMarkers = [...container.querySelectorAll('span[data-type="cellCheckbox"]')]
		.filter((span) => !span.closest('[data-durable-block]'))
		.map((span) => span.getAttribute('data-marker') ?? '');
	const sourceMarkers = lines.flatMap((line) => tableCells(bodyLines[line]! ?? '').flatMap((cell) => (/^\s*(\[[ xX]\]|[☐☑☒])\s*$/.test(cell) ? markers(cell) : [])));
	if (domMarkers.length !== sourceMarkers.length || domMarkers.some((m, i) => m !== sourceMarkers[i]! && !(m.length === 3 && sourceMarkers[i]!.length === 3))) {
		return { rows };
	}
	lines.forEach((line, i) => {
		const cells = tableCells(bodyLines[line]! ?? '');
		const tr = domRows[i]!;
		if (tr.cells.length === cells.length) rows.set(line, tr);
	});
	return { rows };
}

function checkboxMarkers(text: string): string[] {
	return text.match(/\[[ xX]\]|[☐☑☒]/g) ?? [];
}

function wrapCell(cell: HTMLTableCellElement, doc: Document): boolean {
	const page = pageText(cell);
	if (page.text.trim() === '') {
		if (!cell.querySelector('span[data-type="cellCheckbox"]')) return false;
		const span = markElement(doc, 'span');
		span.append(...cell.childNodes);
		cell.append(span);
		return true;
	}
	wrapRange(page, 0, page.text.length);
	return true;
}

function syntheticRow(doc: Document, rowText: string): HTMLTableRowElement {
	const tr = doc.createElement('tr');
	tr.setAttribute(SYNTHETIC_ROW, 'true');
	for (const cell of tableCells(rowText)) {
		const td = doc.createElement('td');
		const text = renderedLineText(cell);
		if (text !== '') td.append(markElement(doc, 'del', text));
		tr.append(td);
	}
	return tr;
}

const NUMBERED = /^(\s*)\d+[.)]\s+(.*)$/;
function onlyNumberChanged(previous: string, next: string): boolean {
	const a = NUMBERED.exec(previous.replace(/\r?\n$/, ''));
	const b = NUMBERED.exec(next.replace(/\r?\n$/, ''));
	return a !== null && b !== null && a[1]! === b[1]! && a[2]! === b[2]!;
}

/** Word marks are worth it when the two lines still share some words. */
function wordParts(older: string, newer: string): ReturnType<typeof diffWordsWithSpace> | null {
	if (older === '' || newer === '') return null;
	const parts = diffWordsWithSpace(older, newer);
	const kept = parts.filter((part) => !part.added && !part.removed && part.value.trim() !== '').reduce((n, part) => n + part.value.trim().length, 0);
	return kept > 0 ? parts : null;
}

export interface MarkResult {
	unanchoredBodyChanges: number;
}

interface MarkPlan {
	operations: Operation[];
	rowsToInsert: { before: Element | null; parent: Element; row: HTMLTableRowElement }[];
	tablesToInsert: { before: Element | null; parent: Element; table: HTMLTableElement }[];
	cellsToWrap: HTMLTableCellElement[];
	cellDeletes: { cell: HTMLTableCellElement; text: string }[];
	/** Removed text with no newer line to stand by. */
	trailing: string[];
	page: PageText;
	unanchored: number;
}

function buildPlan(container: Element, projection: DiffProjection): MarkPlan {
	const doc = container.ownerDocument;
	const page = pageText(container);
	const bodyLines = projection.newLines.slice(projection.bodyStartLine);
	const flags = blockFlags(bodyLines);
	const anchors = lineAnchors(page, projection, flags);
	const tables = planTables(container, projection.bodyMarkdown);
	const operations: Operation[] = [];
	const plan: MarkPlan = { operations, rowsToInsert: [], tablesToInsert: [], cellsToWrap: [], cellDeletes: [], trailing: [], page, unanchored: 0 };
	const changes = projection.bodyChanges;
	const bodyLine = (change: DiffChange) => change.newLine - projection.bodyStartLine;
	const skipped = new Set<DiffChange>();
	const placed = new Set<DiffChange>();

	for (const change of changes) {
		if (change.renderedText === '' && !change.displayMath && !change.hiddenAuthoredText) skipped.add(change);
		if (change.type === 1 && change.previousText !== null && onlyNumberChanged(change.previousText, change.text)) {
			skipped.add(change);
			if (change.partner) skipped.add(change.partner);
		}
	}

	let order = 0;
	// Insertions.
	for (const change of changes) {
		if (change.type !== 1 || skipped.has(change)) continue;
		const line = bodyLine(change);
		const raw = change.text.replace(/\r?\n$/, '');
		if (!change.literalCode && isTableLine(raw)) {
			// The row of dashes under a table's head shows nothing of its own.
			if (SEPARATOR_ROW.test(raw)) {
				skipped.add(change);
				continue;
			}
			const tr = tables.rows.get(line);
			if (!tr) continue;
			const cells = tableCells(raw);
			const previous = change.previousTableRow !== null ? tableCells(change.previousTableRow) : null;
			if (previous !== null && previous.length !== cells.length) continue;
			cells.forEach((cell, i) => {
				const before = previous?.[i];
				const changed =
					before === undefined ||
					renderedLineText(before) !== renderedLineText(cell) ||
					checkboxMarkers(before).join() !== checkboxMarkers(cell).join();
				if (!changed) return;
				const td = tr.cells[i]!;
				if (td) plan.cellsToWrap.push(td);
				if (before !== undefined && !projection.additionsOnly && renderedLineText(before) !== renderedLineText(cell) && renderedLineText(before) !== '' && td) {
					plan.cellDeletes.push({ cell: td, text: renderedLineText(before) });
				}
			});
			placed.add(change);
			if (change.partner) placed.add(change.partner);
			continue;
		}
		const spans = anchors[line]!;
		if (!spans || spans.length === 0) continue;
		const partner = change.partner;
		const words = partner && !skipped.has(partner) && spans.length === 1 && change.previousRendered !== null ? wordParts(change.previousRendered, change.renderedText) : null;
		if (words && page.text.slice(spans[0]!.start, spans[0]!.end) === change.renderedText) {
			let offset = spans[0]!.start;
			for (const part of words) {
				if (part.added) {
					operations.push({ kind: 'wrap', start: offset, end: offset + part.value.length });
					offset += part.value.length;
				} else if (part.removed) {
					const text = part.value;
					if (text.trim() !== '' && !projection.additionsOnly) operations.push({ kind: 'insert', at: offset, make: () => markElement(doc, 'del', text), beforeHeading: false, order: order++ });
				} else offset += part.value.length;
			}
			placed.add(change);
			if (partner) placed.add(partner);
			continue;
		}
		for (const span of spans) operations.push({ kind: 'wrap', start: span.start, end: span.end });
		placed.add(change);
	}

	// Deletions.
	const syntheticTables = new Map<number, HTMLTableElement>();
	const lastPlacedEnd = () => {
		for (let i = anchors.length - 1; i >= 0; i--) {
			const spans = anchors[i]!;
			if (spans && spans.length > 0) return spans[spans.length - 1]!.end;
		}
		return -1;
	};
	for (const change of changes) {
		if (change.type !== -1 || skipped.has(change) || placed.has(change)) continue;
		const raw = change.text.replace(/\r?\n$/, '');
		const line = bodyLine(change);
		if (!change.literalCode && isTableLine(raw)) {
			if (SEPARATOR_ROW.test(raw)) {
				skipped.add(change);
				continue;
			}
			const tr = tables.rows.get(line) ?? tables.rows.get(line - 1) ?? null;
			const row = syntheticRow(doc, raw);
			if (tr) {
				const here = tables.rows.get(line);
				if (here) {
					if (here.parentElement?.tagName === 'THEAD') {
						const table = here.closest('table');
						const body = table?.tBodies[0] ?? null;
						if (body) plan.rowsToInsert.push({ before: body.firstElementChild, parent: body, row });
						else if (table) plan.rowsToInsert.push({ before: null, parent: table, row });
					} else if (here.parentElement) plan.rowsToInsert.push({ before: here, parent: here.parentElement, row });
				} else if (tr.parentElement) plan.rowsToInsert.push({ before: tr.nextElementSibling, parent: tr.parentElement, row });
				placed.add(change);
				continue;
			}
			// Removed rows at one place share one struck-through table.
			const gathered = syntheticTables.get(line);
			if (gathered) {
				gathered.tBodies[0]?.append(row);
				placed.add(change);
				continue;
			}
			const table = doc.createElement('table');
			table.setAttribute(SYNTHETIC_TABLE, 'true');
			const tbody = doc.createElement('tbody');
			tbody.append(row);
			table.append(tbody);
			syntheticTables.set(line, table);
			const next = anchors.slice(Math.max(0, line)).find((spans) => spans && spans.length > 0)?.[0];
			const root = container.querySelector(':scope > .note-content') ?? container;
			let block: Element | null = null;
			if (next) {
				let node: Node | null = page.nodes[nodeAt(page, next.start)]!;
				while (node && node.parentNode !== root) node = node.parentNode;
				block = node as Element | null;
			}
			plan.tablesToInsert.push({ before: block, parent: root, table });
			placed.add(change);
			continue;
		}
		let at = -1;
		for (let i = Math.max(0, line); i < anchors.length; i++) {
			const spans = anchors[i]!;
			if (spans && spans.length > 0) {
				at = spans[0]!.start;
				break;
			}
		}
		const text = change.renderedText !== '' ? change.renderedText : raw;
		if (at < 0) {
			const end = lastPlacedEnd();
			if (end < 0) {
				// Nothing of the newer version shows at all: the old text closes the page.
				plan.trailing.push(text);
				placed.add(change);
				continue;
			}
			at = end;
		}
		operations.push({ kind: 'insert', at, make: () => markElement(doc, 'del', text), beforeHeading: true, order: order++ });
		placed.add(change);
	}
	plan.unanchored = changes.filter((change) => !skipped.has(change) && !placed.has(change)).length;
	return plan;
}

function sortOperations(operations: Operation[]): Operation[] {
	const position = (op: Operation) => (op.kind === 'wrap' ? op.start : op.at);
	// From the end of the page to its start; at one position the insertion is
	// wrapped first, so that the struck-through text lands before it, and
	// deletions at one place keep their order.
	return [...operations].sort((a, b) => {
		const d = position(b) - position(a);
		if (d !== 0) return d;
		if (a.kind !== b.kind) return a.kind === 'wrap' ? -1 : 1;
		return a.kind === 'insert' && b.kind === 'insert' ? b.order - a.order : 0;
	});
}

function applyTableWork(plan: MarkPlan, doc: Document, container: Element): void {
	for (const text of plan.trailing) {
		const paragraph = doc.createElement('p');
		// Taken out whole when the marks are cleared, like the space after a deletion.
		paragraph.setAttribute(MARK_ATTRIBUTE, 'spacer');
		paragraph.append(markElement(doc, 'del', text));
		container.append(paragraph);
	}
	for (const { cell, text } of plan.cellDeletes) {
		const del = markElement(doc, 'del', text);
		const spacer = doc.createElement('span');
		spacer.setAttribute(MARK_ATTRIBUTE, 'spacer');
		spacer.textContent = ' ';
		cell.prepend(del, spacer);
	}
	for (const { before, parent, row } of plan.rowsToInsert) parent.insertBefore(row, before && before.parentNode === parent ? before : null);
	for (const { before, parent, table } of plan.tablesToInsert) parent.insertBefore(table, before && before.parentNode === parent ? before : null);
}

export function markRenderedDiff(container: Element, projection: DiffProjection): MarkResult {
	clearRenderedDiffMarks(container);
	const doc = container.ownerDocument;
	const plan = buildPlan(container, projection);
	for (const cell of plan.cellsToWrap) wrapCell(cell, doc);
	// Cells are wrapped on their own text nodes; the page offsets of other lines stay valid.
	for (const op of sortOperations(plan.operations)) {
		if (op.kind === 'wrap') wrapRange(plan.page, op.start, op.end);
		else insertAt(plan.page, op.at, op.make(), op.beforeHeading);
	}
	applyTableWork(plan, doc, container);
	return { unanchoredBodyChanges: plan.unanchored };
}

const nextFrame = () =>
	new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)));

/** The same, yielding to the browser every 100 wraps; null when `keepGoing` said stop (then nothing stays marked). */
export async function markRenderedDiffIncrementally(
	container: Element,
	projection: DiffProjection,
	keepGoing: () => boolean,
	/** Awaited before each later batch changes the page. */
	beforeBatch?: () => Promise<void>
): Promise<MarkResult | null> {
	clearRenderedDiffMarks(container);
	const doc = container.ownerDocument;
	const plan = buildPlan(container, projection);
	for (const cell of plan.cellsToWrap) wrapCell(cell, doc);
	let count = 0;
	for (const op of sortOperations(plan.operations)) {
		if (op.kind === 'wrap') count += wrapRange(plan.page, op.start, op.end);
		else insertAt(plan.page, op.at, op.make(), op.beforeHeading);
		if (count >= 100) {
			count = 0;
			await nextFrame();
			if (beforeBatch) await beforeBatch();
			if (!keepGoing()) {
				clearRenderedDiffMarks(container);
				return null;
			}
		}
	}
	if (!keepGoing()) {
		clearRenderedDiffMarks(container);
		return null;
	}
	applyTableWork(plan, doc, container);
	return { unanchoredBodyChanges: plan.unanchored };
}

/** Takes every mark out again: insertions unwrapped, deletions and synthetic rows removed, text nodes joined. */
export function clearRenderedDiffMarks(container: Element): void {
	const synthetic = container.querySelectorAll(`[${SYNTHETIC_ROW}], [${SYNTHETIC_TABLE}]`);
	const marks = container.querySelectorAll(`[${MARK_ATTRIBUTE}]`);
	// Normalising a long note with no marks in it still walks and re-lays out all of it.
	if (synthetic.length === 0 && marks.length === 0) return;
	for (const element of synthetic) element.remove();
	for (const element of container.querySelectorAll(`[${MARK_ATTRIBUTE}]`)) {
		if (element.tagName === 'DEL' || element.getAttribute(MARK_ATTRIBUTE) === 'spacer') element.remove();
		else element.replaceWith(...element.childNodes);
	}
	container.normalize();
}
