/** What the header says about a local file's save state, and the line under its title. */
import type { LocalStoreView } from './local-store-port';

export type SaveState = 'saving' | 'unsaved' | 'missing' | 'saved' | 'clean';

/**
 * The header's save state. "Saved" is claimed only when this session wrote
 * the text the buffer holds; a file merely opened (or followed after another
 * program changed it) has nothing to report.
 */
export function localSaveState(status: LocalStoreView['syncStatus'], savedHere = true): { state: SaveState; label: string } {
	switch (status) {
		case 'syncing':
			return { state: 'saving', label: 'Saving...' };
		case 'unsaved':
			return { state: 'unsaved', label: 'Unsaved' };
		case 'missing':
			return { state: 'missing', label: 'File Missing' };
		default:
			return savedHere ? { state: 'saved', label: 'Saved' } : { state: 'clean', label: '' };
	}
}

/**
 * The time part of the line under the title: "Saved …" after this session's
 * own write, else the file's own modification time, "Modified …".
 */
export function fileTimeLabel(unsaved: boolean, lastModified: number, savedHere: boolean, now: number): string {
	if (unsaved) return 'Unsaved changes';
	if (!lastModified) return '';
	return `${savedHere ? 'Saved' : 'Modified'} ${relativeTime(lastModified, now)}`;
}

export function formatFileSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} B`;
	if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
	return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** "just now", "5 min ago", "3 h ago", then the date. */
export function relativeTime(then: number, now: number): string {
	if (!then) return '';
	const seconds = Math.max(0, Math.round((now - then) / 1000));
	if (seconds < 45) return 'just now';
	const minutes = Math.round(seconds / 60);
	if (minutes < 60) return `${minutes} min ago`;
	const hours = Math.round(minutes / 60);
	if (hours < 24) return `${hours} h ago`;
	return new Date(then).toLocaleDateString();
}
