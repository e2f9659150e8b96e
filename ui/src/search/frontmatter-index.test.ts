import { describe, expect, it } from 'vitest';
import { calendarDate, FrontmatterFieldIndex, frontmatterFields } from './frontmatter-index';

const note = (yaml: string, body = '# Body\n') => `---\n${yaml}\n---\n${body}`;
const NOW = new Date(2025, 5, 15, 23, 30);

describe('fields of a note', () => {
	const cases: Record<string, Record<string, string[]>> = {
		[note('status: done\ncount: 3\nflag: true')]: { status: ['done'], count: ['3'], flag: ['true'] },
		[note('tags: [a, b, a, 1, {x: 1}]')]: { tags: ['a', 'b', '1'] },
		[note('empty:\nnested: {a: 1}\nnone: null')]: {},
		[note('- a\n- b')]: {},
		[note('bad: [unclosed')]: {},
		['status: done\n']: {},
		[note('due: 2024-01-05')]: { due: ['2024-01-05'] }
	};
	for (const [text, expected] of Object.entries(cases)) {
		it(JSON.stringify(text.slice(0, 40)), () => expect(Object.fromEntries(frontmatterFields(text))).toEqual(expected));
	}

	it('reads a YAML data file as its own front matter', () => {
		expect(Object.fromEntries(frontmatterFields('status: done\ntitle: x\n', true))).toEqual({ status: ['done'], title: ['x'] });
	});

	it('refuses alias bombs instead of expanding them', () => {
		const bomb = note('a: &a [x, x]\nb: &b [*a, *a, *a, *a]\nc: &c [*b, *b, *b, *b]\nd: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c, *c, *c]');
		expect(frontmatterFields(bomb).size).toBe(0);
	});
});

describe('calendar dates', () => {
	it('accepts only real days', () => {
		expect(calendarDate('2024-02-29')).toBe(Date.UTC(2024, 1, 29));
		expect([calendarDate('2024-02-30'), calendarDate('2023-02-29'), calendarDate('2024-1-05'), calendarDate('today')]).toEqual([
			null,
			null,
			null,
			null
		]);
	});
});

describe('filters', () => {
	const index = new FrontmatterFieldIndex();
	index.set('old', note('due: 2020-01-05\nstatus: done'));
	index.set('today', note('due: 2025-06-15'));
	index.set('many', note('due: [not a date, 2025-06-14]\nstatus: [open, done]'));
	index.set('bad', note('due: 2025-02-30'));
	index.set('plain', '# No front matter\n');

	const cases: [string, { key: string; op: 'eq' | 'lt'; value: string }[], string[]][] = [
		['due before today', [{ key: 'due', op: 'lt', value: 'today' }], ['old', 'many']],
		['due before an impossible date', [{ key: 'due', op: 'lt', value: '2024-02-30' }], []],
		['due before a real date', [{ key: 'due', op: 'lt', value: '2025-06-15' }], ['old', 'many']],
		['status done', [{ key: 'status', op: 'eq', value: 'done' }], ['old', 'many']],
		['case matters', [{ key: 'status', op: 'eq', value: 'Done' }], []],
		[
			'every filter must hold',
			[
				{ key: 'status', op: 'eq', value: 'done' },
				{ key: 'due', op: 'lt', value: '2021-01-01' }
			],
			['old']
		]
	];
	for (const [label, filters, expected] of cases) {
		it(label, () => expect(['old', 'today', 'many', 'bad', 'plain'].filter((id) => index.matchesFilters(id, filters, NOW))).toEqual(expected));
	}
});

describe('statistics and value suggestions', () => {
	it('ranks values by use, knows enum-like keys, and can leave the edited file out', () => {
		let changes = 0;
		const index = new FrontmatterFieldIndex(() => changes++);
		const statuses = ['done', 'open', 'done', 'done', 'open', 'later'];
		statuses.forEach((status, i) => index.set(`f${i}`, note(`status: ${status}\ntitle: Note ${i}`)));
		expect(changes).toBe(6);
		expect(index.getRankedValues('status')).toEqual(['done', 'open', 'later']);
		expect(index.isEnumLikeField('status')).toBe(true);
		expect(index.isEnumLikeField('title')).toBe(false);
		expect(index.getRankedValues('status', 'f5')).toEqual(['done', 'open']);
		expect(index.getFieldStats('status')).toMatchObject({ docCount: 6, distinctCount: 3, occurrences: 6 });
		index.remove('f0');
		expect(index.getFieldStats('status')?.valueCounts.get('done')).toBe(2);
		index.set('f1', '# no fields any more\n');
		expect(index.trackedFileCount()).toBe(4);
	});
});
