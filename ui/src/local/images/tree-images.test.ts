import { describe, expect, it, vi } from 'vitest';
import { createFolderImagesStore, type ImageRecord } from './folder-images-store';
import { interleaveImages } from './recent-images';
import { createTreeImages } from './tree-images';
import type { FolderImage } from '../links/note-images';
import type { ListRow } from '../sidebar/sidebar-lists';

const NOW = 1_000_000_000_000;
const image = (relativePath: string, mtimeMs = NOW): ImageRecord => ({
	folderId: 'f',
	relativePath,
	name: relativePath.split('/').pop() as string,
	mtimeMs,
	version: 'v',
	gitignored: false
});

function setup() {
	const images = createFolderImagesStore({ now: () => NOW, setTimeout: () => 0, clearTimeout: () => {} });
	const disk = new Map<string, FolderImage[]>([['pics', [image('pics/a.png')]]]);
	const list = vi.fn(async (_folderId: string, _root: string, dir: string) => disk.get(dir) ?? []);
	const onChange = vi.fn();
	const tree = createTreeImages({ images, root: async () => '/home/u/notes', list, onChange });
	const scan = (dirs: string[]) => images.beginScan('f').finish({ recentImages: [], imageDirs: dirs, gitignore: [] }, true);
	const names = (dir: string) => tree.imagesOf('f', dir).map((i) => i.name);
	return { images, disk, list, onChange, tree, scan, names };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the tree\'s images of its expanded directories', () => {
	it('lists only directories known to hold images, again when the store reports that directory, and lets collapsed ones go', async () => {
		const t = setup();
		t.tree.want([['f', ''], ['f', 'pics']]);
		await tick();
		expect(t.list).not.toHaveBeenCalled();
		t.scan(['pics']);
		await tick();
		expect(t.names('pics')).toEqual(['a.png']);
		expect(t.list).toHaveBeenCalledTimes(1);
		expect(t.onChange).toHaveBeenCalledTimes(1);

		t.disk.set('pics', [image('pics/a.png'), image('pics/b.png')]);
		await t.images.watch('f', async () => [{ relativePath: 'pics/b.png', image: image('pics/b.png'), directoryHasImages: true }]);
		await tick();
		expect(t.names('pics')).toEqual(['a.png', 'b.png']);
		expect(t.list).toHaveBeenCalledTimes(2);

		t.tree.want([['f', '']]);
		await t.images.watch('f', async () => [{ relativePath: 'pics/c.png', image: image('pics/c.png'), directoryHasImages: true }]);
		await tick();
		expect(t.list).toHaveBeenCalledTimes(2);
		expect(t.names('pics')).toEqual([]);
	});

	it('empties a directory whose last image went, and drops a listing overtaken by a newer one', async () => {
		const t = setup();
		t.scan(['pics']);
		let release: () => void = () => {};
		t.list.mockImplementationOnce(() => new Promise((resolve) => (release = () => resolve([image('pics/old.png')]))));
		t.tree.want([['f', 'pics']]);
		await tick();
		t.disk.set('pics', [image('pics/new.png')]);
		await t.images.watch('f', async () => [{ relativePath: 'pics/new.png', image: image('pics/new.png'), directoryHasImages: true }]);
		await tick();
		release();
		await tick();
		expect(t.names('pics')).toEqual(['new.png']);

		await t.images.watch('f', async () => [{ relativePath: 'pics/new.png', image: null, directoryHasImages: false }]);
		await tick();
		expect(t.names('pics')).toEqual([]);
	});
});

describe('Recent with its images', () => {
	const doc = (id: string, time: number): ListRow => ({ id, file: null, title: id, time });
	it.each<[string, number[], number[], string[]]>([
		['no images: the rows as they were', [5, 3], [], ['d5', 'd3']],
		['an image between older and newer documents', [9, 2], [5], ['d9', 'i5', 'd2']],
		['an image as old as a document comes after it', [5], [5], ['d5', 'i5']],
		['images newer and older than all documents', [4], [8, 7, 1], ['i8', 'i7', 'd4', 'i1']]
	])('%s', (_name, docs, images, expected) => {
		const rows = interleaveImages(
			docs.map((time) => doc(`d${time}`, time)),
			images.map((time) => image(`i${time}.png`, time))
		);
		expect(rows.map((row) => (row.image ? `i${row.time}` : row.id))).toEqual(expected);
	});
});
