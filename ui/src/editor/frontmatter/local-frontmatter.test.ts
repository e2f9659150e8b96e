import { afterEach, describe, expect, it, vi } from 'vitest';
import { applySuggestion, frontmatterFromPanel, locateValueAt, replaceFrontmatter, yamlValueSpelling } from './local-frontmatter';
import { highlightYaml } from './yaml-highlight';
import { EXPANDED_EVENT, LOCAL_METADATA_EXPANDED_KEY, followExpanded, readExpanded, writeExpanded } from './frontmatter-preference';

const BOM = '\uFEFF';

describe('writing the panel back into the note', () => {
	it.each([
		['an edit keeps the body byte for byte', '---\na: 1\n---\n\n# Body\r\n  text\n', 'a: 2\n', '---\na: 2\n---\n\n# Body\r\n  text\n'],
		['invalid YAML is written as typed', '---\na: 1\n---\n\nBody\n', 'a: [unclosed\n  : : bad', '---\na: [unclosed\n  : : bad\n---\n\nBody\n'],
		['clearing removes the block and the blank line after it', '---\na: 1\n---\n\nBody\n', '  \n', 'Body\n'],
		['new front matter stands one blank line before the body', 'Body\n', 'title: New', '---\ntitle: New\n---\n\nBody\n'],
		['the byte-order mark stays at the start', `${BOM}---\na: 1\n---\nBody\n`, 'a: 3', `${BOM}---\na: 3\n---\nBody\n`],
		['a file of only front matter', '---\na: 1\n---\n', 'b: 2', '---\nb: 2\n---\n']
	])('%s', (_name, note, yaml, expected) => {
		const previous = note.match(/^\uFEFF?(---\n[\s\S]*?\n---\n)?/)?.[0] ?? '';
		expect(replaceFrontmatter(note, frontmatterFromPanel(yaml, previous))).toBe(expected);
	});
});

describe('the value under the caret', () => {
	const text = 'status: draft\ntitle: "Say \\"hi\\"" # note\nnote: \'it\'\'s\'\ntags: [alpha, "be ta", gamma]\nlist:\n  - one\n  - two\nbody: |\n  text\n';
	const at = (marker: string, shift = 0) => text.indexOf(marker) + shift;
	it.each([
		['a plain value', at('draft', 2), { field: 'status', raw: 'draft', source: 'draft' }],
		['a double-quoted value with escapes, before a comment', at('Say'), { field: 'title', raw: 'Say "hi"', source: '"Say \\"hi\\""' }],
		['a single-quoted value', at("it'"), { field: 'note', raw: "it's", source: "'it''s'" }],
		['an item of an inline list', at('be ta', 1), { field: 'tags', raw: 'be ta', source: '"be ta"' }],
		['a list item under its key', at('two', 1), { field: 'list', raw: 'two', source: 'two' }]
	])('%s', (_name, caret, expected) => {
		expect(locateValueAt(text, caret)).toMatchObject(expected);
	});

	it.each([
		['the key itself', at('status', 2)],
		['a block scalar indicator', at('|')]
	])('nothing on %s', (_name, caret) => {
		expect(locateValueAt(text, caret)).toBeNull();
	});
});

describe('spelling a suggested value', () => {
	it.each([
		['final', 'final'],
		['yes', '"yes"'],
		['No', '"No"'],
		['~', '"~"'],
		['12', '"12"'],
		['0x1F', '"0x1F"'],
		['1e3', '"1e3"'],
		['.inf', '".inf"'],
		['2026-12-27', '"2026-12-27"'],
		['a: b', '"a: b"'],
		['#tag', '"#tag"'],
		['- item', '"- item"'],
		[' padded', '" padded"'],
		['', '""'],
		['tab\there "q"', '"tab\\there \\"q\\""'],
		['bell\u0007', '"bell\\x07"'],
		['plain words', 'plain words']
	])('%s is written %s', (value, spelled) => {
		expect(yamlValueSpelling(value)).toBe(spelled);
	});

	it('replaces exactly the located span, and refuses when the text moved on', () => {
		const text = 'status: draft\nother: x\n';
		const located = locateValueAt(text, 10)!;
		expect(applySuggestion(text, located, 'yes')).toEqual({ text: 'status: "yes"\nother: x\n', caret: 13 });
		expect(applySuggestion('status: drafts\n', { ...located, end: 14, source: 'draft' }, 'yes')).toBeNull();
	});
});

describe('the highlight overlay', () => {
	it.each(['title: "My note"\ntags: [a, b] # c\nlist:\n  - x\n', 'bad: [unclosed\n&a *b !t\n: :\n', '---\n\u0001odd\n'])(
		'gives back the text it was made from: %j',
		(text) => {
			expect(highlightYaml(text).map((p) => p.text).join('')).toBe(text);
		}
	);

	it('marks keys, values, comments and indicators', () => {
		const classes = highlightYaml('key: value # c\n- item\n').filter((p) => p.className).map((p) => [p.text, p.className]);
		expect(classes).toEqual([
			['key', 'yaml-key'],
			[':', 'yaml-colon'],
			['value', 'yaml-value'],
			['# c', 'yaml-comment'],
			['-', 'yaml-dash'],
			['item', 'yaml-value']
		]);
	});
});

describe('the open-panel preference', () => {
	afterEach(() => localStorage.clear());
	it('defaults to open, and a change reaches this window and others', () => {
		expect(readExpanded()).toBe(true);
		const seen: boolean[] = [];
		const stop = followExpanded((v) => seen.push(v));
		writeExpanded(false);
		expect(localStorage.getItem(LOCAL_METADATA_EXPANDED_KEY)).toBe('false');
		window.dispatchEvent(new StorageEvent('storage', { key: LOCAL_METADATA_EXPANDED_KEY, newValue: 'true' }));
		stop();
		window.dispatchEvent(new CustomEvent(EXPANDED_EVENT, { detail: true }));
		expect(seen).toEqual([false, true]);
		vi.restoreAllMocks();
	});
});
