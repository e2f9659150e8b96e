/**
 * The only module that talks to the desktop host. Everything in the page that
 * needs the host goes through the functions here, so the web edition (no host)
 * and tests (a fake host) only have one seam to care about.
 */
import type { HostChannel, PellimarIpc, PellimarLaunch } from './host-types';

export type { HostChannel, PellimarLaunch } from './host-types';

/** A command's error as the host sends it: a plain string, or a typed record. */
export type HostError = string | HostErrorRecord;

export interface HostErrorRecord {
	error_type: string;
	message: string;
	[key: string]: unknown;
}

export type CommandResult<T> = { ok: true; value: T } | { ok: false; error: HostError };

/** `error_type` used when a command is issued with no host to receive it. */
export const NOT_DESKTOP = 'NotDesktop';
/** `error_type` used when the host rejects with something that is not a HostError. */
export const BRIDGE_FAILURE = 'BridgeFailure';

function ipc(): PellimarIpc | undefined {
	return typeof window === 'undefined' ? undefined : window.__PELLIMAR_IPC__;
}

export function isDesktop(): boolean {
	return ipc() !== undefined;
}

/** True only when the host says it runs on Windows; false in the web edition. */
export function hostIsWindows(): boolean {
	return typeof window !== 'undefined' && window.__PL_IS_WINDOWS__ === true;
}

/** What the host told us about this launch, if it told us anything. */
export function launchInfo(): PellimarLaunch | undefined {
	return typeof window === 'undefined' ? undefined : window.__PELLIMAR_LAUNCH__;
}

/**
 * Calls a host command and settles exactly as the host does: resolves with the
 * result, rejects with the host's error value. Without a host it rejects with
 * a `NotDesktop` record, and a host that throws synchronously becomes a rejection.
 */
export async function invokeRaw(command: string, args?: object): Promise<unknown> {
	const host = ipc();
	if (!host) {
		const error: HostErrorRecord = {
			error_type: NOT_DESKTOP,
			message: `"${command}" needs the desktop app`
		};
		throw error;
	}
	inFlight++;
	inFlightMax = Math.max(inFlightMax, inFlight);
	try {
		const value = await (args === undefined ? host.invoke(command) : host.invoke(command, args));
		(globalThis as { __plBridgeProbe?: BridgeProbe }).__plBridgeProbe?.(command, args, value);
		return value;
	} finally {
		inFlight--;
	}
}

/** What a benchmark may set to see each answered host call (it counts what crosses the bridge). */
type BridgeProbe = (command: string, args: object | undefined, value: unknown) => void;

let inFlight = 0;
let inFlightMax = 0;

/** Host calls not yet answered, and the most at once since the last reading (which resets it). */
export function takeBridgeCallbacks(): { callbacks: number; callbacksMax: number } {
	const out = { callbacks: inFlight, callbacksMax: inFlightMax };
	inFlightMax = inFlight;
	return out;
}

export function isHostErrorRecord(value: unknown): value is HostErrorRecord {
	return (
		typeof value === 'object' &&
		value !== null &&
		typeof (value as { error_type?: unknown }).error_type === 'string' &&
		typeof (value as { message?: unknown }).message === 'string'
	);
}

/**
 * Brings any rejection value into HostError form. Host errors pass through
 * untouched; anything else (an Error from the host's own plumbing, a bare
 * number) is wrapped so callers only ever see the two documented shapes.
 */
export function toHostError(value: unknown): HostError {
	if (typeof value === 'string' || isHostErrorRecord(value)) return value;
	const message =
		value instanceof Error ? value.message : value === undefined ? 'unknown error' : String(value);
	return { error_type: BRIDGE_FAILURE, message, cause: value };
}

/**
 * Calls a host command and reports the outcome as a record. A command's error
 * never throws; the caller decides what to show. The `T` is the caller's word
 * for the result's shape: the host's JSON is not checked against it here.
 */
export async function invokeCommand<T>(command: string, args?: object): Promise<CommandResult<T>> {
	try {
		const value = (await invokeRaw(command, args)) as T;
		return { ok: true, value };
	} catch (error) {
		return { ok: false, error: toHostError(error) };
	}
}

/** Text for showing a command's error to a person. */
export function errorMessage(error: unknown): string {
	if (typeof error === 'string') return error;
	if (isHostErrorRecord(error)) return error.message !== '' ? error.message : error.error_type;
	if (error instanceof Error) return error.message;
	return String(error);
}

