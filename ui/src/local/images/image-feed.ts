/**
 * Fills the folder images store on the desktop: each tracked folder is
 * scanned once for its recent images and image directories when it first
 * shows up, and the folder watcher's image paths are looked at again as
 * they change. Started by whatever shows images first; runs for the page.
 */
import { errorMessage, fsScanTree, invokeCommand, isDesktop, listen, type CommandResult } from '../../desktop/bridge';
import { RECENT_IMAGE_WINDOW_MS, SCAN_DIR_BUDGET } from '../backend/desktop-core';
import { isGitignored, parseGitignore } from '../rules/gitignore';
import { localFilesStore } from '../store/local-files-store';
import { readImageDirectory, VIEWER_EXTENSIONS } from '../links/note-images';
import { buildScanFilter, SCAN_IMAGE_EXTENSIONS } from '../rules/scan-filter';
import type { FolderRecord } from '../types';
import { folderImagesStore, parentDirectory, type FolderImagesStore, type ImageRecord, type WatchedImage } from './folder-images-store';

interface StatRow {
	status: 'present' | 'absent' | 'unknown';
	mtimeMs?: number;
	version?: string;
}

export interface ImageFeedDeps {
	images: FolderImagesStore;
	folders(): readonly FolderRecord[];
	subscribeFolders(run: () => void): () => void;
	rules(folderId: string): readonly string[];
	root(folderId: string): Promise<string | null>;
	scan(root: string, config: object): Promise<CommandResult<{ recentImages?: { name: string; path: string; mtimeMs: number; version: string }[]; imageDirs?: string[]; imageGitignoreContent?: string; truncated: boolean; unreadableDirs: number }>>;
	stats(paths: string[], root: string, isHome: boolean): Promise<CommandResult<StatRow[]>>;
	directoryHasImages(folderId: string, root: string, dir: string): Promise<boolean>;
	onChange(run: (payload: unknown) => void): () => void;
	/** The store's asset notices: they also come when the watcher could not report (a late start, a focus check). */
	onAssetNotice?(run: (change: { folderId: string }) => void): () => void;
	now(): number;
	log(message: string, error: unknown): void;
}

const RESCAN_DELAY_MS = 500;
/** An asset notice this soon after the watcher's own report of that folder is its echo: the images are already up to date. */
const NOTICE_ECHO_MS = 3000;
const lower = (name: string) => name.toLowerCase();
const isViewerImage = (name: string) => VIEWER_EXTENSIONS.some((ext) => lower(name).endsWith(ext) && name.length > ext.length);

/** The roots found for the folders scanned so far, and the rescans waiting. */
interface FeedState {
	deps: ImageFeedDeps;
	roots: Map<string, string>;
	scanned: Set<string>;
	stopped: boolean;
	rescans: Map<string, ReturnType<typeof setTimeout>>;
	/** When the watcher last reported each folder. */
	lastReport: Map<string, number>;
}

export function createImageFeed(deps: ImageFeedDeps): () => void {
	const s: FeedState = { deps, roots: new Map(), scanned: new Set(), stopped: false, rescans: new Map(), lastReport: new Map() };
	const stopFolders = deps.subscribeFolders(() => followFolders(s));
	const stopChanges = deps.onChange((payload) => onChange(s, payload));
	const stopNotices = deps.onAssetNotice?.((change) => onNotice(s, change)) ?? (() => {});
	followFolders(s);
	return () => {
		s.stopped = true;
		for (const timer of s.rescans.values()) clearTimeout(timer);
		stopFolders();
		stopChanges();
		stopNotices();
	};
}

async function scanFolder(s: FeedState, folder: FolderRecord): Promise<void> {
	const { deps } = s;
	const root = await deps.root(folder.id);
	if (s.stopped || root === null) return;
	s.roots.set(folder.id, root);
	const handle = deps.images.beginScan(folder.id);
	const config = {
		...buildScanFilter(deps.rules(folder.id), folder),
		// Only the images are wanted: the notes (tens of thousands in a large folder) are not listed back.
		trackedExtensions: [],
		maxDepth: null,
		dirBudget: SCAN_DIR_BUDGET,
		scanId: `images-${folder.id}-${deps.now()}`,
		emitProgress: false,
		recentImages: { extensions: [...SCAN_IMAGE_EXTENSIONS], modifiedSinceMs: deps.now() - RECENT_IMAGE_WINDOW_MS }
	};
	const answer = await deps.scan(root, config);
	if (!answer.ok) return deps.log('[images] folder image scan failed:', errorMessage(answer.error));
	const result = answer.value;
	const patterns = result.imageGitignoreContent === undefined ? null : parseGitignore(result.imageGitignoreContent);
	const recentImages: ImageRecord[] = (result.recentImages ?? [])
		.filter((image) => isViewerImage(image.name))
		.map((image) => ({
			folderId: folder.id,
			relativePath: image.path,
			name: image.name,
			mtimeMs: image.mtimeMs,
			version: image.version,
			gitignored: patterns === null || isGitignored(image.path, patterns)
		}));
	handle.finish({ recentImages, imageDirs: result.imageDirs ?? [], gitignore: patterns }, !result.truncated && result.unreadableDirs === 0);
}

