/**
 * An edited block written in its author's spelling. The converter writes the
 * block in its own form; the parts of that form the user did not change are
 * taken back from the block's source (bullets, emphasis characters, heading
 * style, wrap points), and only the changed stretch comes from the converter.
 * The result is kept only when it reads exactly like the converter's text.
 */
import { diffArrays, diffChars, type ChangeObject } from 'diff';
import { meaningOf } from './text-escape';
import { parseBlocks } from './markdown-parser';
import type { MarkdownEnv } from './markdown-env';

/** Beyond this many characters the alignment costs more than a save may take. */
const MERGE_LIMIT = 60_000;
/**
 * Beyond this many edits between the converter's spelling and the source's the
 * alignment is given up (the block then merges line by line). A bound on the
 * work, not on the time: a save must write the same text on a busy machine as
 * on an idle one. At this bound an alignment takes about 25 ms.
 */
const ALIGN_MAX_EDITS = 320;

function commonPrefix(a: string, b: string): number {
	const n = Math.min(a.length, b.length);
	let i = 0;
	while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
	return i;
}

function commonSuffix(a: string, b: string, limit: number): number {
	let i = 0;
	while (i < limit && a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)) i++;
	return i;
}

/** A stretch of the alignment: equal in both texts, or spelled differently (a run of removals and additions). */
interface Stretch {
	equal: boolean;
	c: number;
	cLength: number;
	s: number;
	sLength: number;
}

function stretches(ops: ChangeObject<string>[]): Stretch[] {
	const out: Stretch[] = [];
	let c = 0;
	let s = 0;
	for (const op of ops) {
		const n = op.value.length;
		const equal = !op.added && !op.removed;
		const last = out[out.length - 1];
		if (!equal && last && !last.equal) {
			if (op.removed) last.cLength += n;
			else last.sLength += n;
		} else out.push({ equal, c, cLength: op.added ? 0 : n, s, sLength: op.removed ? 0 : n });
		if (!op.added) c += n;
		if (!op.removed) s += n;
	}
	return out;
}

interface Cut {
	at: number;
	source: number;
}

/**
 * Where the unchanged head `[0, x)` of the converter's old text ends in the
 * source. A cut inside a stretch the two spell differently moves back to the
 * stretch's start, so the converter writes that stretch.
 */
function headCut(parts: Stretch[], x: number): Cut {
	for (const p of parts) {
		if (p.equal) {
			if (x >= p.c && x <= p.c + p.cLength) return { at: x, source: p.s + (x - p.c) };
		} else if (x === p.c || x < p.c + p.cLength) return { at: p.c, source: p.s };
	}
	const last = parts[parts.length - 1];
	return last ? { at: last.c + last.cLength, source: last.s + last.sLength } : { at: 0, source: 0 };
}

/** Where the unchanged tail `[y, end)` starts in the source; a cut inside a differing stretch moves forward past it. */
function tailCut(parts: Stretch[], y: number): Cut {
	for (const p of parts) {
		if (p.equal) {
			if (y >= p.c && y < p.c + p.cLength) return { at: y, source: p.s + (y - p.c) };
		} else if (y <= p.c) return { at: p.c, source: p.s };
		else if (y < p.c + p.cLength) return { at: p.c + p.cLength, source: p.s + p.sLength };
	}
	const last = parts[parts.length - 1];
	return last ? { at: last.c + last.cLength, source: last.s + last.sLength } : { at: 0, source: 0 };
}

const BULLET_LINE = /^([ \t]*(?:>[ \t]?)*[ \t]*)([-*+])([ \t]+)(?=\S)/gm;

/** The bullet the source uses at each indentation: its character and the blanks after it. */
function sourceBullets(source: string): Map<string, { bullet: string; blanks: string }> {
	const bullets = new Map<string, { bullet: string; blanks: string }>();
	for (const m of source.matchAll(BULLET_LINE)) {
		const prefix = m[1] ?? '';
		if (!bullets.has(prefix)) bullets.set(prefix, { bullet: m[2] ?? '-', blanks: m[3] ?? ' ' });
	}
	return bullets;
}

