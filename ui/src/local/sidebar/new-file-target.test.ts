import { describe, expect, it } from 'vitest';
import type { FileRecord } from '../types';
import { knownDirectories, newFileAnchor, newFileHeader, placePickedDirectory } from './new-file-target';

const file = (relativePath: string, folderId: string | null = 'f', absolutePath: string | undefined = `/v/${relativePath}`): FileRecord => ({
	id: `${folderId}:${relativePath}`,
	folderId,
	relativePath,
	name: relativePath.split('/').pop() as string,
	absolutePath,
	lastSynced: 0,
	lastModified: 0,
	status: 'synced'
});

describe('where New File puts a note', () => {
	it('starts from the open note, else the most recent one, else asks', () => {
		expect(newFileAnchor(file('work/plan.md'), [file('a.md')])).toEqual({ directory: '/v/work', folder: { folderId: 'f', dir: 'work' } });
		expect(newFileAnchor(null, [file('loose.md', null, '/home/u/loose.md')])).toEqual({ directory: '/home/u', folder: null });
		expect(newFileAnchor(null, [])).toBeNull();
	});

	it.each<[string, string, { directory: string; folder: { folderId: string; dir: string } | null }]>([
		['the root of a tracked folder', '/v/', { directory: '/v', folder: { folderId: 'f', dir: '' } }],
		['a directory inside one', '/v/work/deep', { directory: '/v/work/deep', folder: { folderId: 'f', dir: 'work/deep' } }],
		['a sibling whose name starts alike', '/v2/x', { directory: '/v2/x', folder: null }]
	])('places a picked directory: %s', (_name, picked, expected) => {
		expect(placePickedDirectory(picked, [{ folderId: 'gone', path: null }, { folderId: 'f', path: '/v' }])).toEqual(expected);
	});

	it('lists every directory the records and the empty ones show, with their parents, and no other folder’s', () => {
		const files = [file('b/x.md'), file('a/deep/er/y.md'), file('top.md'), file('other/z.md', 'g')];
		expect(knownDirectories(files, 'f', new Set(['empty/inner', 'B2']))).toEqual(['a', 'a/deep', 'a/deep/er', 'b', 'B2', 'empty', 'empty/inner']);
	});

	it('says where the note goes', () => {
		expect(newFileHeader({ kind: 'folder', folderId: 'f', dir: '' }, 'Notes')).toBe('Creating in Notes / (Folder root)');
		expect(newFileHeader({ kind: 'folder', folderId: 'f', dir: 'box' }, 'Notes')).toBe('Creating in Notes / box');
		expect(newFileHeader({ kind: 'standalone', directory: '/home/u/Desk' }, '')).toBe('Standalone file (not in a tracked folder) in /home/u/Desk');
	});
});
