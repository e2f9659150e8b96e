import { describe, expect, it } from 'vitest';
import { looksLikeMarkdown, normalizeMarkdown, normalizeMarkdownForComparison } from './comparison';

describe('looksLikeMarkdown', () => {
	it.each([
		['- item', '', true],
		['# Title', '', true],
		['> quote', '', true],
		['<b>x</b>', '', true],
		['<b>x</b>', '<b>x</b>', false],
		['a <br> b', '', true],
		['<widget>x</widget>', '', false],
		['Just some prose, nothing else.', '', false]
	])('%j with clipboard HTML %j → %s', (text, html, expected) => {
		expect(looksLikeMarkdown(text, html)).toBe(expected);
	});
});

describe('normalizeMarkdown', () => {
	it('evens out line endings, bullets, blanks and trailing space but leaves code alone', () => {
		const text = '* a  \r\n+ b&nbsp;x\n\n\n\ntext\n```\n* kept  \n```\n\n';
		expect(normalizeMarkdown(text)).toBe('- a\n- b\u00A0x\n\ntext\n```\n* kept\n```');
	});
});

describe('normalizeMarkdownForComparison', () => {
	it('treats bullet, blank-line and trailing-blank differences as equal', () => {
		const a = '# T\n\n* one\n* two  \n\n\n***\n\n|a|b|\n|:--|--:|\n|1|2|\n';
		const b = '# T\n- one\n- two\n---\n|a|b|\n|---|---|\n|1|2|';
		expect(normalizeMarkdownForComparison(a)).toBe(normalizeMarkdownForComparison(b));
	});

	it('keeps different words different', () => {
		expect(normalizeMarkdownForComparison('- one')).not.toBe(normalizeMarkdownForComparison('- two'));
	});
});