/**
 * Subscribes to a host event. The returned function stops listening and is
 * safe to call more than once. Outside the desktop nothing is ever delivered.
 */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
	const host = ipc();
	if (!host) return () => {};
	let unlisten: (() => void) | undefined = host.listen(event, handler);
	return () => {
		const stop = unlisten;
		unlisten = undefined;
		stop?.();
	};
}

/**
 * Opens a host-to-page channel. Pass the returned object itself as a command
 * argument: the host's object knows how to serialise, a copy would not.
 * Outside the desktop the channel is inert (id -1) and never receives anything.
 */
export function createChannel(onMessage: (message: unknown) => void): HostChannel {
	const host = ipc();
	if (!host) return Object.freeze({ id: -1 });
	return host.channel(onMessage);
}

// ---------------------------------------------------------------------------
// Typed commands. One function per host command; names are the host's.

/** Files the OS asked us to open before the page was ready to receive them; the host forgets them once taken. */
export function takePendingOpenFiles(): Promise<CommandResult<string[]>> {
	return invokeCommand<string[]>('take_pending_open_files');
}

/** While active, closing the window asks the page first instead of closing at once. */
export function setWindowCloseGuard(active: boolean): Promise<CommandResult<null>> {
	return invokeCommand<null>('set_window_close_guard', { active });
}

/**
 * Answers a close request the page holds on to: the host stops its quit and
 * close timers. True when the close belongs to an application quit.
 */
export function quitAck(): Promise<CommandResult<boolean>> {
	return invokeCommand<boolean>('quit_ack');
}

/** Ends the application at once, unsaved work included. */
export function quitWithoutSaving(): Promise<CommandResult<null>> {
	return invokeCommand<null>('quit_without_saving');
}

/** Hands a content-security-policy violation to the host's release log. */
export function logCspViolation(directive: string, blocked: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('log_csp_violation', { directive, blocked });
}

// ---- Files on disk -----------------------------------------------------------
// Paths are absolute; `root` arguments are tracked-folder roots the host
// checks the path against. Results are the host's JSON as it sends it.

/** The text of a file as the host read it. */
export interface TextFileRead {
	content: string;
	mtime_ms: number;
	/** False when the file changed while it was read. */
	stable: boolean;
	hash: string;
	/** Invalid UTF-8 was replaced. */
	lossy: boolean;
}

/** One entry of a directory listing. */
export interface DirEntryInfo {
	name: string;
	is_dir: boolean;
	is_file: boolean;
	mtime_ms: number | null;
	image_version?: string;
}

export interface ScannedFile {
	name: string;
	path: string;
	mtimeMs: number;
	absPath: string;
}

export interface ScannedImage {
	name: string;
	path: string;
	mtimeMs: number;
	version: string;
}

export interface ScanTreeResult {
	fingerprint?: string;
	gitignoreContent?: string;
	imageGitignoreContent?: string;
	files: ScannedFile[];
	recentImages?: ScannedImage[];
	imageDirs?: string[];
	imageFingerprint?: string;
	dirs: string[];
	directoryPaths: string[];
	dirsVisited: number;
	truncated: boolean;
	unreadableDirs: number;
}

export interface ScanProgress {
	scanId: string;
	dirsVisited: number;
	filesFound: number;
}

export function fsReadTextFile(path: string): Promise<CommandResult<TextFileRead>> {
	return invokeCommand<TextFileRead>('fs_read_text_file', { path });
}

/**
 * A read that leaves the text out (content null) when the file still hashes
 * to `unlessHash`: the page already holds that text, so it is not sent again.
 */
export function fsReadTextFileUnless(path: string, unlessHash: string): Promise<CommandResult<Omit<TextFileRead, 'content'> & { content: string | null }>> {
	return invokeCommand('fs_read_text_file', { path, unlessHash });
}

/** A save answered with the new modification time and the written text's hash. */
export function fsWriteTextFileHashed(path: string, content: string): Promise<CommandResult<{ mtime_ms: number; hash: string }>> {
	return invokeCommand('fs_write_text_file', { path, content, withHash: true });
}

/** Resolves with the new modification time in milliseconds. */
export function fsWriteTextFile(path: string, content: string): Promise<CommandResult<number>> {
	return invokeCommand<number>('fs_write_text_file', { path, content });
}

/** Creates a new file; fails when one exists. Resolves with its modification time. */
export function fsCreateTextFile(path: string, content: string, root: string | null): Promise<CommandResult<number>> {
	return invokeCommand<number>('fs_create_text_file', { path, content, root });
}

export function fsCreateDirAll(path: string, root: string | null): Promise<CommandResult<null>> {
	return invokeCommand<null>('fs_create_dir_all', { path, root });
}

