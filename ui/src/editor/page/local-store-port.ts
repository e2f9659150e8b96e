/**
 * What the editor page uses of the local files store. The page and its
 * controllers depend on this narrow shape only, so they can be exercised
 * against a small fake; the route hands in the real store.
 */
import type { Readable } from 'svelte/store';
import type {
	EditorBufferDiscard,
	EditorBufferFlush,
	EditorHandOver,
	LocalFilesState,
	SaveOptions,
	UpdateContentOptions
} from '../../local/store/store-types';

export type { EditorBufferDiscard, EditorBufferFlush, EditorHandOver, LocalFilesState, SaveOptions, UpdateContentOptions };

/** The part of the store's state the page reads. */
export type LocalStoreView = Pick<
	LocalFilesState,
	| 'currentFileId'
	| 'currentContent'
	| 'hasUnsavedChanges'
	| 'syncStatus'
	| 'editorBufferPending'
	| 'lastKnownModified'
	| 'currentContentOrigin'
	| 'loading'
>;

export interface LocalStorePort extends Readable<LocalStoreView> {
	getState(): LocalStoreView;
	openFile(fileId: string): Promise<boolean>;
	updateContent(text: string, options?: UpdateContentOptions): void;
	flushSave(options?: SaveOptions): Promise<boolean>;
	holdAutosave(): () => void;
	registerEditorBufferFlusher(flush: EditorBufferFlush, discard: EditorBufferDiscard): () => void;
	markEditorBufferPending(): void;
	finishEditorBufferFlush(clean?: boolean): void;
	readCurrentBuffer(explicit?: boolean): LocalStoreView | null;
	normalizeContentForComparison(text: string): string;
	reloadCurrentFile(options?: { announce?: boolean; force?: boolean }): Promise<boolean>;
	/** Follows an outside change of a clean open file; raises the conflict for unsaved text. */
	checkExternalChanges(): Promise<{ changed: boolean }>;
	/** Writes a missing file's text back to its place. */
	restoreMissingFile?(): Promise<boolean>;
	locateMissingFile?(): Promise<boolean>;
	saveBackupToNewFile?(): Promise<boolean>;
	copyBackupToClipboard?(): Promise<boolean>;
	removeFileFromList?(fileId: string): Promise<void>;
	/** Called when a watched folder's images changed on disk. */
	onAssetChange?(listener: (change: { folderId: string }) => void): () => void;
}

/** The per-file reading/editing switch. */
export interface EditorModesPort {
	getEditorMode(fileId: string): 'reading' | 'editing';
	setEditorMode(fileId: string, mode: 'reading' | 'editing'): void;
}

/** Where the page's notices go. */
export interface NoticePort {
	error(message: string, duration?: number, tag?: string): string;
	info(message: string, duration?: number, tag?: string): string;
	success(message: string, duration?: number, tag?: string): string;
	dismiss?(id: string): void;
}
