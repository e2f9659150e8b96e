/**
 * The desktop backend's changes to subfolders of a tracked folder: create,
 * rename, move and trash. The disk changes first; the records below a moved
 * directory follow, and when they cannot the answer is "record-desync" so
 * the next rescan repairs them. Nothing is rolled back on disk.
 */
import type { BackendReason, Failure, FolderMoveResult } from './backend-types';

type MoveReason = Exclude<BackendReason, 'record-desync'>;
import type { DesktopCore } from './desktop-core';
import { splitRelative } from './desktop-file-changes';
import { PATH_ESCAPES_TRACKED_FOLDER, RENAME_SAME_DIRECTORY_REJECTED } from './folder-errors';
import type { FolderScopes } from '../rules/folder-scopes';
import { isGitignored } from '../rules/gitignore';
import { failureText } from './host-fs';
import { joinSegments } from './path-forms';
import type { FileRecord } from '../types';

function fail<R extends Failure['reason']>(reason: R): Failure<R> {
	return { ok: false, reason };
}

function isBelowDir(relativePath: string, dir: string): boolean {
	return relativePath.startsWith(`${dir}/`);
}

/** The reason for a failed directory rename or move, from the host's message. */
function reasonOf(message: string, move: boolean): MoveReason {
	if (message.includes(PATH_ESCAPES_TRACKED_FOLDER)) return 'escapes-root';
	if (move && message.includes('own descendant')) return 'descendant';
	if (move && message.includes('already exists')) return 'exists';
	if (!move && message.startsWith(RENAME_SAME_DIRECTORY_REJECTED)) return 'error';
	if (message.includes('not a directory') || message.includes('could not be resolved')) return 'missing';
	return 'error';
}

export class DesktopFolderChanges {
	constructor(
		private readonly core: DesktopCore,
		private readonly scopes: FolderScopes
	) {}

	private async exists(path: string): Promise<boolean> {
		try {
			return await this.core.host.pathExists(path);
		} catch {
			return false;
		}
	}

	async createSubfolder(folderId: string, relativePath: string): Promise<{ ok: true; path: string } | Failure> {
		const root = await this.core.folderAnchor(folderId);
		if (root === null) return fail('error');
		const segments = splitRelative(relativePath);
		if (segments === null || segments.length === 0) return fail('invalid-name');
		const scope = await this.core.resolveFolderScopeTolerant(folderId);
		const parent = segments.slice(0, -1).join('/');
		if (!(await this.scopes.entryInScope(scope, parent, segments.at(-1) as string, true))) return fail('outside-scope');
		const rel = segments.join('/');
		const path = joinSegments(root, rel);
		if (await this.exists(path)) return fail('exists');
		for (let i = 1; i <= segments.length; i++) this.core.ownWrites.record(joinSegments(root, segments.slice(0, i).join('/')));
		try {
			await this.core.host.createDirAll(path, root);
		} catch (error) {
			return fail(failureText(error).includes(PATH_ESCAPES_TRACKED_FOLDER) ? 'escapes-root' : 'error');
		}
		return { ok: true, path: rel };
	}

	/** Records every path that a move of `fromDir` to `toDir` changes, before the host call. */
	private recordMove(fromRoot: string, fromDir: string, toRoot: string, toDir: string, records: readonly FileRecord[]): void {
		this.core.ownWrites.record(joinSegments(fromRoot, fromDir));
		this.core.ownWrites.record(joinSegments(toRoot, toDir));
		for (const record of records) {
			const rest = record.relativePath.slice(fromDir.length);
			this.core.ownWrites.record(joinSegments(fromRoot, record.relativePath));
			this.core.ownWrites.record(joinSegments(toRoot, toDir + rest));
		}
	}

	/** Moves the records below `fromDir` to `toDir`; stops at the first that cannot follow. */
	private async followRecords(
		records: readonly FileRecord[],
		fromDir: string,
		toFolderId: string,
		toRoot: string,
		toDir: string,
		logText: string
	): Promise<FolderMoveResult> {
		const patterns = records.length === 0 ? null : await this.core.readRootGitignore(toRoot);
		const moves = records.map((record) => {
			const relativePath = toDir + record.relativePath.slice(fromDir.length);
			const absolutePath = joinSegments(toRoot, relativePath);
			const next: FileRecord = { ...record, folderId: toFolderId, relativePath, absolutePath };
			if (patterns !== null) next.hiddenByGitignore = isGitignored(relativePath, patterns);
			return { before: record, after: next, handle: { kind: 'path' as const, path: absolutePath } };
		});
		// One transaction for the whole folder; it stops at the first record that cannot follow.
		const written = await this.core.db.applyFileMoves(moves).catch(() => [] as FileRecord[]);
		if (written.length < moves.length) {
			this.core.log(logText, moves[written.length]?.before.id);
			return { ok: false, reason: 'record-desync', newPath: toDir, files: written };
		}
		return { ok: true, newPath: toDir, files: written };
	}

