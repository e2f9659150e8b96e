import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import { OPEN_FILE_WATCH_ID, batchTouchesFile, watchOpenFile } from './open-file-watch';
import { initialLocalFilesState } from './local-files-store';
import type { LocalFilesState } from './store-types';
import type { FileRecord, FolderRecord } from './types';

const note = { id: 'n', folderId: 'f', name: 'a.md', relativePath: 'sub/a.md', absolutePath: '/v/notes/sub/a.md' } as FileRecord;

describe('the watch of the open note', () => {
	it.each<[string, object, boolean]>([
		['a batch naming the file', { folderId: OPEN_FILE_WATCH_ID, kind: 'modify', paths: ['/v/notes/sub/a.md'] }, true],
		['the file under another form of the root', { folderId: OPEN_FILE_WATCH_ID, kind: 'modify', paths: ['/mnt/notes/sub/a.md'] }, true],
		['a rescan request', { folderId: OPEN_FILE_WATCH_ID, kind: 'rescan', paths: [] }, true],
		['another file of the folder', { folderId: OPEN_FILE_WATCH_ID, kind: 'modify', paths: ['/v/notes/sub/b.md'] }, false],
		['a batch of another watch', { folderId: 'f', kind: 'modify', paths: ['/v/notes/sub/a.md'] }, false]
	])('%s', (_name, batch, touches) => {
		expect(batchTouchesFile(batch, note)).toBe(touches);
	});

	it('watches the open note’s folder, follows the note to another folder, and checks on its batches only', async () => {
		const folders = [{ id: 'f', name: 'notes' }, { id: 'g', name: 'other' }] as FolderRecord[];
		const other = { ...note, id: 'm', folderId: 'g', relativePath: 'b.md', absolutePath: '/v/other/b.md' } as FileRecord;
		const store = writable<LocalFilesState>({ ...initialLocalFilesState(), folders, files: [note, other], currentFileId: 'n' });
		const watched: string[] = [];
		let handler: (payload: unknown) => void = () => {};
		let checks = 0;
		const stop = watchOpenFile({
			store,
			folderPath: async (id) => (id === 'f' ? '/v/notes' : '/v/other'),
			check: () => void (checks += 1),
			watch: async (root) => (watched.push(root), true),
			unwatch: async () => void watched.push('-'),
			listen: (next) => ((handler = next), () => {})
		});
		await Promise.resolve();
		await Promise.resolve();
		// Typing rewrites the state: no new watch for it.
		store.update((s) => ({ ...s, currentContent: 'typed', hasUnsavedChanges: true }));
		handler({ folderId: OPEN_FILE_WATCH_ID, kind: 'modify', paths: ['/v/notes/sub/b.md'] });
		handler({ folderId: OPEN_FILE_WATCH_ID, kind: 'modify', paths: ['/v/notes/sub/a.md'] });
		store.update((s) => ({ ...s, currentFileId: 'm' }));
		await new Promise((resolve) => setTimeout(resolve, 0));
		handler({ folderId: OPEN_FILE_WATCH_ID, kind: 'modify', paths: ['/v/notes/sub/a.md'] });
		expect(watched).toEqual(['/v/notes', '/v/other']);
		expect(checks).toBe(1);
		stop();
		expect(watched.at(-1)).toBe('-');
	});
});
