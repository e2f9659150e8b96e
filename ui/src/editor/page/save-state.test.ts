import { describe, expect, it } from 'vitest';
import { fileTimeLabel, localSaveState } from './save-state';

const NOW = Date.UTC(2026, 0, 10, 12);
const MIN = 60_000;

describe('what the page claims about saving', () => {
	it.each<[string, boolean, number, boolean, string]>([
		['a file only opened here shows its own time as modified', false, NOW - MIN, false, 'Modified 1 min ago'],
		['a file this session wrote shows the save', false, NOW - MIN, true, 'Saved 1 min ago'],
		['unsaved typing says so', true, NOW - MIN, true, 'Unsaved changes'],
		['an unknown time shows nothing', false, 0, false, '']
	])('%s', (_name, unsaved, modified, savedHere, label) => {
		expect(fileTimeLabel(unsaved, modified, savedHere, NOW)).toBe(label);
	});

	it.each([
		['synced', false, ''],
		['synced', true, 'Saved'],
		['unsaved', false, 'Unsaved'],
		['syncing', false, 'Saving...'],
		['missing', false, 'File Missing']
	] as const)('header for %s (written here: %s) reads %j', (status, savedHere, label) => {
		expect(localSaveState(status, savedHere).label).toBe(label);
	});
});
