import { describe, expect, it } from 'vitest';
import { findFences, isTopListItem } from './fences';
import { random } from './random-notes';
import { sampleNotes } from './test-note-set';

// Fence-shaped lines, in and out of list items, with blank lines inside and around them.
const PIECES = [
	'$$\nx\n$$', '$$\nx\n\n$$', '- $$\n  x\n  $$', '- a\n  $$\n  x\n\n  $$', '- a\n  ```\n  x\n\n  y\n  ```', '- a\n  ```\n  x\n\nz',
	'1. a\n   ~~~\n   k\n\n b\n   ~~~', '```\nx\n\ny\n```', '\\[\nx\n\\]', 'p\n$$', '- a\n\n  ```\n  b\n  ```\nc', '> $$\n> x'
];

function readsOf(text: string): number[][] {
	const reads: number[] = [];
	findFences(text.split('\n'), reads);
	const pairs: number[][] = [];
	for (let r = 0; r < reads.length; r += 2) pairs.push([reads[r]!, reads[r + 1]!]);
	return pairs;
}

/** The fences of a text as the non-blank lines they start and end on (by their count), so texts differing in blank lines compare. */
function fencesByNonBlank(lines: string[]): string {
	const rank: number[] = [];
	let seen = 0;
	for (const line of lines) rank.push(line.trim() ? seen++ : seen);
	return JSON.stringify(findFences(lines).map((f) => [rank[f.start], rank[f.end], f.kind, f.closed, f.endedByContainer]));
}

describe('the stretches where blank lines decide the fences', () => {
	it.each([
		['a math fence, up to its closer', '$$\nx\n$$', [[1, 2]]],
		['a math opener a blank line ends', '$$\nx\n\n$$', [[1, 2]]],
		['a math opener on an item line', '- $$\n  x\n  $$', [[1, 2]]],
		['a code fence in an item, up to its closer', '- a\n  ```\n  x\n\n  y\n  ```', [[2, 5]]],
		['a code fence the item ends, up to the line that ends it', '- a\n  ```\n  x\n\nz', [[2, 4]]],
		['a code fence outside items, which no blank line ends', '```\nx\n\ny\n```', []],
		['text alone', 'a\n\nb', []]
	])('%s', (_name, text, reads) => {
		expect(readsOf(text)).toEqual(reads);
	});

	it('are the only places where adding or taking out blank lines changes the fences', () => {
		const next = random(4113);
		let toggled = 0;
		for (const note of sampleNotes(6221, 60, [PIECES.join('\n'), PIECES.join('\n\n')])) {
			const lines = note.split('\n');
			const reads: number[] = [];
			findFences(lines, reads);
			const read = (from: number, to: number) => {
				for (let r = 0; r < reads.length; r += 2) if (reads[r]! <= to && reads[r + 1]! >= from) return true;
				return false;
			};
			const nonBlank = lines.flatMap((line, i) => (line.trim() ? [i] : []));
			for (let k = 1; k < nonBlank.length; k++) {
				const before = nonBlank[k - 1]!;
				const after = nonBlank[k]!;
				// A gap no scan read: its blank lines and the line after them lie outside every stretch.
				if (read(before + 1, after) || next() < 0.5) continue;
				const changed = after - before > 1 ? [...lines.slice(0, before + 1), ...lines.slice(after)] : [...lines.slice(0, after), '', ...lines.slice(after)];
				toggled++;
				expect(fencesByNonBlank(changed), changed.join('\n')).toBe(fencesByNonBlank(lines));
			}
		}
		expect(toggled).toBeGreaterThan(100);
	});
});

describe('a line that opens a list item a fence can sit in', () => {
	it.each([
		['- a', true], ['   * a', true], ['    - a', false], ['+\ta', true], ['-', true], ['-a', false], ['--', false],
		['1. a', true], ['123456789) a', true], ['1234567890. a', false], ['1.', true], ['1.a', false], ['1', false], ['.', false],
		[' 12) x', true], ['\t- a', false], ['', false], ['a', false]
	])('%j: %s', (line, expected) => {
		expect(isTopListItem(line)).toBe(expected);
	});
});
