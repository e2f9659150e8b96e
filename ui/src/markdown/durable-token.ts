/**
 * The placeholder that stands for a preserved block while a note is in the
 * editor: a word, U+2063, the id, U+2063. The word is `PLDURABLE` unless the
 * note already contains it, so text the user typed can never pass for one.
 */

export const DURABLE_WORD = 'PLDURABLE';
export const TOKEN_SEPARATOR = '\u2063';

/** The placeholder word for a note: `PLDURABLE`, with `Q`s added until the text lacks it. */
export function durableWordFor(text: string): string {
	let word = DURABLE_WORD;
	while (text.includes(word)) word += 'Q';
	return word;
}

/** The placeholder of one preserved block. */
export function durableToken(id: number, word: string = DURABLE_WORD): string {
	return `${word}${TOKEN_SEPARATOR}${id}${TOKEN_SEPARATOR}`;
}

const patterns = new Map<string, RegExp>();

/** A global pattern for the placeholders of a word; group 1 is the id. */
export function durableTokenPattern(word: string = DURABLE_WORD): RegExp {
	let pattern = patterns.get(word);
	if (!pattern) {
		pattern = new RegExp(`${word}${TOKEN_SEPARATOR}(\\d+)${TOKEN_SEPARATOR}`, 'g');
		patterns.set(word, pattern);
	}
	pattern.lastIndex = 0;
	return pattern;
}

/** The ids of all placeholders in a text, in order. */
export function durableTokenIds(text: string, word: string = DURABLE_WORD): number[] {
	if (!text.includes(word)) return [];
	return [...text.matchAll(durableTokenPattern(word))].map((m) => Number(m[1]));
}

/** One more than the highest placeholder id in a text, 0 when it has none. */
export function nextDurableBlockId(text: string, word: string = DURABLE_WORD): number {
	let next = 0;
	for (const id of durableTokenIds(text, word)) next = Math.max(next, id + 1);
	return next;
}

/**
 * The id of a line that is one placeholder between blanks and tabs, the shape
 * nearly every placeholder line has; null for any other line. Read by hand:
 * the passes ask it of every placeholder line of a note.
 */
export function loneDurableId(line: string, word: string): number | null {
	let at = 0;
	while (line.charCodeAt(at) === 32 || line.charCodeAt(at) === 9) at++;
	if (!line.startsWith(word, at)) return null;
	at += word.length;
	if (line.charCodeAt(at) !== 0x2063) return null;
	const digits = ++at;
	let id = 0;
	for (let c = line.charCodeAt(at); c >= 48 && c <= 57; c = line.charCodeAt(++at)) id = id * 10 + (c - 48);
	// Longer ids than a double holds exactly are left to the pattern.
	if (at === digits || at - digits > 15 || line.charCodeAt(at) !== 0x2063) return null;
	for (at++; at < line.length; at++) if (line.charCodeAt(at) !== 32 && line.charCodeAt(at) !== 9) return null;
	return id;
}

/** A line `loneDurableId` reads, with its placeholder (not the blanks around it) replaced by `by`. */
export function replaceLoneDurable(line: string, word: string, by: string): string {
	const at = line.indexOf(word);
	const end = line.indexOf(TOKEN_SEPARATOR, at + word.length + 1) + 1;
	return line.slice(0, at) + by + line.slice(end);
}

/** True when a line holds nothing but placeholders and blanks. */
export function isPlaceholderLine(line: string, word: string = DURABLE_WORD): boolean {
	if (!line.includes(word)) return false;
	return line.replace(durableTokenPattern(word), '').trim() === '';
}

/**
 * Replaces each placeholder, with the blanks around it, by its source. Sources
 * carry their own indentation, so the placeholder's indentation goes with it.
 */
const spacedPatterns = new Map<string, RegExp>();

export function expandPlaceholders(text: string, blocks: ReadonlyMap<number, string>, word: string = DURABLE_WORD): string {
	if (!text.includes(word)) return text;
	let pattern = spacedPatterns.get(word);
	if (!pattern) {
		pattern = new RegExp(`[ \\t]*${word}${TOKEN_SEPARATOR}(\\d+)${TOKEN_SEPARATOR}[ \\t]*`, 'g');
		spacedPatterns.set(word, pattern);
	}
	// A global pattern's replace starts at the beginning whatever its last index.
	return text.replace(pattern, (m, id: string) => blocks.get(Number(id)) ?? m);
}
