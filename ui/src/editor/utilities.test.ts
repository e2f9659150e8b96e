import { describe, expect, it } from 'vitest';
import { exportFilename, markdownWithFrontmatter, sanitizeFilenameStem } from './download-names';
import { findMatches, normalizeFindQuery } from './find-matches';
import { scrollTargetFor } from './scroll';

describe('findMatches', () => {
	it.each([
		['across a line break', 'New\nYork', 'new  york', [{ index: 0, length: 8 }]],
		['every occurrence, any case', 'a.b A.B axb', 'a.b', [{ index: 0, length: 3 }, { index: 4, length: 3 }]],
		['nothing for a blank query', 'text', '   ', []],
		['regex characters literally', 'cost (1+2)?', '(1+2)?', [{ index: 5, length: 6 }]]
	])('%s', (_name, text, query, expected) => {
		expect(findMatches(text, query)).toEqual(expected);
	});

	it('ignores a one-character query', () => {
		expect(normalizeFindQuery(' a ')).toBe('');
		expect(normalizeFindQuery(' ab ')).toBe('ab');
	});
});

describe('download names', () => {
	it.each([
		['Café Notes v1.2', 'cafe-notes-v1-2'],
		['???', 'untitled'],
		[undefined, 'untitled'],
		['  --Hello,   World--  ', 'hello-world'],
		[`${'a'.repeat(99)} b`, 'a'.repeat(99)]
	])('the stem of %j is %j', (title, stem) => {
		expect(sanitizeFilenameStem(title)).toBe(stem);
	});

	it('dates export names in UTC', () => {
		expect(exportFilename('My Note', 'pdf', new Date('2026-12-31T23:30:00-05:00'))).toBe('my-note-2027-01-01.pdf');
	});

	it('writes front matter in skill order or as given', () => {
		expect(markdownWithFrontmatter('Body', {})).toBe('Body');
		expect(markdownWithFrontmatter('Body', { zeta: 1, alpha: 'x' })).toBe('---\nzeta: 1\nalpha: x\n---\n\nBody');
		const skill = markdownWithFrontmatter('B', { zed: 1, author: 'me', _skill: true, name: 'n', beta: 2 });
		expect(skill).toBe('---\n_skill: true\nname: n\nauthor: me\nbeta: 2\nzed: 1\n---\n\nB');
	});
});

describe('scrollTargetFor', () => {
	it.each([
		['a quarter of a tall viewport above', 2000, 800, 10000, 1800],
		['at least 120 px above', 1000, 400, 10000, 880],
		['at most half a short viewport above', 1000, 200, 10000, 900],
		['never above the top', 50, 800, 10000, 0],
		['never past the end', 9900, 800, 10000, 9200]
	])('%s', (_name, top, viewport, height, expected) => {
		expect(scrollTargetFor(top, viewport, height)).toBe(expected);
	});
});
