/**
 * The desktop backend's changes to files: renames, moves and trash (the
 * note's `.assets` folder goes along), Save As with its overwrite snapshot,
 * new files and imports. Every path is recorded as an own write before the
 * host call, and each method answers a reason instead of throwing.
 */
import { withTimeout } from '../clock';
import { rewriteAssetsLinks, referencesAssetsDir } from '../links/assets-links';
import type {
	AssetsOutcome,
	Failure,
	FollowAssetsOutcome,
	ImportInput,
	ImportResult,
	MoveFileResult,
	RenameFileResult,
	SaveAsResult
} from './backend-types';
import { SAVE_AS_SNAPSHOT_TIMEOUT_MS, type DesktopCore } from './desktop-core';
import type { FileIdentity } from '../identity/file-identity';
import { isReadOnlyKind } from '../file-kinds';
import { PATH_ESCAPES_TRACKED_FOLDER } from './folder-errors';
import { isGitignored } from '../rules/gitignore';
import { failureText } from './host-fs';
import { withMarkdownExtension } from '../name-validation';
import { baseName, joinSegments, nativeParent, noteAssetsLocation, normalizeNativePath, samePlace } from './path-forms';
import { isPathHandle } from '../database/records';
import { FolderScopes } from '../rules/folder-scopes';
import { hasSnapshotText } from '../database/snapshot-policy';
import type { FileRecord } from '../types';

const MARKDOWN_FILTER = [{ name: 'Markdown files', extensions: ['md'] }];

function handleOf(path: string) {
	return { kind: 'path' as const, path };
}

function fail<R extends Failure['reason']>(reason: R): Failure<R> {
	return { ok: false, reason };
}

/** The segments of a relative path, or null when one is "..", holds "\" or is blank. */
export function splitRelative(path: string): string[] | null {
	const segments = path.split('/').filter((segment) => segment !== '' && segment !== '.');
	if (segments.some((segment) => segment === '..' || segment.includes('\\') || segment.trim() === '')) return null;
	return segments;
}

function isMarkdownNote(path: string): boolean {
	return /\.md$/i.test(baseName(path));
}

function withGitignoreFlag(record: FileRecord, patterns: string[] | null): FileRecord {
	if (patterns !== null) return { ...record, hiddenByGitignore: isGitignored(record.relativePath, patterns) };
	return record;
}

export class DesktopFileChanges {
	readonly scopes: FolderScopes;

	constructor(
		private readonly core: DesktopCore,
		private readonly identity: FileIdentity
	) {
		this.scopes = new FolderScopes(core);
	}

	private record(path: string, content?: string): void {
		this.core.ownWrites.record(path, content);
	}

	private async pathExists(path: string): Promise<boolean> {
		try {
			return await this.core.host.pathExists(path);
		} catch {
			return false;
		}
	}

	private async dirExists(path: string): Promise<boolean> {
		try {
			return await this.core.host.dirExists(path);
		} catch {
			return false;
		}
	}

	private async readStable(path: string): Promise<string | null> {
		try {
			const read = await this.core.host.readTextFile(path);
			return read.stable ? read.content : null;
		} catch {
			return null;
		}
	}

	// ---- Assets folders -------------------------------------------------------------

