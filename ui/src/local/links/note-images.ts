/**
 * The images of a tracked folder as the image viewer lists and shows them:
 * the image route's keys, one directory's images in name order, and the
 * viewer's display address through the host's image resolution.
 */
import { invokeCommand, errorMessage, type CommandResult, type DirEntryInfo } from '../../desktop/bridge';
import { assetUrl } from '../backend/path-forms';
import { SCAN_IMAGE_EXTENSIONS } from '../rules/scan-filter';

export const VIEWER_EXTENSIONS = SCAN_IMAGE_EXTENSIONS;
export const IMAGE_UNAVAILABLE = 'Image is unavailable';

export interface FolderImage {
	folderId: string;
	relativePath: string;
	name: string;
	mtimeMs: number;
	version: string;
}

function hasViewerExtension(name: string): boolean {
	const lower = name.toLowerCase();
	return VIEWER_EXTENSIONS.some((ext) => lower.endsWith(ext) && lower.length > ext.length);
}

/** The image route's folder and path when they name an image the viewer can show, else null. */
export function imageRouteOf(params: URLSearchParams): { folderId: string; image: string } | null {
	const folderId = params.get('imageFolder');
	const image = params.get('image');
	if (!folderId || !image) return null;
	const segments = image.split('/');
	if (segments.some((s) => s === '' || s === '.' || s === '..')) return null;
	if (!hasViewerExtension(segments[segments.length - 1]!)) return null;
	return { folderId, image };
}

export function imageRouteHref(folderId: string, image: string): string {
	return `/edit?${new URLSearchParams({ imageFolder: folderId, image }).toString()}`;
}

/** Name order: the locale's, then code units. */
function byName(a: FolderImage, b: FolderImage): number {
	return a.name.localeCompare(b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
}

export interface ImageListHost {
	readDir(path: string, imageExtensions: readonly string[]): Promise<CommandResult<DirEntryInfo[]>>;
}

export const hostImageList: ImageListHost = {
	readDir: (path, imageExtensions) => invokeCommand<DirEntryInfo[]>('fs_read_dir', { path, imageExtensions })
};

/** The viewer images of one directory of a folder (`relativeDir` "" for its root), in name order. */
export async function readImageDirectory(
	folderId: string,
	root: string,
	relativeDir: string,
	host: ImageListHost = hostImageList
): Promise<FolderImage[]> {
	const path = relativeDir ? `${root.replace(/\/+$/, '')}/${relativeDir}` : root;
	const listed = await host.readDir(path, VIEWER_EXTENSIONS);
	if (!listed.ok) return [];
	return listed.value
		.filter((e) => e.is_file && hasViewerExtension(e.name))
		.map((e) => ({
			folderId,
			relativePath: relativeDir ? `${relativeDir}/${e.name}` : e.name,
			name: e.name,
			mtimeMs: e.mtime_ms ?? 0,
			version: e.image_version ?? ''
		}))
		.sort(byName);
}

interface ResolvedAsset {
	path: string;
	version: string;
}

export type ResolveViewerCommand = (path: string, roots: string[], viewerExtensions: readonly string[]) => Promise<CommandResult<ResolvedAsset>>;

const hostResolve: ResolveViewerCommand = (path, roots, viewerExtensions) =>
	invokeCommand<ResolvedAsset>('fs_resolve_image_asset', { path, roots, viewerExtensions });

/** The address the viewer shows an image of the folder at `root` under. */
export async function resolveViewerImageSrc(
	relativePath: string,
	root: string | null,
	command: ResolveViewerCommand = hostResolve
): Promise<{ ok: true; url: string } | { ok: false; reason: string }> {
	if (!root || !hasViewerExtension(relativePath)) return { ok: false, reason: IMAGE_UNAVAILABLE };
	const answer = await command(`${root.replace(/\/+$/, '')}/${relativePath}`, [root], VIEWER_EXTENSIONS);
	if (!answer.ok) return { ok: false, reason: errorMessage(answer.error) };
	return { ok: true, url: assetUrl(answer.value.path, answer.value.version) };
}
