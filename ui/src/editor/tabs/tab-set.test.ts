import { describe, expect, it } from 'vitest';
import { closeTabIn, cycleTab, decideTabForFile, moveTabIn, parseSavedTabs, pruneTabSet, renameInTabSet, tabAtPosition, type TabSet } from './tab-set';
import { dropEntry, emptyHistory, recordVisit, renameEntry, stepTarget } from './file-history';

function ids(): () => string {
	let n = 0;
	return () => `t${++n}`;
}

/** Tabs written as "a b* -": file ids, * marks the active tab, - is an empty tab. */
function set(spec: string): TabSet {
	const tabs = spec.split(' ').map((word, i) => ({ id: `x${i}`, fileId: word.replace('*', '') === '-' ? null : word.replace('*', ''), scroll: 0, selection: null }));
	const active = spec.split(' ').findIndex((word) => word.endsWith('*'));
	return { tabs, activeId: `x${Math.max(active, 0)}` };
}

function show(state: TabSet): string {
	return state.tabs.map((tab) => `${tab.fileId ?? '-'}${tab.id === state.activeId ? '*' : ''}`).join(' ');
}

describe('deciding where a file opens', () => {
	it.each([
		['a* b', 'b', 'current', 'a b*'],
		['a* b', 'b', 'new', 'a b*'],
		['a* b', 'c', 'current', 'c* b'],
		['a* b', 'c', 'new', 'a b c*'],
		['a -*', 'c', 'new', 'a c*'],
		['a* -', null, 'new', 'a - -*'],
		['a*', 'a', 'current', 'a*']
	] as const)('%s, open %s in %s tab → %s', (start, file, mode, expected) => {
		expect(show(decideTabForFile(set(start), file, mode, undefined, ids()))).toBe(expected);
	});

	it('leaves the set untouched when the file is already in the active tab', () => {
		const state = set('a* b');
		expect(decideTabForFile(state, 'a', 'new')).toBe(state);
	});

	it('activates a named empty tab instead of replacing the active one', () => {
		expect(show(decideTabForFile(set('a* - b'), null, 'current', 'x1'))).toBe('a -* b');
	});
});

describe('closing, moving and picking tabs', () => {
	it.each([
		['a*', 'x0', '-*'],
		['a b* c', 'x1', 'a c*'],
		['a b c*', 'x2', 'a b*'],
		['a* b c', 'x2', 'a* b']
	])('%s close %s → %s', (start, tab, expected) => {
		expect(show(closeTabIn(set(start), tab, ids()))).toBe(expected);
	});

	it('moves only with two different in-range positions', () => {
		const state = set('a* b c');
		expect(show(moveTabIn(state, 0, 2))).toBe('b c a*');
		for (const [from, to] of [[0, 0], [0, 3], [-1, 1], [0.5, 1]]) expect(moveTabIn(state, from as number, to as number)).toBe(state);
	});

	it('numbers tabs from one, nine meaning the last, and cycles around', () => {
		const state = set('a b* c d');
		expect([1, 2, 9].map((n) => tabAtPosition(state, n)?.fileId)).toEqual(['a', 'b', 'd']);
		expect([cycleTab(state, 1).fileId, cycleTab(state, -2).fileId, cycleTab(state, 3).fileId]).toEqual(['c', 'd', 'a']);
	});

	it('prunes tabs of unlisted files, keeping empty tabs and the shown one', () => {
		expect(show(pruneTabSet(set('a b* - c'), new Set(['a']), 'c'))).toBe('a* - c');
		expect(show(pruneTabSet(set('a* b'), new Set(), null, ids()))).toBe('-*');
	});
});

describe('following a record id change', () => {
	it.each([
		['old* b', 'new* b'],
		['old b*', 'new b*'],
		['old* new', 'new*'],
		['old new*', 'new*'],
		['b* old new', 'b* new']
	])('%s → %s', (start, expected) => {
		expect(show(renameInTabSet(set(start), 'old', 'new'))).toBe(expected);
	});
});