	/** Moves the assets folder of a renamed note and rewrites its links; undefined when not applicable. */
	async renameAssetsWithNote(
		oldPath: string,
		newPath: string
	): Promise<{ assets: AssetsOutcome; lastModified?: number } | undefined> {
		if (!isMarkdownNote(oldPath) || !isMarkdownNote(newPath)) return undefined;
		const from = noteAssetsLocation(oldPath);
		const to = noteAssetsLocation(newPath);
		if (from === null || to === null) return undefined;
		const oldAssetsName = baseName(from.assetsDir);
		const newAssetsName = baseName(to.assetsDir);
		let previous: string | null;
		let rewrite;
		try {
			if (!(await this.core.host.dirExists(from.assetsDir))) return undefined;
			previous = await this.readStable(newPath);
			if (previous === null) return undefined;
			const location = { dir: to.dir, oldAssetsDir: from.assetsDir, newAssetsDir: to.assetsDir };
			rewrite = rewriteAssetsLinks(previous, location, this.core.deps.windowsPaths());
		} catch {
			return undefined;
		}
		if (rewrite.kind !== 'rewrite') return undefined;
		if (await this.pathExists(to.assetsDir)) return { assets: { outcome: 'collision', oldAssetsName, newAssetsName } };
		this.record(from.assetsDir);
		this.record(to.assetsDir);
		try {
			await this.core.host.moveDir(from.assetsDir, to.assetsDir, from.dir, to.dir);
		} catch (error) {
			const outcome = failureText(error).includes('directory already exists')
				? ({ outcome: 'collision', oldAssetsName, newAssetsName } as const)
				: ({ outcome: 'failed', oldAssetsName } as const);
			return { assets: outcome };
		}
		this.record(newPath, rewrite.content);
		try {
			const lastModified = await this.core.host.writeTextFile(newPath, rewrite.content);
			return {
				assets: {
					outcome: 'renamed',
					content: rewrite.content,
					previousContent: previous,
					dir: to.dir,
					oldAssetsDir: from.assetsDir,
					newAssetsDir: to.assetsDir
				},
				lastModified
			};
		} catch {
			this.core.ownWrites.forgetContent(newPath);
		}
		// The links still name the old folder: put it back if the note is unchanged.
		if ((await this.readStable(newPath)) === previous) {
			try {
				await this.core.host.moveDir(to.assetsDir, from.assetsDir, to.dir, from.dir);
				return { assets: { outcome: 'failed', oldAssetsName } };
			} catch {
				// Fall through: the folder and the links now disagree.
			}
		}
		return { assets: { outcome: 'broken', oldAssetsName, newAssetsName, previousContent: previous, oldAssetsDir: from.assetsDir, newAssetsDir: to.assetsDir } };
	}

	/** Carries a moved note's assets folder along when the note links into it. */
	async followAssetsDirIfMoved(
		oldPath: string,
		newPath: string,
		knownText?: string,
		isCurrent?: () => boolean
	): Promise<FollowAssetsOutcome> {
		if (!isMarkdownNote(oldPath) || !isMarkdownNote(newPath)) return 'not-applicable';
		const from = noteAssetsLocation(oldPath);
		const to = noteAssetsLocation(newPath);
		if (from === null || to === null || samePlace(from.assetsDir, to.assetsDir)) return 'not-applicable';
		if (!(await this.dirExists(from.assetsDir))) return 'not-applicable';
		const text = knownText ?? (await this.readStable(newPath));
		if (text === null || !referencesAssetsDir(text, from, to)) return 'not-applicable';
		if (await this.pathExists(to.assetsDir)) return 'collision';
		if (isCurrent !== undefined && !isCurrent()) return 'not-applicable';
		this.record(from.assetsDir);
		this.record(to.assetsDir);
		try {
			await this.core.host.moveDir(from.assetsDir, to.assetsDir, from.dir, to.dir);
			return 'followed';
		} catch (error) {
			this.core.log('followAssetsDirIfMoved failed:', { from: from.assetsDir, to: to.assetsDir }, error);
			return failureText(error).includes('already exists') ? 'collision' : 'not-applicable';
		}
	}

	/** Trashes a trashed note's assets folder when the note links into it; only with the note's text. */
	async trashNoteAssetsDirIfPresent(path: string, text: string | null): Promise<void> {
		if (text === null || !isMarkdownNote(path)) return;
		const location = noteAssetsLocation(path);
		if (location === null || !(await this.dirExists(location.assetsDir))) return;
		if (!referencesAssetsDir(text, location, location)) return;
		this.record(location.assetsDir);
		try {
			await this.core.host.trashDir(location.assetsDir, location.dir);
		} catch (error) {
			this.core.log('trashNoteAssetsDirIfPresent failed:', error);
		}
	}

