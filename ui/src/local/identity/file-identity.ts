/**
 * One physical file, one record: whatever path leads to it (a symbolic link,
 * another letter case, a file first opened on its own and later found in a
 * tracked folder). Opening a path finds or makes that record; duplicate
 * records of one file are folded into a survivor, and everyone who holds a
 * dropped id learns the survivor through the fold observers and the alias map.
 */
import { isMarkdownPath, isReadOnlyKind } from '../file-kinds';
import { UnopenableFileTypeError } from '../backend/folder-errors';
import { isGitignored } from '../rules/gitignore';
import type { IdentityLockWait } from './identity-lock';
import type { IdentityRegistry } from './identity-registry';
import { IdentityPass, canonicalMarkerSet } from './identity-pass';
import type { DesktopCore } from '../backend/desktop-core';
import { baseName, comparablePath, normalizeNativePath, relativeBelow, samePlace } from '../backend/path-forms';
import { isPathHandle } from '../database/records';
import { isIgnoredTreePath, isTrackedFileName } from '../rules/scan-filter';
import type { FileRecord, FolderRecord, PathHandle } from '../types';
import type { TextFileRead } from '../../desktop/bridge';

export const BUDGET_EXHAUSTED = 'Identity startup budget exhausted';
export const SCANNER_RULES_UNAVAILABLE = 'Identity scanner rules unavailable; retry next startup';
export const IDENTITY_CHANGED = 'File identity changed during folding; deferred until the next pass';

export type OpenMode = 'open' | 'create';

export interface TrackedCandidate {
	folder: FolderRecord & { isHome: boolean };
	rawRoot: string;
	root: string;
	relativePath: string;
}

interface Trackable {
	hiddenByGitignore: boolean | undefined;
}

interface OwnerSearch<T> {
	match: { candidate: TrackedCandidate; answer: T } | null;
	excluded: TrackedCandidate[];
	failed: string[];
}

export type RelocateResult =
	| { ok: true; file: FileRecord; content: string; lastModified: number; stable: boolean }
	| { ok: false; reason: 'error' | 'unsupported' | 'cancelled' | 'already-tracked' };

export interface ReconcileResult {
	merged: { canonicalPath: string; keptId: string; droppedIds: string[] }[];
	failed: string[];
	reanchored: number;
}

interface Anchored {
	file: FileRecord;
	anchor: string;
}

function handleOf(path: string): PathHandle {
	return { kind: 'path', path };
}