/**
 * The converter's `-` bullets written with the source's bullet characters
 * (and, with `blanks`, the source's blanks after them). A list the source
 * indents as a whole (` * item`) the converter writes from the margin; its
 * bullets get that indentation back.
 */
export function respellBullets(text: string, source: string, blanks = false): string {
	const bullets = sourceBullets(source);
	const base = /^ {1,3}(?=[-*+][ \t]+\S)/.exec(source)?.[0] ?? '';
	if (!base && ![...bullets.values()].some((b) => b.bullet !== '-' || (blanks && b.blanks !== ' '))) return text;
	return text.replace(BULLET_LINE, (m, prefix: string, bullet: string, after: string) => {
		const authored = bullets.get(base + prefix);
		if (bullet !== '-' || after !== ' ' || !authored) return m;
		return `${base}${prefix}${authored.bullet}${blanks ? authored.blanks : after}`;
	});
}

const ITEM_LINE = /^( *)([-*+]|\d{1,9}[.)])( +)(?=\S)/;

interface ListStyle {
	bullet: string;
	blanks: string;
}

/**
 * The bullet and the blanks after it the source writes at each depth of
 * nesting, and the indentation its outermost items stand at; null for a text
 * whose lists stand in quotes or in fences, which this does not follow.
 */
function listStyles(source: string): { base: number; depths: (ListStyle | undefined)[] } | null {
	if (/^ {0,3}(?:>|```|~~~)/m.test(source)) return null;
	const depths: (ListStyle | undefined)[] = [];
	const columns: number[] = [];
	let base = -1;
	for (const line of source.split('\n')) {
		const indent = /^ */.exec(line)![0].length;
		if (indent === line.length) continue;
		while (columns.length && indent < columns[columns.length - 1]!) columns.pop();
		const m = ITEM_LINE.exec(line);
		if (!m) continue;
		const marker = m[2]!;
		const blanks = m[3]!.length > 4 ? ' ' : m[3]!;
		if (!columns.length && base < 0) base = indent;
		if (!/\d/.test(marker)) depths[columns.length] ??= { bullet: marker, blanks };
		columns.push(indent + marker.length + blanks.length);
	}
	return { base: Math.max(0, base), depths };
}

/**
 * The converter's lists written with the source's bullet and blanks at each
 * depth, every line of an item indented to where the source's marker puts
 * the item's text. A depth the source does not reach (an item the edit
 * indented) takes the style of the depth above. Null when nothing changes.
 */
function respellListDepths(text: string, source: string): string | null {
	const styles = listStyles(source);
	if (!styles || /^ {0,3}(?:>|```|~~~)/m.test(text)) return null;
	const { base, depths } = styles;
	// Per open item: where the converter puts its text, and where the source's spelling does.
	const open: { converter: number; source: number }[] = [];
	const lines = text.split('\n');
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i]!;
		const indent = /^ */.exec(line)![0].length;
		if (indent === line.length) continue;
		while (open.length && indent < open[open.length - 1]!.converter) open.pop();
		const parent = open[open.length - 1];
		const m = ITEM_LINE.exec(line);
		if (!parent && !m) continue;
		const at = parent ? parent.source + (indent - parent.converter) : base + indent;
		if (!m) {
			lines[i] = ' '.repeat(at) + line.slice(indent);
			continue;
		}
		let marker = m[2]!;
		let blanks = m[3]!;
		if (marker === '-' && blanks === ' ') {
			let depth = open.length;
			while (depth > 0 && !depths[depth]) depth--;
			const style = depths[depth];
			if (style) ({ bullet: marker, blanks } = style);
		}
		lines[i] = ' '.repeat(at) + marker + blanks + line.slice(m[0].length);
		open.push({ converter: m[0].length, source: at + marker.length + blanks.length });
	}
	const respelled = lines.join('\n');
	return respelled === text ? null : respelled;
}

/** A numbered item: the line its marker stands on, its number, and the list it belongs to (lists numbered in document order). */
interface NumberedItem {
	line: number;
	number: string;
	list: number;
}

