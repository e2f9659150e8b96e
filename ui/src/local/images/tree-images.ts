/**
 * The images the folder tree shows below the documents of its expanded
 * directories. Only directories the folder images store knows to hold
 * images are listed from the disk, each once, and again only when the store
 * says that directory changed; the tree asks for the listed images while it
 * flattens its rows and is told (`onChange`) when one directory's list is new.
 */
import type { FolderImage } from '../links/note-images';
import type { FolderImagesStore } from './folder-images-store';

export interface TreeImagesDeps {
	images: Pick<FolderImagesStore, 'imageDirectories' | 'subscribeDirectory'>;
	root(folderId: string): Promise<string | null>;
	list(folderId: string, root: string, dir: string): Promise<FolderImage[]>;
	onChange(): void;
}

export interface TreeImages {
	/** The directories (folder id, relative path) whose images the tree wants now; the others are let go. */
	want(dirs: Iterable<readonly [string, string]>): void;
	imagesOf(folderId: string, dir: string): readonly FolderImage[];
	dispose(): void;
}

interface Watched {
	folderId: string;
	dir: string;
	images: readonly FolderImage[];
	/** Raised by every new listing, so an older answer arriving late is dropped. */
	turn: number;
	stop: () => void;
}

const NONE: readonly FolderImage[] = [];

export function createTreeImages(deps: TreeImagesDeps): TreeImages {
	const watched = new Map<string, Watched>();
	const roots = new Map<string, Promise<string | null>>();
	let disposed = false;

	function rootOf(folderId: string): Promise<string | null> {
		let root = roots.get(folderId);
		if (root === undefined) {
			root = deps.root(folderId);
			roots.set(folderId, root);
		}
		return root;
	}

	async function refresh(entry: Watched): Promise<void> {
		const turn = ++entry.turn;
		const holds = deps.images.imageDirectories(entry.folderId).has(entry.dir);
		let images: readonly FolderImage[] = NONE;
		if (holds) {
			const root = await rootOf(entry.folderId);
			// Not known yet (the folder is still being added): asked again next time.
			if (root === null) roots.delete(entry.folderId);
			images = root === null ? NONE : await deps.list(entry.folderId, root, entry.dir).catch(() => NONE);
		}
		if (disposed || turn !== entry.turn || watched.get(key(entry.folderId, entry.dir)) !== entry) return;
		if (entry.images.length === 0 && images.length === 0) return;
		entry.images = images;
		deps.onChange();
	}

	const key = (folderId: string, dir: string) => `${folderId}\u0000${dir}`;

	return {
		want(dirs) {
			const wanted = new Set<string>();
			for (const [folderId, dir] of dirs) {
				const k = key(folderId, dir);
				wanted.add(k);
				if (watched.has(k)) continue;
				const entry: Watched = { folderId, dir, images: NONE, turn: 0, stop: () => {} };
				watched.set(k, entry);
				entry.stop = deps.images.subscribeDirectory(folderId, dir, () => void refresh(entry));
				void refresh(entry);
			}
			for (const [k, entry] of watched) {
				if (wanted.has(k)) continue;
				entry.stop();
				watched.delete(k);
			}
		},
		imagesOf: (folderId, dir) => watched.get(key(folderId, dir))?.images ?? NONE,
		dispose() {
			disposed = true;
			for (const entry of watched.values()) entry.stop();
			watched.clear();
		}
	};
}
