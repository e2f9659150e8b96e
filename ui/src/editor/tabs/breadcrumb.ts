/**
 * The path of the open file in the document header. Inside a tracked folder
 * each folder leads into the sidebar tree; outside, the segments only say
 * that the file is not in a watched folder.
 */
import { keepLastSegments, standaloneBreadcrumbSegments } from '../../shell/paths';
import { treeKey } from '../../local/file-tree';
import type { FileRecord, FolderRecord } from '../../local/types';

export const OUTSIDE_FOLDERS = 'This file is outside your watched folders.';

export type CrumbTarget =
	| { kind: 'tracked'; folderId: string; path: string; expandKeys: string[] }
	| { kind: 'standalone'; absolutePath: string };

export interface Crumb {
	label: string;
	/** Absent for the ellipsis. */
	target?: CrumbTarget;
}

export interface BreadcrumbModel {
	segments: Crumb[];
	fullPath: string;
	/** Whether the tracked folder still exists (its segments may be followed). */
	navigable: boolean;
}

export function localBreadcrumbModel(file: FileRecord, folders: readonly FolderRecord[], root?: string): BreadcrumbModel {
	if (file.folderId === null) {
		const absolute = file.absolutePath ?? file.relativePath;
		const all = standaloneBreadcrumbSegments(absolute, root).filter((segment) => segment.label.trim() !== '');
		const [first, ...rest] = all;
		const { visible, truncated } = keepLastSegments(rest, 2);
		const segments: Crumb[] = [];
		if (first) segments.push({ label: first.label, target: { kind: 'standalone', absolutePath: first.path } });
		if (truncated) segments.push({ label: '…' });
		for (const segment of visible) segments.push({ label: segment.label, target: { kind: 'standalone', absolutePath: segment.path } });
		return { segments, fullPath: absolute, navigable: true };
	}
	const folder = folders.find((entry) => entry.id === file.folderId);
	const folderId = file.folderId;
	const parts = file.relativePath.split('/').slice(0, -1);
	const ancestors = parts.map((_, i) => parts.slice(0, i + 1).join('/'));
	const { visible, truncated } = keepLastSegments(ancestors, 2);
	const keysUpTo = (path: string) => [treeKey(folderId, ''), ...ancestors.filter((a) => a === path || path.startsWith(`${a}/`)).map((a) => treeKey(folderId, a))];
	const segments: Crumb[] = visible
		.map((path): Crumb => ({ label: path.split('/').pop() ?? '', target: { kind: 'tracked', folderId, path, expandKeys: keysUpTo(path) } }))
		.filter((crumb) => crumb.label.trim() !== '');
	if (truncated && segments.length > 0) segments.unshift({ label: '…' });
	const name = folder?.name ?? '';
	if (name.trim() !== '') segments.unshift({ label: name, target: { kind: 'tracked', folderId, path: '', expandKeys: [treeKey(folderId, '')] } });
	return { segments, fullPath: name.trim() !== '' ? `${name}/${file.relativePath}` : file.relativePath, navigable: folder !== undefined };
}