const NUMBER_MARKER = /^((?:[ \t]*>)*[ \t]*)(\d{1,9})(?=[.)])/;
const NUMBER_LINE = /^(?:[ \t]*>)*[ \t]*\d{1,9}[.)]/m;
const NUMBER_LINES = /^(?:[ \t]*>)*[ \t]*(\d{1,9})[.)]/gm;

/** Whether two texts hold the same numbers at line starts, in the same order. */
function sameNumbers(a: string, b: string): boolean {
	const x = [...a.matchAll(NUMBER_LINES)];
	const y = [...b.matchAll(NUMBER_LINES)];
	return x.length === y.length && x.every((m, i) => m[1] === y[i]![1]);
}

/** The numbered items of a text in document order; null when one cannot be placed. */
function numberedItems(text: string): NumberedItem[] | null {
	const items: NumberedItem[] = [];
	const lists: number[] = [];
	let count = 0;
	for (const token of parseBlocks(text)) {
		if (token.type === 'ordered_list_open') lists.push(count++);
		else if (token.type === 'bullet_list_open') lists.push(-1);
		else if (token.type === 'ordered_list_close' || token.type === 'bullet_list_close') lists.pop();
		else if (token.type === 'list_item_open' && (lists[lists.length - 1] ?? -1) >= 0) {
			if (!token.map) return null;
			items.push({ line: token.map[0], number: token.info, list: lists[lists.length - 1]! });
		}
	}
	return items;
}

/** `lines` with the marker of each item numbered as `numbers` says; false when a marker is not where the converter writes it. */
function renumber(lines: string[], items: readonly NumberedItem[], numbers: readonly string[]): boolean {
	for (let k = 0; k < items.length; k++) {
		const item = items[k]!;
		const m = NUMBER_MARKER.exec(lines[item.line] ?? '');
		if (!m || m[2] !== item.number) return false;
		lines[item.line] = m[1]! + numbers[k]! + lines[item.line]!.slice(m[0].length);
	}
	return true;
}

/**
 * The converter's texts of a block before and after the edit, with the numbers
 * of the items the edit did not add written as the source writes them. The
 * converter numbers every item from the list's start, so an item added in the
 * middle of a list would renumber every item after it; Markdown reads only a
 * list's first number, so the source's later numbers can stay. A new item is
 * numbered after the one before it, or like it in a list whose items all have
 * one number. The first item of each list keeps the converter's number: that
 * is the list's start. Null when there is nothing to respell.
 */
