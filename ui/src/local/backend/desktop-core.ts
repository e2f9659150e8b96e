/**
 * The shared machinery of the desktop backend: bounded probes of the host,
 * canonical paths, folder scopes and the home-folder check, the root
 * `.gitignore`, reading a record's file, and scan requests. Everything that
 * can hang on a slow or disconnected drive is bounded here, so the methods
 * built on top never wait longer than their deadlines.
 */
import { hostIsWindows, listen } from '../../desktop/bridge';
import { isMac } from '../../shell/platform';
import type { ScanProgress, ScanTreeResult, TextFileRead } from '../../desktop/bridge';
import { ProbeTimeoutError, systemClock, withTimeout, type Clock } from '../clock';
import { matchesExclusionRule } from '../rules/exclusion-rules';
import { FolderRootNotFoundError, FolderScopeUnavailableError } from './folder-errors';
import { createFolderRules, pageStorage, type FolderRules, type RuleStorage } from '../rules/folder-rules';
import { parseGitignore } from '../rules/gitignore';
import { HostCallError, hostFs, hostRefusalNotice, type HostFs } from './host-fs';
import { localFilesDb, type LocalFilesDb } from '../database/local-files-db';
import { OwnWriteRegistry } from './own-write-registry';
import { comparablePath, joinNativePath, normalizeNativePath } from './path-forms';
import { isPathHandle } from '../database/records';
import { SCAN_IMAGE_EXTENSIONS, buildScanFilter } from '../rules/scan-filter';
import type { FileRecord, FolderRecord } from '../types';
import type { KnownText } from './backend-types';

export const SCAN_DIR_BUDGET = 50000;
export const SCOPED_SCAN_DIR_CAP = 32;
export const NATIVE_PROBE_TIMEOUT_MS = 2000;
export const TRACKED_FOLDER_LOAD_BUDGET_MS = 750;
export const SAVE_AS_SNAPSHOT_TIMEOUT_MS = 3000;
export const FIRST_SCAN_MAX_DEPTH = 4;
export const RECENT_IMAGE_WINDOW_MS = 7 * 24 * 60 * 60 * 1000;
export const PROBE_TIMED_OUT = 'Identity native probe timed out; retry next startup';
const SCOPE_DEADLINE_MS = 2000;

export const LOG_TAG = '[DesktopFS]';

/** A performance row of the open-by-path steps. */
export type PerfRow = { type: string } & Record<string, unknown>;

/** Everything the desktop backend takes from outside; tests replace parts of it. */
export interface DesktopBackendDeps {
	db: LocalFilesDb;
	host: HostFs;
	clock: Clock;
	newId: () => string;
	rules: FolderRules;
	/** Local storage for the identity notes; null when unavailable. */
	storage: () => RuleStorage | null;
	/** Whether paths of this platform compare without regard to letter case (not Linux). */
	caseInsensitivePaths: () => boolean;
	windowsPaths: () => boolean;
	listen: (event: string, handler: (payload: unknown) => void) => () => void;
	perf: (row: PerfRow) => void;
	/** "git" when git tracks the file, so its history lives there and needs no snapshot. */
	historyEngineOf: (path: string, roots: readonly string[]) => Promise<'git' | 'snapshot'>;
}

export function defaultDeps(host: HostFs = hostFs): DesktopBackendDeps {
	return {
		db: localFilesDb,
		host,
		clock: systemClock,
		newId: () => crypto.randomUUID(),
		rules: createFolderRules(),
		storage: pageStorage,
		// Windows and macOS volumes fold letter case by default; Linux file names never do.
		caseInsensitivePaths: () => hostIsWindows() || isMac(),
		windowsPaths: hostIsWindows,
		listen,
		perf: () => {},
		historyEngineOf: async (path, roots) => ((await host.gitRepoRoot(path, roots)) === null ? 'snapshot' : 'git')
	};
}

export interface FolderScope {
	folder: FolderRecord & { isHome: boolean };
	canonicalRoot: string;
	/** The same object while the folder's canonical root and home flag stay the same. */
	target: { key: string };
}

export type AnchorRead =
	| { kind: 'read'; path: string; content: string; lastModified: number; stable: boolean; read: TextFileRead }
	| { kind: 'unreadable'; notice?: string }
	| { kind: 'missing' };

export interface ScanOutcome {
	/** The answer without its file list: the raw entries are dropped once mapped. */
	result: Omit<ScanTreeResult, 'files'>;
	files: { name: string; path: string; lastModified: number; absPath: string }[];
}

