import { describe, expect, it } from 'vitest';
import { nextKeptViews, reportKeptView, type KeptView } from './kept-views';

const view = (fileId: string, shownAt: number, size = 10, keepable = true): KeptView => ({ fileId, size, keepable, shownAt });
const ids = (views: readonly KeptView[]) => views.map((entry) => entry.fileId);
const limits = { maxViews: 3, maxChars: 100 };

describe('pages kept for other tabs', () => {
	it.each([
		{ name: 'a new page goes first, the kept ones stay in place', views: [view('A', 1)], shown: 'B', tabs: ['A', 'B'], want: ['B', 'A'] },
		{ name: 'showing a kept page does not move it', views: [view('B', 2), view('A', 1)], shown: 'A', tabs: ['A', 'B'], want: ['B', 'A'] },
		{ name: 'a page whose file left the tabs goes', views: [view('B', 2), view('A', 1)], shown: 'B', tabs: ['B'], want: ['B'] },
		{ name: 'a page that may not be kept goes once out of sight', views: [view('B', 2), view('A', 1, 10, false)], shown: 'B', tabs: ['A', 'B'], want: ['B'] },
		{ name: 'the shown page stays even when it may not be kept', views: [view('A', 1, 10, false)], shown: 'A', tabs: ['A'], want: ['A'] },
		{ name: 'while the next file opens every kept page stays', views: [view('B', 2), view('A', 1)], shown: null, tabs: ['A', 'B'], want: ['B', 'A'] },
		{ name: 'past the count the least recently shown goes', views: [view('C', 3), view('B', 1), view('A', 2)], shown: 'D', tabs: ['A', 'B', 'C', 'D'], want: ['D', 'C', 'A'] },
		{ name: 'past the characters the least recently shown goes', views: [view('B', 2, 60), view('A', 1, 60)], shown: 'C', tabs: ['A', 'B', 'C'], want: ['C', 'B'] },
		{ name: 'a long shown page does not push the others out', views: [view('C', 3, 500), view('A', 1, 60)], shown: 'C', tabs: ['A', 'C'], want: ['C', 'A'] }
	])('$name', ({ views, shown, tabs, want }) => {
		expect(ids(nextKeptViews(views, shown, new Set(tabs), 9, limits))).toEqual(want);
	});

	it('answers the same list when nothing changed, so the page does not redraw', () => {
		const views = [view('B', 9), view('A', 1)];
		expect(nextKeptViews(views, 'B', new Set(['A', 'B']), 9, limits)).toBe(views);
		expect(reportKeptView(views, 'B', true, 10)).toBe(views);
		expect(reportKeptView(views, 'B', false, 10)[0]).toMatchObject({ fileId: 'B', keepable: false });
	});

	it('a page that has not said it may be kept is not kept', () => {
		const first = nextKeptViews([], 'A', new Set(['A', 'B']), 1, limits);
		expect(ids(nextKeptViews(first, 'B', new Set(['A', 'B']), 2, limits))).toEqual(['B']);
	});
});
