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

/** A window out of sight paints no frames: the work does not wait for them longer than this. */
export const PAINT_WAIT_LIMIT_MS = 250;

/** Runs `work` in a task once `frames` more frames have been painted, or after the limit at the latest. */
export function afterPaintedFrames(frames: number, work: () => void, limitMs = PAINT_WAIT_LIMIT_MS): void {
	let done = false;
	const run = () => {
		if (done) return;
		done = true;
		clearTimeout(limit);
		work();
	};
	const limit = setTimeout(run, limitMs);
	if (typeof requestAnimationFrame !== 'function') {
		setTimeout(run, 0);
		return;
	}
	const step = (left: number) => requestAnimationFrame(() => (left > 1 ? step(left - 1) : setTimeout(run, 0)));
	step(Math.max(1, frames));
}

export function afterNextPaint(work: () => void): void {
	afterPaintedFrames(1, work);
}
