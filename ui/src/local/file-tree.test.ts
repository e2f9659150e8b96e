import { describe, expect, it } from 'vitest';
import { ancestorKeys, buildFolderTree, createFolderTreeCache, type TreeNode } from './file-tree';
import { fileRecord } from './database/test-db';

const file = (relativePath: string, status: 'synced' | 'missing' = 'synced') =>
	fileRecord({ id: relativePath, folderId: 'f', relativePath, name: relativePath.split('/').at(-1) as string, status });

function shape(nodes: TreeNode[]): unknown[] {
	return nodes.map((node) => (node.kind === 'dir' ? { [node.key]: shape(node.children) } : node.file.name));
}

describe('folder tree', () => {
	it('puts directories first, sorts names naturally and keeps missing files listed', () => {
		const files = [file('b.md'), file('note 10.md'), file('note 2.md'), file('sub/deep/x.md'), file('sub/a.md'), file('gone.md', 'missing')];
		expect(shape(buildFolderTree('f', files))).toEqual([{ 'f:sub': [{ 'f:sub/deep': ['x.md'] }, 'a.md'] }, 'b.md', 'gone.md', 'note 2.md', 'note 10.md']);
	});

	it('redraws a row whose file went missing', () => {
		const cache = createFolderTreeCache('f');
		const first = cache.update([file('a.md'), file('b.md')]);
		const next = cache.update([file('a.md'), file('b.md', 'missing')]);
		expect(next).not.toBe(first);
		expect(next.map((node) => node.kind === 'file' && node.file.status)).toEqual(['synced', 'missing']);
	});

	it('leaves out gitignored files only while they are hidden', () => {
		const files = [file('a.md'), { ...file('build/out.md'), hiddenByGitignore: true }];
		expect(shape(buildFolderTree('f', files, false))).toEqual(['a.md']);
		expect(shape(buildFolderTree('f', files, true))).toEqual([{ 'f:build': ['out.md'] }, 'a.md']);
	});

	it('names the keys that reveal a nested file', () => {
		expect(ancestorKeys(file('a/b/c.md'))).toEqual(['f', 'f:a', 'f:a/b']);
		expect(ancestorKeys(file('c.md'))).toEqual(['f']);
	});
});

describe('folder tree kept across updates', () => {
	const records = [file('a/x.md'), file('a/y.md'), file('b/z.md'), file('top.md')];

	it('keeps the nodes of directories whose rows did not change and rebuilds the rest', () => {
		const cache = createFolderTreeCache('f');
		const first = cache.update(records);
		const dir = (nodes: TreeNode[], key: string) => nodes.find((node) => node.kind === 'dir' && node.key === key);
		// A save changes only times: nothing is rebuilt.
		const touched = records.map((record) => (record.relativePath === 'a/x.md' ? { ...record, lastModified: 99 } : record));
		expect(cache.update(touched)).toBe(first);
		// A new file in b/ rebuilds b/ and the root, and keeps a/.
		const added = cache.update([...touched, file('b/new.md')]);
		expect(added).not.toBe(first);
		expect(dir(added, 'f:a')).toBe(dir(first, 'f:a'));
		expect(dir(added, 'f:b')).not.toBe(dir(first, 'f:b'));
		expect(shape(added)).toEqual([{ 'f:a': ['x.md', 'y.md'] }, { 'f:b': ['new.md', 'z.md'] }, 'top.md']);
		// A renamed file and a directory emptied out.
		expect(shape(cache.update([file('a/x.md'), file('a/w.md'), file('top.md')]))).toEqual([{ 'f:a': ['w.md', 'x.md'] }, 'top.md']);
	});

	it('builds the same tree as a fresh build, for nested directories without files of their own', () => {
		const nested = [file('p/q/r/deep.md'), file('p/s.md'), file('root.md')];
		const cache = createFolderTreeCache('f');
		cache.update(records);
		expect(shape(cache.update(nested))).toEqual(shape(buildFolderTree('f', nested)));
		expect(shape(buildFolderTree('f', nested))).toEqual([{ 'f:p': [{ 'f:p/q': [{ 'f:p/q/r': ['deep.md'] }] }, 's.md'] }, 'root.md']);
	});
});
