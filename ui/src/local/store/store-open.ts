import type { StoreContext } from './store-context';
import { readCurrentBuffer } from './editor-buffer';
import { waitForInit } from './store-init';
import { flushSave } from './store-save';
import { refusalNoticeOf, type FileRead } from '../backend/backend-types';
import { readRecoveryText } from '../watch/missing-recovery';
import { errorText } from './store-core';
import type { OpenFileOptions, SyncStatus } from './store-types';
import type { FileRecord } from '../types';

// ---- Opening ------------------------------------------------------------------
export function restoreAfterAbandonedOpen(c: StoreContext, status: SyncStatus): void {
	const next: SyncStatus =
		c.state().syncStatus !== 'syncing' ? c.state().syncStatus : c.state().hasUnsavedChanges && status !== 'missing' ? 'unsaved' : status;
	if (next === 'missing') c.autosave.cancel();
	c.write({ loading: false, syncStatus: next });
}

export async function openExternalFile(c: StoreContext, path: string, options: { deferOpen?: boolean } = {}): Promise<FileRecord | null> {
	if (!(await waitForInit(c))) return null;
	const record = await c.backend.openFileByPath(path);
	if (record === null) return null;
	c.replaceFile(record);
	if (!options.deferOpen) await openFile(c, record.id);
	return record;
}

export async function openFile(c: StoreContext, requestedId: string, options: OpenFileOptions = {}): Promise<boolean> {
	if (options.canAdopt !== undefined && !options.canAdopt()) return false;
	const request = ++c.openRequests;
	if (c.lastRequestedId !== requestedId) c.supersededBelow = request;
	c.lastRequestedId = requestedId;
	const superseded = () => request < c.supersededBelow;
	const giveUp = (): false => {
		options.onSuperseded?.();
		return false;
	};
	if (!(await waitForInit(c))) return false;
	if (superseded()) return giveUp();
	const id = c.deps.identity.resolveFileAlias(requestedId);
	if (readCurrentBuffer(c) === null) return false;
	const record = c.fileOf(id);
	if (record === undefined) {
		c.log('File not found:', id, c.state().files.length);
		return false;
	}
	if (!options.skipFlush && c.state().hasUnsavedChanges && c.state().currentFileId !== null) {
		const saved = await saveBeforeOpening(c, id);
		if (saved !== 'go-on') return saved === 'already-open';
		if (superseded()) return giveUp();
	}

	const revision = ++c.openRevision;
	const statusToRestore = c.state().syncStatus === 'syncing' && c.abandonedStatus !== null ? c.abandonedStatus : c.state().syncStatus;
	c.abandonedStatus = statusToRestore;
	const abandon = (): false => {
		restoreAfterAbandonedOpen(c, statusToRestore);
		return false;
	};
	const current = () => !superseded() && revision === c.openRevision;
	c.write({ loading: true, syncStatus: 'syncing' });

	const refusal: { notice?: string } = {};
	const read = await readForOpening(c, id, options, superseded, refusal);
	if (read === 'abandoned') {
		abandon();
		return superseded() ? giveUp() : false;
	}
	if (!current()) {
		abandon();
		return giveUp();
	}
	if (read === null && options.preserveOnReadFailure) return abandon();
	if (options.canAdopt !== undefined && !options.canAdopt()) return abandon();
	if (!options.skipFlush && c.state().currentFileId === id && c.state().hasUnsavedChanges) {
		c.write({ loading: false, syncStatus: c.state().syncStatus === 'missing' ? 'missing' : 'unsaved' });
		c.abandonedStatus = null;
		return true;
	}
	if (read !== null) {
		if (record.status === 'missing') await c.db.updateFileStatus(id, 'synced').catch(() => false);
		if (!current()) {
			abandon();
			return giveUp();
		}
		if (c.state().hasUnsavedChanges && c.state().currentFileId !== null && c.state().currentFileId !== id) return abandon();
		showOpened(c, id, read);
		return true;
	}
	return openUnreadable(c, id, superseded, abandon, giveUp, refusal.notice);
}

/** The open document has unsaved text: saved first, or the open does not go on. */
export async function saveBeforeOpening(c: StoreContext, id: string): Promise<'go-on' | 'already-open' | 'aborted'> {
	if (c.state().currentFileId === id) {
		c.write({ justAddedFolderId: null });
		return 'already-open';
	}
	for (let attempt = 0; attempt < 3 && c.state().hasUnsavedChanges; attempt++) {
		const saved = await flushSave(c);
		if (!saved) {
			c.log('Open aborted: the open file could not be saved first');
			return 'aborted';
		}
	}
	if (c.state().hasUnsavedChanges) {
		c.log('Open aborted: the open file kept changing while it was saved');
		return 'aborted';
	}
	return 'go-on';
}