	// ---- Files ----------------------------------------------------------------------------

	renameFile(id: string, newName: string): Promise<RenameFileResult> {
		return this.identity.withIdentityLock('rename', () => this.renameFileLocked(id, newName));
	}

	private async renameFileLocked(id: string, newName: string): Promise<RenameFileResult> {
		const record = await this.core.db.getFile(id);
		if (record === null) return fail('error');
		if (isReadOnlyKind(record.name)) {
			this.core.log('renameFileRecord refused for a read-only record (YAML/JSON/HTML) — read-only by design');
			return fail('unsupported');
		}
		const anchor = await this.core.fileAnchor(id);
		if (anchor === null) return fail('error');
		const canonical = await this.core.canonicalize(anchor);
		const current = canonical ?? anchor;
		const trimmed = newName.trim();
		if (trimmed === '' || trimmed === '.' || trimmed === '..' || /[/\\]/.test(trimmed)) return fail('invalid-name');
		const name = withMarkdownExtension(trimmed);
		const parent = nativeParent(current);
		if (parent === null) return fail('invalid-name');
		const target = joinSegments(parent, name);
		if (target === current) return { ok: true, file: record, lastModified: record.lastModified };

		const relativeDir = record.folderId === null ? null : nativeParent(record.relativePath);
		const relativePath = relativeDir === null || relativeDir === '/' ? name : `${relativeDir}/${name}`;
		if (record.folderId === null) {
			const others = await this.core.db.getStandaloneFiles({ exhaustive: true });
			const handles = await this.core.db.getFileHandles(others.map((file) => file.id));
			const taken = others.some((other) => {
				const handle = handles.get(other.id);
				return other.id !== id && isPathHandle(handle) && samePlace(handle.path, target);
			});
			if (taken) return fail('already-tracked');
		}
		if (await this.pathExists(target)) return fail('exists');
		if (record.folderId !== null) {
			const siblings = await this.core.db.getFilesAtPath(record.folderId, relativePath);
			if (siblings.some((other) => other.id !== id)) return fail('already-tracked');
		}

		this.record(current);
		this.record(target);
		let lastModified: number;
		try {
			lastModified = await this.core.host.renameFile(current, target);
		} catch {
			if (await this.pathExists(current)) return fail((await this.pathExists(target)) ? 'exists' : 'error');
			await this.core.markMissingUnlessRootGone(record);
			return fail('missing');
		}
		const carried = await this.renameAssetsWithNote(current, target);
		const assets = carried?.assets;
		if (carried?.lastModified !== undefined) lastModified = carried.lastModified;
		const contentChanged = assets?.outcome === 'renamed' || assets?.outcome === 'broken';

		let next: FileRecord = {
			...record,
			name,
			relativePath,
			absolutePath: target,
			canonicalAnchor: canonical !== null,
			lastModified,
			lastSynced: this.core.now()
		};
		if (contentChanged) next.contentModifiedAt = lastModified;
		if (record.folderId !== null) {
			const root = await this.core.folderAnchor(record.folderId);
			next = withGitignoreFlag(next, root === null ? null : await this.core.readRootGitignore(root));
		}
		const written = await this.applyMoveOfSameFile(record, next, handleOf(target));
		if (written === null) {
			this.core.log('renameFile: disk renamed but the record did not follow:', id);
			return assets === undefined ? fail('record-desync') : { ...fail('record-desync'), assets };
		}
		const superseded = written.supersededIds.length > 0 ? { supersededIds: written.supersededIds } : {};
		return { ok: true, file: written.file, lastModified, ...(assets === undefined ? {} : { assets }), ...superseded };
	}

