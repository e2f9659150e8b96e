import { describe, expect, it } from 'vitest';
import { localBreadcrumbModel } from './breadcrumb';
import type { FileRecord, FolderRecord } from '../../local/types';

const notes: FolderRecord = { id: 'F', name: 'Notes', lastScanned: 0, isGitRepo: false };

function file(relativePath: string, extra: Partial<FileRecord> = {}): FileRecord {
	return { id: 'x', folderId: 'F', name: relativePath.split('/').pop()!, relativePath, lastSynced: 0, lastModified: 0, status: 'synced', ...extra };
}

describe('the breadcrumb of a file', () => {
	it('shows the tracked folder, an ellipsis and the last two folders, each leading into the tree', () => {
		const model = localBreadcrumbModel(file('a/b/c/file.md'), [notes]);
		expect(model.segments.map((s) => s.label)).toEqual(['Notes', '…', 'b', 'c']);
		expect(model.segments[2]?.target).toEqual({ kind: 'tracked', folderId: 'F', path: 'a/b', expandKeys: ['F', 'F:a', 'F:a/b'] });
		expect([model.fullPath, model.navigable]).toEqual(['Notes/a/b/c/file.md', true]);
	});

	it.each([
		['file.md', ['Notes']],
		['a/file.md', ['Notes', 'a']]
	])('%s → %j', (path, labels) => {
		expect(localBreadcrumbModel(file(path), [notes]).segments.map((s) => s.label)).toEqual(labels);
	});

	it('a removed folder leaves the segments without a way into the tree', () => {
		expect(localBreadcrumbModel(file('a/file.md'), []).navigable).toBe(false);
	});

	it('a file outside the folders keeps its first folder and the last two', () => {
		const model = localBreadcrumbModel(file('file.md', { folderId: null, absolutePath: '/Volumes/Disk/x/y/z/file.md' }), [notes]);
		expect(model.segments.map((s) => s.label)).toEqual(['Disk', '…', 'y', 'z']);
		expect(model.fullPath).toBe('/Volumes/Disk/x/y/z/file.md');
	});
});
