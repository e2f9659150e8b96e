/** Putting preserved blocks back in place of their placeholders when a note is written. */
import { durableTokenPattern, loneDurableId } from './durable-token';
import { rewriteLinesHolding } from './line-rewrite';

export interface RestoreResult {
	text: string;
	/** Ids re-appended at the end because their placeholder was lost or damaged. */
	recovered: number[];
}

export const RECOVERY_LOG =
	'[durableBlocks] Recovered N preserved block(s) with a corrupted placeholder token; re-appended at document end.';

const TOKEN_TAIL = /\u2063(\d+)\u2063[ \t]*(\n)?/y;

/** A line holding a placeholder beside other text, split so each placeholder stands on a line of its own. */
function isolateLine(line: string, word: string): string {
	// Nearly every placeholder line is one placeholder alone, read without a pattern.
	if (loneDurableId(line, word) !== null) return line;
	const pattern = durableTokenPattern(word);
	if (line.replace(pattern, '').trim() === '') return line;
	const out: string[] = [];
	let last = 0;
	for (const m of line.matchAll(durableTokenPattern(word))) {
		const before = line.slice(last, m.index);
		if (before.trim()) out.push(out.length ? before.trim() : before.trimEnd());
		out.push(m[0]);
		last = (m.index ?? 0) + m[0].length;
	}
	const after = line.slice(last);
	if (after.trim()) out.push(after.trim());
	return out.join('\n');
}

/** Only the lines holding the placeholder word are looked at; the text between them is copied in slices. */
function isolatePlaceholders(text: string, word: string): string {
	return rewriteLinesHolding(text, word, (line) => isolateLine(line, word));
}

/**
 * Every placeholder whose block is known replaced by its source, with the
 * blanks around it and the line break after it (kept when the source does not
 * end in one); unknown ones are left as they stand.
 */
export function replacePlaceholders(
	isolated: string,
	blocks: ReadonlyMap<number, string>,
	word: string
): { text: string; replaced: Set<number>; replacedCount: number } {
	const replaced = new Set<number>();
	let replacedCount = 0;
	// Each placeholder with the blanks around it and the line break after it, found
	// from the word: a pattern opening on optional blanks is tried at every
	// character of the note.
	const pieces: string[] = [];
	let last = 0;
	// Where the last placeholder found ended, kept or replaced: the blanks before the next are looked for after it.
	let found = 0;
	for (let at = isolated.indexOf(word); at >= 0; at = isolated.indexOf(word, at + 1)) {
		TOKEN_TAIL.lastIndex = at + word.length;
		const tail = TOKEN_TAIL.exec(isolated);
		if (!tail) continue;
		const end = TOKEN_TAIL.lastIndex;
		const source = blocks.get(Number(tail[1]));
		if (source !== undefined) {
			let start = at;
			while (start > found && (isolated.charCodeAt(start - 1) === 32 || isolated.charCodeAt(start - 1) === 9)) start--;
			replaced.add(Number(tail[1]));
			replacedCount++;
			pieces.push(isolated.slice(last, start), source + (source.endsWith('\n') ? '' : (tail[2] ?? '')));
			last = end;
		}
		found = end;
		at = end - 1;
	}
	pieces.push(isolated.slice(last));
	const text = pieces.join('');
	return { text, replaced, replacedCount };
}

/**
 * Replaces placeholders by their stored sources. A block whose chip is still in
 * the editor but whose placeholder did not survive, and every block when some
 * placeholder was damaged, is re-appended at the end; a block the user deleted
 * (no chip, no placeholder) is dropped.
 */
export function restoreDurableBlocks(
	markdown: string,
	blocks: ReadonlyMap<number, string>,
	presentIds: ReadonlySet<number>,
	word: string
): RestoreResult {
	if (blocks.size === 0) return { text: markdown, recovered: [] };
	const isolated = isolatePlaceholders(markdown, word);
	let prefixes = 0;
	for (let at = isolated.indexOf(word); at >= 0; at = isolated.indexOf(word, at + word.length)) prefixes++;
	const { text, replaced, replacedCount } = replacePlaceholders(isolated, blocks, word);
	const damaged = prefixes > replacedCount;
	const missing = [...blocks.keys()].filter((id) => !replaced.has(id) && (damaged || presentIds.has(id)));
	if (missing.length === 0) return { text, recovered: [] };
	const appended = missing.map((id) => blocks.get(id) ?? '').join('\n\n');
	const head = text.replace(/\n+$/, '');
	return { text: head ? `${head}\n\n${appended}\n` : `${appended}\n`, recovered: missing };
}
