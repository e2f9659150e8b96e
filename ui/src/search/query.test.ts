import { describe, expect, it } from 'vitest';
import {
	applySuggestion,
	filterChipLabel,
	parseFrontmatterFilters,
	parseKindFilters,
	parseSearchQuery,
	quoteSuggestedValue,
	removeFilterToken,
	suggestionContext
} from './query';

describe('kind prefixes', () => {
	const cases: Record<string, { filters: string[]; query: string }> = {
		'@yaml status:done notes': { filters: ['yaml'], query: 'status:done notes' },
		'  @YAML @json @yaml x': { filters: ['yaml', 'json'], query: 'x' },
		'notes @yaml': { filters: [], query: 'notes @yaml' },
		'@yamlish': { filters: [], query: '@yamlish' },
		'@html': { filters: ['html'], query: '' }
	};
	for (const [input, expected] of Object.entries(cases)) {
		it(JSON.stringify(input), () => expect(parseKindFilters(input)).toEqual(expected));
	}
});

describe('front-matter filters', () => {
	const cases: Record<string, { filters: unknown[]; freeText: string }> = {
		'status:done notes': { filters: [{ key: 'status', op: 'eq', value: 'done' }], freeText: 'notes' },
		'due:<today': { filters: [{ key: 'due', op: 'lt', value: 'today' }], freeText: '' },
		'a  title:"two words"   b': { filters: [{ key: 'title', op: 'eq', value: 'two words' }], freeText: 'a b' },
		'q:"say \\"hi\\" \\\\ now"': { filters: [{ key: 'q', op: 'eq', value: 'say "hi" \\ now' }], freeText: '' },
		// Only a double quote or a backslash may be escaped: the token is free text.
		'x:"a\\nb"': { filters: [], freeText: 'x:"a\\nb"' },
		// No closing quote, an empty value, text glued to the closing quote, a key inside a word.
		'x:"open': { filters: [], freeText: 'x:"open' },
		'x:"" y:': { filters: [], freeText: 'x:"" y:' },
		'x:"a"b': { filters: [], freeText: 'x:"a"b' },
		'word:x': { filters: [{ key: 'word', op: 'eq', value: 'x' }], freeText: '' },
		'aword:x1 9k:v': { filters: [{ key: 'aword', op: 'eq', value: 'x1' }], freeText: '9k:v' },
		'my-key_2:v': { filters: [{ key: 'my-key_2', op: 'eq', value: 'v' }], freeText: '' },
		'http://host': { filters: [{ key: 'http', op: 'eq', value: '//host' }], freeText: '' },
		'  plain   words ': { filters: [], freeText: 'plain   words' }
	};
	for (const [input, expected] of Object.entries(cases)) {
		it(JSON.stringify(input), () => {
			const parsed = parseFrontmatterFilters(input);
			expect({ filters: parsed.filters, freeText: parsed.freeText }).toEqual(expected);
		});
	}

	it('records where each token sits so it can be removed', () => {
		const text = 'alpha status:done beta tag:"x y"';
		const { tokens } = parseFrontmatterFilters(text);
		expect(tokens.map((t) => text.slice(t.start, t.end))).toEqual(['status:done', 'tag:"x y"']);
	});

	it('parses the kind prefixes first, the filters in the rest', () => {
		expect(parseSearchQuery('@yaml status:done notes')).toMatchObject({ kinds: ['yaml'], freeText: 'notes', filters: [{ key: 'status' }] });
	});
});

describe('removing a filter token', () => {
	const cases: [string, number, string][] = [
		['alpha status:done beta', 0, 'alpha beta'],
		['status:done beta', 0, 'beta'],
		['alpha  status:done', 0, 'alpha'],
		['a:1 b:2', 1, 'a:1'],
		['@yaml status:done', 0, '@yaml'],
		['@yaml status:done notes', 0, '@yaml notes']
	];
	for (const [query, n, expected] of cases) {
		it(`${query} without #${n}`, () => expect(removeFilterToken(query, n)).toBe(expected));
	}
});

describe('chip labels', () => {
	it('shows the less-than sign of a date filter', () => {
		expect(filterChipLabel({ key: 'due', op: 'lt', value: 'today' })).toBe('due: < today');
		expect(filterChipLabel({ key: 'status', op: 'eq', value: 'done' })).toBe('status: done');
	});
});

describe('value suggestions', () => {
	it('finds the value typed at the caret, bare or quoted', () => {
		expect(suggestionContext('notes status:do', 15)).toEqual({ key: 'status', value: 'do', start: 13, end: 15, quoted: false });
		expect(suggestionContext('title:"Two w rest', 12)).toEqual({ key: 'title', value: 'Two w', start: 6, end: 17, quoted: true });
		expect(suggestionContext('status:done more', 16)).toBeNull();
		expect(suggestionContext('plain words', 5)).toBeNull();
	});

	it('quotes a picked value only when it must', () => {
		expect(quoteSuggestedValue('done', false)).toBe('done');
		expect(quoteSuggestedValue('in progress', false)).toBe('"in progress"');
		expect(quoteSuggestedValue('a"b\\c', false)).toBe('"a\\"b\\\\c"');
		expect(quoteSuggestedValue('done', true)).toBe('"done"');
	});

	it('replaces the typed value and puts the caret after it', () => {
		const text = 'x status:do y';
		const context = suggestionContext(text, 11);
		expect(context).not.toBeNull();
		expect(applySuggestion(text, context!, 'in progress')).toEqual({ text: 'x status:"in progress" y', caret: 22 });
	});
});
