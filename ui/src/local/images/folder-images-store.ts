/**
 * What the page knows of each tracked folder's images without listing the
 * disk again: the images changed in the last seven days (the sidebar's
 * recent images) and the directories that hold images. Full scans and the
 * watcher both feed it; a scan that started before a watcher update (or a
 * newer scan) never overwrites what that update found.
 */
import { writable, type Readable } from 'svelte/store';

export const RECENT_IMAGE_DAYS_MS = 7 * 24 * 60 * 60 * 1000;

export interface ImageRecord {
	folderId: string;
	relativePath: string;
	name: string;
	mtimeMs: number;
	version: string;
	gitignored: boolean;
}

export interface ImageScanResult {
	recentImages: readonly ImageRecord[];
	/** Directories (relative, "" for the root) that hold images. */
	imageDirs: readonly string[];
	/** The root `.gitignore` patterns, null when they could not be read. */
	gitignore: string[] | null;
	/** For an incomplete scan: the directories it listed in full. */
	listedDirs?: readonly string[];
}

/** One watched path: the image as it is now (none when gone), and whether its directory still holds images. */
export interface WatchedImage {
	relativePath: string;
	image: ImageRecord | null;
	directoryHasImages: boolean;
}

export interface ImagesClock {
	now(): number;
	setTimeout(run: () => void, ms: number): unknown;
	clearTimeout(timer: unknown): void;
}

const systemClock: ImagesClock = {
	now: () => Date.now(),
	setTimeout: (run, ms) => setTimeout(run, ms),
	clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>)
};

interface FolderCache {
	images: Map<string, ImageRecord>;
	dirs: Set<string>;
	policy: { gitignore: string[] | null } | null;
	/** Paths and directories each running scan must leave alone (something newer set them). */
	scans: Set<{ paths: Set<string> }>;
	queue: Promise<void>;
}

export interface ScanHandle {
	finish(result: ImageScanResult, complete: boolean): void;
}

export interface FolderImagesStore {
	/** Every folder's recent images, newest first, then folder id, then path. */
	recent: Readable<ImageRecord[]>;
	imageDirectories(folderId: string): ReadonlySet<string>;
	policy(folderId: string): { gitignore: string[] | null } | null;
	beginScan(folderId: string): ScanHandle;
	/** Runs after the folder's previous update; `load` reads the paths' state from the disk. */
	watch(folderId: string, load: () => Promise<WatchedImage[]>): Promise<void>;
	subscribeDirectory(folderId: string, directory: string, run: () => void): () => void;
	removeFolder(folderId: string): void;
	dispose(): void;
}

export function parentDirectory(relativePath: string): string {
	const at = relativePath.lastIndexOf('/');
	return at < 0 ? '' : relativePath.slice(0, at);
}

function isWithin(path: string, dir: string): boolean {
	return dir === '' ? !path.includes('/') : parentDirectory(path) === dir;
}

function byRecency(a: ImageRecord, b: ImageRecord): number {
	return b.mtimeMs - a.mtimeMs || (a.folderId < b.folderId ? -1 : a.folderId > b.folderId ? 1 : 0) || (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0);
}

const signature = (list: readonly ImageRecord[]) =>
	list.map((i) => `${i.folderId}\u0000${i.relativePath}\u0000${i.mtimeMs}\u0000${i.version}\u0000${i.gitignored}`).join('\u0001');

