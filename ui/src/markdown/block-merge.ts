/**
 * An edited block written in its author's spelling. The converter writes the
 * block in its own form; the parts of that form the user did not change are
 * taken back from the block's source (bullets, emphasis characters, heading
 * style, wrap points), and only the changed stretch comes from the converter.
 * The result is kept only when it reads exactly like the converter's text.
 */
import { diffChars, type ChangeObject } from 'diff';
import { meaningOf } from './text-escape';
import type { MarkdownEnv } from './markdown-env';

/** Beyond this many characters the alignment costs more than a save may take. */
const MERGE_LIMIT = 60_000;
const ALIGN_TIMEOUT_MS = 25;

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
	const tried = new Set<string>();
	for (const blanks of [true, false]) {
		const respelledAfter = respellBullets(after, source, blanks);
		const respelledBefore = respellBullets(before, source, blanks);
		for (const merged of merge(source, respelledBefore, respelledAfter)) {
			if (tried.has(merged)) continue;
			tried.add(merged);
			if (check(merged)) return merged;
		}
	}
	const respelled = respellBullets(after, source);
	if (respelled !== after && check(respelled)) return respelled;
	// The edit regrouped emphasis (text typed after a link that was all bold): the converter's
	// delimiters then line up with none of the source's, so they are spelled as the source's.
	const underscored = underscoreEmphasis(after, source);
	if (underscored === null) return null;
	for (const merged of merge(source, underscoreEmphasis(before, source) ?? before, underscored)) if (!tried.has(merged) && check(merged)) return merged;
	return check(underscored) ? underscored : null;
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

/**
 * The source with the change from `before` to `after` applied where the two
 * align, best guess first. Text the source alone holds right where the change
 * starts (the `](address)` of a link the converter writes bare) may belong
 * before or after the change, so a second guess puts the change after it.
 */
function merge(source: string, before: string, after: string, byLines = true): string[] {
	const ops = diffChars(before, source, { timeout: ALIGN_TIMEOUT_MS });
	// Too long to align in time: line by line, where the lines match up.
	if (!ops) {
		const merged = byLines ? mergeByLines(source, before, after) : null;
		return merged === null ? [] : [merged];
	}
	const head = commonPrefix(before, after);
	const tail = commonSuffix(before, after, Math.min(before.length, after.length) - head);
	const parts = stretches(ops);
	const left = headCut(parts, head);
	const right = tailCut(parts, before.length - tail);
	if (right.source < left.source || right.at < left.at) return [];
	const middle = after.slice(left.at, after.length - (before.length - right.at));
	const merged = [source.slice(0, left.source) + middle + source.slice(right.source)];
	const sourceOnly = parts.find((p) => !p.equal && p.cLength === 0 && p.s === left.source);
	if (sourceOnly && right.source === left.source) {
		const past = sourceOnly.s + sourceOnly.sLength;
		merged.push(source.slice(0, past) + middle + source.slice(past));
	}
	return merged;
}
