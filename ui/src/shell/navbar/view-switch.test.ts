import { describe, expect, it } from 'vitest';
import { currentView, localTarget } from './view-switch';

describe('the view switcher', () => {
	it.each([
		['/edit', 'local'],
		['/edit/abc', 'local'],
		['/editor', 'cloud'],
		['/sync', 'sync'],
		['/cloud', 'cloud'],
		['/', 'cloud']
	])('%s is the %s view', (path, view) => {
		expect(currentView(path)).toBe(view);
	});

	const files = [
		{ id: 'old', lastOpenedAt: 10 },
		{ id: 'new', lastOpenedAt: 20 },
		{ id: 'never' }
	];
	it.each([
		['the active tab while the tabs are in play', { tabsInPlay: true, activeTabFileId: 'old', files }, 'old'],
		['an empty active tab while the tabs are in play', { tabsInPlay: true, activeTabFileId: null, files }, null],
		['else the file opened last', { tabsInPlay: false, activeTabFileId: 'old', files }, 'new'],
		['else none', { tabsInPlay: false, activeTabFileId: null, files: [{ id: 'never' }] }, null]
	])('Local opens %s', (_name, input, expected) => {
		expect(localTarget(input)).toBe(expected);
	});
});
