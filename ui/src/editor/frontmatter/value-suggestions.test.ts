import { describe, expect, it } from 'vitest';
import { FrontmatterFieldIndex } from '../../search/frontmatter-index';
import { applySuggestion, locateValueAt } from './local-frontmatter';
import { filterLeniently, valueSuggestions } from './value-suggestions';

function folder(): FrontmatterFieldIndex {
	const index = new FrontmatterFieldIndex();
	const notes = ['draft', 'draft', 'final', 'final', 'yes', 'Fertig'];
	notes.forEach((status, i) => index.set(`n${i}`, `---\nstatus: ${status}\ntitle: Note ${i}\n---\nBody\n`));
	index.set('open', '---\nstatus: dr\n---\n');
	return index;
}

describe('front-matter value suggestions', () => {
	it.each([
		['an empty value offers every value, most used first', 'status: ', ['draft', 'final', 'Fertig', 'yes'], null],
		['typed letters narrow the list; a new value is named', 'status: fi', ['final', 'Fertig'], 'New value for "status"'],
		['letters in order match loosely after the ones that hold the text', 'status: rt', ['Fertig', 'draft'], 'New value for "status"'],
		['a value the folder knows is not new', 'status: final', ['final'], null],
		['a key whose values never repeat offers nothing', 'title: No', [], null]
	])('%s', (_name, text, values, hint) => {
		const located = locateValueAt(text, text.length);
		expect(valueSuggestions(folder(), located, 'open')).toEqual({ values, hint });
	});

	it("the note's own value does not count, and a chosen yes is quoted", () => {
		const index = folder();
		// Only the open note uses "dr": it is still a new value for the folder.
		expect(valueSuggestions(index, locateValueAt('status: dr', 10), 'open').hint).toBe('New value for "status"');
		const located = locateValueAt('status: ye\nnext: 1\n', 10)!;
		expect(applySuggestion('status: ye\nnext: 1\n', located, 'yes')).toEqual({ text: 'status: "yes"\nnext: 1\n', caret: 13 });
	});

	it('folds case and accents when filtering', () => {
		expect(filterLeniently(['Élan', 'plan', 'other'], 'EL')).toEqual(['Élan']);
	});
});