export function createFolderImagesStore(clock: ImagesClock = systemClock): FolderImagesStore {
	const folders = new Map<string, FolderCache>();
	const subscribers = new Map<string, Set<() => void>>();
	const recent = writable<ImageRecord[]>([]);
	let published = '';
	let timer: unknown = null;

	function cache(folderId: string): FolderCache {
		let found = folders.get(folderId);
		if (!found) {
			found = { images: new Map(), dirs: new Set(), policy: null, scans: new Set(), queue: Promise.resolve() };
			folders.set(folderId, found);
		}
		return found;
	}

	function notify(folderId: string, dirs: Iterable<string>): void {
		for (const dir of new Set(dirs)) for (const run of [...(subscribers.get(`${folderId}\u0000${dir}`) ?? [])]) run();
	}

	/** Drops what aged out, publishes the list when its members changed, and sets the timer for the next expiry. */
	function settle(): void {
		const now = clock.now();
		let next = Infinity;
		const list: ImageRecord[] = [];
		for (const folder of folders.values()) {
			for (const [path, image] of folder.images) {
				const expires = image.mtimeMs + RECENT_IMAGE_DAYS_MS;
				if (expires <= now) folder.images.delete(path);
				else {
					list.push(image);
					next = Math.min(next, expires);
				}
			}
		}
		list.sort(byRecency);
		const sig = signature(list);
		if (sig !== published) {
			published = sig;
			recent.set(list);
		}
		if (timer !== null) clock.clearTimeout(timer);
		timer = null;
		if (next !== Infinity) timer = clock.setTimeout(settle, Math.min(RECENT_IMAGE_DAYS_MS, Math.max(1, next - now)));
	}

	function markNewer(folder: FolderCache, except: { paths: Set<string> } | null, paths: Iterable<string>): void {
		for (const scan of folder.scans) if (scan !== except) for (const path of paths) scan.paths.add(path);
	}

	return {
		recent: { subscribe: recent.subscribe },
		imageDirectories: (folderId) => folders.get(folderId)?.dirs ?? new Set(),
		policy: (folderId) => folders.get(folderId)?.policy ?? null,
		beginScan(folderId) {
			const folder = cache(folderId);
			const mine = { paths: new Set<string>() };
			folder.scans.add(mine);
			return {
				finish(result, complete) {
					if (!folder.scans.delete(mine) || folders.get(folderId) !== folder) return;
					const changed = new Set<string>();
					const found = new Map(result.recentImages.filter((i) => !mine.paths.has(i.relativePath)).map((i) => [i.relativePath, i]));
					const listed = complete ? null : (result.listedDirs ?? []);
					for (const [path] of folder.images) {
						if (found.has(path) || mine.paths.has(path)) continue;
						if (listed === null || listed.some((dir) => isWithin(path, dir))) {
							folder.images.delete(path);
							changed.add(parentDirectory(path));
						}
					}
					for (const [path, image] of found) {
						const old = folder.images.get(path);
						if (old && old.mtimeMs === image.mtimeMs && old.version === image.version && old.gitignored === image.gitignored) continue;
						folder.images.set(path, image);
						changed.add(parentDirectory(path));
					}
					const dirs = new Set(result.imageDirs);
					for (const dir of folder.dirs) {
						const dropped = complete ? !dirs.has(dir) : listed!.includes(dir) && !dirs.has(dir);
						if (dropped && !mine.paths.has(`${dir}/`)) {
							folder.dirs.delete(dir);
							changed.add(dir);
						}
					}
					for (const dir of dirs) {
						if (!folder.dirs.has(dir) && !mine.paths.has(`${dir}/`)) {
							folder.dirs.add(dir);
							changed.add(dir);
						}
					}
					folder.policy = { gitignore: result.gitignore };
					markNewer(folder, mine, [...found.keys(), ...[...dirs].map((d) => `${d}/`)]);
					settle();
					notify(folderId, changed);
				}
			};
		},
		watch(folderId, load) {
			const folder = cache(folderId);
			const run = folder.queue.then(async () => {
				const rows = await load();
				if (folders.get(folderId) !== folder) return;
				const changed = new Set<string>();
				for (const row of rows) {
					const dir = parentDirectory(row.relativePath);
					changed.add(dir);
					if (row.image && row.image.mtimeMs + RECENT_IMAGE_DAYS_MS > clock.now()) folder.images.set(row.relativePath, row.image);
					else folder.images.delete(row.relativePath);
					if (row.directoryHasImages) folder.dirs.add(dir);
					else folder.dirs.delete(dir);
				}
				markNewer(folder, null, rows.flatMap((row) => [row.relativePath, `${parentDirectory(row.relativePath)}/`]));
				settle();
				notify(folderId, changed);
			});
			folder.queue = run.catch(() => undefined);
			return run;
		},
		subscribeDirectory(folderId, directory, run) {
			const key = `${folderId}\u0000${directory}`;
			let set = subscribers.get(key);
			if (!set) subscribers.set(key, (set = new Set()));
			set.add(run);
			return () => {
				set.delete(run);
				if (set.size === 0 && subscribers.get(key) === set) subscribers.delete(key);
			};
		},
		removeFolder(folderId) {
			if (folders.delete(folderId)) settle();
		},
		dispose() {
			if (timer !== null) clock.clearTimeout(timer);
			timer = null;
		}
	};
}

/** The page's one store of folder images. */
export const folderImagesStore = createFolderImagesStore();
