/**
 * A tracked file that vanished from disk while the program knows its text:
 * where that text comes from (the text last read or written, else the newest
 * snapshot), and Restore, which writes it back — but never over a file that
 * has come back meanwhile: that one is opened as it is on disk instead.
 */
import type { FileRead, FileSystemBackend } from '../backend/backend-types';
import type { LocalFilesDb } from '../database/local-files-db';
import type { LocalFilesState, RecoverySource } from '../store/store-types';

export interface RecoveryText {
	content: string;
	source: Exclude<RecoverySource, null>;
}

/** The accepted baseline (even an empty one), else the newest snapshot with text. */
export async function readRecoveryText(
	fileId: string,
	accepted: (id: string) => Promise<{ content: string } | null>,
	db: Pick<LocalFilesDb, 'listSnapshots' | 'getSnapshot'>
): Promise<RecoveryText | null> {
	const baseline = await accepted(fileId);
	if (baseline !== null) return { content: baseline.content, source: 'accepted' };
	const summaries = [...(await db.listSnapshots(fileId))].sort((a, b) => b.timestamp - a.timestamp);
	for (const summary of summaries) {
		const snapshot = await db.getSnapshot(summary.id as number);
		if (snapshot !== null && snapshot.content !== '') return { content: snapshot.content, source: 'snapshot' };
	}
	return null;
}

export interface RestoreContext {
	state(): LocalFilesState;
	readBuffer(): LocalFilesState | null;
	readOnly(id: string): boolean;
	backend: Pick<FileSystemBackend, 'readFile' | 'restoreFile'>;
	/** The file came back on its own: reconcile it as a returned file. */
	returned(): Promise<unknown>;
	/** Counts a write in flight, so checks of the open document wait for it. */
	writing<T>(id: string, work: () => Promise<T>): Promise<T>;
	restored(id: string, text: string, lastModified: number): void;
	notify(message: string): void;
	log(message: string): void;
}

export async function restoreMissingFile(ctx: RestoreContext): Promise<boolean> {
	const buffer = ctx.readBuffer();
	const id = buffer?.currentFileId ?? null;
	if (buffer === null || id === null || buffer.syncStatus !== 'missing') return false;
	if (ctx.readOnly(id)) {
		ctx.log('restoreMissingFile refused for a read-only record (YAML/JSON/HTML) — read-only by design');
		return false;
	}
	const text = buffer.currentContent;
	const revision = buffer.currentOpenRevision;
	if (buffer.currentContentOrigin === null || text === '') return false;
	const unchanged = () => {
		const now = ctx.state();
		return now.currentFileId === id && now.syncStatus === 'missing' && now.currentOpenRevision === revision && now.currentContent === text;
	};
	const back: FileRead | null = await ctx.backend.readFile(id).catch(() => null);
	if (!unchanged()) return false;
	if (back !== null) {
		await ctx.returned();
		return false;
	}
	const written = await ctx.writing(id, () => ctx.backend.restoreFile(id, text));
	if (!written.success) {
		if ((await ctx.backend.readFile(id).catch(() => null)) !== null) await ctx.returned();
		else ctx.notify('Failed to restore file');
		return false;
	}
	if (ctx.state().currentFileId !== id) return true;
	ctx.restored(id, text, written.lastModified);
	return true;
}