function respellNumbers(source: string, before: string, after: string): { before: string; after: string } | null {
	// Most edits leave the converter's numbers as they were (text typed inside an item), and the merge keeps the source's.
	if (!NUMBER_LINE.test(after) || !NUMBER_LINE.test(source) || sameNumbers(before, after)) return null;
	const authored = numberedItems(source);
	const was = numberedItems(before);
	const now = numberedItems(after);
	if (!authored || !was || !now || !authored.length || authored.length !== was.length) return null;
	if (authored.some((item, k) => item.list !== was[k]!.list)) return null;
	const numbersOf = new Map<number, string[]>();
	for (const item of authored) {
		const numbers = numbersOf.get(item.list);
		if (numbers) numbers.push(item.number);
		else numbersOf.set(item.list, [item.number]);
	}
	const alike = (list: number) => {
		const numbers = numbersOf.get(list) ?? [];
		return numbers.length > 1 && numbers.every((n) => n === numbers[0]);
	};
	const beforeLines = before.split('\n');
	const afterLines = after.split('\n');
	// Lines with their numbers masked, so the items the edit did not touch line up.
	const mask = (lines: string[], items: readonly NumberedItem[]) => {
		const masked = lines.slice();
		return renumber(masked, items, items.map(() => '#')) ? masked : null;
	};
	const maskedBefore = mask(beforeLines, was);
	const maskedAfter = mask(afterLines, now);
	if (!maskedBefore || !maskedAfter) return null;
	// The lines the edit kept: line of `after` -> line of `before`.
	const kept = new Map<number, number>();
	let b = 0;
	let a = 0;
	for (const part of diffArrays(maskedBefore, maskedAfter)) {
		const n = part.count ?? part.value.length;
		if (!part.added && !part.removed) for (let i = 0; i < n; i++) kept.set(a + i, b + i);
		if (!part.added) b += n;
		if (!part.removed) a += n;
	}
	const itemAtLine = new Map(was.map((item, k) => [item.line, k]));
	const sourceOf = now.map((item) => {
		const line = kept.get(item.line);
		return line === undefined ? undefined : itemAtLine.get(line);
	});
	// Each list of the edited text counts up, or not, as the source list one of its kept items came from.
	const countsUp = new Map<number, boolean>();
	now.forEach((item, k) => {
		const from = sourceOf[k];
		if (from !== undefined && !countsUp.has(item.list)) countsUp.set(item.list, !alike(authored[from]!.list));
	});
	const firsts = (items: readonly NumberedItem[]) => {
		const seen = new Set<number>();
		return items.map((item) => {
			const first = !seen.has(item.list);
			seen.add(item.list);
			return first;
		});
	};
	const firstNow = firsts(now);
	// The number last written in each list.
	const last = new Map<number, string>();
	const numbers = now.map((item, k) => {
		const from = sourceOf[k];
		const up = countsUp.get(item.list);
		let number = item.number;
		if (!firstNow[k] && up !== undefined) number = from !== undefined ? authored[from]!.number : String(Number(last.get(item.list)) + (up ? 1 : 0));
		last.set(item.list, number);
		return number;
	});
	const firstWas = firsts(was);
	const beforeNumbers = was.map((item, k) => (firstWas[k] ? item.number : authored[k]!.number));
	if (numbers.every((n, k) => n === now[k]!.number) && beforeNumbers.every((n, k) => n === was[k]!.number)) return null;
	if (!renumber(beforeLines, was, beforeNumbers) || !renumber(afterLines, now, numbers)) return null;
	return { before: beforeLines.join('\n'), after: afterLines.join('\n') };
}

/**
 * The source with the user's edit applied: `before` is the converter's text of
 * the block as loaded, `after` of the block as edited. Null when the merged
 * text would not read right: by `readsRight` when given, else like `after`.
 */
export function mergeEditedBlock(
	source: string,
	before: string,
	after: string,
	env: MarkdownEnv = {},
	readsRight: ((text: string) => boolean) | null = null
): string | null {
	if (before === after) return source;
	// A line break inside a paragraph reads as a blank, so wraps may differ.
	let meant: string | null = null;
	const check =
		readsRight ??
		((text: string) => {
			meant ??= meaningOf(after, env, true);
			return meaningOf(text, env, true) === meant;
		});
	if (source.length + before.length > MERGE_LIMIT) {
		const merged = mergeByLines(source, before, after);
		return merged !== null && check(merged) ? merged : null;
	}
	// An item moved a depth in or out (Tab, Shift+Tab) is moved in the source, all its lines along.
	for (const moved of movedItem(source, before, after)) if (check(moved)) return moved;
	// A move saved together with other changes (Tab, then typing): the item is moved in the source
	// first, and the other changes merged into the moved source as any edit. The moved source is
	// only a step: what is kept is checked like any merge.
	const untyped = withoutTyping(before, after);
	if (untyped !== null && untyped !== after) {
		for (const moved of movedItem(source, before, untyped)) {
			const merged = mergeEditedBlock(moved, untyped, after, env, check);
			if (merged !== null && check(merged)) return merged;
		}
	}
	const tried = new Set<string>();
	const alignments = new Map<string, ChangeObject<string>[] | undefined>();
	const numbered = respellNumbers(source, before, after);
	const pairs: [string, string][] = numbered ? [[numbered.before, numbered.after], [before, after]] : [[before, after]];
	// An address the converter now writes in angle brackets (text joined right after it) is tried as the source writes it.
	const linked = sourceLinkSpelling(after, source);
	if (linked !== null) pairs.unshift([sourceLinkSpelling(before, source) ?? before, linked]);
	// Each pair in the source's list spelling: by depth (so an item the edit moved to another depth
	// takes its new depth's), then by indentation with and without the blanks after the bullets.
	const spellings: ((text: string) => string)[] = [
		(text) => respellListDepths(text, source) ?? respellBullets(text, source, true),
		(text) => respellBullets(text, source, true),
		(text) => respellBullets(text, source, false)
	];
	const attempt = (candidates: readonly [string, string][], wider: readonly [number, number]): string | null => {
		for (const [was, now] of candidates) {
			for (const spell of spellings) {
				for (const merged of merge(source, spell(was), spell(now), true, wider, alignments)) {
					if (tried.has(merged)) continue;
					tried.add(merged);
					if (check(merged)) return merged;
				}
			}
		}
		return null;
	};
	const found = attempt(pairs, [0, 0]);
	if (found !== null) return found;
	// The edit regrouped emphasis (text typed after a link that was all bold): the converter's
	// delimiters then line up with none of the source's, so they are spelled as the source's.
	const underscored = underscoreEmphasis(after, source);
	const emphasised: [string, string][] = underscored === null ? [] : [[underscoreEmphasis(before, source) ?? before, underscored]];
	const regrouped = attempt(emphasised, [0, 0]);
	if (regrouped !== null) return regrouped;
	// The source's spelling right beside the edit may no longer read right once the edit is in (a bare
	// address that text now runs into): the converter then writes the nearest stretches it spells
	// differently too, and the rest of the block, wraps included, stays the source's.
	for (const wider of WIDER_CUTS) {
		const widened = attempt([...emphasised, ...pairs], wider);
		if (widened !== null) return widened;
	}
	const respelled = respellBullets(after, source);
	if (respelled !== after && check(respelled)) return respelled;
	return underscored !== null && check(underscored) ? underscored : null;
}

