import { describe, expect, it } from 'vitest';
import { ancestorKeys, buildFolderTree, type TreeNode } from './file-tree';
import { fileRecord } from './test-db';

const file = (relativePath: string, status: 'synced' | 'missing' = 'synced') =>
	fileRecord({ id: relativePath, folderId: 'f', relativePath, name: relativePath.split('/').at(-1) as string, status });

function shape(nodes: TreeNode[]): unknown[] {
	return nodes.map((node) => (node.kind === 'dir' ? { [node.key]: shape(node.children) } : node.file.name));
}

describe('folder tree', () => {
	it('puts directories first, sorts names naturally and leaves out missing files', () => {
		const files = [file('b.md'), file('note 10.md'), file('note 2.md'), file('sub/deep/x.md'), file('sub/a.md'), file('gone.md', 'missing')];
		expect(shape(buildFolderTree('f', files))).toEqual([{ 'f:sub': [{ 'f:sub/deep': ['x.md'] }, 'a.md'] }, 'b.md', 'note 2.md', 'note 10.md']);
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
