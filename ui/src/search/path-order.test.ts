import { describe, expect, it } from 'vitest';
import { comparePathOrder, compareLocale, pathOrderKey } from './path-order';

function seeded(seed: number) {
	let s = seed >>> 0;
	return () => {
		s = (s * 1664525 + 1013904223) >>> 0;
		return s / 2 ** 32;
	};
}

describe('path order', () => {
	it('orders random paths exactly as the collator does', () => {
		const seed = Number(process.env.SEARCH_TEST_SEED ?? Date.now() % 100000);
		const random = seeded(seed);
		const alphabet = 'aAbBzZ09 -_./()[]&#~' + 'é';
		const paths = Array.from({ length: 400 }, () =>
			Array.from({ length: 1 + Math.floor(random() * 8) }, () => alphabet[Math.floor(random() * alphabet.length)]).join('')
		);
		const fast = [...paths].sort((a, b) => comparePathOrder(a, pathOrderKey(a), b, pathOrderKey(b)));
		const slow = [...paths].sort(compareLocale);
		expect(fast, `seed ${seed}`).toEqual(slow);
	});

	it('has no key for text beyond printable ASCII', () => {
		expect(pathOrderKey('notes/é.md')).toBeNull();
		expect(pathOrderKey('a\tb')).toBeNull();
		expect(pathOrderKey('Notes/a-1.md')).not.toBeNull();
	});
});
