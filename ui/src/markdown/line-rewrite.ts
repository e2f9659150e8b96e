/**
 * Rewriting the lines of a whole note that hold a word: only those lines are
 * looked at, and the text between them is copied in slices, where splitting a
 * note of a megabyte into lines and joining them again costs more than the
 * rewrite itself.
 */
export function rewriteLinesHolding(text: string, word: string, rewrite: (line: string) => string | null): string {
	const pieces: string[] = [];
	let last = 0;
	for (let at = text.indexOf(word); at >= 0; ) {
		const start = text.lastIndexOf('\n', at) + 1;
		const newline = text.indexOf('\n', at);
		const end = newline < 0 ? text.length : newline;
		const line = text.slice(start, end);
		const rewritten = rewrite(line);
		if (rewritten !== null && rewritten !== line) {
			pieces.push(text.slice(last, start), rewritten);
			last = end;
		}
		at = newline < 0 ? -1 : text.indexOf(word, newline);
	}
	if (last === 0) return text;
	pieces.push(text.slice(last));
	return pieces.join('');
}
