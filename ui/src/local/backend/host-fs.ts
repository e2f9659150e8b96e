/**
 * The host's file commands as the backend uses them: each resolves with the
 * command's value or rejects with a `HostCallError` carrying the host's
 * message, because the backend decides by that message ("already exists",
 * "path escapes the tracked folder", …) what reason to report.
 */
import {
	errorMessage,
	fsCanonicalize,
	fsCompareHomeDirectory,
	fsCreateDirAll,
	fsCreateTextFile,
	fsDirExists,
	fsFileExists,
	fsMoveDir,
	fsMoveFile,
	fsPathExists,
	fsReadDir,
	fsReadTextFile,
	fsReadTextFileUnless,
	fsRenameDir,
	fsRenameFile,
	fsScanTree,
	fsTrashDir,
	fsTrashFile,
	fsWriteTextFile,
	fsWriteTextFileHashed,
	gitIndexMatchesFile,
	gitRepoRoot,
	homeDirectory,
	isHostErrorRecord,
	openDialog,
	revealItemInDir,
	saveDialog,
	type CommandResult,
	type HostError,
	type OpenDialogOptions,
	type SaveDialogOptions
} from '../../desktop/bridge';

export class HostCallError extends Error {
	readonly command: string;
	/** The host's error value as it came. */
	readonly error: HostError;

	constructor(command: string, error: HostError) {
		super(errorMessage(error));
		this.name = 'HostCallError';
		this.command = command;
		this.error = error;
	}

	/** The `error_type` of a typed rejection such as a failed scan. */
	get errorType(): string | null {
		return isHostErrorRecord(this.error) ? this.error.error_type : null;
	}
}

/** The message of any failure, for the substring tests on host texts. */
export function failureText(error: unknown): string {
	return error instanceof Error ? error.message : errorMessage(error);
}

/**
 * The notice for a host refusal that no retry can mend, or null. The host
 * refuses text files over 64 MiB, and names that are not valid UTF-8 (the
 * listing shows them with U+FFFD, so the path sent back names nothing).
 */
export function hostRefusalNotice(error: unknown, action: 'open' | 'save'): string | null {
	const text = failureText(error);
	if (text.includes('text file is larger than the 64 MiB limit')) {
		return `This file is larger than 64 MiB, too large to ${action} here`;
	}
	// The host cannot read a message whose text holds a lone surrogate (the
	// page's JSON escapes it, and no UTF-8 file can store it): a parse error.
	if (text.includes('lone UTF-16 surrogate')) {
		return 'This note holds a character that cannot be saved (a broken emoji or symbol). Your text is kept: remove that character, then save again';
	}
	if (text.includes('file name is not valid UTF-8')) {
		return `This file's name is not valid UTF-8, so it cannot be ${action === 'open' ? 'opened' : 'saved'} here. Rename it in another program`;
	}
	return null;
}

async function unwrap<T>(command: string, pending: Promise<CommandResult<T>>): Promise<T> {
	const result = await pending;
	if (result.ok) return result.value;
	throw new HostCallError(command, result.error);
}

/** Every host call the desktop backend makes; tests drive them through the fake host. */
export const hostFs = {
	readTextFile: (path: string) => unwrap('fs_read_text_file', fsReadTextFile(path)),
	readTextFileUnless: (path: string, hash: string) => unwrap('fs_read_text_file', fsReadTextFileUnless(path, hash)),
	writeTextFile: (path: string, content: string) => unwrap('fs_write_text_file', fsWriteTextFile(path, content)),
	writeTextFileHashed: (path: string, content: string) => unwrap('fs_write_text_file', fsWriteTextFileHashed(path, content)),
	createTextFile: (path: string, content: string, root: string | null) =>
		unwrap('fs_create_text_file', fsCreateTextFile(path, content, root)),
	createDirAll: (path: string, root: string | null) => unwrap('fs_create_dir_all', fsCreateDirAll(path, root)),
	pathExists: (path: string) => unwrap('fs_path_exists', fsPathExists(path)),
	dirExists: (path: string) => unwrap('fs_dir_exists', fsDirExists(path)),
	fileExists: (path: string) => unwrap('fs_file_exists', fsFileExists(path)),
	renameFile: (from: string, to: string) => unwrap('fs_rename_file', fsRenameFile(from, to)),
	trashFile: (path: string) => unwrap('fs_trash_file', fsTrashFile(path)),
	renameDir: (from: string, to: string, root: string) => unwrap('fs_rename_dir', fsRenameDir(from, to, root)),
	moveDir: (from: string, to: string, fromRoot: string, toRoot: string) =>
		unwrap('fs_move_dir', fsMoveDir(from, to, fromRoot, toRoot)),
	moveFile: (from: string, to: string, fromRoot: string, toRoot: string) =>
		unwrap('fs_move_file', fsMoveFile(from, to, fromRoot, toRoot)),
	trashDir: (path: string, root: string) => unwrap('fs_trash_dir', fsTrashDir(path, root)),
	canonicalize: (path: string, existingDirectory?: boolean) =>
		unwrap('fs_canonicalize', fsCanonicalize(path, existingDirectory)),
	compareHomeDirectory: (root: string, home: string) =>
		unwrap('fs_compare_home_directory', fsCompareHomeDirectory(root, home)),
	readDir: (path: string, options?: { trackedRoot?: string; imageExtensions?: readonly string[] }) =>
		unwrap('fs_read_dir', fsReadDir(path, options)),
	scanTree: (root: string, config: object) => unwrap('fs_scan_tree', fsScanTree(root, config)),
	gitIndexMatchesFile: (oldPath: string, newPath: string, roots: readonly string[], lastModified: number) =>
		unwrap('git_index_matches_file', gitIndexMatchesFile(oldPath, newPath, roots, lastModified)),
	gitRepoRoot: (filePath: string, roots: readonly string[]) => unwrap('git_repo_root', gitRepoRoot(filePath, roots)),
	openDialog: (options: OpenDialogOptions) => unwrap('plugin:dialog|open', openDialog(options)),
	saveDialog: (options: SaveDialogOptions) => unwrap('plugin:dialog|save', saveDialog(options)),
	homeDirectory: () => unwrap('plugin:path|resolve_directory', homeDirectory()),
	revealItemInDir: (path: string) => unwrap('plugin:opener|reveal_item_in_dir', revealItemInDir(path))
};

export type HostFs = typeof hostFs;