	/**
	 * Writes a rename or move of a record. Meanwhile a scan can have written
	 * the record (its times, its gitignore flag) or, seeing the file at its new
	 * place, made a second record for it there. While the record still names
	 * the file at its old place, the move is applied over the fresher record
	 * and such second records are folded into it (they are the same file, new
	 * and without marks of the user's). A record that moved or changed its
	 * name meanwhile is left alone (null).
	 */
	private async applyMoveOfSameFile(
		record: FileRecord,
		next: FileRecord,
		handle: ReturnType<typeof handleOf>
	): Promise<{ file: FileRecord; supersededIds: string[] } | null> {
		const written = await this.core.db.applyFileMove(record, next, handle).catch(() => null);
		if (written !== null) return { file: written, supersededIds: [] };
		const fresh = await this.core.db.getFile(record.id).catch(() => null);
		if (fresh === null || fresh.folderId !== record.folderId || fresh.relativePath !== record.relativePath || fresh.name !== record.name) return null;
		const moved: FileRecord = {
			...fresh,
			folderId: next.folderId,
			name: next.name,
			relativePath: next.relativePath,
			lastModified: next.lastModified,
			lastSynced: next.lastSynced
		};
		if (next.absolutePath !== undefined) moved.absolutePath = next.absolutePath;
		if (next.canonicalAnchor !== undefined) moved.canonicalAnchor = next.canonicalAnchor;
		if (next.contentModifiedAt !== record.contentModifiedAt && next.contentModifiedAt !== undefined) moved.contentModifiedAt = next.contentModifiedAt;
		if (next.hiddenByGitignore !== undefined) moved.hiddenByGitignore = next.hiddenByGitignore;
		else delete moved.hiddenByGitignore;
		const twins = next.folderId === null ? [] : (await this.core.db.getFilesAtPath(next.folderId, next.relativePath).catch(() => [])).filter((other) => other.id !== record.id);
		if (twins.length === 0) {
			const again = await this.core.db.applyFileMove(fresh, moved, handle).catch(() => null);
			return again === null ? null : { file: again, supersededIds: [] };
		}
		const dropped = await this.core.db.mergeFileIdentities(moved, twins.map((twin) => twin.id), handle, true, [fresh]).catch(() => null);
		if (dropped === null) return null;
		const merged = await this.core.db.getFile(record.id).catch(() => null);
		return merged === null ? null : { file: merged, supersededIds: dropped };
	}

	async moveFile(id: string, targetFolderId: string, targetDir: string): Promise<MoveFileResult> {
		const record = await this.core.db.getFile(id);
		if (record === null) return fail('error');
		if (record.folderId === null) return fail('unsupported');
		const [fromRoot, toRoot, from] = await Promise.all([
			this.core.folderAnchor(record.folderId),
			this.core.folderAnchor(targetFolderId),
			this.core.fileAnchor(id)
		]);
		if (fromRoot === null || toRoot === null || from === null) return fail('error');
		const segments = splitRelative(targetDir);
		if (segments === null) return fail('error');
		const scope = await this.core.resolveFolderScopeTolerant(targetFolderId);
		if (!(await this.scopes.entryInScope(scope, segments.join('/'), record.name, false))) return fail('outside-scope');

		const relativePath = [...segments, record.name].join('/');
		const to = joinSegments(toRoot, relativePath);
		if (samePlace(to, from)) return { ok: true, file: record, lastModified: record.lastModified, assetsCollision: false };
		if (await this.pathExists(to)) return fail('exists');
		const targets = await this.core.db.getFilesAtPath(targetFolderId, relativePath);
		if (targets.some((other) => other.id !== id)) return fail('already-tracked');

		this.record(from);
		this.record(to);
		let lastModified: number;
		try {
			lastModified = await this.core.host.moveFile(from, to, fromRoot, toRoot);
		} catch (error) {
			this.core.log('moveFile failed:', error);
			const sourceThere = await this.pathExists(from);
			if (!sourceThere && (await this.pathExists(to))) return fail('record-desync');
			if (failureText(error).includes('already exists')) return fail('exists');
			if (sourceThere) return fail('error');
			await this.core.markMissingUnlessRootGone(record);
			return fail('missing');
		}
		const assets = await this.followAssetsDirIfMoved(from, to);
		const next = withGitignoreFlag(
			{ ...record, folderId: targetFolderId, relativePath, absolutePath: to, lastModified, lastSynced: this.core.now() },
			await this.core.readRootGitignore(toRoot)
		);
		const written = await this.applyMoveOfSameFile(record, next, handleOf(to));
		if (written === null) {
			this.core.log('moveFile: disk moved but the record did not follow:', id);
			return fail('record-desync');
		}
		const fromAssets = noteAssetsLocation(from);
		const toAssets = noteAssetsLocation(to);
		const assetsMoved =
			assets === 'followed' && fromAssets !== null && toAssets !== null ? { oldAssetsDir: fromAssets.assetsDir, newAssetsDir: toAssets.assetsDir } : undefined;
		return {
			ok: true,
			file: written.file,
			lastModified,
			assetsCollision: assets === 'collision',
			...(assetsMoved === undefined ? {} : { assetsMoved }),
			...(written.supersededIds.length > 0 ? { supersededIds: written.supersededIds } : {})
		};
	}

