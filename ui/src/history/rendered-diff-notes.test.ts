import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { renderReadingBody } from '../editor/page/reading-render';
import { clearRenderedDiffMarks, markRenderedDiff, projectDiff } from './rendered-diff';
import { lineDiff } from './unified-diff';

// Notes written the way people write them: setext headings, star bullets,
// underscores, hard wraps, reference links, HTML, tables.
const DIR = join(__dirname, '../markdown/fixtures/notes');
const NOTES = readdirSync(DIR).filter((name) => name.endsWith('.md'));

/** One word of the longest plain prose line changed: what a user's small edit looks like. */
function editOneWord(text: string): { edited: string; word: string } | null {
	const lines = text.split('\n');
	let best = -1;
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i]!;
		if (/^[\s>#*+\-|`<\d]/.test(line) || !/^[A-Za-z][A-Za-z ,.]{30,}$/.test(line)) continue;
		if (best < 0 || line.length > lines[best]!.length) best = i;
	}
	if (best < 0) return null;
	const words = lines[best]!.split(' ');
	const at = Math.floor(words.length / 2);
	words[at] = 'Zebracorn';
	lines[best] = words.join(' ');
	return { edited: lines.join('\n'), word: 'Zebracorn' };
}

const read = (name: string) => readFileSync(join(DIR, name), 'utf8');
const EDITABLE = NOTES.filter((name) => editOneWord(read(name)) !== null);

describe('rendered diff marks on real notes', () => {
	it('has prose to edit in most notes', () => expect(EDITABLE.length).toBeGreaterThan(20));

	it.each(EDITABLE)('%s: a changed word is marked in place and clearing restores the page', (name) => {
		const text = read(name);
		const edit = editOneWord(text)!;
		const projection = projectDiff(lineDiff(text, edit.edited).segments);
		const root = document.createElement('div');
		root.append(renderReadingBody(projection.bodyMarkdown, document));
		const before = root.innerHTML;
		const result = markRenderedDiff(root, projection);
		expect(result.unanchoredBodyChanges).toBe(0);
		expect([...root.querySelectorAll('span.diff-insert')].map((e) => e.textContent)).toEqual([edit.word]);
		expect(root.querySelectorAll('del.diff-delete')).toHaveLength(1);
		clearRenderedDiffMarks(root);
		expect(root.innerHTML).toBe(before);
	});

	it.each(NOTES)('%s: the same note with nothing changed is not marked', (name) => {
		const text = read(name);
		const projection = projectDiff(lineDiff(text, text).segments);
		const root = document.createElement('div');
		root.append(renderReadingBody(projection.bodyMarkdown, document));
		expect(markRenderedDiff(root, projection).unanchoredBodyChanges).toBe(0);
		expect(root.querySelector('[data-rendered-diff-mark]')).toBeNull();
	});
});
