/**
 * Compares the open document with its file on disk, for the editor page's
 * poll and focus checks. A clean buffer follows the disk at once; a buffer
 * holding the user's unsaved text never does: when the disk no longer holds
 * the text the program last read or wrote, the change becomes one conflict
 * the user resolves. Nothing here writes the file.
 */
import type { CheckModifiedResult, FileRead } from '../backend/backend-types';
import type { LocalFilesState } from './store-types';

export interface ExternalCheckResult {
	changed: boolean;
	content?: string;
	lastModified?: number;
	missing?: true;
}

/** What the check needs of the store; the store hands in its own parts. */
export interface OpenDocumentCheckContext {
	state(): LocalFilesState;
	checkFileModified(id: string, lastKnownModified: number, lastKnownContent?: string): Promise<CheckModifiedResult>;
	/** The text the program last read from or wrote to the file, if known. */
	acceptedText(id: string): Promise<string | null>;
	/** A write of the file by this program is under way. */
	writing(id: string): boolean;
	/** Flushes the editor into the buffer; null when the editor cannot hand it over. */
	readBuffer(): LocalFilesState | null;
	/** Adopts the disk text into a clean buffer. */
	reload(): Promise<boolean>;
	/** Keeps the user's text and raises the conflict notice for `disk`. */
	conflict(id: string, text: string, disk: FileRead): Promise<void>;
	reportRefused(id: string, diskModified: number): void;
	markMissing(id: string): void;
	/** The missing open file is back on disk: the document is present again (unsaved text stays unsaved). */
	returned(id: string): void;
}

const dirtyOf = (state: LocalFilesState) => state.hasUnsavedChanges || state.editorBufferPending;

export async function checkOpenDocument(ctx: OpenDocumentCheckContext): Promise<ExternalCheckResult> {
	const start = ctx.state();
	const id = start.currentFileId;
	if (id === null || ctx.writing(id)) return { changed: false };
	const wasMissing = start.syncStatus === 'missing';
	const known = start.lastKnownModified;
	// The buffer's own text proves an unchanged disk only while it is the disk's text.
	const knownText = known !== 0 && !dirtyOf(start) ? start.currentContent : undefined;
	let result: CheckModifiedResult;
	try {
		result = await ctx.checkFileModified(id, known, knownText);
	} catch {
		return { changed: false };
	}
	const now = ctx.state();
	// The program wrote or re-read the file meanwhile: its own answer is newer than this one.
	if (now.currentFileId !== id || ctx.writing(id) || now.lastKnownModified !== known || (now.syncStatus === 'missing') !== wasMissing) {
		return { changed: false };
	}
	if (result.status === 'missing') {
		if (!wasMissing) ctx.markMissing(id);
		return { changed: false, missing: true };
	}
	if (result.status === 'unreadable') return { changed: false };
	if (wasMissing) ctx.returned(id);
	if (result.status !== 'modified') return { changed: false };
	const disk: FileRead = { content: result.newContent, lastModified: result.lastModified, stable: true };
	const answer = { changed: true, content: disk.content, lastModified: disk.lastModified };
	if (!dirtyOf(now)) {
		await ctx.reload();
		return answer;
	}
	// Only the time moved, or the disk holds the text this program wrote: no outside change.
	const accepted = await ctx.acceptedText(id);
	if (accepted !== null && accepted === disk.content) return { changed: false };
	const buffer = ctx.readBuffer();
	if (buffer === null) {
		ctx.reportRefused(id, disk.lastModified);
		return answer;
	}
	if (buffer.currentFileId !== id || ctx.writing(id)) return { changed: false };
	if (!dirtyOf(buffer)) {
		await ctx.reload();
		return answer;
	}
	if (buffer.currentContent === disk.content) return { changed: false };
	await ctx.conflict(id, buffer.currentContent, disk);
	return answer;
}
