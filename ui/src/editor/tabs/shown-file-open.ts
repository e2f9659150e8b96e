/**
 * Opening the file the address names. Coming back to a note whose folder is
 * watched, the store may use the last text that agreed with the disk instead
 * of reading the file again, as long as the record still carries that text's
 * modification time: the watch changes the record when the file changes. A
 * change the watch has not delivered yet (it gathers changes for a moment
 * before reporting them) is caught by a check of the disk once the note is
 * painted. Without a watch the file is read as always.
 */
import type { FileRecord } from '../../local/types';
import type { LocalFilesStore } from '../../local/store/store-types';
import { afterPaintedFrames, PAINT_WAIT_LIMIT_MS } from '../../shell/painted-frames';

export interface ShownFileOpenDeps {
	store: Pick<LocalFilesStore, 'openFile' | 'checkExternalChanges' | 'getState'>;
	/** Whether a running folder watch reports this file's changes. */
	watched: (file: FileRecord | null) => Promise<boolean>;
	/** Runs `work` once the next frame has been painted. */
	afterPaint: (work: () => void) => void;
}

export function createShownFileOpen(deps: ShownFileOpenDeps): (fileId: string) => Promise<boolean> {
	return async (fileId) => {
		const record = deps.store.getState().files.find((file) => file.id === fileId) ?? null;
		const watched = await deps.watched(record);
		const opened = await deps.store.openFile(fileId, watched ? { reuseAccepted: true } : {});
		if (opened && watched) {
			deps.afterPaint(() => {
				if (deps.store.getState().currentFileId === fileId) void deps.store.checkExternalChanges();
			});
		}
		return opened;
	};
}

export function afterNextPaint(work: () => void): void {
	afterPaintedFrames(1, work, PAINT_WAIT_LIMIT_MS);
}