	async trashFile(id: string, options: { keepAssets?: boolean } = {}): Promise<{ ok: true } | Failure> {
		const path = await this.core.fileAnchor(id);
		if (path === null) return fail('error');
		const text = isMarkdownNote(path) ? await this.readStable(path) : null;
		this.record(path);
		try {
			await this.core.host.trashFile(path);
		} catch {
			if (await this.pathExists(path)) return fail('error');
		}
		if (options.keepAssets !== true) await this.trashNoteAssetsDirIfPresent(path, text);
		return { ok: true };
	}

	// ---- Save As and new files --------------------------------------------------------

	/** The text a Save As would overwrite, kept as a snapshot of that file's record. */
	private async snapshotOverwrite(path: string, text: string, timedOut: () => boolean): Promise<void> {
		try {
			const name = baseName(path).toLowerCase();
			const candidates = (await this.core.db.getAllFiles()).filter(
				(file) => file.name.toLowerCase() === name || baseName(file.relativePath).toLowerCase() === name
			);
			const handles = await this.core.db.getFileHandles(candidates.map((file) => file.id));
			const anchors = candidates.flatMap((file) => {
				const handle = handles.get(file.id);
				return isPathHandle(handle) ? [{ file, anchor: normalizeNativePath(handle.path) }] : [];
			});
			let target = anchors.find((entry) => samePlace(entry.anchor, path))?.file;
			for (const entry of anchors) {
				if (target !== undefined) break;
				const canonical = await this.core.canonicalize(entry.anchor);
				if (canonical !== null && samePlace(canonical, path)) target = entry.file;
			}
			if (target === undefined) return;
			const parent = nativeParent(path);
			if ((await this.core.deps.historyEngineOf(path, parent === null ? [] : [parent])) === 'git' || timedOut()) return;
			const disk = await this.readStable(path);
			if (disk === null || disk === text || !hasSnapshotText(disk) || timedOut()) return;
			await this.core.db.putSnapshot({ fileId: target.id, timestamp: this.core.now(), content: disk, source: 'autosave-overwrite' });
		} catch (error) {
			this.core.log('Save As: snapshotting the overwritten target failed:', error);
		}
	}

	private async saveThroughDialog(
		defaultPath: string,
		content: string
	): Promise<{ status: 'saved'; path: string; time: number } | { status: 'cancelled' | 'error' }> {
		let chosen: string | null;
		try {
			chosen = await this.core.host.saveDialog({ defaultPath, filters: MARKDOWN_FILTER });
		} catch (error) {
			this.core.log('Save As: the save dialog failed:', error);
			return { status: 'error' };
		}
		if (chosen === null || chosen === '') return { status: 'cancelled' };
		const path = normalizeNativePath(chosen);
		let timedOut = false;
		try {
			await withTimeout(
				this.core.deps.clock,
				this.snapshotOverwrite(path, content, () => timedOut),
				SAVE_AS_SNAPSHOT_TIMEOUT_MS,
				`Save As overwrite snapshot timed out after ${SAVE_AS_SNAPSHOT_TIMEOUT_MS}ms`
			);
		} catch (error) {
			timedOut = true;
			this.core.log('Save As overwrite snapshot failed:', error);
		}
		this.record(path, content);
		try {
			return { status: 'saved', path, time: await this.core.host.writeTextFile(path, content) };
		} catch (error) {
			this.core.ownWrites.forgetContent(path);
			this.core.log('Save As: writing failed:', error);
			return { status: 'error' };
		}
	}

