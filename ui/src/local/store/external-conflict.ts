/**
 * The one notice of a conflict between the open document and its file: the
 * user has unsaved text and another program changed the file. It stays until
 * the user picks a side (reload the disk's text or keep their own) or the
 * document becomes clean some other way; a second report for the same disk
 * time changes nothing, a newer disk time replaces it.
 */
import { writable, type Readable } from 'svelte/store';

export interface ExternalConflict {
	fileId: string;
	/** Modification time (ms) of the disk text that conflicts; 0 when unknown. */
	diskModified: number;
	/** Advances with every new report, so a view can tell a fresh one. */
	seq: number;
}

export interface ExternalConflicts extends Readable<ExternalConflict | null> {
	current(): ExternalConflict | null;
	report(fileId: string, diskModified: number): void;
	/** Forgets the conflict of `fileId` (of any file without one). */
	clear(fileId?: string): void;
}

export function createExternalConflicts(): ExternalConflicts {
	let value: ExternalConflict | null = null;
	let seq = 0;
	const store = writable<ExternalConflict | null>(null);
	const set = (next: ExternalConflict | null) => {
		value = next;
		store.set(next);
	};
	return {
		subscribe: store.subscribe,
		current: () => value,
		report(fileId, diskModified) {
			if (value !== null && value.fileId === fileId && value.diskModified === diskModified) return;
			seq += 1;
			set({ fileId, diskModified, seq });
		},
		clear(fileId) {
			if (value === null || (fileId !== undefined && value.fileId !== fileId)) return;
			set(null);
		}
	};
}

/** The page's one conflict notice state. */
export const externalConflicts: ExternalConflicts = createExternalConflicts();
