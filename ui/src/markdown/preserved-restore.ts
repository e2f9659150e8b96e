/** Putting preserved blocks back in place of their placeholders when a note is written. */
import { durableTokenPattern } from './durable-token';

export interface RestoreResult {
	text: string;
	/** Ids re-appended at the end because their placeholder was lost or damaged. */
	recovered: number[];
}

export const RECOVERY_LOG =
	'[durableBlocks] Recovered N preserved block(s) with a corrupted placeholder token; re-appended at document end.';

/** A line holding a placeholder beside other text, split so each placeholder stands on a line of its own. */
function isolateLine(line: string, word: string): string {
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
	const pieces: string[] = [];
	let last = 0;
	for (let at = text.indexOf(word); at >= 0; ) {
		const start = text.lastIndexOf('\n', at) + 1;
		const newline = text.indexOf('\n', at);
		const end = newline < 0 ? text.length : newline;
		const line = text.slice(start, end);
		const isolated = isolateLine(line, word);
		if (isolated !== line) {
			pieces.push(text.slice(last, start), isolated);
			last = end;
		}
		at = newline < 0 ? -1 : text.indexOf(word, newline);
	}
	if (last === 0) return text;
	pieces.push(text.slice(last));
	return pieces.join('');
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
	const replaced = new Set<number>();
	let replacedCount = 0;
	const pattern = new RegExp(`[ \\t]*${word}\\u2063(\\d+)\\u2063[ \\t]*(\\n)?`, 'g');
	const text = isolated.replace(pattern, (match, id: string, lf: string | undefined) => {
		const source = blocks.get(Number(id));
		if (source === undefined) return match;
		replaced.add(Number(id));
		replacedCount++;
		return source + (source.endsWith('\n') ? '' : (lf ?? ''));
	});
	const damaged = prefixes > replacedCount;
	const missing = [...blocks.keys()].filter((id) => !replaced.has(id) && (damaged || presentIds.has(id)));
	if (missing.length === 0) return { text, recovered: [] };
	const appended = missing.map((id) => blocks.get(id) ?? '').join('\n\n');
	const head = text.replace(/\n+$/, '');
	return { text: head ? `${head}\n\n${appended}\n` : `${appended}\n`, recovered: missing };
}