export function fsPathExists(path: string): Promise<CommandResult<boolean>> {
	return invokeCommand<boolean>('fs_path_exists', { path });
}

export function fsDirExists(path: string): Promise<CommandResult<boolean>> {
	return invokeCommand<boolean>('fs_dir_exists', { path });
}

export function fsFileExists(path: string): Promise<CommandResult<boolean>> {
	return invokeCommand<boolean>('fs_file_exists', { path });
}

/** Same-directory rename; resolves with the file's modification time. */
export function fsRenameFile(from: string, to: string): Promise<CommandResult<number>> {
	return invokeCommand<number>('fs_rename_file', { from, to });
}

export function fsTrashFile(path: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('fs_trash_file', { path });
}

export function fsRenameDir(from: string, to: string, root: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('fs_rename_dir', { from, to, root });
}

export function fsMoveDir(from: string, to: string, fromRoot: string, toRoot: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('fs_move_dir', { from, to, fromRoot, toRoot });
}

/** Resolves with the moved file's modification time. */
export function fsMoveFile(from: string, to: string, fromRoot: string, toRoot: string): Promise<CommandResult<number>> {
	return invokeCommand<number>('fs_move_file', { from, to, fromRoot, toRoot });
}

export function fsTrashDir(path: string, root: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('fs_trash_dir', { path, root });
}

/** The canonical path; without `existingDirectory` a missing tail is kept as given. */
export function fsCanonicalize(path: string, existingDirectory?: boolean): Promise<CommandResult<string>> {
	return invokeCommand<string>('fs_canonicalize', existingDirectory === undefined ? { path } : { path, existingDirectory });
}

/** True, false, or null when the home directory cannot be inspected. */
export function fsCompareHomeDirectory(root: string, home: string): Promise<CommandResult<boolean | null>> {
	return invokeCommand<boolean | null>('fs_compare_home_directory', { root, home });
}

export function fsReadDir(
	path: string,
	options: { trackedRoot?: string; imageExtensions?: readonly string[] } = {}
): Promise<CommandResult<DirEntryInfo[]>> {
	return invokeCommand<DirEntryInfo[]>('fs_read_dir', { path, ...options });
}

/** Rejects with a `{error_type, message}` record. */
export function fsScanTree(root: string, config: object): Promise<CommandResult<ScanTreeResult>> {
	return invokeCommand<ScanTreeResult>('fs_scan_tree', { root, config });
}

/** Whether the new file holds the git index's blob of the old path. */
export function gitIndexMatchesFile(
	oldPath: string,
	newPath: string,
	roots: readonly string[],
	lastModified: number
): Promise<CommandResult<boolean>> {
	return invokeCommand<boolean>('git_index_matches_file', { oldPath, newPath, roots, lastModified });
}

export interface RepoLocation {
	root: string;
	rel_path: string;
}

export function gitRepoRoot(filePath: string, roots: readonly string[]): Promise<CommandResult<RepoLocation | null>> {
	return invokeCommand<RepoLocation | null>('git_repo_root', { filePath, roots });
}

// ---- Platform dialogs and places --------------------------------------------

export interface DialogFilter {
	name: string;
	/** Without the dot: "md". */
	extensions: string[];
}

export interface OpenDialogOptions {
	title?: string;
	directory?: boolean;
	multiple?: boolean;
	filters?: DialogFilter[];
	defaultPath?: string;
}

export interface SaveDialogOptions {
	title?: string;
	filters?: DialogFilter[];
	defaultPath?: string;
}

/** The chosen path (a list with `multiple`), or null when the user cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<CommandResult<string | string[] | null>> {
	return invokeCommand<string | string[] | null>('plugin:dialog|open', { options });
}

export function saveDialog(options: SaveDialogOptions): Promise<CommandResult<string | null>> {
	return invokeCommand<string | null>('plugin:dialog|save', { options });
}

export function messageDialog(
	message: string,
	options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}
): Promise<CommandResult<null>> {
	return invokeCommand<null>('plugin:dialog|message', { message, ...options });
}

/** The directory code of the user's home folder in the path plug-in. */
const HOME_DIRECTORY = 21;

/** The user's home directory. */
export function homeDirectory(): Promise<CommandResult<string>> {
	return invokeCommand<string>('plugin:path|resolve_directory', { directory: HOME_DIRECTORY });
}

/** Shows the item selected in the system file manager. */
export function revealItemInDir(path: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('plugin:opener|reveal_item_in_dir', { path });
}
