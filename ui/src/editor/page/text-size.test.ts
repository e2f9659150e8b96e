import { describe, expect, it } from 'vitest';
import { countBytesSoon, LONG_TEXT } from './text-size';

const settle = () => new Promise((resolve) => setTimeout(resolve, 400));

describe('the size of the open note', () => {
	it.each([
		['plain text', 'abc', 3],
		['accented letters', 'é', 2],
		['CJK', '日本', 6],
		['an emoji (a surrogate pair)', '😀', 4],
		['a lone surrogate', '\ud800x', 4],
		['nothing', '', 0]
	])('counts %s in UTF-8 bytes at once when short', (_name, text, bytes) => {
		let got = -1;
		countBytesSoon(text, (n) => (got = n));
		expect(got).toBe(bytes);
	});

	it('counts a long text after the frame that changed it, unless a newer text came first', async () => {
		const long = 'é'.repeat(LONG_TEXT);
		const got: number[] = [];
		countBytesSoon(long, (n) => got.push(n));
		expect(got).toEqual([]);
		await settle();
		expect(got).toEqual([2 * LONG_TEXT]);

		const replaced: number[] = [];
		const cancel = countBytesSoon(long, (n) => replaced.push(n));
		cancel();
		await settle();
		expect(replaced).toEqual([]);
	});

	it('counts a long text at once when no size is shown yet', () => {
		let got = -1;
		countBytesSoon('a'.repeat(LONG_TEXT), (n) => (got = n), true);
		expect(got).toBe(LONG_TEXT);
	});
});
