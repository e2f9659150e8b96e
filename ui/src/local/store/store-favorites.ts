/**
 * Favourites and the edited-here mark as the store keeps them: the database
 * decides the order (one transaction per change), the state takes the
 * favourite fields back, and other windows of the page hear of each change
 * through a local-storage notice.
 */
import { errorText, type StoreCore } from './store-core';
import type { FileRecord } from '../types';

export const SIDEBAR_CHANGE_KEY = 'desktop-local-file-sidebar-change';

interface SidebarNotice {
	id?: string;
	favoriteOrder?: boolean;
	nonce: string;
}

function nonce(): string {
	return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
}

/** The state's record with the database's favourite fields and the later edited mark. */
function withFavoriteFields(file: FileRecord, fresh: FileRecord): FileRecord {
	const next: FileRecord = { ...file };
	if (fresh.favoritedAt === undefined) delete next.favoritedAt;
	else next.favoritedAt = fresh.favoritedAt;
	if (fresh.favoriteRank === undefined) delete next.favoriteRank;
	else next.favoriteRank = fresh.favoriteRank;
	const edited = Math.max(file.editedInAppAt ?? 0, fresh.editedInAppAt ?? 0);
	if (edited > 0) next.editedInAppAt = edited;
	return next;
}

interface FavoritesState {
	core: StoreCore;
	storage: () => Pick<Storage, 'setItem'> | null;
	db: StoreCore['deps']['db'];
	state: StoreCore['state'];
}

export function createFavorites(core: StoreCore, storage: () => Pick<Storage, 'setItem'> | null) {
	const f: FavoritesState = { core, storage, db: core.deps.db, state: () => core.state() };
	return {
		toggleFavorite: toggleFavorite.bind(null, f),
		reorderFavorite: reorderFavorite.bind(null, f),
		setFolderFavorite: setFolderFavorite.bind(null, f),
		reloadFavoriteFields: reloadFavoriteFields.bind(null, f),
		onStorageNotice: onStorageNotice.bind(null, f),
		listen: listen.bind(null, f),
		post: post.bind(null, f)
	};
}

function post(f: FavoritesState, notice: Omit<SidebarNotice, 'nonce'>): void {
	try {
		f.storage()?.setItem(SIDEBAR_CHANGE_KEY, JSON.stringify({ ...notice, nonce: nonce() }));
	} catch (error) {
		f.core.log('favorite order notification failed:', errorText(error));
	}
}

/** Takes the favourite fields (and the later edited mark) from the database's records. */
async function reloadFavoriteFields(f: FavoritesState, keepId?: string, records?: readonly FileRecord[]): Promise<void> {
	const stored = records ?? (await f.db.getAllFiles());
	const folderFavorites = await f.db.getFolderFavorites();
	const byId = new Map(stored.map((record) => [record.id, record]));
	const files: FileRecord[] = [];
	for (const file of f.state().files) {
		const fresh = byId.get(file.id);
		if (fresh !== undefined) files.push(withFavoriteFields(file, fresh));
	}
	if (keepId !== undefined && !files.some((file) => file.id === keepId)) {
		const kept = byId.get(keepId);
		if (kept !== undefined) files.push(kept);
	}
	f.core.write({ files, folderFavorites });
}

async function toggleFavorite(f: FavoritesState, fileId: string): Promise<void> {
	let result;
	try {
		result = await f.db.updateFavoriteOrder({ kind: 'toggle', fileId });
	} catch (error) {
		f.core.log('favorite update failed:', errorText(error));
		f.core.notify('Could not update Favorites');
		return;
	}
	if (result.applied) post(f, { id: fileId, favoriteOrder: true });
	try {
		await reloadFavoriteFields(f, fileId, result.files);
	} catch (error) {
		f.core.log('favorite order refresh failed:', errorText(error));
		f.core.notify('Favorites were saved, but the list could not refresh');
	}
}

async function reorderFavorite(f: FavoritesState, fileId: string, beforeId: string | null, visibleIds: readonly string[]): Promise<string[] | null> {
	let result;
	try {
		result = await f.db.updateFavoriteOrder({ kind: 'reorder', fileId, beforeId, visibleIds });
	} catch (error) {
		f.core.log('favorite reorder failed:', errorText(error));
		f.core.notify('Could not reorder Favorites');
		return null;
	}
	if (!result.applied) return null;
	post(f, { favoriteOrder: true });
	try {
		await reloadFavoriteFields(f, undefined, result.files);
	} catch (error) {
		f.core.log('favorite order refresh failed:', errorText(error));
		f.core.notify('Favorites were saved, but the list could not refresh');
		return null;
	}
	return f.state()
		.files.filter((file) => file.favoritedAt !== undefined)
		.sort((a, b) => (a.favoriteRank ?? Infinity) - (b.favoriteRank ?? Infinity))
		.map((file) => file.id);
}

async function setFolderFavorite(f: FavoritesState, folderId: string, relativePath: string, wanted: boolean): Promise<void> {
	if (relativePath === '' || !f.state().folders.some((folder) => folder.id === folderId)) return;
	try {
		if (wanted && !(await f.core.deps.backend.directoryExists(folderId, relativePath))) return;
		const result = await f.db.updateFavoriteOrder({ kind: 'set-folder', folderId, relativePath, wanted });
		if (result.applied) post(f, { favoriteOrder: true });
		await reloadFavoriteFields(f, undefined, result.files);
	} catch (error) {
		f.core.log('folder favorite update failed', errorText(error));
		f.core.notify('Could not update Favorites');
	}
}

/** Another window changed favourites or an edited mark. */
async function onStorageNotice(f: FavoritesState, raw: string | null): Promise<void> {
	if (raw === null) return;
	let notice: SidebarNotice;
	try {
		notice = JSON.parse(raw) as SidebarNotice;
	} catch {
		return;
	}
	if (typeof notice !== 'object' || notice === null) return;
	if (notice.favoriteOrder === true) {
		await reloadFavoriteFields(f, notice.id).catch((error: unknown) => f.core.log('favorite order refresh failed:', errorText(error)));
		return;
	}
	if (typeof notice.id !== 'string') return;
	try {
		const fresh = await f.db.getFile(notice.id);
		if (fresh === null) return;
		const known = f.core.fileOf(notice.id);
		const merged = known === undefined ? fresh : withFavoriteFields(known, fresh);
		const files = known === undefined ? [...f.state().files, merged] : f.state().files.map((file) => (file.id === notice.id ? merged : file));
		f.core.write({ files });
	} catch (error) {
		f.core.log('sidebar metadata refresh failed:', errorText(error));
	}
}

function listen(f: FavoritesState, target: Pick<Window, 'addEventListener' | 'removeEventListener'> | undefined = globalThis.window): () => void {
	if (target === undefined || !f.core.deps.desktop) return () => {};
	const handler = (event: StorageEvent) => {
		if (event.key === SIDEBAR_CHANGE_KEY) void onStorageNotice(f, event.newValue);
	};
	target.addEventListener('storage', handler as EventListener);
	return () => target.removeEventListener('storage', handler as EventListener);
}
