import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import { batchTouchesFile, watchOpenFile } from './open-file-watch';
import { initialLocalFilesState } from './store/local-files-store';
import type { LocalFilesState } from './store/store-types';
import type { FileRecord, FolderRecord } from './types';

const note = { id: 'n', folderId: 'f', name: 'a.md', relativePath: 'sub/a.md', absolutePath: '/v/notes/sub/a.md' } as FileRecord;

describe('the watch of the open note', () => {
	it.each<[string, object, boolean]>([
		['a batch naming the file', { folderId: 'f', kind: 'modify', paths: ['/v/notes/sub/a.md'] }, true],
		['the file under another form of the root', { folderId: 'f', kind: 'modify', paths: ['/mnt/notes/sub/a.md'] }, true],
		['a rescan request', { folderId: 'f', kind: 'rescan', paths: [] }, true],
		['another file of the folder', { folderId: 'f', kind: 'modify', paths: ['/v/notes/sub/b.md'] }, false],
		['a batch of another folder', { folderId: 'g', kind: 'modify', paths: ['/v/notes/sub/a.md'] }, false]
	])('%s', (_name, batch, touches) => {
		expect(batchTouchesFile(batch, note)).toBe(touches);
	});

	it('checks on the open note’s batches only, following the note to another folder', () => {
		const folders = [{ id: 'f', name: 'notes' }, { id: 'g', name: 'other' }] as FolderRecord[];
		const other = { ...note, id: 'm', folderId: 'g', relativePath: 'b.md', absolutePath: '/v/other/b.md' } as FileRecord;
		const store = writable<LocalFilesState>({ ...initialLocalFilesState(), folders, files: [note, other], currentFileId: 'n' });
		let handler: (payload: unknown) => void = () => {};
		let checks = 0;
		const stop = watchOpenFile({ store, check: () => void (checks += 1), listen: (next) => ((handler = next), () => {}) });
		handler({ folderId: 'f', kind: 'modify', paths: ['/v/notes/sub/b.md'] });
		handler({ folderId: 'f', kind: 'modify', paths: ['/v/notes/sub/a.md'] });
		store.update((s) => ({ ...s, currentFileId: 'm' }));
		handler({ folderId: 'f', kind: 'modify', paths: ['/v/notes/sub/a.md'] });
		handler({ folderId: 'g', kind: 'modify', paths: ['/v/other/b.md'] });
		expect(checks).toBe(2);
		stop();
	});
});
