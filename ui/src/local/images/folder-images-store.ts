/**
 * What the page knows of each tracked folder's images without listing the
 * disk again: the images changed in the last seven days (the sidebar's
 * recent images) and the directories that hold images. Full scans and the
 * watcher both feed it; a scan that started before a watcher update (or a
 * newer scan) never overwrites what that update found.
 */
import { writable, type Readable, type Writable } from 'svelte/store';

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
	/** Ticks whenever some folder's set of directories with images changed. */
	directoriesTurn: Readable<number>;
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

/** Every folder's cache, the directory subscribers, and the recent list as last published. */
interface ImagesState {
	clock: ImagesClock;
	folders: Map<string, FolderCache>;
	subscribers: Map<string, Set<() => void>>;
	recent: Writable<ImageRecord[]>;
	directoriesTurn: Writable<number>;
	published: string;
	/** The next expiry's timer. */
	timer: unknown;
}

export function createFolderImagesStore(clock: ImagesClock = systemClock): FolderImagesStore {
	const s: ImagesState = { clock, folders: new Map(), subscribers: new Map(), recent: writable<ImageRecord[]>([]), directoriesTurn: writable(0), published: '', timer: null };
	return {
		recent: { subscribe: s.recent.subscribe },
		imageDirectories: (folderId) => s.folders.get(folderId)?.dirs ?? new Set(),
		directoriesTurn: { subscribe: s.directoriesTurn.subscribe },
		policy: (folderId) => s.folders.get(folderId)?.policy ?? null,
		beginScan: (folderId) => beginScan(s, folderId),
		watch: (folderId, load) => watchImages(s, folderId, load),
		subscribeDirectory: (folderId, directory, run) => subscribeDirectory(s, folderId, directory, run),
		removeFolder(folderId) {
			if (s.folders.delete(folderId)) {
				settle(s);
				tick(s);
			}
		},
		dispose() {
			if (s.timer !== null) s.clock.clearTimeout(s.timer);
			s.timer = null;
		}
	};
}

function cache(s: ImagesState, folderId: string): FolderCache {
	let found = s.folders.get(folderId);
	if (!found) {
		found = { images: new Map(), dirs: new Set(), policy: null, scans: new Set(), queue: Promise.resolve() };
		s.folders.set(folderId, found);
	}
	return found;
}

function notify(s: ImagesState, folderId: string, dirs: Iterable<string>): void {
	for (const dir of new Set(dirs)) for (const run of [...(s.subscribers.get(`${folderId}\u0000${dir}`) ?? [])]) run();
}

/** Drops what aged out, publishes the list when its members changed, and sets the timer for the next expiry. */
function settle(s: ImagesState): void {
	const { clock } = s;
	const now = clock.now();
	let next = Infinity;
	const list: ImageRecord[] = [];
	for (const folder of s.folders.values()) {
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
	if (sig !== s.published) {
		s.published = sig;
		s.recent.set(list);
	}
	if (s.timer !== null) clock.clearTimeout(s.timer);
	s.timer = null;
	if (next !== Infinity) s.timer = clock.setTimeout(() => settle(s), Math.min(RECENT_IMAGE_DAYS_MS, Math.max(1, next - now)));
}

function tick(s: ImagesState): void {
	s.directoriesTurn.update((n) => n + 1);
}

function markNewer(folder: FolderCache, except: { paths: Set<string> } | null, paths: Iterable<string>): void {
	for (const scan of folder.scans) if (scan !== except) for (const path of paths) scan.paths.add(path);
}

function beginScan(s: ImagesState, folderId: string): ScanHandle {
	const folder = cache(s, folderId);
	const mine = { paths: new Set<string>() };
	folder.scans.add(mine);
	return {
		finish(result, complete) {
			if (!folder.scans.delete(mine) || s.folders.get(folderId) !== folder) return;
			const changed = new Set<string>();
			const found = new Map(result.recentImages.filter((i) => !mine.paths.has(i.relativePath)).map((i) => [i.relativePath, i]));
			const listed = complete ? null : (result.listedDirs ?? []);
			takeScannedImages(folder, mine, found, listed, changed);
			const dirs = new Set(result.imageDirs);
			const dirsChanged = takeScannedDirs(folder, mine, dirs, listed, changed);
			folder.policy = { gitignore: result.gitignore };
			markNewer(folder, mine, [...found.keys(), ...[...dirs].map((d) => `${d}/`)]);
			settle(s);
			if (dirsChanged) tick(s);
			notify(s, folderId, changed);
		}
	};
}

/** A scan's images into the cache, but for those something newer set; `listed` null: the scan was complete. */
function takeScannedImages(
	folder: FolderCache,
	mine: { paths: Set<string> },
	found: ReadonlyMap<string, ImageRecord>,
	listed: readonly string[] | null,
	changed: Set<string>
): void {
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
}

/** A scan's image directories into the cache, as `takeScannedImages` takes its images; true when the set changed. */
function takeScannedDirs(folder: FolderCache, mine: { paths: Set<string> }, dirs: ReadonlySet<string>, listed: readonly string[] | null, changed: Set<string>): boolean {
	let dirsChanged = false;
	for (const dir of folder.dirs) {
		const dropped = listed === null ? !dirs.has(dir) : listed.includes(dir) && !dirs.has(dir);
		if (dropped && !mine.paths.has(`${dir}/`)) {
			folder.dirs.delete(dir);
			changed.add(dir);
			dirsChanged = true;
		}
	}
	for (const dir of dirs) {
		if (!folder.dirs.has(dir) && !mine.paths.has(`${dir}/`)) {
			folder.dirs.add(dir);
			changed.add(dir);
			dirsChanged = true;
		}
	}
	return dirsChanged;
}

function watchImages(s: ImagesState, folderId: string, load: () => Promise<WatchedImage[]>): Promise<void> {
	const folder = cache(s, folderId);
	const run = folder.queue.then(async () => {
		const rows = await load();
		if (s.folders.get(folderId) !== folder) return;
		const changed = new Set<string>();
		let dirsChanged = false;
		for (const row of rows) {
			const dir = parentDirectory(row.relativePath);
			changed.add(dir);
			if (row.image && row.image.mtimeMs + RECENT_IMAGE_DAYS_MS > s.clock.now()) folder.images.set(row.relativePath, row.image);
			else folder.images.delete(row.relativePath);
			if (row.directoryHasImages) {
				if (!folder.dirs.has(dir)) {
					folder.dirs.add(dir);
					dirsChanged = true;
				}
			} else if (folder.dirs.delete(dir)) dirsChanged = true;
		}
		markNewer(folder, null, rows.flatMap((row) => [row.relativePath, `${parentDirectory(row.relativePath)}/`]));
		settle(s);
		if (dirsChanged) tick(s);
		notify(s, folderId, changed);
	});
	folder.queue = run.catch(() => undefined);
	return run;
}

function subscribeDirectory(s: ImagesState, folderId: string, directory: string, run: () => void): () => void {
	const key = `${folderId}\u0000${directory}`;
	let set = s.subscribers.get(key);
	if (!set) s.subscribers.set(key, (set = new Set()));
	set.add(run);
	return () => {
		set.delete(run);
		if (set.size === 0 && s.subscribers.get(key) === set) s.subscribers.delete(key);
	};
}

/** The page's one store of folder images. */
export const folderImagesStore = createFolderImagesStore();