/** Root files first, "readme.md" first among them, then by path. */
export function compareScannedFiles(a: { path: string }, b: { path: string }): number {
	const aRoot = !a.path.includes('/');
	const bRoot = !b.path.includes('/');
	if (aRoot !== bRoot) return aRoot ? -1 : 1;
	if (aRoot) {
		const aReadme = a.path.toLowerCase() === 'readme.md';
		const bReadme = b.path.toLowerCase() === 'readme.md';
		if (aReadme !== bReadme) return aReadme ? -1 : 1;
	}
	return a.path.localeCompare(b.path);
}

export class DesktopCore {
	readonly ownWrites: OwnWriteRegistry;
	private readonly canonicalInFlight = new Map<string, Promise<string>>();
	private readonly rootInFlight = new Map<string, Promise<string | null>>();
	private readonly dirExistsInFlight = new Map<string, Promise<boolean>>();
	private readonly homeCompareInFlight = new Map<string, Promise<boolean | null>>();
	private readonly scopeTargets = new Map<string, { request: number; target: { key: string } }>();
	private scopeRequests = 0;

	constructor(readonly deps: DesktopBackendDeps) {
		this.ownWrites = new OwnWriteRegistry(deps.clock);
	}

	get db(): LocalFilesDb {
		return this.deps.db;
	}

	get host(): HostFs {
		return this.deps.host;
	}

	now(): number {
		return this.deps.clock.now();
	}

	log(message: string, ...details: unknown[]): void {
		console.warn(`${LOG_TAG} ${message}`, ...details);
	}

	// ---- Probes ---------------------------------------------------------------

	/**
	 * `work` raced against the smaller of the probe limit and the time left to
	 * `deadline`; a null deadline means no limit at all.
	 */
	bounded<T>(work: Promise<T>, deadline?: number | null, message = PROBE_TIMED_OUT): Promise<T> {
		if (deadline === null) return work;
		const left = deadline === undefined ? NATIVE_PROBE_TIMEOUT_MS : Math.min(NATIVE_PROBE_TIMEOUT_MS, deadline - this.now());
		return withTimeout(this.deps.clock, work, Math.max(0, left), message);
	}

	private shared<K, T>(map: Map<K, Promise<T>>, key: K, start: () => Promise<T>): Promise<T> {
		let pending = map.get(key);
		if (pending === undefined) {
			pending = start();
			map.set(key, pending);
			const forget = () => {
				if (map.get(key) === pending) map.delete(key);
			};
			pending.then(forget, forget);
		}
		return pending;
	}

	/** The canonical path, or null (logged) when it failed or timed out. */
	async canonicalize(path: string, deadline?: number | null, existingDirectory = false): Promise<string | null> {
		try {
			const call = this.shared(this.canonicalInFlight, `${existingDirectory ? 'd' : 'p'}:${path}`, () =>
				this.host.canonicalize(path, existingDirectory || undefined)
			);
			const result = await this.bounded(call, deadline);
			if (typeof result !== 'string' || result === '') throw new Error('fs_canonicalize returned no path');
			return normalizeNativePath(result);
		} catch (error) {
			this.log('canonicalize failed:', error);
			return null;
		}
	}

	async canonicalOrNormalized(path: string, deadline?: number | null): Promise<string> {
		return (await this.canonicalize(path, deadline)) ?? normalizeNativePath(path);
	}

	/**
	 * The canonical root of a tracked folder, shared by concurrent callers and
	 * bounded only by the caller's deadline: null when the folder is not there,
	 * `FolderScopeUnavailableError` when the deadline passed first.
	 */
	async canonicalRoot(path: string, deadline: number): Promise<string | null> {
		const pending = this.shared(this.rootInFlight, path, () => this.canonicalize(path, null, true));
		try {
			return await withTimeout(this.deps.clock, pending, deadline - this.now(), PROBE_TIMED_OUT);
		} catch {
			throw new FolderScopeUnavailableError();
		}
	}

	/** An existence probe; rejects on a host failure or when the probe limit passes. */
	exists(kind: 'path' | 'dir' | 'file', path: string, deadline?: number | null): Promise<boolean> {
		const call =
			kind === 'dir'
				? this.shared(this.dirExistsInFlight, path, () => this.host.dirExists(path))
				: kind === 'file'
					? this.host.fileExists(path)
					: this.host.pathExists(path);
		return this.bounded(call, deadline);
	}

	private spellingDiffers(root: string, home: string): boolean {
		const fold = (path: string) => {
			const nfc = comparablePath(path).normalize('NFC');
			// Linux file names are case-sensitive: /home/u/Notes and /home/u/notes are two folders.
			return this.deps.caseInsensitivePaths() ? nfc.toLowerCase() : nfc;
		};
		return fold(root) !== fold(home);
	}

