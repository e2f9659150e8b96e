/**
 * The one ordering of favourites (files and subfolders together) and the
 * changes to it: toggling a file, setting or toggling a subfolder, and moving
 * an entry in front of another. Pure: the database runs the plan inside one
 * transaction over the records it read.
 */
import { contentTime } from './records';
import type { FavoriteOrderRequest, FileRecord, FolderFavoriteRecord } from '../types';

export const FOLDER_FAVORITE_ID_PREFIX = 'folder-favorite:';

type Entry =
	| { kind: 'file'; id: string; record: FileRecord }
	| { kind: 'folder'; id: string; record: FolderFavoriteRecord };

export interface FavoriteOrderPlan {
	/** Every file record, with the changes applied. */
	files: FileRecord[];
	changedFiles: FileRecord[];
	putFavorites: FolderFavoriteRecord[];
	deleteFavoriteIds: string[];
	applied: boolean;
}

function rankOf(entry: Entry): number | undefined {
	const rank = entry.record.favoriteRank;
	return typeof rank === 'number' && Number.isFinite(rank) ? rank : undefined;
}

function recency(record: FileRecord): number {
	return Math.max(contentTime(record), record.manuallyOpenedAt ?? 0);
}

function compareIds(a: string, b: string): number {
	return a < b ? -1 : a > b ? 1 : 0;
}

function compareEntries(a: Entry, b: Entry): number {
	const ra = rankOf(a);
	const rb = rankOf(b);
	if (ra !== rb) {
		if (ra === undefined) return 1;
		if (rb === undefined) return -1;
		return ra - rb;
	}
	if (a.kind === 'file' && b.kind === 'file') {
		const byRecency = recency(b.record) - recency(a.record);
		if (byRecency !== 0) return byRecency;
	}
	return compareIds(a.id, b.id);
}

