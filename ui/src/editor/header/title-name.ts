/** A note's file name as the title shows it: the stem, and a ".md" suffix kept apart. */
export function splitTitleName(name: string): { stem: string; suffix: string } {
	// Only a name longer than the suffix has one: a file called ".md" is all stem.
	if (name.length > 3 && /\.md$/i.test(name)) return { stem: name.slice(0, -3), suffix: name.slice(-3) };
	return { stem: name, suffix: '' };
}
