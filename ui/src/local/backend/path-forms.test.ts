import { describe, expect, it } from 'vitest';
import {
	baseName,
	comparablePath,
	isJunkOnlyListing,
	isMountRoot,
	joinNativePath,
	nativeParent,
	normalizeNativePath,
	noteAssetsLocation,
	pathKey,
	relativeBelow
} from './path-forms';

describe('path forms', () => {
	it.each([
		// input, native, key, comparable
		['/Users/a/Notes/', '/Users/a/Notes/', '/Users/a/Notes/', '/Users/a/Notes'],
		['\\\\?\\C:\\Users\\a', 'C:/Users/a', 'C:/Users/a', 'C:/Users/a'],
		['C:\\Users\\a\\', 'C:/Users/a/', 'C:/Users/a/', 'C:/Users/a'],
		['\\\\server\\share\\x', '\\\\server\\share\\x', '//server/share/x', '//server/share/x'],
		['\\\\?\\UNC\\server\\share', '\\\\?\\UNC\\server\\share', '//?/UNC/server/share', '//server/share'],
		['/', '/', '/', '/']
	])('%s', (input, native, key, comparable) => {
		expect(normalizeNativePath(input)).toBe(native);
		expect(pathKey(input)).toBe(key);
		expect(comparablePath(input)).toBe(comparable);
	});

	it('joins and splits in the form of the base', () => {
		expect(joinNativePath('\\\\server\\share', 'a/b.md')).toBe('\\\\server\\share\\a\\b.md');
		expect(joinNativePath('/notes/', 'a/b.md')).toBe('/notes/a/b.md');
		expect(baseName('C:\\notes\\x.md')).toBe('x.md');
		expect(nativeParent('/x.md')).toBe('/');
		expect(nativeParent('C:/x.md')).toBe('C:/');
		expect(relativeBelow('/notes/sub/a.md', '/notes/')).toBe('sub/a.md');
		expect(relativeBelow('/notes2/a.md', '/notes')).toBeNull();
	});

	it.each([
		['/notes/plan.md', { dir: '/notes', assetsDir: '/notes/plan.assets' }],
		['/plan.v2.md', { dir: '/', assetsDir: '/plan.v2.assets' }],
		['C:/plan.md', { dir: 'C:/', assetsDir: 'C:/plan.assets' }],
		['/notes/.md', null],
		['plan.md', null]
	])('the assets folder of %s', (path, location) => {
		expect(noteAssetsLocation(path)).toEqual(location);
	});

	it.each([
		[[], true],
		[['.DS_Store', '._x', '.pellimarsyncd-tmp-pl-0123456789abcdef.pltmp', 'THUMBS.DB'], true],
		[['.DS_Store', 'a.md'], false],
		[['.pellimarsyncd-tmp-pl-0123.pltmp'], false]
	])('junk-only listing %j: %s', (names, junk) => {
		expect(isJunkOnlyListing(names)).toBe(junk);
	});

	it.each([
		['/', true],
		['C:/', true],
		['//server/share', true],
		['\\\\?\\UNC\\server\\share', true],
		['/Volumes/Disk', true],
		['/media/u/Disk', true],
		['/run/media/u/Disk', true],
		['/mnt/disk/notes', false],
		['/home/u/notes', false]
	])('%s is a mount root: %s', (path, root) => {
		expect(isMountRoot(path)).toBe(root);
	});
});
