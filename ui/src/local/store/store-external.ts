import type { StoreContext } from './store-context';
import { readCurrentBuffer } from './editor-buffer';
import { markEditedInApp, mergeOutsideChange } from './store-save';
import { errorText } from './store-core';
import { checkOpenDocument, type ExternalCheckResult } from './open-document-check';
import { restoreMissingFile as restoreMissing } from '../watch/missing-recovery';
import { createMissingActions } from '../watch/missing-actions';
import type { ReloadOptions } from './store-types';

// ---- External changes ---------------------------------------------------------
export function reportRefusedExternalChange(c: StoreContext, fileId: string, diskModified: number): void {
	if (c.refusalsShown.get(fileId) === diskModified) return;
	c.refusalsShown.set(fileId, diskModified);
	if (c.state().currentFileId === fileId) c.deps.conflicts.report(fileId, diskModified);
}

export function clearExternalChangeMarkers(c: StoreContext): void {
	if (c.state().externalChangeMarkers.length === 0 && c.state().externalChangeBeforeContent === null) return;
	c.write({ externalChangeMarkers: [], externalChangeBeforeContent: null });
}

/**
 * Re-reads the open document and adopts the disk text when nothing is
 * unsaved. With `force` the user chose the disk's text over unsaved typing;
 * that typing is kept as a snapshot first.
 */
export async function reloadCurrentFile(c: StoreContext, options: ReloadOptions = {}): Promise<boolean> {
	const id = c.state().currentFileId;
	if (id === null) return false;
	const revision = c.openRevision;
	const read = await c.backend.readFile(id).catch(() => null);
	if (read === null || c.state().currentFileId !== id || c.openRevision !== revision) return false;
	if (!read.stable) return false;
	if (read.content === c.state().currentContent) {
		if (!c.state().hasUnsavedChanges) {
			c.write({ lastKnownModified: read.lastModified, externalChangeMarkers: [], externalChangeBeforeContent: null });
			c.pipeline.acceptText(id, read.content, read.lastModified, read.hash);
		}
		return false;
	}
	if (c.state().hasUnsavedChanges || c.state().editorBufferPending) {
		if (!options.force) {
			// Unsaved text differs from a disk that still holds what this program wrote: nothing changed outside.
			if ((await c.pipeline.acceptedOf(id))?.content === read.content) return false;
			const buffer = readCurrentBuffer(c);
			if (buffer === null || buffer.currentFileId !== id) reportRefusedExternalChange(c, id, read.lastModified);
			else await mergeOutsideChange(c, id, buffer.currentContent, read, () => c.state().currentFileId === id && c.openRevision === revision);
			return false;
		}
		await c.pipeline.writeSnapshot(id, c.state().currentContent, 'external-adoption', { coalesce: false, always: true });
	} else {
		const before = await c.pipeline.acceptedOf(id);
		const previous = before?.content ?? c.state().currentContent;
		if (previous !== read.content) await c.pipeline.writeSnapshot(id, previous, 'external-adoption');
	}
	if (c.state().currentFileId !== id || c.openRevision !== revision) return false;
	// A rewrite that only re-spells the note (same Markdown) is taken quietly; a data file's every byte counts.
	const visible = c.isReadOnlyRecord(id)
		? c.state().currentContent !== read.content
		: c.normalizeContentForComparison(c.state().currentContent) !== c.normalizeContentForComparison(read.content);
	c.autosave.cancel();
	c.flusher?.discard();
	if (visible) c.adoptionSeq += 1;
	c.write({
		currentContent: read.content,
		currentContentOrigin: 'loaded',
		currentRecoverySource: null,
		recoveredContentEdited: false,
		editorBufferPending: false,
		lastKnownModified: read.lastModified,
		hasUnsavedChanges: false,
		syncStatus: 'synced',
		externalChangeMarkers: [],
		externalChangeBeforeContent: null,
		...(visible ? { lastExternalAdoption: { fileId: id, seq: c.adoptionSeq } } : {})
	});
	c.deps.contentIndex.set(id, read.content, read.lastModified);
	c.pipeline.acceptText(id, read.content, read.lastModified, read.hash);
	if (visible && options.announce !== false) c.notify('File updated externally', 'info');
	return true;
}