interface SourceItem {
	/** The lines the item spans, its marker's line first. */
	map: [number, number];
	/** The enclosing item, or -1. */
	parent: number;
}

/** The list items of a text in document order, with the item each stands in. */
function sourceItems(source: string): SourceItem[] | null {
	const items: SourceItem[] = [];
	const open: number[] = [];
	for (const token of parseBlocks(source)) {
		if (token.type === 'list_item_open') {
			if (!token.map) return null;
			items.push({ map: [token.map[0], token.map[1]], parent: open[open.length - 1] ?? -1 });
			open.push(items.length - 1);
		} else if (token.type === 'list_item_close') open.pop();
	}
	return items;
}

const LEADING_BLANKS = /^ */;
const ITEM_NUMBER = /^( *)\d{1,9}(?=[.)] )/;
const ANY_ITEM_LINE = /^[ >]*(?:[-*+]|\d{1,9}[.)]) +\S/m;

/**
 * The source with one list item moved a depth in (under the item before it)
 * or out (beside the item it stood in), read from the converter's texts: when
 * the edit changed nothing but the indentation of one run of lines that starts
 * on an item's marker, the same item of the source moves, with every line it
 * spans (wrapped lines, children, blank lines between them) kept as written
 * relative to its text, in the likeliest spelling first. None when the edit is
 * not such a move.
 */
