import { describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { clearSharedGitAnswers } from './git-readers';
import { createLocalHistorySource } from './history-source';
import { startHistoryPrefetch } from './prefetch';
import { invalidateGitRouting, setRoutingInvoke } from './routing';

describe('asking for the history when a note opens', () => {
	it('starts the log and the working diff before the page asks, and the page then finds them', async () => {
		invalidateGitRouting();
		clearSharedGitAnswers();
		const calls: string[] = [];
		const invoke = vi.fn(async (command: string) => {
			calls.push(command);
			if (command === 'git_repo_root') return { root: '/n', rel_path: 'a.md' };
			if (command === 'git_file_log') return [{ sha: 'c1', date: '2024-01-01T00:00:00Z', subject: 's', path: 'a.md' }];
			return { diff: '' };
		});
		setRoutingInvoke(invoke);
		const state = writable({ currentFileId: null as string | null, lastKnownModified: 0 });
		const file = { id: 'f1', folderId: 'folder', name: 'a.md', relativePath: 'a.md', absolutePath: '/n/a.md', lastSynced: 0, lastModified: 5, status: 'synced' as const };
		startHistoryPrefetch(
			{ subscribe: state.subscribe, getCurrentFile: () => file, getTrackedFolderRootPath: async () => '/n' },
			{ desktop: true, invoke, again: true }
		);
		state.set({ currentFileId: 'f1', lastKnownModified: 5 });
		await vi.waitFor(() => expect(calls).toEqual(['git_repo_root', 'git_file_log', 'git_working_diff']));
		const source = createLocalHistorySource(
			{ fileId: () => 'f1', getFilePath: () => file.absolutePath, getRoots: () => ['/n'], listSnapshots: async () => [], getSnapshotContent: async () => null, onListChanged: () => {} },
			{ invoke, desktop: true }
		);
		await source.sync('f1', 5, file.absolutePath);
		expect(source.getState().rail.map((item) => item.id)).toEqual(['c1']);
		expect(calls).toHaveLength(3);
		setRoutingInvoke(null);
	});
});