	async renameFolder(folderId: string, relativeDir: string, newName: string): Promise<FolderMoveResult> {
		const name = newName.trim();
		if (relativeDir === '' || name === '' || name === '.' || name === '..' || /[/\\]/.test(name)) return fail('invalid-name');
		const root = await this.core.folderAnchor(folderId);
		if (root === null) return fail('error');
		const slash = relativeDir.lastIndexOf('/');
		const newDir = slash === -1 ? name : `${relativeDir.slice(0, slash)}/${name}`;
		const scope = await this.core.resolveFolderScopeTolerant(folderId);
		if (!(await this.scopes.pathInScope(scope, newDir, true))) return fail('outside-scope');
		if (newDir === relativeDir) return fail('invalid-name');
		const to = joinSegments(root, newDir);
		if (await this.exists(to)) return fail('exists');
		const records = (await this.core.db.getFilesForFolder(folderId)).filter((record) => isBelowDir(record.relativePath, relativeDir));
		this.recordMove(root, relativeDir, root, newDir, records);
		try {
			await this.core.host.renameDir(joinSegments(root, relativeDir), to, root);
		} catch (error) {
			return fail(reasonOf(failureText(error), false));
		}
		const logText = 'renameFolder: record patch failed partway — disk moved, records desynced:';
		return this.followRecords(records, relativeDir, folderId, root, newDir, logText);
	}

	async moveFolder(
		fromFolderId: string,
		relativeDir: string,
		toFolderId: string,
		targetDir: string
	): Promise<FolderMoveResult> {
		if (relativeDir === '') return fail('root');
		const [fromRoot, toRoot] = await Promise.all([this.core.folderAnchor(fromFolderId), this.core.folderAnchor(toFolderId)]);
		if (fromRoot === null || toRoot === null) return fail('error');
		const target = splitRelative(targetDir);
		if (target === null) return fail('error');
		const name = relativeDir.slice(relativeDir.lastIndexOf('/') + 1);
		const destination = [...target, name].join('/');
		if (fromFolderId === toFolderId) {
			if (destination === relativeDir) return { ok: true, newPath: destination, files: [] };
			if (isBelowDir(destination, relativeDir)) return fail('descendant');
		}
		const scope = await this.core.resolveFolderScopeTolerant(toFolderId);
		if (!(await this.scopes.entryInScope(scope, target.join('/'), name, true))) return fail('outside-scope');
		const from = joinSegments(fromRoot, relativeDir);
		const to = joinSegments(toRoot, destination);
		if (await this.exists(to)) return fail('exists');
		const records = (await this.core.db.getFilesForFolder(fromFolderId)).filter((record) => isBelowDir(record.relativePath, relativeDir));
		this.recordMove(fromRoot, relativeDir, toRoot, destination, records);
		try {
			await this.core.host.moveDir(from, to, fromRoot, toRoot);
		} catch (error) {
			const message = failureText(error);
			this.core.log('moveFolder failed:', error);
			let reason = reasonOf(message, true);
			if (reason === 'error' && message.includes('No such file or directory') && !(await this.exists(from))) reason = 'missing';
			return fail(reason);
		}
		const logText = 'moveFolder: record patch failed partway — disk moved, records desynced:';
		return this.followRecords(records, relativeDir, toFolderId, toRoot, destination, logText);
	}

	async trashFolder(folderId: string, relativeDir: string): Promise<{ ok: true } | Failure> {
		const root = await this.core.folderAnchor(folderId);
		if (relativeDir === '' || root === null) return fail('error');
		const path = joinSegments(root, relativeDir);
		this.core.ownWrites.record(path);
		for (const record of await this.core.db.getFilesForFolder(folderId)) {
			if (isBelowDir(record.relativePath, relativeDir)) this.core.ownWrites.record(joinSegments(root, record.relativePath));
		}
		try {
			await this.core.host.trashDir(path, root);
		} catch {
			let present = true;
			try {
				present = await this.core.host.dirExists(path);
			} catch {
				// Cannot tell whether it went: report the failure.
			}
			if (present) return fail('error');
		}
		return { ok: true };
	}
}
