/**
 * Which lines of a text hold something, found with one search over the whole
 * text. In WebKit's engine a search costs about the same on a short line as on
 * a long text, so asking each of a note's lines in turn costs tens of times
 * more than one walk over the note.
 */

/**
 * Per line of `text` (as `text.split('\n')` cuts it), 1 where the line holds
 * `needle` at a place `accept` takes (every place without one). The needle must
 * not hold a line break.
 */
export function linesHolding(text: string, needle: string, lineCount: number, accept?: (at: number) => boolean): Uint8Array {
	const flags = new Uint8Array(lineCount);
	let line = 0;
	let lineEnd = text.indexOf('\n');
	for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
		if (accept && !accept(at)) continue;
		while (lineEnd >= 0 && lineEnd < at) {
			line++;
			lineEnd = text.indexOf('\n', lineEnd + 1);
		}
		flags[line] = 1;
		// The rest of this line can change nothing.
		if (lineEnd < 0) break;
		at = lineEnd;
	}
	return flags;
}

function isAsciiLetter(code: number): boolean {
	return (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

/** Per line, 1 where it holds what may start a tag, a comment or a declaration: `<` then a letter or `!`, a `/` allowed between. */
export function linesWithTagStart(text: string, lineCount: number): Uint8Array {
	return linesHolding(text, '<', lineCount, (at) => {
		let next = text.charCodeAt(at + 1);
		if (next === 47 /* / */) next = text.charCodeAt(at + 2);
		return next === 33 /* ! */ || isAsciiLetter(next);
	});
}
