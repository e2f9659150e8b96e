import { describe, expect, it } from 'vitest';
import { chooseCompareKeys, initialLayout, sideBySideRows, unanchoredNotice, SIDE_BY_SIDE_CAP_NOTE } from './compare';
import { lineDiff } from './unified-diff';

describe('choosing the compared versions', () => {
	const order = ['current', 'v3', 'v2', 'v1'];
	it.each([
		// The oldest "to": nothing is older, so "from" stays.
		['right', 'v1', 'v2', 'current', { leftKey: 'v2', rightKey: 'v1' }],
		['right', 'v2', 'v3', 'current', { leftKey: 'v1', rightKey: 'v2' }],
		['right', 'v3', 'v1', 'current', { leftKey: 'v1', rightKey: 'v3' }],
		['left', 'v3', 'v1', 'v2', { leftKey: 'v3', rightKey: 'current' }],
		['left', 'v1', 'v2', 'v3', { leftKey: 'v1', rightKey: 'v3' }]
	] as const)('a click on %s chip %s (from %s, to %s)', (side, clicked, left, right, expected) => {
		const keys = ['v3', 'v2', 'v1'];
		expect(chooseCompareKeys(side, clicked, left, right, keys, order)).toEqual(expected);
	});
});

describe('side-by-side rows', () => {
	it('lays a removed run beside the added run that replaced it', () => {
		const { rows, capped } = sideBySideRows(lineDiff('a\nb\nc\n', 'a\nB\nX\nc\n').segments);
		expect(rows).toEqual([
			{ left: 'a', right: 'a', kind: 'same' },
			{ left: 'b', right: 'B', kind: 'changed' },
			{ left: null, right: 'X', kind: 'added' },
			{ left: 'c', right: 'c', kind: 'same' }
		]);
		expect(capped).toBe(false);
	});

	it('stops at 2000 rows for 5000 changed lines and says so', () => {
		const lines = (word: string) => Array.from({ length: 5000 }, (_, i) => `${word} ${i}`).join('\n') + '\n';
		const { rows, capped } = sideBySideRows([
			{ type: -1, text: lines('old') },
			{ type: 1, text: lines('new') }
		]);
		expect(rows).toHaveLength(2000);
		expect(capped).toBe(true);
		expect(SIDE_BY_SIDE_CAP_NOTE).toBe('Side-by-side is capped at 2000 rows for large diffs — switch to Unified to see the rest.');
	});
});

describe('the stored layout', () => {
	const storage = (value: string | null) => {
		const removed: string[] = [];
		return { removed, getItem: () => value, removeItem: (k: string) => void removed.push(k) };
	};
	it.each([
		[true, null, 'unified-render'],
		[false, null, 'unified'],
		[false, 'unified-render', 'unified'],
		[true, 'side-by-side', 'side-by-side'],
		[true, 'junk', 'unified-render']
	] as const)('render available %s, stored %s → %s', (available, stored, layout) => {
		const s = storage(stored);
		expect(initialLayout(available, s)).toBe(layout);
		expect(s.removed).toEqual(['diff-view-layout']);
	});

	it.each([
		[1, '1 change could not be shown in rendered view — switch to Unified'],
		[3, '3 changes could not be shown in rendered view — switch to Unified']
	])('notice for %i unplaced changes', (n, text) => expect(unanchoredNotice(n)).toBe(text));
});