describe('reading a saved set', () => {
	it('keeps what is sound, item by item', () => {
		const text = JSON.stringify({
			tabs: [
				{ id: 'a', fileId: 'f1', scroll: 120, selection: { from: 3, to: 9 } },
				{ id: 'a', fileId: 'f2' },
				{ id: 'b', fileId: 'f1' },
				{ id: 'c', fileId: 'f3', scroll: -5, selection: { from: 9, to: 3 } },
				{ id: '', fileId: null },
				'junk',
				{ id: 'd', fileId: null, scroll: 'x', selection: { from: 1.5, to: 2 } }
			],
			activeId: 'c'
		});
		expect(parseSavedTabs(text)).toEqual({
			tabs: [
				{ id: 'a', fileId: 'f1', scroll: 120, selection: { from: 3, to: 9 } },
				{ id: 'c', fileId: 'f3', scroll: 0, selection: null },
				{ id: 'd', fileId: null, scroll: 0, selection: null }
			],
			activeId: 'c'
		});
	});

	it.each([null, '', '{', '[]', '{"tabs":[]}', '{"tabs":[{"id":7}]}'])('%j gives no saved set', (text) => {
		expect(parseSavedTabs(text)).toBeNull();
	});

	it('falls back to the first tab for an unknown active id', () => {
		expect(parseSavedTabs('{"tabs":[{"id":"a","fileId":null},{"id":"b","fileId":"f"}],"activeId":"zz"}')?.activeId).toBe('a');
	});
});

describe('file history of a tab', () => {
	function visits(...entries: string[]) {
		const history = emptyHistory();
		for (const entry of entries) recordVisit(history, entry);
		return history;
	}

	it('cuts the forward part on a new visit and keeps at most fifty entries', () => {
		const history = visits('a', 'b', 'c');
		history.index = 0;
		expect(recordVisit(history, 'd')).toBe('visit');
		expect(history.stack).toEqual(['a', 'd']);
		expect(recordVisit(history, 'd')).toBe('same');
		const long = visits(...Array.from({ length: 51 }, (_, i) => `f${i}`));
		expect([long.stack.length, long.stack[0], long.index]).toEqual([50, 'f1', 49]);
	});

	it('moves the index for a pending step instead of appending', () => {
		const history = visits('a', 'b', 'c');
		history.pending = { direction: 'back', targetId: 'a' };
		expect(recordVisit(history, 'a')).toBe('back');
		expect([history.index, history.stack]).toEqual([0, ['a', 'b', 'c']]);
		history.pending = { direction: 'forward', targetId: 'c' };
		expect(recordVisit(history, 'c')).toBe('forward');
		expect(history.index).toBe(2);
		// A step back from the first entry has nowhere to land: the visit appends.
		history.index = 0;
		history.pending = { direction: 'back', targetId: 'c' };
		expect(recordVisit(history, 'c')).toBe('visit');
	});

	it('skips entries open in other tabs when stepping', () => {
		const history = visits('a', 'b', 'c', 'd');
		expect(stepTarget(history, 'back', new Set(['c']))).toBe('b');
		expect(stepTarget(history, 'back', new Set(['a', 'b', 'c']))).toBeNull();
		expect(stepTarget(history, 'forward', new Set())).toBeNull();
	});

	it('drops a vanished entry everywhere, never the shown one', () => {
		const history = visits('a', 'b', 'a', 'c', 'b');
		history.index = 3;
		expect(dropEntry(history, 'a')).toBe(true);
		expect([history.stack, history.index]).toEqual([['b', 'c', 'b'], 1]);
		expect(dropEntry(history, 'c')).toBe(false);
		const collapse = visits('b', 'x', 'b', 'c');
		expect(dropEntry(collapse, 'x')).toBe(true);
		expect([collapse.stack, collapse.index]).toEqual([['b', 'c'], 1]);
	});

	it('renames an entry, collapsing repeats it creates', () => {
		const history = visits('a', 'old', 'new', 'b');
		renameEntry(history, 'old', 'new');
		expect([history.stack, history.index]).toEqual([['a', 'new', 'b'], 2]);
	});
});