/** The text to open; read again when the content index saw a newer version meanwhile. */
export async function readForOpening(c: StoreContext, 
	id: string,
	options: OpenFileOptions,
	superseded: () => boolean,
	refusal: { notice?: string }
): Promise<FileRead | null | 'abandoned'> {
	if (options.saved !== undefined) return { content: options.saved.content, lastModified: options.saved.lastModified, stable: true };
	if (options.reuseAccepted) {
		const known = c.pipeline.accepted.get(id);
		const record = c.fileOf(id);
		if (known !== undefined && record !== undefined && record.status !== 'missing' && known.mtime > 0 && record.lastModified === known.mtime) {
			return { content: known.content, lastModified: known.mtime, stable: true, ...(known.hash !== undefined ? { hash: known.hash } : {}) };
		}
	}
	let read: FileRead | null = null;
	for (let attempt = 0; attempt < 4; attempt++) {
		const version = c.deps.contentIndex.getDirectVersion(id);
		read = await c.backend.readFile(id).catch((error: unknown) => {
			c.log('readFile failed:', errorText(error));
			const notice = refusalNoticeOf(error);
			if (notice === undefined) delete refusal.notice;
			else refusal.notice = notice;
			return null;
		});
		if (c.deps.contentIndex.getDirectVersion(id) === version) break;
		if (attempt === 3 || superseded() || c.fileOf(id) === undefined) return 'abandoned';
	}
	return read;
}

export function showOpened(c: StoreContext, id: string, read: FileRead): void {
	c.deps.contentIndex.set(id, read.content, read.stable ? read.lastModified : 0);
	const now = c.clock.now();
	c.db.updateFileLastOpened(id, now).catch((error: unknown) => c.log('updateFileLastOpened failed:', errorText(error)));
	const files = c.state().files.map((file) => {
		if (file.id !== id) return file;
		const next: FileRecord = { ...file, status: 'synced', lastOpenedAt: now };
		delete next.missingSince;
		return next;
	});
	if (c.state().currentFileId !== id) c.flusher?.discard();
	c.autosave.cancel();
	c.abandonedStatus = null;
	c.write({
		files,
		currentFileId: id,
		currentOpenRevision: c.state().currentOpenRevision + 1,
		justAddedFolderId: null,
		currentContent: read.content,
		currentContentOrigin: 'loaded',
		currentRecoverySource: null,
		currentMissingGitTracked: false,
		recoveredContentEdited: false,
		editorBufferPending: false,
		lastKnownModified: read.stable ? read.lastModified : 0,
		hasUnsavedChanges: false,
		syncStatus: 'synced',
		loading: false
	});
	if (read.stable) c.pipeline.acceptText(id, read.content, read.lastModified, read.hash);
	else c.pipeline.accepted.delete(id);
}

/** The read failed: gone from disk (opened as missing, with what is known of its text), or there but unreadable. */
export async function openUnreadable(c: StoreContext, 
	id: string,
	superseded: () => boolean,
	abandon: () => false,
	giveUp: () => false,
	notice: string | undefined
): Promise<boolean> {
	let gone = false;
	try {
		gone = (await c.backend.checkFileModified(id, 0)).status === 'missing';
	} catch {
		gone = false;
	}
	const fresh = await c.db.getFile(id).catch(() => null);
	if (fresh === null || fresh.status === 'missing') gone = true;
	if (superseded()) {
		abandon();
		return giveUp();
	}
	if (!gone) {
		abandon();
		c.notify(notice ?? 'Failed to read file');
		return false;
	}
	if (c.state().currentFileId === id && c.state().hasUnsavedChanges) {
		c.autosave.cancel();
		c.write({ loading: false, syncStatus: 'missing' });
		return false;
	}
	const alreadyMissing = c.state().currentFileId === id && c.state().syncStatus === 'missing';
	const kept = c.state().currentFileId === id && c.state().currentContentOrigin !== null;
	const found = kept ? null : await readRecoveryText(id, c.pipeline.acceptedOf, c.db).catch((error: unknown) => {
		c.log('missing-file recovery read failed:', errorText(error));
		return null;
	});
	if (superseded()) {
		abandon();
		return giveUp();
	}
	const recovery = kept ? c.state().currentContent : (found?.content ?? '');
	const origin = kept ? c.state().currentContentOrigin : found === null ? null : ('recovered' as const);
	const source = kept ? c.state().currentRecoverySource : (found?.source ?? null);
	c.autosave.cancel();
	c.abandonedStatus = null;
	c.write({
		files: c.state().files.map((file) => (file.id === id ? { ...file, status: 'missing' as const } : file)),
		currentFileId: id,
		currentOpenRevision: c.state().currentOpenRevision + 1,
		currentContent: recovery,
		currentContentOrigin: origin,
		currentRecoverySource: source,
		recoveredContentEdited: false,
		editorBufferPending: false,
		lastKnownModified: 0,
		hasUnsavedChanges: false,
		syncStatus: 'missing',
		loading: false
	});
	if (!alreadyMissing) c.notify('File no longer exists on disk');
	return false;
}

export async function markManuallyOpened(c: StoreContext, fileId: string): Promise<void> {
	const now = c.clock.now();
	try {
		await c.db.updateFileManuallyOpened(fileId, now);
	} catch (error) {
		c.log('updateFileManuallyOpened failed:', errorText(error));
	}
	const record = c.fileOf(fileId);
	if (record !== undefined) c.replaceFile({ ...record, manuallyOpenedAt: now });
}

export function closeCurrentFile(c: StoreContext): void {
	if (readCurrentBuffer(c) === null) return;
	c.autosave.cancel();
	c.write({
		currentFileId: null,
		editorBufferPending: false,
		currentContent: '',
		currentContentOrigin: null,
		recoveredContentEdited: false,
		lastKnownModified: 0,
		hasUnsavedChanges: false,
		syncStatus: 'synced'
	});
}
