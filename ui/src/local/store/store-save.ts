import type { StoreContext } from './store-context';
import { readCurrentBuffer } from './editor-buffer';
import { reportRefusedExternalChange } from './store-external';
import { openFile } from './store-open';
import type { FileRead } from '../backend/backend-types';
import { isReadOnlyKind } from '../file-kinds';
import { mergeOrKeep } from '../watch/open-document-merge';
import type { WriteOutcome } from './save-pipeline';
import { errorText } from './store-core';
import type { SaveOptions } from './store-types';

// ---- Saving -------------------------------------------------------------------
export async function saveCurrentFile(c: StoreContext, options: SaveOptions = {}): Promise<boolean> {
	// A fold that merges the open document into another record must finish first.
	for (;;) {
		const id = c.state().currentFileId;
		const hold = id === null ? undefined : c.foldHolds.find((entry) => entry.ids.has(id));
		if (hold === undefined) break;
		await hold.gate;
	}
	const run = c.saveChain.then(() => saveNow(c, options));
	c.saveChain = run.catch(() => false);
	return run.catch((error: unknown) => {
		c.log('save failed:', errorText(error));
		return false;
	});
}

export async function saveNow(c: StoreContext, options: SaveOptions): Promise<boolean> {
	const buffer = readCurrentBuffer(c, options.explicit ?? false);
	if (buffer === null) return false;
	const id = buffer.currentFileId;
	if (id === null || !buffer.hasUnsavedChanges) return true;
	if (buffer.syncStatus === 'missing') return false;
	if (c.isReadOnlyRecord(id)) return false;
	const text = buffer.currentContent;
	const typed = c.userTyped.get(id) === text;
	const openRevisionAtStart = c.openRevision;
	const stillOpen = () => c.state().currentFileId === id && c.openRevision === openRevisionAtStart;
	// Only the user's choice to keep their text over an outside change
	// overwrites it, and only the disk text they were shown; that text goes to a snapshot.
	const conflict = options.keepMine === true && options.expectedPriorContent === undefined ? c.pipeline.conflicts.get(id) : undefined;
	const expected = conflict?.content ?? options.expectedPriorContent;
	c.write({ syncStatus: 'syncing' });
	const result: WriteOutcome = await c.writing(id, () =>
		c.pipeline.writeWithSnapshot(id, text, 'autosave-overwrite', {
			...(expected !== undefined ? { expected } : {}),
			// The pre-write read proves the disk holds exactly the expected text: writing over it was meant.
			overwrite: expected !== undefined,
			knownModified: buffer.lastKnownModified
		})
	);

	if (result.conflict) {
		// A save that was already merging, or was told what the disk holds, does not merge again.
		const disk = result.disk ?? null;
		if (disk !== null && expected === undefined && !options.keepMine) await mergeOutsideChange(c, id, text, disk, stillOpen, true);
		else await keepConflictedBuffer(c, id, text, disk, stillOpen);
		return false;
	}
	if (!result.success) {
		if (stillOpen()) showSaveFailure(c, id, result);
		return false;
	}
	await showSaved(c, id, text, typed, result.lastModified, stillOpen());
	return true;
}

export function showSaveFailure(c: StoreContext, id: string, result: WriteOutcome): void {
	if (result.missing) {
		c.autosave.cancel();
		c.write({ syncStatus: 'missing' });
		c.deps.mirror.markFileMissing(id);
		c.notify('File no longer exists on disk');
		return;
	}
	c.write({ syncStatus: 'unsaved' });
	if (result.deferred) c.autosave.schedule();
	else c.notify(result.notice ?? 'Failed to save file');
}

/** The text is on disk: the record takes the new time, and the buffer is clean unless typing went on meanwhile. */
export async function showSaved(c: StoreContext, id: string, text: string, typed: boolean, lastModified: number, stillOpen: boolean): Promise<void> {
	c.deps.sessionWrites.record(id, lastModified);
	if (typed) markEditedInApp(c, id);
	if (c.userTyped.get(id) === text) c.userTyped.delete(id);
	const record = c.fileOf(id);
	const files =
		record === undefined
			? c.state().files
			: c.state().files.map((file) => (file.id === id ? { ...file, lastModified, contentModifiedAt: lastModified } : file));
	if (stillOpen) {
		const dirty = c.state().editorBufferPending || c.state().currentContent !== text;
		if (!dirty) c.cleanBaseline = { fileId: id, content: text, recoveredContentEdited: false };
		c.write({
			files,
			lastKnownModified: lastModified,
			currentContentOrigin: 'loaded',
			currentRecoverySource: null,
			recoveredContentEdited: false,
			hasUnsavedChanges: dirty,
			syncStatus: dirty ? 'unsaved' : 'synced'
		});
	} else {
		c.write({ files });
	}
	try {
		await c.deps.mirror.pushFileChange(id, text);
	} catch (error) {
		c.log('mirror save push failed:', errorText(error));
	}
}

