import type { StoreContext } from './store-context';
import type { ToastAction } from '../../shell/toast-store';
import { errorText } from './store-core';
import { LocalFilesSchemaError } from '../database/local-files-db';
import { initFailureMessage } from './store-transitions';
import type { LocalFilesState } from './store-types';
import type { FileRecord } from '../types';

export const INIT_SLOW_MS = 10_000;
const INIT_NOTICE_TAG = 'local-files-init';

// ---- Start-up -----------------------------------------------------------------
export function init(c: StoreContext): Promise<void> {
	if (c.initPromise !== null) return c.initPromise;
	if (c.state().initialized || c.initFailed) return Promise.resolve();
	c.initPromise = runInit(c);
	return c.initPromise;
}

/** Every file record; on the desktop through the favourite order, which numbers unranked favourites first. */
export async function loadFileRecords(c: StoreContext): Promise<FileRecord[]> {
	if (!c.deps.desktop) return c.db.getAllFiles();
	try {
		return (await c.db.updateFavoriteOrder()).files;
	} catch (error) {
		c.log('favorite order migration failed:', errorText(error));
		return c.db.getAllFiles();
	}
}

/** Records stored without an absolute path get the backend's, kept in the database too. */
export async function withBackfilledPaths(c: StoreContext, files: FileRecord[]): Promise<FileRecord[]> {
	const withoutPath = files.filter((file) => file.absolutePath === undefined);
	if (withoutPath.length === 0) return files;
	const paths = await Promise.all(withoutPath.map((file) => c.backend.getFilePath(file.id).catch(() => null)));
	const found = new Map<string, string>();
	withoutPath.forEach((file, i) => {
		const path = paths[i];
		if (typeof path === 'string') found.set(file.id, path);
	});
	for (const [id, path] of found) {
		c.db.updateFileAbsolutePath(id, path).catch((error: unknown) => c.log('Failed to persist backfilled absolutePath:', id, errorText(error)));
	}
	return files.map((file) => {
		const path = found.get(file.id);
		return path === undefined ? file : { ...file, absolutePath: path };
	});
}

export async function runInit(c: StoreContext): Promise<void> {
	c.write({ loading: true });
	let slowNotice: string | null = null;
	const reloadAction: ToastAction = { label: 'Reload', callback: () => c.deps.reload() };
	const slowTimer = c.clock.setTimeout(() => {
		c.write({ loading: false, initSlow: true });
		slowNotice = c.notices.show('Local files are taking longer than usual to load.', 'info', 0, reloadAction, INIT_NOTICE_TAG);
	}, INIT_SLOW_MS);
	// The sweep, the favourite order and the orphan purge each want every
	// record: one listing serves them all.
	let releaseListing = () => {};
	try {
		await c.db.init();
		releaseListing = c.db.holdListing();
		try {
			await c.backend.reconcileFileIdentities();
		} catch (error) {
			c.log('Local-file identity reconciliation failed:', errorText(error));
		}
		const folders = await c.backend.loadTrackedFolders();
		const files = await withBackfilledPaths(c, await loadFileRecords(c));
		const excludedPathsByFolder: Record<string, string[]> = {};
		for (const folder of folders) excludedPathsByFolder[folder.id] = c.deps.rules.rulesOf(folder);
		const expandedFolders = c.parts.tree.readExpanded(folders, files);
		let folderFavorites: LocalFilesState['folderFavorites'] = [];
		try {
			folderFavorites = await c.db.getFolderFavorites();
		} catch (error) {
			c.log('folder favorite maintenance failed', errorText(error));
		}
		c.clock.clearTimeout(slowTimer);
		c.write({
			folders,
			files,
			folderFavorites,
			loading: false,
			initialized: true,
			initError: null,
			initSlow: false,
			filesLoaded: true,
			expandedFolders,
			excludedPathsByFolder
		});
		if (slowNotice !== null) c.notices.dismiss(slowNotice);
		c.log(`Initialized from IndexedDB: ${folders.length} folders, ${files.length} files`);
	} catch (error) {
		c.clock.clearTimeout(slowTimer);
		if (slowNotice !== null) c.notices.dismiss(slowNotice, true);
		c.initFailed = true;
		const failure = initFailureMessage(error, c.deps.desktop, error instanceof LocalFilesSchemaError);
		c.log('Failed to init:', errorText(error));
		c.write({ loading: false, initSlow: false, initError: failure.message });
		c.notices.show(failure.message, 'error', 0, failure.reload ? reloadAction : undefined, INIT_NOTICE_TAG);
	} finally {
		c.initPromise = null;
	}
	if (c.state().filesLoaded) startLoadedServices(c, releaseListing);
	else releaseListing();
}

export function startLoadedServices(c: StoreContext, releaseListing: () => void): void {
	c.parts.folderWatch.start();
	// Rules changed in another window reach this one through local storage.
	if (c.deps.desktop) globalThis.addEventListener?.('storage', c.parts.onStorage);
	if (c.deps.desktop) c.parts.watches.listen();
	for (const folder of c.state().folders) c.watch(folder);
	void c.db
		.purgeOrphanFolderRecords()
		.catch((error: unknown) => c.log('Orphan-record purge failed:', errorText(error)))
		.finally(releaseListing);
	// The program quit while an added folder's records were being stored:
	// a full rescan adds the ones that never reached the database.
	for (const folder of c.state().folders) if (folder.recordsIncomplete === true) void c.parts.refresh.refreshFolder(folder.id, { silent: true });
}

export async function waitForInit(c: StoreContext): Promise<boolean> {
	if (c.state().filesLoaded) return true;
	await init(c);
	return c.state().filesLoaded;
}
