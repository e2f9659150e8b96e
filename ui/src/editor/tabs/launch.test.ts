import { describe, expect, it } from 'vitest';
import { createEditorTabs, TABS_STORAGE_KEY } from './editor-tabs';
import { restoreLaunchTabs } from './launch';
import type { FileRecord } from '../../local/types';

function record(id: string, name: string, extra: Partial<FileRecord> = {}): FileRecord {
	return { id, folderId: 'F', name, relativePath: name, lastSynced: 0, lastModified: 0, status: 'synced', ...extra };
}

const files = [
	record('a', 'a.md', { lastOpenedAt: 10 }),
	record('b', 'b.md', { lastOpenedAt: 30 }),
	record('y', 'list.yaml', { lastOpenedAt: 50 }),
	record('s', 'outside.md', { folderId: null, lastOpenedAt: 90 })
];

function launch(saved: { tabs: Array<{ id: string; fileId: string | null }>; activeId: string } | null, fromSystem: string[] = []) {
	let path = '/edit';
	const storage = new Map<string, string>(saved ? [[TABS_STORAGE_KEY, JSON.stringify(saved)]] : []);
	let n = 0;
	const tabs = createEditorTabs({
		storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) }),
		navigate: async (url) => void (path = url),
		currentPath: () => path,
		notifyError: () => {},
		newId: () => `n${++n}`
	});
	return {
		run: () => restoreLaunchTabs(tabs, files, (id) => fromSystem.includes(id)),
		path: () => path,
		tabs: () => tabs.getTabs().tabs.map((tab) => tab.fileId)
	};
}

describe('coming back at launch', () => {
	it.each([
		['no saved tabs: the Markdown file opened last', null, [], 'opened', '/edit/b', ['b']],
		['the saved active tab', { tabs: [{ id: '1', fileId: 'a' }, { id: '2', fileId: 'b' }], activeId: '1' }, [], 'opened', '/edit/a', ['a', 'b']],
		['a saved YAML tab gives way to the last Markdown file, in a new tab', { tabs: [{ id: '1', fileId: 'y' }], activeId: '1' }, [], 'opened', '/edit/b', ['y', 'b']],
		['a saved empty active tab stays empty', { tabs: [{ id: '1', fileId: 'a' }, { id: '2', fileId: null }], activeId: '2' }, [], 'empty', '/edit', ['a', null]],
		['a file outside the folders is not reopened', { tabs: [{ id: '1', fileId: 's' }, { id: '2', fileId: 'a' }], activeId: '1' }, [], 'opened', '/edit/a', ['a']],
		['unless the system opened it in this session', { tabs: [{ id: '1', fileId: 's' }], activeId: '1' }, ['s'], 'opened', '/edit/s', ['s']]
	] as const)('%s', async (_label, saved, fromSystem, outcome, path, tabs) => {
		const h = launch(saved as never, [...fromSystem]);
		expect(await h.run()).toBe(outcome);
		expect([h.path(), h.tabs()]).toEqual([path, tabs]);
	});
});