function movedItem(source: string, before: string, after: string): string[] {
	// Most edits are not moves: a text without an item line, quoted or not, is not looked into.
	if (!ANY_ITEM_LINE.test(before)) return [];
	if (/^ {0,3}>/m.test(source)) return movedQuotedItem(source, before, after);
	// The converter numbers items afresh; the numbers are left out of the comparison (the source keeps its own).
	const unnumbered = (text: string) =>
		text
			.split('\n')
			.filter((line) => line.trim())
			.map((line) => line.replace(ITEM_NUMBER, (_m, indent: string) => `${indent}0`));
	const was = unnumbered(before);
	const now = unnumbered(after);
	if (was.length !== now.length) return [];
	let first = -1;
	let last = -1;
	let shift = 0;
	for (let i = 0; i < was.length; i++) {
		if (was[i] === now[i]) continue;
		const by = LEADING_BLANKS.exec(now[i]!)![0].length - LEADING_BLANKS.exec(was[i]!)![0].length;
		if (!by || now[i]!.trimStart() !== was[i]!.trimStart() || (first >= 0 && (by !== shift || i !== last + 1))) return [];
		if (first < 0) first = i;
		shift = by;
		last = i;
	}
	if (first < 0 || !ITEM_LINE.test(was[first]!)) return [];
	// The moved item is the how-manieth item of the converter's text, and so of the source.
	let k = 0;
	for (let i = 0; i < first; i++) if (ITEM_LINE.test(was[i]!)) k++;
	const itemCount = was.filter((line) => ITEM_LINE.test(line)).length;
	const items = sourceItems(source);
	const item = items?.[k];
	if (!items || items.length !== itemCount || !item) return [];
	const lines = source.split('\n');
	const own = ITEM_LINE.exec(lines[item.map[0]]!);
	if (!own) return [];
	// The item it now stands in: the nearest item above it in the edited text that stands less deep
	// (the item before it, for Tab; its parent's parent, for Shift+Tab), or none at the top.
	const depth = LEADING_BLANKS.exec(now[first]!)![0].length;
	let parent = -1;
	for (let i = first - 1, j = k - 1; i >= 0; i--) {
		if (!ITEM_LINE.test(now[i]!)) continue;
		if (LEADING_BLANKS.exec(now[i]!)![0].length < depth) {
			parent = j;
			break;
		}
		j--;
	}
	// Where the item's marker goes, and which list it joins: that of the items the parent held
	// before it (a new list of its own under the parent's text when there are none).
	const ordered = /\d/.test(own[2]!);
	const sibling = items.findLastIndex((other, j) => j < k && other.parent === parent);
	let to = sibling >= 0 ? ITEM_LINE.exec(lines[items[sibling]!.map[0]]!) : null;
	if (to && /\d/.test(to[2]!) !== ordered) {
		// Indented after a list of the other kind, the item starts a list of its own after it; outdented
		// into one, it would need that list's marker, which is left to the converter.
		if (shift < 0) return [];
		to = null;
	}
	const above = parent >= 0 ? ITEM_LINE.exec(lines[items[parent]!.map[0]]!) : null;
	if (!to && !above) return [];
	const column = to ? to[1]!.length : above![0].length;
	// Only the depth changed: an item whose bullet (or the character after its number) is already
	// the list's keeps its marker as written, else it takes the marker of the list it joins. Its
	// own blanks may not do: the items after it that the move makes its children must stand past
	// its text, and the list's marker is tried next.
	const kind = (marker: string) => marker.slice(-1);
	const listMarker = to ? (ordered ? own[2]!.slice(0, -1) + kind(to[2]!) : to[2]!) + to[3]! : null;
	const markers = !to || kind(to[2]!) === kind(own[2]!) ? [own[2]! + own[3]!] : [];
	if (listMarker !== null && !markers.includes(listMarker)) markers.push(listMarker);
	// A numbered item that starts a list of its own starts it at one, as the editor does.
	if (!to && ordered && !/^0*1[.)]$/.test(own[2]!)) markers.push('1' + kind(own[2]!) + own[3]!);
	const moved: string[] = [];
	next: for (const written of markers) {
		const out = lines.slice();
		const delta = column + written.length - own[0].length;
		out[item.map[0]] = ' '.repeat(column) + written + lines[item.map[0]]!.slice(own[0].length);
		for (let i = item.map[0] + 1; i < item.map[1]; i++) {
			const line = lines[i]!;
			if (!line.trim()) continue;
			if (delta > 0) out[i] = ' '.repeat(delta) + line;
			else if (LEADING_BLANKS.exec(line)![0].length >= -delta) out[i] = line.slice(-delta);
			else continue next;
		}
		moved.push(out.join('\n'));
	}
	return moved;
}

const LINE_HEAD = /^[ >]*(?:(?:[-*+]|\d{1,9}[.)])(?: +|$))?/;

/**
 * The converter's text before an edit that moved lines (changed their quote
 * marks, blanks or markers alone) among other changes, with the moved lines'
 * marks and blanks as the edit left them and every other change left out: the
 * move without the typing. A line the edit both moved and typed into is taken
 * as moved. Null when no line moved.
 */
