/**
 * The other ways out of a missing note besides Restore: point the record at
 * the file where it now lives, keep the text in a new file, copy it, or take
 * the record off the list. None of them writes over a file on disk.
 */
import type { FileSystemBackend } from '../backend/backend-types';
import type { LocalFilesState } from '../store/store-types';
import type { FileRecord } from '../types';

type ToastKind = 'error' | 'info' | 'success';

export interface MissingActionsContext {
	state(): LocalFilesState;
	readBuffer(explicit: boolean): LocalFilesState | null;
	readOnly(id: string): boolean;
	backend: Pick<FileSystemBackend, 'relocateFile' | 'saveContentToNewFile'>;
	copyText(text: string): Promise<boolean>;
	/** Puts the located record in the list (replacing or prepending it). */
	placeRecord(record: FileRecord): void;
	write(patch: Partial<LocalFilesState>): void;
	snapshotDisk(id: string, text: string): Promise<unknown>;
	/** The disk text becomes the accepted baseline and the indexed text. */
	accept(id: string, text: string, lastModified: number): void;
	scheduleAutosave(): void;
	notify(message: string, kind?: ToastKind): void;
	log(message: string, ...details: unknown[]): void;
}

const LOCATE_REFUSALS: Record<string, string | null> = {
	cancelled: null,
	'already-tracked': 'That file is already tracked by another note',
	unsupported: 'Locate is only available for files opened directly'
};

function missingOpenId(ctx: MissingActionsContext): string | null {
	const now = ctx.state();
	return now.syncStatus === 'missing' ? now.currentFileId : null;
}

export async function locateMissingFile(ctx: MissingActionsContext): Promise<boolean> {
	const id = missingOpenId(ctx);
	if (id === null) return false;
	if (ctx.readOnly(id)) {
		ctx.log('locateMissingFile refused for a read-only record (YAML/JSON/HTML) — read-only by design');
		return false;
	}
	const revision = ctx.state().currentOpenRevision;
	let result;
	try {
		result = await ctx.backend.relocateFile(id);
	} catch (error) {
		ctx.log('relocateFile failed:', error);
		ctx.notify('Failed to locate file');
		return false;
	}
	if (!result.ok) {
		const message = result.reason in LOCATE_REFUSALS ? LOCATE_REFUSALS[result.reason] : 'Failed to locate file';
		if (message !== null && message !== undefined) ctx.notify(message);
		return false;
	}
	ctx.placeRecord(result.file);
	// The picked file is taken even when it was caught mid-write: the user chose it.
	if (ctx.state().currentOpenRevision === revision && ctx.state().currentFileId === id) await adoptLocated(ctx, id, result.content, result.lastModified);
	return true;
}

/** A clean buffer takes the located text; typed text stays (the disk text kept in a snapshot) and is saved as an edit. */
async function adoptLocated(ctx: MissingActionsContext, id: string, content: string, lastModified: number): Promise<void> {
	const before = ctx.state();
	const dirty = before.hasUnsavedChanges;
	if (dirty && before.currentContent !== content) await ctx.snapshotDisk(id, content);
	const now = ctx.state();
	if (now.currentFileId !== id) return;
	ctx.write(
		dirty
			? { syncStatus: 'unsaved', lastKnownModified: lastModified }
			: {
					currentContent: content,
					currentContentOrigin: 'loaded',
					currentRecoverySource: null,
					recoveredContentEdited: false,
					currentMissingGitTracked: false,
					lastKnownModified: lastModified,
					syncStatus: 'synced'
				}
	);
	ctx.accept(id, content, lastModified);
	if (dirty) ctx.scheduleAutosave();
}

export async function saveBackupToNewFile(ctx: MissingActionsContext, name: string | undefined): Promise<boolean> {
	const buffer = ctx.readBuffer(true);
	if (buffer === null || buffer.currentContent === '' || buffer.syncStatus !== 'missing' || buffer.currentFileId === null) {
		ctx.notify('No backed-up content to save');
		return false;
	}
	if (ctx.readOnly(buffer.currentFileId)) {
		ctx.log('saveBackupToNewFile refused for a read-only record (YAML/JSON/HTML) — read-only by design');
		return false;
	}
	const outcome = await ctx.backend.saveContentToNewFile(name || 'recovered.md', buffer.currentContent).catch(() => 'error' as const);
	if (outcome === 'saved') ctx.notify('Saved backed-up content to new file', 'success');
	else if (outcome === 'error') ctx.notify('Failed to save file');
	return outcome === 'saved';
}

export async function copyBackupToClipboard(ctx: MissingActionsContext): Promise<boolean> {
	const buffer = ctx.readBuffer(true);
	if (buffer === null || buffer.currentContent === '') {
		ctx.notify('No content to copy');
		return false;
	}
	let copied = false;
	try {
		copied = await ctx.copyText(buffer.currentContent);
	} catch (error) {
		ctx.log('Failed to copy:', error);
	}
	ctx.notify(copied ? 'Content copied to clipboard' : 'Failed to copy to clipboard', copied ? 'success' : 'error');
	return copied;
}

/** The banner's actions, bound to the store's context. */
export function createMissingActions(ctx: MissingActionsContext) {
	return {
		locateMissingFile: () => locateMissingFile(ctx),
		saveBackupToNewFile: () => saveBackupToNewFile(ctx, ctx.state().files.find((file) => file.id === ctx.state().currentFileId)?.name),
		copyBackupToClipboard: () => copyBackupToClipboard(ctx)
	};
}

type Action = (() => Promise<unknown>) | undefined;

/** What the missing-file banner can do; an absent action hides its button. */
export interface MissingFileActions {
	restore: () => Promise<unknown>;
	locate: Action;
	saveElsewhere: Action;
	copy: Action;
	remove: Action;
}

/** The banner's buttons for the page's view of the store. */
export function missingActions(
	store: {
		restoreMissingFile?(): Promise<boolean>;
		locateMissingFile?(): Promise<boolean>;
		saveBackupToNewFile?(): Promise<boolean>;
		copyBackupToClipboard?(): Promise<boolean>;
		removeFileFromList?(fileId: string): Promise<void>;
	},
	fileId: string
): MissingFileActions {
	return {
		restore: () => store.restoreMissingFile?.() ?? Promise.resolve(false),
		locate: store.locateMissingFile && (() => store.locateMissingFile?.() ?? Promise.resolve(false)),
		saveElsewhere: store.saveBackupToNewFile && (() => store.saveBackupToNewFile?.() ?? Promise.resolve(false)),
		copy: store.copyBackupToClipboard && (() => store.copyBackupToClipboard?.() ?? Promise.resolve(false)),
		remove: store.removeFileFromList && (() => store.removeFileFromList?.(fileId) ?? Promise.resolve())
	};
}