function finiteOr0(value: number | undefined): number {
	return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The order in which duplicates of one file compete to survive. */
export function compareIdentityCandidates(canonicalPath: string): (a: Anchored, b: Anchored) => number {
	return (a, b) => {
		const aExact = a.anchor === canonicalPath;
		const bExact = b.anchor === canonicalPath;
		if (aExact !== bExact) return aExact ? -1 : 1;
		const opened = finiteOr0(b.file.lastOpenedAt) - finiteOr0(a.file.lastOpenedAt);
		if (opened !== 0) return opened;
		const synced = finiteOr0(b.file.lastSynced) - finiteOr0(a.file.lastSynced);
		if (synced !== 0) return synced;
		return a.file.id < b.file.id ? -1 : a.file.id > b.file.id ? 1 : 0;
	};
}

export class FileIdentity {
	constructor(
		private readonly core: DesktopCore,
		readonly registry: IdentityRegistry
	) {
		core.db.onClearAll(() => registry.clear());
	}

	withIdentityLock: IdentityRegistry['withIdentityLock'] = (name, operation) => this.registry.withIdentityLock(name, operation);

	newPass(sweep = false): IdentityPass {
		return new IdentityPass(this.core.deps.clock, (path, deadline) => this.core.canonicalize(path, deadline), {
			sweep,
			storage: this.core.deps.storage()
		});
	}

	// ---- Building blocks -----------------------------------------------------------

	private async anchored(files: readonly FileRecord[]): Promise<Anchored[]> {
		const handles = await this.core.db.getFileHandles(files.map((file) => file.id));
		const out: Anchored[] = [];
		for (const file of files) {
			const handle = handles.get(file.id);
			if (isPathHandle(handle)) out.push({ file, anchor: normalizeNativePath(handle.path) });
		}
		return out;
	}

	/** Whether a trusted canonical anchor may be skipped: it names another place than `path`, not only another case. */
	private trustedElsewhere(entry: Anchored, path: string, marker: boolean): boolean {
		return (
			marker &&
			entry.file.canonicalAnchor === true &&
			entry.anchor !== path &&
			entry.anchor.toLowerCase() !== path.toLowerCase()
		);
	}

	/** Whether the file at `path` belongs in the candidate folder; null when it does not. */
	async trackable(candidate: TrackedCandidate, path: string, deadline: number): Promise<Trackable | null> {
		if ((await this.core.db.getFolder(candidate.folder.id)) === null) return null;
		if (this.core.isExcluded(candidate.relativePath, candidate.folder)) return null;
		if (!(await this.core.exists('file', path, deadline))) return null;
		const patterns = await this.core.readRootGitignore(candidate.root, deadline);
		const hidingGitignored = !this.core.deps.rules.showGitignored();
		if (hidingGitignored && patterns === null) throw new Error(SCANNER_RULES_UNAVAILABLE);
		if (!isTrackedFileName(baseName(path))) return null;
		const gitignored = patterns === null ? undefined : isGitignored(candidate.relativePath, patterns);
		if (hidingGitignored && gitignored === true) return null;
		return { hiddenByGitignore: gitignored };
	}

	/** The first tracked folder under whose root `path` lies and whose predicate accepts it. */
	async owningFolder<T>(
		path: string,
		pass: IdentityPass,
		predicate: (candidate: TrackedCandidate) => Promise<T | null>,
		onlyFolderId?: string
	): Promise<OwnerSearch<T>> {
		const search: OwnerSearch<T> = { match: null, excluded: [], failed: [] };
		for (const folder of await this.core.db.getAllFolders()) {
			if (onlyFolderId !== undefined && folder.id !== onlyFolderId) continue;
			const rawRoot = await this.core.folderAnchor(folder.id);
			if (rawRoot === null) continue;
			const root = await pass.resolve(folder.id, rawRoot);
			if (root === null) {
				search.failed.push(folder.id);
				continue;
			}
			const relativePath = relativeBelow(path, root) ?? relativeBelow(path, rawRoot);
			if (relativePath === null) continue;
			try {
				const settled = await this.core.homeCheck(folder, root, pass.deadline);
				const candidate: TrackedCandidate = { folder: settled, rawRoot, root, relativePath };
				if (isIgnoredTreePath(relativePath) || this.core.isExcluded(relativePath, settled)) {
					search.excluded.push(candidate);
					continue;
				}
				const answer = await predicate(candidate);
				if (answer !== null) {
					search.match = { candidate, answer };
					return search;
				}
			} catch {
				search.failed.push(folder.id);
			}
		}
		return search;
	}

	private async recordAt(folderId: string, relativePath: string): Promise<FileRecord | null> {
		return (await this.core.db.getFilesForFolder(folderId)).find((file) => file.relativePath === relativePath) ?? null;
	}

	private async reanchor(
		record: FileRecord,
		path: string,
		canonical: boolean,
		documentLink: boolean,
		patch: Partial<FileRecord> = {}
	): Promise<FileRecord> {
		const next: FileRecord = { ...record, name: baseName(path), absolutePath: path, canonicalAnchor: canonical, ...patch };
		if (record.status === 'missing' && !documentLink) next.status = 'synced';
		await this.core.db.saveFile(next, handleOf(path));
		return next;
	}

	private async readForOpen(path: string, deadline: number | null): Promise<TextFileRead | null> {
		try {
			return await this.core.bounded(this.core.host.readTextFile(path), deadline);
		} catch {
			return null;
		}
	}

	private async newFolderRecord(
		candidate: TrackedCandidate,
		path: string,
		canonical: boolean,
		read: TextFileRead | null,
		hidden: boolean | undefined
	): Promise<FileRecord> {
		const time = read?.stable === true ? read.mtime_ms : 0;
		const record: FileRecord = {
			id: this.core.deps.newId(),
			folderId: candidate.folder.id,
			name: baseName(path),
			relativePath: candidate.relativePath,
			absolutePath: path,
			canonicalAnchor: canonical,
			lastSynced: this.core.now(),
			lastModified: time,
			contentModifiedAt: time,
			status: 'synced'
		};
		if (hidden !== undefined) record.hiddenByGitignore = hidden;
		await this.core.db.saveFile(record, handleOf(path));
		return record;
	}

	/**
	 * Whether the vanished `twin` is the file now at `path`. A name alone is no
	 * proof: an unrelated note of the same name elsewhere must not inherit the
	 * twin's history. Its last accepted text, its size and time, or git must agree.
	 */
	private async provesSameFile(
		twin: FileRecord,
		oldPath: string,
		path: string,
		read: TextFileRead | null,
		root: string,
		deadline: number
	): Promise<boolean> {
		if (read === null || !read.stable) return false;
		const accepted = await this.core.db.getLastAccepted(twin.id);
		if (accepted !== null) {
			if (accepted.content === read.content) return true;
			if (accepted.mtime === read.mtime_ms && accepted.utf16Units === read.content.length) return true;
		}
		try {
			return (await this.core.bounded(this.core.host.gitIndexMatchesFile(oldPath, path, [root], twin.lastModified), deadline)) === true;
		} catch {
			return false;
		}
	}

	/** The folder's record of the same file under its old path, or 'abort' when existence cannot be told. */
	private async vanishedTwin(
		candidate: TrackedCandidate,
		path: string,
		read: TextFileRead | null,
		deadline: number
	): Promise<FileRecord | null | 'abort'> {
		const name = baseName(path);
		const records = await this.core.db.getFilesForFolder(candidate.folder.id);
		for (const record of records) {
			if (record.name !== name || record.relativePath === candidate.relativePath) continue;
			if (this.core.isExcluded(record.relativePath, candidate.folder)) continue;
			const oldPath = (await this.core.fileAnchor(record.id)) ?? record.absolutePath;
			if (oldPath === undefined) continue;
			let present: boolean;
			try {
				present = await this.core.exists('file', oldPath, deadline);
			} catch {
				return 'abort';
			}
			if (!present && (await this.provesSameFile(record, oldPath, path, read, candidate.root, deadline))) return record;
		}
		return null;
	}

	// ---- Open by path ----------------------------------------------------------------

	/** The record of the file at `path`, found or made; null when there is none to have. */
	openByPath(path: string, mode: OpenMode = 'open', documentLink = false): Promise<FileRecord | null> {
		return this.registry.withIdentityLock('open', (wait) => this.openByPathLocked(path, mode, documentLink, wait));
	}

	private perfSteps(): (step: string, extra?: Record<string, unknown>) => void {
		let last = this.core.now();
		return (step, extra = {}) => {
			const now = this.core.now();
			this.core.deps.perf({ type: 'open-resolve-step', step, ms: Math.round(now - last), ...extra });
			last = now;
		};
	}

	async openByPathLocked(
		path: string,
		mode: OpenMode,
		documentLink: boolean,
		wait: IdentityLockWait
	): Promise<FileRecord | null> {
		this.core.deps.perf({ type: 'open-resolve-step', step: 'lockWait', ms: Math.round(wait.waitedMs), heldBy: wait.heldBy });
		const step = this.perfSteps();
		const pass = this.newPass();
		const canonical = await this.core.canonicalize(path, pass.deadline);
		step('canonical');
		if (documentLink) {
			if (canonical === null) return null;
			if (!isMarkdownPath(path) && !isReadOnlyKind(path)) throw new UnopenableFileTypeError(path);
			try {
				if (!(await this.core.exists('file', canonical, pass.deadline))) return null;
			} catch {
				return null;
			}
		}
		const working = canonical ?? normalizeNativePath(path);
		const owner = await this.owningFolder(working, pass, async (candidate) => {
			const existing = await this.recordAt(candidate.folder.id, candidate.relativePath);
			if (existing !== null) return { existing, trackable: null };
			const trackable = await this.trackable(candidate, working, pass.deadline);
			return trackable === null ? null : { existing: null, trackable };
		});
		step('trackedFolderFor', { owned: owner.match !== null });

		let found: FileRecord | null = null;
		let candidate: TrackedCandidate | null = null;
		if (owner.match !== null) {
			candidate = owner.match.candidate;
			const { existing, trackable } = owner.match.answer;
			found =
				existing !== null
					? await this.reanchor(existing, working, canonical !== null, documentLink)
					: await this.openOwned(candidate, working, canonical !== null, mode, documentLink, trackable, pass);
			// The file belongs to the folder; a record outside it would be a second identity.
			if (found === null) return null;
		} else {
			({ found, candidate } = await this.notOwned(owner, working, canonical !== null, documentLink));
			step('inTrackedFolder', { found: found !== null });
		}
		if (found !== null && found.folderId !== null) {
			let survivor = found;
			if (candidate !== null) {
				try {
					survivor = (await this.foldIntoTracked(working, found, undefined, candidate, pass)) ?? found;
				} catch (error) {
					console.warn('[DesktopFS] Open succeeded; identity fold deferred to startup:', error);
				}
			}
			step('fold');
			return survivor;
		}

		const standalone = await this.standaloneByPath(working, pass);
		step('standaloneLookup', { found: standalone !== null });
		if (standalone !== null) {
			return this.reanchor(standalone, working, canonical !== null, documentLink, { relativePath: baseName(working) });
		}
		const read = await this.readForOpen(working, documentLink ? pass.deadline : null);
		const time = read?.stable === true ? read.mtime_ms : 0;
		const record: FileRecord = {
			id: this.core.deps.newId(),
			folderId: null,
			name: baseName(working),
			relativePath: baseName(working),
			absolutePath: working,
			canonicalAnchor: canonical !== null,
			lastSynced: this.core.now(),
			lastModified: time,
			contentModifiedAt: time,
			status: 'synced'
		};
		await this.core.db.saveFile(record, handleOf(working));
		return record;
	}

	private async openOwned(
		candidate: TrackedCandidate,
		path: string,
		canonical: boolean,
		mode: OpenMode,
		documentLink: boolean,
		trackable: Trackable | null,
		pass: IdentityPass
	): Promise<FileRecord | null> {
		const hidden = trackable?.hiddenByGitignore;
		const read = await this.readForOpen(path, documentLink ? pass.deadline : null);
		let twin: FileRecord | null = null;
		if (mode === 'open') {
			const found = await this.vanishedTwin(candidate, path, read, pass.deadline);
			if (found === 'abort') return null;
			twin = found;
		}
		const now = await this.recordAt(candidate.folder.id, candidate.relativePath);
		if (now !== null) return this.reanchor(now, path, canonical, documentLink);
		if (twin !== null) {
			const after: FileRecord = {
				...twin,
				relativePath: candidate.relativePath,
				absolutePath: path,
				canonicalAnchor: canonical,
				lastModified: read?.stable === true ? read.mtime_ms : twin.lastModified,
				lastSynced: this.core.now(),
				status: documentLink ? twin.status : 'synced'
			};
			const gitignored = hidden ?? twin.hiddenByGitignore;
			if (gitignored === undefined) delete after.hiddenByGitignore;
			else after.hiddenByGitignore = gitignored;
			const moved = await this.core.db.applyFileMove(twin, after, handleOf(path));
			if (moved !== null) return moved;
		}
		return this.newFolderRecord(candidate, path, canonical, read, hidden);
	}

	private async notOwned(
		owner: OwnerSearch<unknown>,
		path: string,
		canonical: boolean,
		documentLink: boolean
	): Promise<{ found: FileRecord | null; candidate: TrackedCandidate | null }> {
		for (const candidate of owner.excluded) {
			const record = await this.recordAt(candidate.folder.id, candidate.relativePath);
			if (record !== null) return { found: await this.reanchor(record, path, canonical, documentLink), candidate };
		}
		for (const folderId of owner.failed) {
			const records = await this.anchored(await this.core.db.getFilesForFolder(folderId));
			const hit = records.find((entry) => entry.file.absolutePath === path || entry.anchor === path);
			if (hit !== undefined) return { found: hit.file, candidate: null };
		}
		return { found: null, candidate: null };
	}

	/** The standalone record of the file at `path`. */
	private async standaloneByPath(path: string, pass: IdentityPass): Promise<FileRecord | null> {
		const indexed = await this.anchored(await this.core.db.getStandaloneFiles());
		const exact = indexed.find((entry) => entry.anchor === path);
		if (exact !== undefined) return exact.file;
		const all = await this.anchored(pass.order(await this.core.db.getStandaloneFiles({ exhaustive: true })));
		const again = all.find((entry) => entry.anchor === path);
		if (again !== undefined) return again.file;
		const marker = canonicalMarkerSet(this.core.deps.storage());
		for (const entry of all) {
			if (this.trustedElsewhere(entry, path, marker)) continue;
			const resolved = await pass.resolve(entry.file.id, entry.anchor, entry.file.canonicalAnchor !== true);
			if (resolved !== null && samePlace(resolved, path)) return entry.file;
		}
		return null;
	}

	// ---- Folds -----------------------------------------------------------------------

	/** Standalone records of the file at `path`, for a fold. */
	private async standaloneMembers(path: string, pass: IdentityPass): Promise<FileRecord[]> {
		const listStart = this.core.now();
		const standalone = pass.order(await this.core.db.getStandaloneFiles({ exhaustive: true }));
		const handleStart = this.core.now();
		const entries = await this.anchored(standalone);
		const resolveStart = this.core.now();
		const marker = canonicalMarkerSet(this.core.deps.storage());
		let resolves = 0;
		const members: FileRecord[] = [];
		for (const entry of entries) {
			if (entry.anchor === path) {
				members.push(entry.file);
				continue;
			}
			if (this.trustedElsewhere(entry, path, marker)) continue;
			resolves += 1;
			const resolved = await pass.resolve(entry.file.id, entry.anchor, entry.file.canonicalAnchor !== true);
			if (resolved !== null && samePlace(resolved, path)) members.push(entry.file);
		}
		this.core.deps.perf({
			type: 'open-resolve-step',
			step: 'foldScan',
			listMs: Math.round(handleStart - listStart),
			standalone: standalone.length,
			handleMs: Math.round(resolveStart - handleStart),
			resolves,
			resolveMs: Math.round(this.core.now() - resolveStart),
			migrationDone: marker
		});
		return members;
	}

	/**
	 * Folds standalone records of the file at `path` into the folder's record
	 * (made from the first member when the folder has none yet). Returns the
	 * survivor, the given record when there was nothing to fold, or null when
	 * the file does not belong in the folder.
	 */
	async foldIntoTracked(
		path: string,
		record: FileRecord | null,
		members: FileRecord[] | undefined,
		candidate: TrackedCandidate,
		pass: IdentityPass,
		force = false
	): Promise<FileRecord | null> {
		const list = members ?? (await this.standaloneMembers(path, pass));
		if (list.length === 0) return record;
		if (pass.expired()) throw new Error(BUDGET_EXHAUSTED);
		if (!force && (await this.trackable(candidate, path, pass.deadline)) === null) return null;
		const ids = list.map((file) => file.id);
		const releases: (() => void)[] = [];
		try {
			for (const observer of this.registry.observers) releases.push(await observer.before(ids, pass.deadline));
			if (pass.expired()) throw new Error(BUDGET_EXHAUSTED);
			const trackable = await this.trackable(candidate, path, pass.deadline);
			if (trackable === null) return null;
			let survivor = await this.recordAt(candidate.folder.id, candidate.relativePath);
			const isNew = survivor === null;
			if (survivor === null) {
				const first = await this.core.db.getFile(ids[0] as string);
				if (first === null || first.folderId !== null) return null;
				survivor = {
					...first,
					id: this.core.deps.newId(),
					folderId: candidate.folder.id,
					relativePath: candidate.relativePath,
					absolutePath: path,
					name: baseName(path),
					canonicalAnchor: true
				};
				if (trackable.hiddenByGitignore === undefined) delete survivor.hiddenByGitignore;
				else survivor.hiddenByGitignore = trackable.hiddenByGitignore;
			}
			const dropped = await this.core.db.mergeFileIdentities(survivor, ids, handleOf(path), true, list, isNew, true);
			if (dropped === null) throw new Error(IDENTITY_CHANGED);
			const kept = (await this.core.db.getFile(survivor.id)) ?? survivor;
			if (dropped.length > 0) await this.announceFold(kept, dropped);
			return kept;
		} finally {
			for (const release of releases) release();
		}
	}

	private async announceFold(kept: FileRecord, dropped: readonly string[]): Promise<void> {
		for (const id of dropped) this.registry.recordAlias(id, kept.id);
		for (const observer of this.registry.observers) {
			try {
				await observer.after(kept, dropped);
			} catch (error) {
				console.warn('[LocalFilesDb] Identity fold committed; observer update failed:', error);
			}
		}
	}

	/**
	 * Folds standalone records lying inside tracked folders (or the one folder)
	 * into them. Returns the ids of records that could not be settled.
	 */
	async foldStandaloneIntoFolders(
		pass: IdentityPass,
		folded: Set<string>,
		options: { exhaustive?: boolean; onlyFolderId?: string } = {}
	): Promise<string[]> {
		const failed: string[] = [];
		const marker = canonicalMarkerSet(this.core.deps.storage());
		const roots: string[] = [];
		for (const folder of await this.core.db.getAllFolders()) {
			if (options.onlyFolderId !== undefined && folder.id !== options.onlyFolderId) continue;
			const raw = await this.core.folderAnchor(folder.id);
			if (raw === null) continue;
			roots.push(raw);
			const canonical = await pass.resolve(folder.id, raw);
			if (canonical !== null) roots.push(canonical);
		}
		const underRoots = (path: string) =>
			roots.some((root) => relativeBelow(path.toLowerCase(), root.toLowerCase()) !== null);

		const groups = new Map<string, FileRecord[]>();
		const standalone = pass.order(await this.core.db.getStandaloneFiles({ exhaustive: options.exhaustive ?? true }));
		for (const entry of await this.anchored(standalone)) {
			const trusted = marker && entry.file.canonicalAnchor === true;
			// A trusted anchor outside every root cannot belong to these folders: no probe needed.
			if (trusted && !underRoots(entry.anchor)) continue;
			const canonical = trusted ? entry.anchor : await pass.resolve(entry.file.id, entry.anchor, entry.file.canonicalAnchor !== true);
			if (canonical === null) {
				failed.push(entry.file.id);
				continue;
			}
			const key = comparablePath(canonical);
			groups.set(key, [...(groups.get(key) ?? []), entry.file]);
		}

		for (const [path, group] of groups) {
			if (options.onlyFolderId !== undefined && !underRoots(path)) continue;
			const owner = await this.owningFolder(path, pass, (candidate) => this.trackable(candidate, path, pass.deadline), options.onlyFolderId);
			if (owner.match === null) continue;
			try {
				if (pass.expired()) throw new Error(BUDGET_EXHAUSTED);
				await this.foldIntoTracked(path, null, group, owner.match.candidate, pass, true);
				folded.add(path);
			} catch (error) {
				folded.add(path);
				failed.push((group[0] as FileRecord).id);
				for (const file of group) pass.deferred.add(file.id);
				console.warn('[DesktopFS] Watched-file identity fold deferred:', error);
			}
		}
		return failed;
	}

	/** Folds standalone records inside one folder into it, within its own pass. */
	async foldIntoFolder(folderId: string): Promise<void> {
		const pass = this.newPass();
		await this.foldStandaloneIntoFolders(pass, new Set(), { exhaustive: true, onlyFolderId: folderId });
	}
}
