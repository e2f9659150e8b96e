import { describe, expect, it } from 'vitest';
import {
	displayFilePath,
	displayFolderPath,
	joinPath,
	keepLastSegments,
	normalizeWindowsPath,
	parentDirectory,
	relativeLinkPath,
	resolveRelativeLink,
	standaloneBreadcrumbSegments
} from './paths';

describe('relative links', () => {
	it.each([
		['a/b/note.md', 'a/c/img.png', '../c/img.png'],
		['a/b/c.md', 'x.md', '../../x.md'],
		['a/note.md', 'a/img.png', './img.png'],
		['note.md', 'img.png', './img.png'],
		['x.md', 'a/b/y.md', './a/b/y.md'],
		['a/b/c.md', 'a/b/d/e.png', './d/e.png']
	])('relativeLinkPath(%s, %s) = %s', (from, to, expected) => {
		expect(relativeLinkPath(from, to)).toBe(expected);
	});

	it.each([
		['a.md', '../x.md', null],
		['d/a.md', '../x.md', 'x.md'],
		['a/b/c.md', './../d/./e.md', 'a/d/e.md'],
		['a/b.md', 'c//d.md', 'a/c/d.md'],
		['a/b.md', '../../x.md', null]
	])('resolveRelativeLink(%s, %s) = %s', (base, link, expected) => {
		expect(resolveRelativeLink(base, link)).toBe(expected);
	});

	it('a link written by relativeLinkPath resolves back to its target', () => {
		for (const [from, to] of [
			['a/b/note.md', 'a/c/img.png'],
			['a/b/c.md', 'x.md'],
			['x.md', 'a/b/y.md']
		] as const) {
			expect(resolveRelativeLink(from, relativeLinkPath(from, to))).toBe(to);
		}
	});
});

describe('display paths', () => {
	it.each([
		['/home/ana/notes/work/plan.md', 'notes › work', 'notes › work › plan.md'],
		['/Users/ana/plan.md', '', 'plan.md'],
		['C:\\Users\\Ana\\Docs\\plan.md', 'Docs', 'Docs › plan.md'],
		['D:/users/ana/plan.md', '', 'plan.md'],
		['/srv/notes/plan.md', 'srv › notes', 'srv › notes › plan.md'],
		['plan.md', '', 'plan.md']
	])('%s', (path, folder, file) => {
		expect([displayFolderPath(path), displayFilePath(path)]).toEqual([folder, file]);
	});

	it('keepLastSegments', () => {
		expect(keepLastSegments(['a', 'b', 'c'])).toEqual({ visible: ['b', 'c'], truncated: true });
		expect(keepLastSegments(['a'], 2)).toEqual({ visible: ['a'], truncated: false });
	});

	it.each([
		['/home/ana/notes/work/plan.md', undefined, [['notes', '/home/ana/notes'], ['work', '/home/ana/notes/work']]],
		['/home/ana/notes/work/plan.md', '/home/ana/notes', [['work', '/home/ana/notes/work']]],
		['/home/ana/other/plan.md', '/home/ana/notes', [['other', '/home/ana/other']]],
		['/Volumes/Disk/x/plan.md', undefined, [['Disk', '/Volumes/Disk'], ['x', '/Volumes/Disk/x']]],
		['C:\\Users\\Ana\\Docs\\plan.md', undefined, [['Docs', 'C:/Users/Ana/Docs']]],
		['/plan.md', undefined, []]
	])('standaloneBreadcrumbSegments(%s, %s)', (path, root, expected) => {
		expect(standaloneBreadcrumbSegments(path, root).map((s) => [s.label, s.path])).toEqual(expected);
	});
});

describe('platform paths', () => {
	it.each([
		['\\\\?\\C:\\Users\\a.md', 'C:/Users/a.md'],
		['\\\\server\\share\\a.md', '\\\\server\\share\\a.md'],
		['c:\\x\\y.md', 'c:/x/y.md'],
		['/home/a.md', '/home/a.md']
	])('normalizeWindowsPath(%s) = %s', (path, expected) => {
		expect(normalizeWindowsPath(path)).toBe(expected);
	});

	it.each([
		['C:\\a.md', 'C:/'],
		['/a.md', '/'],
		['a.md', null],
		['/home/u/a.md', '/home/u'],
		['C:\\x\\a.md', 'C:/x']
	])('parentDirectory(%s) = %s', (path, expected) => {
		expect(parentDirectory(path)).toBe(expected);
	});

	it.each([
		['/home/u', 'a.md', '/home/u/a.md'],
		['/', 'a.md', '/a.md'],
		['C:\\', 'a.md', 'C:\\a.md']
	])('joinPath(%s, %s) = %s', (folder, name, expected) => {
		expect(joinPath(folder, name)).toBe(expected);
	});
});