function withoutTyping(before: string, after: string): string | null {
	if (!ANY_ITEM_LINE.test(before)) return null;
	const was = before.split('\n');
	const now = after.split('\n');
	const head = (line: string) => LINE_HEAD.exec(line)![0];
	const text = (line: string) => line.slice(head(line).length);
	// Most edits change the text of lines and none of their heads.
	if (was.length === now.length && was.every((line, i) => line === now[i] || head(line) === head(now[i]!))) return null;
	const out: string[] = [];
	let moved = false;
	let i = 0;
	let j = 0;
	const keep = (n: number) => {
		for (let k = 0; k < n; k++, i++, j++) {
			const to = head(now[j]!);
			if (to !== head(was[i]!)) moved = true;
			out.push(to + text(was[i]!));
		}
	};
	const parts = diffArrays(was.map(text), now.map(text), { maxEditLength: ALIGN_MAX_EDITS });
	if (!parts) return null;
	for (let p = 0; p < parts.length; p++) {
		const part = parts[p]!;
		const n = part.count ?? part.value.length;
		const next = parts[p + 1];
		if (!part.added && !part.removed) keep(n);
		else if (part.removed && next?.added && (next.count ?? next.value.length) === n) {
			// Lines typed into, paired one to one.
			keep(n);
			p++;
		} else if (part.removed) {
			out.push(...was.slice(i, i + n));
			i += n;
		} else j += n;
	}
	return moved ? out.join('\n') : null;
}

const QUOTE_MARKS = /^ {0,3}> ?/;

/** A quoted text's lines without their quote marks, and the marks of each; null for a line that has none (a lazy line). */
function unquoted(text: string): { marks: string[]; inner: string } | null {
	const marks: string[] = [];
	const inner: string[] = [];
	for (const line of text.split('\n')) {
		const mark = QUOTE_MARKS.exec(line)?.[0] ?? (line ? null : '');
		// A tab after the marks stands for blanks the item's indentation counts from; not followed here.
		if (mark === null || line[mark.length] === '\t') return null;
		marks.push(mark);
		inner.push(line.slice(mark.length));
	}
	return { marks, inner: inner.join('\n') };
}

/** An item moved a depth in or out inside a quote: moved in the quoted text, every line's quote marks as written. */
function movedQuotedItem(source: string, before: string, after: string): string[] {
	const quoted = unquoted(source);
	const was = unquoted(before);
	const now = unquoted(after);
	if (!quoted || !was || !now) return [];
	// A mark written without the blank after it takes one before a line that now starts with a
	// blank, which would otherwise be read as that blank.
	const requoted = (moved: string) =>
		moved
			.split('\n')
			.map((line, i) => quoted.marks[i]! + (quoted.marks[i]!.endsWith('>') && line.startsWith(' ') ? ' ' : '') + line)
			.join('\n');
	return movedItem(quoted.inner, was.inner, now.inner).map(requoted);
}

const AUTOLINK = /<([A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\s]*)>/g;

/**
 * The converter's `<address>` links written as the source writes that address: as
 * `[address](address)`, or bare. Null when the text holds no such link.
 */
function sourceLinkSpelling(text: string, source: string): string | null {
	if (!text.includes('<')) return null;
	let changed = false;
	const respelled = text.replace(AUTOLINK, (m, address: string) => {
		if (source.includes(m)) return m;
		const written = `[${address}](${address})`;
		if (source.includes(written) || source.includes(address)) {
			changed = true;
			return source.includes(written) ? written : address;
		}
		return m;
	});
	return changed ? respelled : null;
}

/**
 * The converter's `*` emphasis written with `_`, for a source that writes
 * emphasis only that way; null when that does not apply. Code spans and
 * escaped stars are left alone.
 */