	async saveContentToNewFile(defaultPath: string, content: string): Promise<'saved' | 'cancelled' | 'error'> {
		return (await this.saveThroughDialog(defaultPath, content)).status;
	}

	async saveFileAs(defaultPath: string, content: string): Promise<SaveAsResult> {
		const saved = await this.saveThroughDialog(defaultPath, content);
		if (saved.status !== 'saved') return fail(saved.status);
		return this.adoptNewFile(saved.path, saved.time, content);
	}

	/** Opens a file the backend just wrote as its record, with the written time. */
	private async adoptNewFile(
		path: string,
		time: number,
		content: string
	): Promise<{ ok: true; file: FileRecord; content: string; lastModified: number } | Failure<'error'>> {
		let file: FileRecord | null;
		try {
			file = await this.identity.openByPath(path, 'create');
		} catch {
			return fail('error');
		}
		if (file === null || !(await this.core.db.updateFileLastModified(file.id, time).catch(() => false))) return fail('error');
		return { ok: true, file: { ...file, lastModified: time, contentModifiedAt: time }, content, lastModified: time };
	}

	/** Creates the parent directories of `relativePath` below `root`, recording each level. */
	private async createParents(root: string, segments: readonly string[], rootArg: string): Promise<void> {
		if (segments.length < 2) return;
		for (let i = 1; i < segments.length; i++) this.record(joinSegments(root, segments.slice(0, i).join('/')));
		await this.core.host.createDirAll(joinSegments(root, segments.slice(0, -1).join('/')), rootArg);
	}

	/** The record of a file this page has just written into a tracked folder. */
	private newSyncedRecord(folderId: string, path: string, rel: string, time: number): FileRecord {
		return {
			id: this.core.deps.newId(),
			folderId,
			name: baseName(path),
			relativePath: rel,
			absolutePath: path,
			lastSynced: this.core.now(),
			lastModified: time,
			contentModifiedAt: time,
			status: 'synced'
		};
	}

	async createFileInFolder(folderId: string, relativePath: string, content = ''): Promise<FileRecord | null> {
		const root = await this.core.folderAnchor(folderId);
		if (root === null) return null;
		const segments = splitRelative(relativePath);
		if (segments === null || segments.length === 0) return null;
		segments[segments.length - 1] = withMarkdownExtension(segments.at(-1) as string);
		const rel = segments.join('/');
		const scope = await this.core.resolveFolderScopeTolerant(folderId);
		if (!(await this.scopes.pathInScope(scope, rel, false))) return null;
		const path = joinSegments(root, rel);
		try {
			await this.createParents(root, segments, root);
			const time = await this.core.host.createTextFile(path, content, root);
			this.record(path, content);
			const record = withGitignoreFlag(
				this.newSyncedRecord(folderId, path, rel, time),
				await this.core.readRootGitignore(root)
			);
			await this.core.db.saveFile(record, handleOf(path));
			return record;
		} catch (error) {
			if (failureText(error).includes(PATH_ESCAPES_TRACKED_FOLDER)) throw error;
			this.core.log('createFileInFolder failed:', error);
			return null;
		}
	}

