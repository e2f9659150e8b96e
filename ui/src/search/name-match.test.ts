import { describe, expect, it } from 'vitest';
import { compareNameMatches, isNameBoundary, matchName, nameHighlightRanges } from './name-match';

describe('name tiers', () => {
	const cases: [name: string, query: string, tier: number, index: number][] = [
		['Plan.md', 'plan', 0, 0],
		['plan.md', 'plan.md', 0, 0],
		['planning.md', 'plan', 1, 0],
		['my-plan.md', 'plan', 2, 3],
		['myPlan.md', 'plan', 2, 2],
		['airplane.md', 'plan', 3, 3],
		['notes.md', 'plan', 4, -1],
		// One character: only at a boundary.
		['x-a.md', 'a', 2, 2],
		['cat.md', 'a', 4, -1],
		['a.md', 'a', 0, 0],
		// Several words: the phrase, else every word (tier 3.5), else nothing.
		['weekly plan.md', 'weekly plan', 0, 0],
		['weekly plan notes.md', 'weekly   plan', 1, 0],
		['my weekly plan.md', 'weekly plan', 2, 3],
		['plan for the week.md', 'week plan', 3.5, 13],
		['plan.md', 'plan x', 4, -1],
		['plan-b.md', 'plan b', 3.5, 0]
	];
	for (const [name, query, tier, index] of cases) {
		it(`${name} / ${query}`, () => expect(matchName(name, query)).toEqual({ tier, index }));
	}

	it('knows separators and camel-case steps as boundaries; bare names leave out path separators', () => {
		expect([isNameBoundary('a/b', 2), isNameBoundary('a/b', 2, true), isNameBoundary('aB', 1), isNameBoundary('AB', 1)]).toEqual([
			true,
			false,
			true,
			false
		]);
	});

	it('orders lower tiers first, then earlier matches, a missing index last', () => {
		const matches = [
			{ tier: 3, index: 1 },
			{ tier: 2, index: 5 },
			{ tier: 2, index: -1 },
			{ tier: 2, index: 1 }
		] as const;
		expect([...matches].sort(compareNameMatches)).toEqual([
			{ tier: 2, index: 1 },
			{ tier: 2, index: 5 },
			{ tier: 2, index: -1 },
			{ tier: 3, index: 1 }
		]);
	});

	it('highlights every accepted occurrence of each word', () => {
		// "a" counts only at a word start: the one inside "plan" is not marked.
		expect(nameHighlightRanges('plan a plan.md', 'plan a')).toEqual([
			[0, 4],
			[5, 6],
			[7, 11]
		]);
	});
});
