import { describe, expect, it } from 'vitest';
import { createEditorTabs } from './editor-tabs';
import { menuTabActions } from './menu-tabs';

describe('the menu tab items', () => {
	it('new, next, previous, by position and close act on the tab set', async () => {
		let path = '/edit';
		let n = 0;
		const tabs = createEditorTabs({ storage: () => null, navigate: async (url) => void (path = url), currentPath: () => path, notifyError: () => {}, newId: () => `t${++n}` });
		const menu = menuTabActions(tabs);
		for (const id of ['a', 'b', 'c']) await tabs.openInTab(id, { tab: 'new' });
		const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
		const steps: Array<[() => void, string]> = [
			[() => menu.cycle(1), '/edit/a'],
			[() => menu.cycle(-1), '/edit/c'],
			[() => menu.activateAt(1), '/edit/b'],
			[() => menu.activateAt(-1), '/edit/c'],
			[() => menu.closeActive(), '/edit/b'],
			[() => menu.openEmpty(true), '/edit']
		];
		for (const [act, expected] of steps) {
			act();
			await settle();
			expect(path).toBe(expected);
		}
		expect(menu.count()).toBe(3);
	});
});