	async createStandaloneFile(
		directory: string,
		relativePath: string,
		content = ''
	): Promise<{ ok: true; file: FileRecord } | Failure> {
		const segments = splitRelative(relativePath);
		if (directory.trim() === '' || segments === null || segments.length === 0) return fail('invalid-path');
		segments[segments.length - 1] = withMarkdownExtension(segments.at(-1) as string);
		const base = directory.length > 1 ? directory.replace(/[/\\]+$/, '') || directory : directory;
		const path = joinSegments(base, segments.join('/'));
		if (await this.pathExists(path)) return fail('exists');
		let time: number;
		try {
			await this.createParents(base, segments, base);
			time = await this.core.host.createTextFile(path, content, base);
			this.record(path, content);
		} catch (error) {
			if (failureText(error).includes(PATH_ESCAPES_TRACKED_FOLDER)) return fail('escapes-root');
			return fail((await this.pathExists(path)) ? 'exists' : 'error');
		}
		const adopted = await this.adoptNewFile(path, time, content);
		return adopted.ok ? { ok: true, file: adopted.file } : adopted;
	}

	async importDroppedFiles(folderId: string, targetDir: string, files: readonly ImportInput[]): Promise<ImportResult[]> {
		const all = (reason: Failure['reason']): ImportResult[] => files.map((file) => ({ relativePath: file.relativePath, ok: false, reason }));
		const root = await this.core.folderAnchor(folderId);
		if (root === null) return all('error');
		const target = splitRelative(targetDir);
		if (target === null) return all('invalid-path');
		const scope = await this.core.resolveFolderScopeTolerant(folderId);
		let patterns: Promise<string[] | null> | undefined;
		const parents = new Map<string, Promise<'ok' | 'escapes-root' | 'error'>>();
		const results: ImportResult[] = [];
		for (const file of files) {
			const done = (result: { ok: true; file: FileRecord } | Failure) => results.push({ relativePath: file.relativePath, ...result });
			const own = splitRelative(file.relativePath);
			if (own === null || own.length === 0) {
				done({ ok: false, reason: 'invalid-path' });
				continue;
			}
			if (scope === null) {
				done({ ok: false, reason: 'error' });
				continue;
			}
			const segments = [...target, ...own];
			const rel = segments.join('/');
			if (!(await this.scopes.pathInScope(scope, rel, false))) {
				done({ ok: false, reason: 'invalid-path' });
				continue;
			}
			const path = joinSegments(root, rel);
			if (await this.pathExists(path)) {
				done({ ok: false, reason: 'exists' });
				continue;
			}
			const parentKey = segments.slice(0, -1).join('/');
			let made = parents.get(parentKey);
			if (made === undefined) {
				made = this.createParents(root, segments, root).then(
					() => 'ok' as const,
					(error: unknown) => (failureText(error).includes(PATH_ESCAPES_TRACKED_FOLDER) ? ('escapes-root' as const) : ('error' as const))
				);
				parents.set(parentKey, made);
			}
			const parentState = await made;
			if (parentState !== 'ok') {
				done({ ok: false, reason: parentState });
				continue;
			}
			done(await this.importOne(folderId, root, rel, path, file.content, () => (patterns ??= this.core.readRootGitignore(root))));
		}
		return results;
	}

	private async importOne(
		folderId: string,
		root: string,
		rel: string,
		path: string,
		content: string,
		patterns: () => Promise<string[] | null>
	): Promise<{ ok: true; file: FileRecord } | Failure> {
		let time: number;
		try {
			time = await this.core.host.createTextFile(path, content, root);
		} catch (error) {
			const message = failureText(error);
			if (message.includes(PATH_ESCAPES_TRACKED_FOLDER)) return fail('escapes-root');
			if (message.includes('already exists')) return fail('exists');
			try {
				if (await this.pathExists(path)) await this.core.host.trashFile(path);
			} catch (cleanup) {
				this.core.log('importDroppedFiles: could not clean up a partial write:', cleanup);
			}
			return fail('error');
		}
		this.record(path, content);
		const record = withGitignoreFlag(
			this.newSyncedRecord(folderId, path, rel, time),
			await patterns()
		);
		try {
			await this.core.db.saveFile(record, handleOf(path));
		} catch (error) {
			this.core.log('importDroppedFiles: record save failed after a successful write (left on disk for the next rescan to adopt):', error);
			return fail('error');
		}
		return { ok: true, file: record };
	}
}
