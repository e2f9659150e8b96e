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

export function createFavorites(core: StoreCore, storage: () => Pick<Storage, 'setItem'> | null) {
	const { db } = core.deps;
	const state = () => core.state();

	function post(notice: Omit<SidebarNotice, 'nonce'>): void {
		try {
			storage()?.setItem(SIDEBAR_CHANGE_KEY, JSON.stringify({ ...notice, nonce: nonce() }));
		} catch (error) {
			core.log('favorite order notification failed:', errorText(error));
		}
	}

	/** Takes the favourite fields (and the later edited mark) from the database's records. */
	async function reloadFavoriteFields(keepId?: string, records?: readonly FileRecord[]): Promise<void> {
		const stored = records ?? (await db.getAllFiles());
		const folderFavorites = await db.getFolderFavorites();
		const byId = new Map(stored.map((record) => [record.id, record]));
		const files: FileRecord[] = [];
		for (const file of state().files) {
			const fresh = byId.get(file.id);
			if (fresh !== undefined) files.push(withFavoriteFields(file, fresh));
		}
		if (keepId !== undefined && !files.some((file) => file.id === keepId)) {
			const kept = byId.get(keepId);
			if (kept !== undefined) files.push(kept);
		}
		core.write({ files, folderFavorites });
	}

	async function toggleFavorite(fileId: string): Promise<void> {
		let result;
		try {
			result = await db.updateFavoriteOrder({ kind: 'toggle', fileId });
		} catch (error) {
			core.log('favorite update failed:', errorText(error));
			core.notify('Could not update Favorites');
			return;
		}
		if (result.applied) post({ id: fileId, favoriteOrder: true });
		try {
			await reloadFavoriteFields(fileId, result.files);
		} catch (error) {
			core.log('favorite order refresh failed:', errorText(error));
			core.notify('Favorites were saved, but the list could not refresh');
		}
	}

	async function reorderFavorite(fileId: string, beforeId: string | null, visibleIds: readonly string[]): Promise<string[] | null> {
		let result;
		try {
			result = await db.updateFavoriteOrder({ kind: 'reorder', fileId, beforeId, visibleIds });
		} catch (error) {
			core.log('favorite reorder failed:', errorText(error));
			core.notify('Could not reorder Favorites');
			return null;
		}
		if (!result.applied) return null;
		post({ favoriteOrder: true });
		try {
			await reloadFavoriteFields(undefined, result.files);
		} catch (error) {
			core.log('favorite order refresh failed:', errorText(error));
			core.notify('Favorites were saved, but the list could not refresh');
			return null;
		}
		return state()
			.files.filter((file) => file.favoritedAt !== undefined)
			.sort((a, b) => (a.favoriteRank ?? Infinity) - (b.favoriteRank ?? Infinity))
			.map((file) => file.id);
	}

	async function setFolderFavorite(folderId: string, relativePath: string, wanted: boolean): Promise<void> {
		if (relativePath === '' || !state().folders.some((folder) => folder.id === folderId)) return;
		try {
			if (wanted && !(await core.deps.backend.directoryExists(folderId, relativePath))) return;
			const result = await db.updateFavoriteOrder({ kind: 'set-folder', folderId, relativePath, wanted });
			if (result.applied) post({ favoriteOrder: true });
			await reloadFavoriteFields(undefined, result.files);
		} catch (error) {
			core.log('folder favorite update failed', errorText(error));
			core.notify('Could not update Favorites');
		}
	}

	/** Another window changed favourites or an edited mark. */
	async function onStorageNotice(raw: string | null): Promise<void> {
		if (raw === null) return;
		let notice: SidebarNotice;
		try {
			notice = JSON.parse(raw) as SidebarNotice;
		} catch {
			return;
		}
		if (typeof notice !== 'object' || notice === null) return;
		if (notice.favoriteOrder === true) {
			await reloadFavoriteFields(notice.id).catch((error: unknown) => core.log('favorite order refresh failed:', errorText(error)));
			return;
		}
		if (typeof notice.id !== 'string') return;
		try {
			const fresh = await db.getFile(notice.id);
			if (fresh === null) return;
			const known = core.fileOf(notice.id);
			const merged = known === undefined ? fresh : withFavoriteFields(known, fresh);
			const files = known === undefined ? [...state().files, merged] : state().files.map((file) => (file.id === notice.id ? merged : file));
			core.write({ files });
		} catch (error) {
			core.log('sidebar metadata refresh failed:', errorText(error));
		}
	}

	function listen(target: Pick<Window, 'addEventListener' | 'removeEventListener'> | undefined = globalThis.window): () => void {
		if (target === undefined || !core.deps.desktop) return () => {};
		const handler = (event: StorageEvent) => {
			if (event.key === SIDEBAR_CHANGE_KEY) void onStorageNotice(event.newValue);
		};
		target.addEventListener('storage', handler as EventListener);
		return () => target.removeEventListener('storage', handler as EventListener);
	}

	return { toggleFavorite, reorderFavorite, setFolderFavorite, reloadFavoriteFields, onStorageNotice, listen, post };
}