export function checkExternalChanges(c: StoreContext): Promise<ExternalCheckResult> {
	return checkOpenDocument({
		state: () => c.state(),
		checkFileModified: (id, known, text) => c.backend.checkFileModified(id, known, text),
		acceptedText: async (id) => (await c.pipeline.acceptedOf(id))?.content ?? null,
		writing: (id) => (c.inFlightWrites.get(id) ?? 0) > 0 || c.state().syncStatus === 'syncing',
		readBuffer: () => readCurrentBuffer(c),
		reload: () => reloadCurrentFile(c),
		conflict: (id, text, disk) => mergeOutsideChange(c, id, text, disk, () => c.state().currentFileId === id),
		reportRefused: (id, diskModified) => reportRefusedExternalChange(c, id, diskModified),
		markMissing: (id) => {
			c.autosave.cancel();
			c.write({ syncStatus: 'missing' });
			c.deps.mirror.markFileMissing(id);
			// The backend marked the record itself: the list shows what the database now holds.
			void c.db
				.getFile(id)
				.then((stored) => {
					if (stored !== null && c.fileOf(id)?.status !== stored.status) c.replaceFile({ ...(c.fileOf(id) ?? stored), status: stored.status });
				})
				.catch((error: unknown) => c.log('could not read back the persisted file status:', errorText(error)));
		},
		returned: (id) => {
			if (c.state().currentFileId !== id || c.state().syncStatus !== 'missing') return;
			void c.db.updateFileStatus(id, 'synced').catch(() => false);
			c.write({
				files: c.state().files.map((file) => (file.id === id ? { ...file, status: 'synced' as const } : file)),
				syncStatus: c.state().hasUnsavedChanges ? 'unsaved' : 'synced'
			});
			if (c.state().hasUnsavedChanges) c.autosave.schedule();
		}
	});
}

/** Writes the missing open document's text back to its place, unless the file came back meanwhile. */
export function restoreMissingFile(c: StoreContext): Promise<boolean> {
	return restoreMissing({
		state: () => c.state(),
		readBuffer: () => readCurrentBuffer(c, true),
		readOnly: (id) => c.isReadOnlyRecord(id),
		backend: c.backend,
		returned: () => checkExternalChanges(c),
		writing: (id, work) => c.writing(id, work),
		restored: (id, text, lastModified) => {
			const typed = c.state().currentContent !== text || c.state().editorBufferPending;
			if (c.state().recoveredContentEdited) markEditedInApp(c, id);
			c.deps.contentIndex.set(id, text, lastModified);
			c.pipeline.acceptText(id, text, lastModified);
			c.deps.sessionWrites.record(id, lastModified);
			if (!typed) c.cleanBaseline = { fileId: id, content: text, recoveredContentEdited: false };
			c.write({
				files: c.state().files.map((file) =>
					file.id === id ? { ...file, status: 'synced' as const, lastModified, contentModifiedAt: lastModified } : file
				),
				lastKnownModified: lastModified,
				currentContentOrigin: 'loaded',
				currentRecoverySource: null,
				currentMissingGitTracked: false,
				recoveredContentEdited: false,
				hasUnsavedChanges: typed,
				syncStatus: typed ? 'unsaved' : 'synced'
			});
			if (typed) c.autosave.schedule();
		},
		notify: (message) => c.notify(message),
		log: c.log
	});
}

/** The missing-file banner's other actions: Locate, Save elsewhere, Copy. */
export function missingActions(c: StoreContext) {
	return createMissingActions({
		state: () => c.state(),
		readBuffer: (explicit) => readCurrentBuffer(c, explicit),
		readOnly: (id) => c.isReadOnlyRecord(id),
		backend: c.backend,
		copyText: (text) => c.deps.copyText(text),
		placeRecord: (record) =>
			c.write({ files: c.fileOf(record.id) ? c.state().files.map((file) => (file.id === record.id ? record : file)) : [record, ...c.state().files] }),
		write: (patch) => c.write(patch),
		snapshotDisk: (id, text) => c.pipeline.writeSnapshot(id, text, 'external-adoption', { coalesce: false, always: true }),
		accept: (id, text, lastModified) => {
			c.deps.contentIndex.set(id, text, lastModified);
			c.pipeline.acceptText(id, text, lastModified);
		},
		scheduleAutosave: () => c.autosave.schedule(),
		notify: (message, kind) => c.notify(message, kind),
		log: c.log
	});
}