function underscoreEmphasis(text: string, source: string): string | null {
	if (source.includes('*') || !source.includes('_') || !text.includes('*')) return null;
	return text.replace(/(`+)[\s\S]*?\1|(?<!\\)\*+/g, (m, ticks: string | undefined) => (ticks ? m : '_'.repeat(m.length)));
}

/**
 * A long block (a table of thousands of rows) whose three texts have a line
 * for each line of the others: the lines the edit changed are merged alone,
 * every other line is the source's own.
 */
function mergeByLines(source: string, before: string, after: string): string | null {
	const lines = source.split('\n');
	const was = before.split('\n');
	const now = after.split('\n');
	if (lines.length !== was.length || was.length !== now.length) return null;
	for (let i = 0; i < lines.length; i++) {
		if (was[i] === now[i]) continue;
		lines[i] = (was[i]!.length + lines[i]!.length <= MERGE_LIMIT ? merge(lines[i]!, was[i]!, now[i]!, false)[0] : undefined) ?? now[i]!;
	}
	return lines.join('\n');
}

/** How many more differing stretches the head and tail cuts take in than where the edit starts and ends, in the order tried. */
const WIDER_CUTS: readonly (readonly [number, number])[] = [
	[1, 0],
	[0, 1],
	[1, 1],
	[2, 0],
	[0, 2]
];

/** The cut moved out over the `n`th stretch the two texts spell differently before it (`head`) or after it. */
function widened(parts: Stretch[], cut: Cut, n: number, head: boolean): Cut {
	if (n <= 0) return cut;
	const differing = parts.filter((p) => !p.equal && (head ? p.c + p.cLength <= cut.at && p.s + p.sLength <= cut.source : p.c >= cut.at && p.s >= cut.source));
	const p = head ? differing[differing.length - n] : differing[n - 1];
	if (!p) return cut;
	return head ? { at: p.c, source: p.s } : { at: p.c + p.cLength, source: p.s + p.sLength };
}

/**
 * The source with the change from `before` to `after` applied where the two
 * align, best guess first. Text the source alone holds right where the change
 * starts (the `](address)` of a link the converter writes bare) may belong
 * before or after the change, so a second guess puts the change after it.
 */
function merge(source: string, before: string, after: string, byLines = true, wider: readonly [number, number] = [0, 0], alignments?: Map<string, ChangeObject<string>[] | undefined>): string[] {
	// The wider guesses align the same texts again: each alignment is made once.
	let ops = alignments?.get(before);
	if (!alignments?.has(before)) {
		ops = diffChars(before, source, { maxEditLength: ALIGN_MAX_EDITS });
		alignments?.set(before, ops);
	}
	// Too far apart to align: line by line, where the lines match up.
	if (!ops) {
		const merged = byLines ? mergeByLines(source, before, after) : null;
		return merged === null ? [] : [merged];
	}
	const head = commonPrefix(before, after);
	const tail = commonSuffix(before, after, Math.min(before.length, after.length) - head);
	const parts = stretches(ops);
	const editStart = headCut(parts, head);
	const editEnd = tailCut(parts, before.length - tail);
	const left = widened(parts, editStart, wider[0], true);
	const right = widened(parts, editEnd, wider[1], false);
	// A cut that cannot move out as asked gives the guesses of a narrower one, tried already.
	if ((wider[0] && left === editStart) || (wider[1] && right === editEnd)) return [];
	if (right.source < left.source || right.at < left.at) return [];
	const middle = after.slice(left.at, after.length - (before.length - right.at));
	const merged = [source.slice(0, left.source) + middle + source.slice(right.source)];
	const sourceOnly = parts.find((p) => !p.equal && p.cLength === 0 && p.s === left.source);
	if (sourceOnly && right.source === left.source) {
		const past = sourceOnly.s + sourceOnly.sLength;
		merged.push(source.slice(0, past) + middle + source.slice(past));
	}
	// Blank lines the source alone holds where the unchanged tail starts (the second blank line
	// between two paragraphs the edit joined) belong to the gap the edit removed, so a guess removes them too.
	const blanksOnly = right.source > left.source ? parts.find((p) => !p.equal && p.cLength === 0 && p.s === right.source) : undefined;
	if (blanksOnly && /^\s+$/.test(source.slice(blanksOnly.s, blanksOnly.s + blanksOnly.sLength))) {
		merged.push(source.slice(0, left.source) + middle + source.slice(blanksOnly.s + blanksOnly.sLength));
	}
	return merged;
}