	/** The folder with `isHome` settled; `FolderScopeUnavailableError` when it cannot be. */
	async homeCheck(
		folder: FolderRecord,
		root: string,
		deadline = this.now() + SCOPE_DEADLINE_MS
	): Promise<FolderRecord & { isHome: boolean }> {
		let home: string;
		try {
			home = normalizeNativePath(await this.bounded(this.host.homeDirectory(), deadline));
		} catch {
			throw new FolderScopeUnavailableError();
		}
		const byIdentity = (async () => {
			const answer = await this.bounded(
				this.shared(this.homeCompareInFlight, JSON.stringify([root, home]), () => this.host.compareHomeDirectory(root, home)),
				deadline
			);
			if (typeof answer === 'boolean') return answer;
			if (this.spellingDiffers(root, home)) return false;
			throw new Error('home comparison gave no answer');
		})();
		const bySpelling = (async () => {
			const canonicalHome = await this.canonicalRoot(home, deadline);
			if (canonicalHome === null) throw new Error('home directory could not be resolved');
			return comparablePath(canonicalHome) === comparablePath(root) ? true : byIdentity;
		})();
		try {
			return { ...folder, isHome: await Promise.any([byIdentity, bySpelling]) };
		} catch {
			throw new FolderScopeUnavailableError();
		}
	}

	// ---- Anchors and scopes -----------------------------------------------------

	async folderAnchor(folderId: string): Promise<string | null> {
		const handle = await this.db.getFolderHandle(folderId);
		return isPathHandle(handle) ? normalizeNativePath(handle.path) : null;
	}

	async fileAnchor(fileId: string): Promise<string | null> {
		const handle = await this.db.getFileHandle(fileId);
		return isPathHandle(handle) ? normalizeNativePath(handle.path) : null;
	}

	forgetScope(folderId: string): void {
		this.scopeTargets.delete(folderId);
	}

	forgetAllScopes(): void {
		this.scopeTargets.clear();
	}

	/**
	 * The folder's canonical root and home flag, all probes within 2000 ms.
	 * Null when the folder record is gone or its anchor changed meanwhile.
	 */
	async resolveFolderScope(folderId: string, anchorRoot?: string): Promise<FolderScope | null> {
		const request = ++this.scopeRequests;
		const deadline = this.now() + SCOPE_DEADLINE_MS;
		const work = this.scopeWork(folderId, anchorRoot, request, deadline);
		try {
			return await withTimeout(this.deps.clock, work, SCOPE_DEADLINE_MS, PROBE_TIMED_OUT);
		} catch (error) {
			if (error instanceof ProbeTimeoutError) throw new FolderScopeUnavailableError();
			throw error;
		}
	}

	/** `resolveFolderScope` that answers null instead of raising. */
	async resolveFolderScopeTolerant(folderId: string, anchorRoot?: string): Promise<FolderScope | null> {
		try {
			return await this.resolveFolderScope(folderId, anchorRoot);
		} catch {
			return null;
		}
	}

	private async scopeWork(
		folderId: string,
		anchorRoot: string | undefined,
		request: number,
		deadline: number
	): Promise<FolderScope | null> {
		const folder = await this.db.getFolder(folderId);
		if (folder === null) return null;
		const anchor = anchorRoot ?? (await this.folderAnchor(folderId));
		if (anchor === null) return null;
		const canonicalRoot = await this.canonicalRoot(anchor, deadline);
		if (canonicalRoot === null) {
			let present: boolean;
			try {
				present = await this.bounded(this.exists('dir', anchor, null), deadline);
			} catch {
				throw new FolderScopeUnavailableError();
			}
			if (!present) throw new FolderRootNotFoundError('Folder not found on disk');
			throw new FolderScopeUnavailableError();
		}
		const checked = await this.homeCheck(folder, canonicalRoot, deadline);
		if ((await this.folderAnchor(folderId)) !== anchor) return null;
		const key = JSON.stringify([comparablePath(canonicalRoot), checked.isHome]);
		const known = this.scopeTargets.get(folderId);
		const target = known !== undefined && known.target.key === key ? known.target : { key };
		if (known === undefined || known.request < request) this.scopeTargets.set(folderId, { request, target });
		return { folder: checked, canonicalRoot, target };
	}

	// ---- Rules and .gitignore ---------------------------------------------------

	rulesOf(folder: Pick<FolderRecord, 'id' | 'name'>): string[] {
		return this.deps.rules.rulesOf(folder);
	}