function isFolderFavoritePath(relativePath: string): boolean {
	return relativePath !== '' && relativePath.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

/** The copies a plan changes, and what it noted of its changes so far. */
interface OrderWork {
	fileCopies: FileRecord[];
	fileById: Map<string, FileRecord>;
	liveFavorites: FolderFavoriteRecord[];
	changedFileIds: Set<string>;
	putFavoriteIds: Set<string>;
	deleteFavoriteIds: Set<string>;
}

export function planFavoriteOrder(
	files: readonly FileRecord[],
	favorites: readonly FolderFavoriteRecord[],
	folderIds: ReadonlySet<string>,
	request: FavoriteOrderRequest | undefined,
	now: number,
	newId: () => string
): FavoriteOrderPlan {
	const fileCopies = files.map((file) => ({ ...file }));
	const w: OrderWork = {
		fileCopies,
		fileById: new Map(fileCopies.map((file) => [file.id, file])),
		liveFavorites: favorites.map((favorite) => ({ ...favorite })),
		changedFileIds: new Set(),
		putFavoriteIds: new Set(),
		deleteFavoriteIds: new Set()
	};
	const initial = entries(w);
	if (initial.some((entry) => rankOf(entry) === undefined)) renumber(w, initial);

	let applied = false;
	if (request?.kind === 'toggle') applied = applyToggle(w, request.fileId, now);
	else if (request?.kind === 'set-folder' || request?.kind === 'toggle-folder') applied = applyFolder(w, request, folderIds, now, newId);
	else if (request?.kind === 'reorder') applied = applyReorder(w, request);

	return {
		files: fileCopies,
		changedFiles: fileCopies.filter((file) => w.changedFileIds.has(file.id)),
		putFavorites: w.liveFavorites.filter((favorite) => w.putFavoriteIds.has(favorite.id)),
		deleteFavoriteIds: [...w.deleteFavoriteIds],
		applied
	};
}

function entries(w: OrderWork): Entry[] {
	return [
		...w.fileCopies
			.filter((file) => typeof file.favoritedAt === 'number')
			.map((record): Entry => ({ kind: 'file', id: record.id, record })),
		...w.liveFavorites.map((record): Entry => ({ kind: 'folder', id: record.id, record }))
	].sort(compareEntries);
}

function setRank(w: OrderWork, entry: Entry, rank: number): void {
	if (entry.record.favoriteRank === rank) return;
	entry.record.favoriteRank = rank;
	if (entry.kind === 'file') w.changedFileIds.add(entry.id);
	else w.putFavoriteIds.add(entry.id);
}

function renumber(w: OrderWork, ordered: readonly Entry[]): void {
	ordered.forEach((entry, i) => setRank(w, entry, i));
}

// So a new favourite comes first.
function rankBelowFirst(w: OrderWork): number {
	const first = entries(w)[0];
	return first === undefined ? 0 : (rankOf(first) ?? 0) - 1;
}

function applyToggle(w: OrderWork, fileId: string, now: number): boolean {
	const file = w.fileById.get(fileId);
	if (file === undefined) return false;
	if (typeof file.favoritedAt === 'number') {
		delete file.favoritedAt;
		delete file.favoriteRank;
	} else {
		file.favoriteRank = rankBelowFirst(w);
		file.favoritedAt = now;
	}
	w.changedFileIds.add(file.id);
	return true;
}

function applyFolder(
	w: OrderWork,
	request: Extract<FavoriteOrderRequest, { kind: 'set-folder' | 'toggle-folder' }>,
	folderIds: ReadonlySet<string>,
	now: number,
	newId: () => string
): boolean {
	const { folderId, relativePath } = request;
	if (!isFolderFavoritePath(relativePath) || !folderIds.has(folderId)) return false;
	const samePath = entries(w).filter(
		(entry): entry is Extract<Entry, { kind: 'folder' }> =>
			entry.kind === 'folder' && entry.record.folderId === folderId && entry.record.relativePath === relativePath
	);
	const wanted = request.kind === 'set-folder' ? request.wanted : !samePath.some((entry) => entry.record.missingSince === undefined);
	const rank = rankBelowFirst(w);
	const dropped = new Set(samePath.map((entry) => entry.id));
	w.liveFavorites = w.liveFavorites.filter((favorite) => !dropped.has(favorite.id));
	for (const id of dropped) {
		w.deleteFavoriteIds.add(id);
		w.putFavoriteIds.delete(id);
	}
	if (wanted) {
		const best = samePath[0]?.record;
		const kept: FolderFavoriteRecord = best
			? { ...best }
			: { id: FOLDER_FAVORITE_ID_PREFIX + newId(), kind: 'folder', folderId, relativePath, favoritedAt: now, favoriteRank: rank };
		delete kept.missingSince;
		w.liveFavorites.push(kept);
		w.deleteFavoriteIds.delete(kept.id);
		w.putFavoriteIds.add(kept.id);
	}
	return true;
}

function applyReorder(w: OrderWork, request: Extract<FavoriteOrderRequest, { kind: 'reorder' }>): boolean {
	const ordered = entries(w);
	const visibleIds = new Set(request.visibleIds);
	const visible = ordered.filter((entry) => visibleIds.has(entry.id));
	const moving = visible.find((entry) => entry.id === request.fileId);
	const beforeVisible = request.beforeId === null || visible.some((entry) => entry.id === request.beforeId);
	if (moving === undefined || !beforeVisible) return false;
	if (request.beforeId !== request.fileId) {
		const rest = visible.filter((entry) => entry !== moving);
		const at = request.beforeId === null ? rest.length : rest.findIndex((entry) => entry.id === request.beforeId);
		rest.splice(at, 0, moving);
		// Hidden entries keep their slots; the visible ones fill theirs in the new order.
		let next = 0;
		renumber(w, ordered.map((entry) => (visibleIds.has(entry.id) ? (rest[next++] as Entry) : entry)));
	}
	return true;
}