function followFolders(s: FeedState): void {
	const { deps, scanned } = s;
	const present = new Set(deps.folders().map((folder) => folder.id));
	for (const folder of deps.folders()) {
		if (scanned.has(folder.id)) continue;
		scanned.add(folder.id);
		void scanFolder(s, folder).catch((error: unknown) => deps.log('[images] folder image scan failed:', error));
	}
	for (const id of [...scanned]) {
		if (present.has(id)) continue;
		scanned.delete(id);
		s.roots.delete(id);
		deps.images.removeFolder(id);
	}
}

async function load(s: FeedState, folder: FolderRecord, root: string, relativePaths: string[]): Promise<WatchedImage[]> {
	const { deps } = s;
	const prefix = root.replace(/\/+$/, '');
	const answer = await deps.stats(relativePaths.map((path) => `${prefix}/${path}`), root, folder.isHome === true);
	if (!answer.ok) throw new Error(errorMessage(answer.error));
	const patterns = deps.images.policy(folder.id)?.gitignore ?? null;
	const rows: WatchedImage[] = [];
	const emptied = new Map<string, Promise<boolean>>();
	for (const [i, relativePath] of relativePaths.entries()) {
		const stat = answer.value[i];
		if (!stat || stat.status === 'unknown') continue;
		if (stat.status === 'present') {
			const name = relativePath.slice(relativePath.lastIndexOf('/') + 1);
			const image = { folderId: folder.id, relativePath, name, mtimeMs: stat.mtimeMs ?? 0, version: stat.version ?? '', gitignored: patterns === null || isGitignored(relativePath, patterns) };
			rows.push({ relativePath, image, directoryHasImages: true });
			continue;
		}
		const dir = parentDirectory(relativePath);
		if (!emptied.has(dir)) emptied.set(dir, deps.directoryHasImages(folder.id, root, dir));
		rows.push({ relativePath, image: null, directoryHasImages: await emptied.get(dir)! });
	}
	return rows;
}

/** A directory moved or removed, or the watcher lost track: the folder's images are listed again, once the burst is over. */
function rescanSoon(s: FeedState, folder: FolderRecord): void {
	const { rescans } = s;
	const pending = rescans.get(folder.id);
	if (pending !== undefined) clearTimeout(pending);
	rescans.set(
		folder.id,
		setTimeout(() => {
			rescans.delete(folder.id);
			if (!s.stopped && s.scanned.has(folder.id)) void scanFolder(s, folder).catch((error: unknown) => s.deps.log('[images] folder image scan failed:', error));
		}, RESCAN_DELAY_MS)
	);
}

function onChange(s: FeedState, payload: unknown): void {
	const { deps } = s;
	const raw = (payload ?? {}) as { folderId?: unknown; kind?: unknown; assetPaths?: unknown; directoryPaths?: unknown };
	if (typeof raw.folderId !== 'string') return;
	const folder = deps.folders().find((entry) => entry.id === raw.folderId);
	const root = s.roots.get(raw.folderId);
	if (!folder || root === undefined) return;
	s.lastReport.set(folder.id, deps.now());
	const assets = Array.isArray(raw.assetPaths) ? (raw.assetPaths as unknown[]) : [];
	// An image created or removed is listed among the structural paths too; only real directories call for a new listing.
	const directories = Array.isArray(raw.directoryPaths) ? (raw.directoryPaths as unknown[]).filter((path) => !assets.includes(path)) : [];
	if (raw.kind === 'rescan' || directories.length > 0) return rescanSoon(s, folder);
	if (!Array.isArray(raw.assetPaths)) return;
	const prefix = `${root.replace(/\/+$/, '')}/`;
	const relative = (raw.assetPaths as unknown[])
		.filter((path): path is string => typeof path === 'string' && path.startsWith(prefix) && isViewerImage(path))
		.map((path) => path.slice(prefix.length));
	if (relative.length === 0) return;
	void deps.images.watch(folder.id, () => load(s, folder, root, relative)).catch((error: unknown) => deps.log('[images] image update failed:', error));
}

/** Images can change while no watcher reports them (before it starts, while it is down): a notice the watcher did not cause lists them again. */
function onNotice(s: FeedState, { folderId }: { folderId: string }): void {
	const folder = s.deps.folders().find((entry) => entry.id === folderId);
	if (!folder || s.deps.now() - (s.lastReport.get(folderId) ?? -Infinity) < NOTICE_ECHO_MS) return;
	rescanSoon(s, folder);
}

let running = false;

/** Starts the page's feed once (desktop only). */
export function ensureImageFeed(): void {
	if (running || !isDesktop()) return;
	running = true;
	const store = localFilesStore;
	let folders: readonly FolderRecord[] = store.getState().folders;
	createImageFeed({
		images: folderImagesStore,
		folders: () => folders,
		subscribeFolders: (run) =>
			store.subscribe((state) => {
				if (state.folders === folders || !state.filesLoaded) return;
				folders = state.folders;
				run();
			}),
		rules: (folderId) => store.getState().excludedPathsByFolder[folderId] ?? [],
		root: (folderId) => store.getTrackedFolderRootPath(folderId),
		scan: (root, config) => fsScanTree(root, config),
		stats: (paths, root, isHome) => invokeCommand<StatRow[]>('fs_recent_image_stats', { paths, root, extensions: [...VIEWER_EXTENSIONS], isHome }),
		directoryHasImages: async (folderId, root, dir) => (await readImageDirectory(folderId, root, dir)).length > 0,
		onChange: (run) => listen('fs:change', run),
		onAssetNotice: (run) => store.onAssetChange(run),
		now: () => Date.now(),
		log: (message, error) => console.warn(message, error)
	});
}
