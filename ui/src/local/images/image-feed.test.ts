import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFolderImagesStore } from './folder-images-store';
import { createImageFeed, type ImageFeedDeps } from './image-feed';
import { imageLocation, visibleRecentImages } from './recent-images';
import type { FolderRecord } from '../types';

const NOW = 1_000_000_000_000;
const folder: FolderRecord = { id: 'f', name: 'notes', lastScanned: 0, isGitRepo: false };

function feed(overrides: Partial<ImageFeedDeps> = {}) {
	const images = createFolderImagesStore({ now: () => NOW, setTimeout: () => 0, clearTimeout: () => {} });
	let emit: (payload: unknown) => void = () => {};
	const deps: ImageFeedDeps = {
		images,
		folders: () => [folder],
		subscribeFolders: () => () => {},
		rules: () => [],
		root: async () => '/home/u/notes',
		scan: async () => ({
			ok: true,
			value: {
				recentImages: [
					{ name: 'a.png', path: 'pics/a.png', mtimeMs: NOW - 1000, version: 'v1' },
					{ name: 'hidden.png', path: 'build/hidden.png', mtimeMs: NOW, version: 'v2' },
					{ name: 'notes.txt', path: 'notes.txt', mtimeMs: NOW, version: 'v3' }
				],
				imageDirs: ['pics', 'build'],
				imageGitignoreContent: 'build/\n',
				truncated: false,
				unreadableDirs: 0
			}
		}),
		stats: async (paths) => ({ ok: true, value: paths.map((p) => (p.endsWith('new.png') ? { status: 'present' as const, mtimeMs: NOW, version: 'v9' } : { status: 'absent' as const })) }),
		directoryHasImages: async () => false,
		onChange: (run) => ((emit = run), () => {}),
		now: () => NOW,
		log: vi.fn(),
		...overrides
	};
	createImageFeed(deps);
	return { images, emit: (payload: unknown) => emit(payload), deps };
}

describe('the image feed', () => {
	it("takes a folder's scan, marks what its .gitignore hides, and follows the watcher's image paths", async () => {
		const { images, emit } = feed();
		await vi.waitFor(() => expect(get(images.recent).map((i) => [i.relativePath, i.gitignored])).toEqual([['build/hidden.png', true], ['pics/a.png', false]]));
		expect(visibleRecentImages(get(images.recent), [folder], null).map((i) => i.relativePath)).toEqual(['pics/a.png']);
		expect(visibleRecentImages(get(images.recent), [folder], 'other')).toEqual([]);

		// A created image comes among the structural paths as well: it is looked at, not a reason to list the folder again.
		emit({
			folderId: 'f',
			kind: 'create',
			assetPaths: ['/home/u/notes/pics/a.png', '/home/u/notes/new.png', '/elsewhere/x.png', '/home/u/notes/doc.md'],
			directoryPaths: ['/home/u/notes/new.png']
		});
		await vi.waitFor(() => expect(get(images.recent).map((i) => i.relativePath)).toEqual(['build/hidden.png', 'new.png']));
		expect([...images.imageDirectories('f')].sort()).toEqual(['', 'build']);
	});

	it('lists the folder again after a directory moved, once the burst is over', async () => {
		let scans = 0;
		const { emit, deps } = feed();
		const scan = deps.scan;
		deps.scan = (root, config) => (scans++, scan(root, config));
		await vi.waitFor(() => expect(deps.images.imageDirectories('f').size).toBeGreaterThan(0));
		scans = 0;
		vi.useFakeTimers();
		try {
			for (let i = 0; i < 3; i++) emit({ folderId: 'f', kind: 'remove', assetPaths: [], directoryPaths: ['/home/u/notes/pics'] });
			vi.advanceTimersByTime(499);
			expect(scans).toBe(0);
			vi.advanceTimersByTime(1);
		} finally {
			vi.useRealTimers();
		}
		await vi.waitFor(() => expect(scans).toBe(1));
	});

	it('lists the folder again on an asset notice the watcher did not report, not on its echo', async () => {
		let scans = 0;
		let notify: (change: { folderId: string }) => void = () => {};
		let now = NOW;
		const { emit, deps } = feed({ onAssetNotice: (run) => ((notify = run), () => {}), now: () => now });
		const scan = deps.scan;
		deps.scan = (root, config) => (scans++, scan(root, config));
		await vi.waitFor(() => expect(deps.images.imageDirectories('f').size).toBeGreaterThan(0));
		scans = 0;
		vi.useFakeTimers();
		try {
			// The watcher's own report, then the notice it causes: nothing to list again.
			emit({ folderId: 'f', kind: 'create', assetPaths: ['/home/u/notes/new.png'], directoryPaths: [] });
			now += 2000;
			notify({ folderId: 'f' });
			vi.advanceTimersByTime(1000);
			expect(scans).toBe(0);
			// A notice with no report before it (a late watch start, a focus check): the folder's images are listed again.
			now += 5000;
			notify({ folderId: 'f' });
			notify({ folderId: 'other' });
			vi.advanceTimersByTime(500);
		} finally {
			vi.useRealTimers();
		}
		await vi.waitFor(() => expect(scans).toBe(1));
	});

	it('names the place of an image by its folder and directories', () => {
		expect(imageLocation({ relativePath: 'pics/2024/a.png' }, 'notes')).toBe('notes › pics › 2024');
		expect(imageLocation({ relativePath: 'a.png' }, 'notes')).toBe('notes');
	});
});
