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

export function planFavoriteOrder(
	files: readonly FileRecord[],
	favorites: readonly FolderFavoriteRecord[],
	folderIds: ReadonlySet<string>,
	request: FavoriteOrderRequest | undefined,
	now: number,
	newId: () => string
): FavoriteOrderPlan {
	const fileCopies = files.map((file) => ({ ...file }));
	const fileById = new Map(fileCopies.map((file) => [file.id, file]));
	let liveFavorites = favorites.map((favorite) => ({ ...favorite }));
	const changedFileIds = new Set<string>();
	const putFavoriteIds = new Set<string>();
	const deleteFavoriteIds = new Set<string>();

	const entries = (): Entry[] =>
		[
			...fileCopies
				.filter((file) => typeof file.favoritedAt === 'number')
				.map((record): Entry => ({ kind: 'file', id: record.id, record })),
			...liveFavorites.map((record): Entry => ({ kind: 'folder', id: record.id, record }))
		].sort(compareEntries);

	const setRank = (entry: Entry, rank: number): void => {
		if (entry.record.favoriteRank === rank) return;
		entry.record.favoriteRank = rank;
		if (entry.kind === 'file') changedFileIds.add(entry.id);
		else putFavoriteIds.add(entry.id);
	};

	const renumber = (ordered: readonly Entry[]): void => ordered.forEach((entry, i) => setRank(entry, i));

	// So a new favourite comes first.
	const rankBelowFirst = (): number => {
		const first = entries()[0];
		return first === undefined ? 0 : (rankOf(first) ?? 0) - 1;
	};

	const initial = entries();
	if (initial.some((entry) => rankOf(entry) === undefined)) renumber(initial);

	let applied = false;
	if (request?.kind === 'toggle') {
		const file = fileById.get(request.fileId);
		if (file !== undefined) {
			if (typeof file.favoritedAt === 'number') {
				delete file.favoritedAt;
				delete file.favoriteRank;
			} else {
				file.favoriteRank = rankBelowFirst();
				file.favoritedAt = now;
			}
			changedFileIds.add(file.id);
			applied = true;
		}
	} else if (request?.kind === 'set-folder' || request?.kind === 'toggle-folder') {
		const { folderId, relativePath } = request;
		if (isFolderFavoritePath(relativePath) && folderIds.has(folderId)) {
			const samePath = entries().filter(
				(entry): entry is Extract<Entry, { kind: 'folder' }> =>
					entry.kind === 'folder' && entry.record.folderId === folderId && entry.record.relativePath === relativePath
			);
			const wanted =
				request.kind === 'set-folder'
					? request.wanted
					: !samePath.some((entry) => entry.record.missingSince === undefined);
			const rank = rankBelowFirst();
			const dropped = new Set(samePath.map((entry) => entry.id));
			liveFavorites = liveFavorites.filter((favorite) => !dropped.has(favorite.id));
			for (const id of dropped) {
				deleteFavoriteIds.add(id);
				putFavoriteIds.delete(id);
			}
			if (wanted) {
				const best = samePath[0]?.record;
				const kept: FolderFavoriteRecord = best
					? { ...best }
					: { id: FOLDER_FAVORITE_ID_PREFIX + newId(), kind: 'folder', folderId, relativePath, favoritedAt: now, favoriteRank: rank };
				delete kept.missingSince;
				liveFavorites.push(kept);
				deleteFavoriteIds.delete(kept.id);
				putFavoriteIds.add(kept.id);
			}
			applied = true;
		}
	} else if (request?.kind === 'reorder') {
		const ordered = entries();
		const visibleIds = new Set(request.visibleIds);
		const visible = ordered.filter((entry) => visibleIds.has(entry.id));
		const moving = visible.find((entry) => entry.id === request.fileId);
		const beforeVisible = request.beforeId === null || visible.some((entry) => entry.id === request.beforeId);
		if (moving !== undefined && beforeVisible) {
			applied = true;
			if (request.beforeId !== request.fileId) {
				const rest = visible.filter((entry) => entry !== moving);
				const at = request.beforeId === null ? rest.length : rest.findIndex((entry) => entry.id === request.beforeId);
				rest.splice(at, 0, moving);
				// Hidden entries keep their slots; the visible ones fill theirs in the new order.
				let next = 0;
				renumber(ordered.map((entry) => (visibleIds.has(entry.id) ? (rest[next++] as Entry) : entry)));
			}
		}
	}

	return {
		files: fileCopies,
		changedFiles: fileCopies.filter((file) => changedFileIds.has(file.id)),
		putFavorites: liveFavorites.filter((favorite) => putFavoriteIds.has(favorite.id)),
		deleteFavoriteIds: [...deleteFavoriteIds],
		applied
	};
}
