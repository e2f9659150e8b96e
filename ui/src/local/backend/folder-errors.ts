/**
 * Conditions the backend raises and the store recognises by type: a tracked
 * folder's root vanished, its scope could not be settled in time, a rescan
 * raced with a change of its root, a file of a kind that cannot be opened.
 */

/** The host's refusal of a path outside its tracked root. */
export const PATH_ESCAPES_TRACKED_FOLDER = 'path escapes the tracked folder';

/**
 * The start of the host's refusal of a directory rename across directories;
 * the host may add detail after it, so match it as a prefix.
 */
export const RENAME_SAME_DIRECTORY_REJECTED = 'rename rejected: source and target must be in the same directory';

export class FolderRootNotFoundError extends Error {
	constructor(message = 'Folder root not found') {
		super(message);
		this.name = 'FolderRootNotFoundError';
	}
}

export class FolderScopeUnavailableError extends Error {
	constructor() {
		super('Could not verify the tracked folder scope');
		this.name = 'FolderScopeUnavailableError';
	}
}

export class StaleFolderScanError extends Error {
	constructor() {
		super('Tracked folder scan target changed');
		this.name = 'StaleFolderScanError';
	}
}

export class UnopenableFileTypeError extends Error {
	readonly path: string;

	constructor(path: string) {
		super(`This file type can't be opened: ${path}`);
		this.name = 'UnopenableFileTypeError';
		this.path = path;
	}
}

export interface HostErrorRecord {
	errorType: string;
	message: string;
}

/** The host's {error_type, message} rejections, such as a failed scan. */
export function parseHostErrorRecord(value: unknown): HostErrorRecord | null {
	if (typeof value !== 'object' || value === null) return null;
	const record = value as { error_type?: unknown; message?: unknown };
	if (typeof record.error_type !== 'string' || typeof record.message !== 'string') return null;
	return { errorType: record.error_type, message: record.message };
}