/**
 * The disk changed behind the program's back. Both texts stay: the disk's
 * in the file, the user's in the buffer (still unsaved, so nothing can
 * quietly drop it) and in a snapshot, even for a file git tracks.
 */
export async function keepConflictedBuffer(c: StoreContext, 
	id: string,
	text: string,
	disk: FileRead | null,
	stillOpen: () => boolean
): Promise<void> {
	c.autosave.cancel();
	const known = c.pipeline.conflicts.get(id);
	const repeat = disk !== null && known !== undefined && known.content === disk.content;
	if (disk !== null) c.pipeline.conflicts.set(id, { mtime: disk.lastModified, content: disk.content });
	if (!repeat) await c.pipeline.writeSnapshot(id, text, 'external-adoption', { coalesce: false, always: true });
	if (stillOpen()) c.write({ hasUnsavedChanges: true, syncStatus: 'unsaved' });
	reportRefusedExternalChange(c, id, disk?.lastModified ?? 0);
}

/** Unsaved text met a newer disk text: merged and saved when the two touch different lines, else both kept. */
export async function mergeOutsideChange(c: StoreContext, id: string, text: string, disk: FileRead, stillOpen: () => boolean, insideSave = false): Promise<void> {
	await mergeOrKeep(
		{
			acceptedText: async (fileId) => (await c.pipeline.acceptedOf(fileId))?.content ?? null,
			stillHolds: (fileId, held) => stillOpen() && c.state().currentFileId === fileId && c.state().currentContent === held && !c.state().editorBufferPending,
			readOnly: (fileId) => c.isReadOnlyRecord(fileId),
			snapshot: (fileId, disktext) => c.pipeline.writeSnapshot(fileId, disktext, 'external-adoption', { coalesce: false, always: true }),
			setBuffer: (merged) => {
				c.autosave.cancel();
				c.write({ currentContent: merged, hasUnsavedChanges: true, syncStatus: 'unsaved' });
			},
			// A save already running holds the save chain: its merge saves in place.
			saveOver: (diskText) => (insideSave ? saveNow(c, { expectedPriorContent: diskText }) : saveCurrentFile(c, { expectedPriorContent: diskText })),
			keep: (fileId, held, read) => keepConflictedBuffer(c, fileId, held, read, stillOpen),
			notify: (message) => c.notify(message, 'info')
		},
		id,
		text,
		disk
	);
}

/** The sidebar lists notes the user edited here; only a save of their own typing counts. */
export function markEditedInApp(c: StoreContext, id: string): void {
	const now = c.clock.now();
	const record = c.fileOf(id);
	if (record !== undefined) c.replaceFile({ ...record, editedInAppAt: now });
	c.db.updateFileSidebarMetadata(id, now).then(
		() => c.parts.favorites.post({ id }),
		(error: unknown) => c.log('updateFileSidebarMetadata failed:', errorText(error))
	);
}

export async function flushSave(c: StoreContext, options: SaveOptions = {}): Promise<boolean> {
	c.autosave.cancel();
	return saveCurrentFile(c, options);
}

// ---- Save As ------------------------------------------------------------------
export async function saveCurrentFileAs(c: StoreContext): Promise<string | null> {
	const buffer = readCurrentBuffer(c, true);
	if (buffer === null || buffer.currentFileId === null || buffer.syncStatus === 'missing') return null;
	const oldId = buffer.currentFileId;
	const record = c.fileOf(oldId);
	if (record !== undefined && isReadOnlyKind(record.name)) {
		c.log('saveCurrentFileAs refused for a read-only record (YAML/JSON/HTML) — read-only by design');
		return null;
	}
	c.autosave.cancel();
	const text = buffer.currentContent;
	const typed = c.userTyped.get(oldId) === text;
	const result = await c.backend.saveFileAs(record?.name ?? 'untitled.md', text).catch(() => ({ ok: false as const, reason: 'error' as const }));
	if (!result.ok) {
		if (result.reason === 'error') c.notify('Failed to save file');
		else if (result.reason === 'unsupported') c.notify('Save As is only available in the desktop app');
		if (c.state().hasUnsavedChanges) c.autosave.schedule();
		return null;
	}
	const file = result.file;
	c.replaceFile(file);
	if (typed) {
		markEditedInApp(c, file.id);
		c.userTyped.delete(oldId);
	}
	c.deps.editorModes.carryEditorMode(oldId, file.id);
	// The old file keeps its disk text; the unsaved edits went to the new file.
	c.write({ hasUnsavedChanges: false, editorBufferPending: false });
	const opened = await openFile(c, file.id, { skipFlush: true, saved: { content: result.content, lastModified: result.lastModified } });
	return opened ? file.id : null;
}
