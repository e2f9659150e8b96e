import { describe, expect, it } from 'vitest';
import { dataFindStep, effectiveQuery, initialDataFind, showsSearchNavigation, type DataFindEvent, type DataFindState } from './data-find-source';

const picked = (text: string, key = `?q=${text}&jump=true`): DataFindEvent => ({ type: 'address', handed: { text, jump: true }, key });
const run = (events: DataFindEvent[], from: DataFindState = initialDataFind) => events.reduce(dataFindStep, from);

describe('the query a data file searches for', () => {
	const cases: { name: string; events: DataFindEvent[]; query: string; findOpen: boolean; jumpPending: boolean }[] = [
		{ name: 'nothing handed over, bar closed: no search', events: [], query: '', findOpen: false, jumpPending: false },
		{ name: 'a picked sidebar result: its query, first match still to show', events: [picked('port')], query: 'port', findOpen: false, jumpPending: true },
		{ name: 'the jump is spent once shown', events: [picked('port'), { type: 'jumped' }], query: 'port', findOpen: false, jumpPending: false },
		{
			name: 'the same address again asks for nothing new',
			events: [picked('port'), { type: 'jumped' }, picked('port')],
			query: 'port',
			findOpen: false,
			jumpPending: false
		},
		{
			name: 'opening the bar copies the sidebar query and spends its jump',
			events: [picked('port'), { type: 'open-find' }],
			query: 'port',
			findOpen: true,
			jumpPending: false
		},
		{
			name: 'the open bar searches its own query',
			events: [picked('port'), { type: 'open-find' }, { type: 'address', handed: { text: 'port', jump: false }, key: '?q=port' }],
			query: 'port',
			findOpen: true,
			jumpPending: false
		},
		{
			name: 'a new pick in the sidebar closes the bar and searches the pick',
			events: [{ type: 'open-find' }, picked('host')],
			query: 'host',
			findOpen: false,
			jumpPending: true
		},
		{
			name: 'the sidebar query cleared: nothing marked',
			events: [picked('port'), { type: 'address', handed: null, key: null }],
			query: '',
			findOpen: false,
			jumpPending: false
		},
		{ name: 'another file closes the bar', events: [{ type: 'open-find' }, { type: 'file-changed' }], query: '', findOpen: false, jumpPending: false }
	];
	it.each(cases)('$name', ({ events, query, findOpen, jumpPending }) => {
		const state = run(events);
		expect({ query: effectiveQuery(state), findOpen: state.findOpen, jumpPending: state.jumpPending }).toEqual({ query, findOpen, jumpPending });
	});

	it('keeps the bar own query when nothing was handed over', () => {
		const typed = { ...run([{ type: 'open-find' }]), findQuery: 'abc' };
		expect(effectiveQuery(run([{ type: 'close-find' }, { type: 'open-find' }], typed))).toBe('abc');
	});

	it('offers the sidebar navigation only with the bar closed and matches here', () => {
		const handed = run([picked('port')]);
		expect([showsSearchNavigation(handed, 2), showsSearchNavigation(handed, 0), showsSearchNavigation(run([{ type: 'open-find' }], handed), 2)]).toEqual([
			true,
			false,
			false
		]);
		expect(showsSearchNavigation(initialDataFind, 3)).toBe(false);
	});
});