	isExcluded(relativePath: string, folder: FolderRecord, isDirectory = false): boolean {
		return matchesExclusionRule(relativePath, this.rulesOf(folder), this.deps.windowsPaths(), folder, isDirectory);
	}

	/**
	 * The root `.gitignore` patterns: empty without one, null when they cannot
	 * be known. Each probe is bounded (by `deadline` when given; null: unbounded).
	 */
	async readRootGitignore(root: string, deadline?: number | null): Promise<string[] | null> {
		const path = joinNativePath(root, '.gitignore');
		let present: boolean;
		try {
			present = await this.exists('path', path, deadline);
		} catch {
			return null;
		}
		if (!present) return [];
		try {
			const read = await this.bounded(this.host.readTextFile(path), deadline);
			return read.stable ? parseGitignore(read.content) : null;
		} catch (error) {
			this.log('.gitignore exists but could not be read:', error);
			return null;
		}
	}

	// ---- Reading files ---------------------------------------------------------

	/**
	 * Marks a record missing, unless it belongs to a tracked folder that is
	 * itself unreachable: an unmounted drive must not make every file missing.
	 */
	async markMissingUnlessRootGone(record: FileRecord): Promise<void> {
		if (record.folderId !== null) {
			const root = await this.folderAnchor(record.folderId);
			if (root === null) return;
			try {
				if (!(await this.exists('dir', root))) return;
			} catch {
				return;
			}
		}
		await this.db.updateFileStatus(record.id, 'missing');
	}

	/** The file's text, taken from `known` when the disk still hashes to it (the host then sends none). */
	async readUnless(path: string, known: KnownText, deadline?: number | null): Promise<TextFileRead> {
		const read = await this.bounded(this.host.readTextFileUnless(path, known.hash), deadline ?? null);
		return { ...read, content: read.content ?? known.content };
	}

	async readByAnchor(record: FileRecord, deadline?: number | null, known?: KnownText): Promise<AnchorRead> {
		const path = await this.fileAnchor(record.id);
		if (path === null) return { kind: 'unreadable' };
		try {
			const read =
				known === undefined ? await this.bounded(this.host.readTextFile(path), deadline ?? null) : await this.readUnless(path, known, deadline);
			return { kind: 'read', path, content: read.content, lastModified: read.mtime_ms, stable: read.stable, read };
		} catch (error) {
			// A refused file is there (a refused name only looks absent): never marked missing.
			const notice = hostRefusalNotice(error, 'open');
			if (notice !== null) return { kind: 'unreadable', notice };
			let present = true;
			try {
				present = await this.exists('path', path);
			} catch {
				// Cannot tell: treat as present, so nothing is marked missing on a guess.
			}
			if (present) return { kind: 'unreadable' };
			await this.markMissingUnlessRootGone(record);
			return { kind: 'missing' };
		}
	}

	// ---- Scans -------------------------------------------------------------------

	async scan(
		root: string,
		rules: readonly string[],
		maxDepth: number | null,
		folder: Pick<FolderRecord, 'isHome'>,
		options: { onProgress?: (progress: ScanProgress) => void; fingerprint?: boolean; recentImages?: boolean } = {}
	): Promise<ScanOutcome> {
		const scanId = this.deps.newId();
		const fingerprint = options.fingerprint ?? false;
		const config: Record<string, unknown> = {
			...buildScanFilter(rules, folder),
			maxDepth,
			dirBudget: SCAN_DIR_BUDGET,
			scanId,
			emitProgress: options.onProgress !== undefined,
			fingerprint,
			checkGitignore: fingerprint
		};
		if (options.recentImages === true) {
			config.recentImages = { extensions: [...SCAN_IMAGE_EXTENSIONS], modifiedSinceMs: this.now() - RECENT_IMAGE_WINDOW_MS };
		}
		const onProgress = options.onProgress;
		const stop =
			onProgress === undefined
				? () => {}
				: this.deps.listen('fs:scan-progress', (payload) => {
						if ((payload as ScanProgress | null)?.scanId === scanId) onProgress(payload as ScanProgress);
					});
		try {
			const { files: entries, ...result } = await this.host.scanTree(root, config);
			return {
				result,
				files: entries.map((file) => ({
					name: file.name,
					path: file.path,
					lastModified: file.mtimeMs,
					absPath: normalizeNativePath(file.absPath)
				}))
			};
		} catch (error) {
			if (error instanceof HostCallError && error.errorType !== null) {
				if (error.errorType === 'root_not_found') throw new FolderRootNotFoundError(error.message);
				throw new Error(error.message);
			}
			throw error;
		} finally {
			stop();
		}
	}
}
