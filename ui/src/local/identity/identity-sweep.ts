/**
 * The identity work that runs outside an open: the start-up sweep, which
 * folds standalone records into tracked folders and merges duplicate
 * standalone records of one file, and Locate…, which points a standalone
 * record at a file the user picks.
 */
import { compareIdentityCandidates, type FileIdentity, type ReconcileResult, type RelocateResult } from './file-identity';
import { canonicalMarkerSet, setCanonicalMarker, type IdentityPass } from './identity-pass';
import type { DesktopCore } from '../backend/desktop-core';
import { baseName, comparablePath, samePlace } from '../backend/path-forms';
import { isPathHandle } from '../database/records';
import type { FileRecord } from '../types';

const MARKDOWN_FILTER = [{ name: 'Markdown files', extensions: ['md'] }];

async function existingIds(core: DesktopCore): Promise<(id: string) => boolean> {
	const [files, folders] = await Promise.all([core.db.getAllFiles(), core.db.getAllFolders()]);
	const ids = new Set([...files.map((file) => file.id), ...folders.map((folder) => folder.id)]);
	return (id) => ids.has(id);
}

interface Member {
	file: FileRecord;
	anchor: string;
}

/** The group's members as stored now: still standalone and still this file. */
async function rereadMembers(
	core: DesktopCore,
	pass: IdentityPass,
	canonicalPath: string,
	ids: readonly string[]
): Promise<Member[] | 'failed'> {
	const members: Member[] = [];
	for (const id of ids) {
		const file = await core.db.getFile(id);
		if (file === null || file.folderId !== null) continue;
		const handle = await core.db.getFileHandle(id);
		if (!isPathHandle(handle)) continue;
		const anchor = handle.path;
		if (comparablePath(anchor) === canonicalPath) {
			members.push({ file, anchor });
			continue;
		}
		const resolved = await pass.resolve(id, anchor);
		if (resolved === null) return 'failed';
		if (comparablePath(resolved) === canonicalPath) members.push({ file, anchor });
	}
	return members;
}

async function settleGroup(
	core: DesktopCore,
	pass: IdentityPass,
	canonicalPath: string,
	ids: readonly string[],
	result: ReconcileResult
): Promise<boolean> {
	const members = await rereadMembers(core, pass, canonicalPath, ids);
	if (members === 'failed') return false;
	if (members.length === 0) return true;
	const handle = { kind: 'path' as const, path: canonicalPath };
	const name = baseName(canonicalPath);
	if (members.length === 1) {
		const only = members[0] as Member;
		if (only.anchor === canonicalPath && only.file.canonicalAnchor === true && only.file.absolutePath === canonicalPath) return true;
		await core.db.saveFile({ ...only.file, name, relativePath: name, absolutePath: canonicalPath, canonicalAnchor: true }, handle);
		result.reanchored += 1;
		return true;
	}
	const ranked = [...members].sort(compareIdentityCandidates(canonicalPath));
	const first = ranked[0] as Member;
	const survivor: FileRecord = { ...first.file, name, relativePath: name, absolutePath: canonicalPath, canonicalAnchor: true };
	const droppedIds = ranked.slice(1).map((member) => member.file.id);
	const dropped = await core.db.mergeFileIdentities(survivor, droppedIds, handle, true, members.map((member) => member.file));
	if (dropped === null) return false;
	console.info('[DesktopFS] folded duplicate records for one file:', { kept: survivor.id, dropped });
	result.merged.push({ canonicalPath, keptId: survivor.id, droppedIds: dropped });
	return true;
}

/** Merges duplicate standalone records of one file; adds the paths it could not settle to `failed`. */
async function sweepDuplicates(
	core: DesktopCore,
	pass: IdentityPass,
	folded: Set<string>,
	result: ReconcileResult
): Promise<void> {
	const marker = canonicalMarkerSet(core.deps.storage());
	const standalone = pass.order(await core.db.getStandaloneFiles({ exhaustive: true }));
	if (standalone.length === 0 || (marker && standalone.every((file) => file.canonicalAnchor === true))) return;
	const handles = await core.db.getFileHandles(standalone.map((file) => file.id));
	const groups = new Map<string, string[]>();
	for (const file of standalone) {
		const handle = handles.get(file.id);
		if (!isPathHandle(handle)) continue;
		const canonical = marker && file.canonicalAnchor === true ? handle.path : await pass.resolve(file.id, handle.path);
		if (canonical === null) {
			console.warn('[DesktopFS] could not canonicalize a record anchor; deferring it:', file.id);
			result.failed.push(handle.path);
			continue;
		}
		const key = comparablePath(canonical);
		if (folded.has(key)) continue;
		groups.set(key, [...(groups.get(key) ?? []), file.id]);
	}
	for (const [canonicalPath, ids] of groups) {
		if (pass.expired()) {
			for (const id of ids) pass.deferred.add(id);
			result.failed.push(canonicalPath);
			continue;
		}
		try {
			if (!(await settleGroup(core, pass, canonicalPath, ids, result))) result.failed.push(canonicalPath);
		} catch (error) {
			console.warn('[DesktopFS] could not reconcile a duplicate group:', error);
			result.failed.push(canonicalPath);
		}
	}
}

/** The start-up sweep; runs under the identity lock as "sweep". */
export function reconcileFileIdentities(core: DesktopCore, identity: FileIdentity): Promise<ReconcileResult> {
	return identity.withIdentityLock('sweep', async () => {
		const pass = identity.newPass(true);
		const result: ReconcileResult = { merged: [], failed: [], reanchored: 0 };
		const unresolved: string[] = [];
		for (const folder of await core.db.getAllFolders()) {
			const anchor = await core.folderAnchor(folder.id);
			if (anchor !== null && (await pass.resolve(folder.id, anchor)) === null) unresolved.push(folder.id);
		}
		if (unresolved.length > 0) {
			pass.persist(await existingIds(core));
			return { merged: [], failed: unresolved, reanchored: 0 };
		}
		const folded = new Set<string>();
		const foldFailures = await identity.foldStandaloneIntoFolders(pass, folded, { exhaustive: true });
		await sweepDuplicates(core, pass, folded, result);
		result.failed.push(...foldFailures);
		if (result.failed.length === 0) setCanonicalMarker(core.deps.storage());
		pass.persist(await existingIds(core));
		return result;
	});
}

/** Locate…: the user points a standalone record at its file. */
export async function relocateFile(
	core: DesktopCore,
	identity: FileIdentity,
	followAssets: (oldPath: string, newPath: string, text?: string) => Promise<unknown>,
	id: string
): Promise<RelocateResult> {
	const record = await core.db.getFile(id);
	if (record === null) return { ok: false, reason: 'error' };
	if (record.folderId !== null) return { ok: false, reason: 'unsupported' };
	let choice: string | string[] | null;
	try {
		choice = await core.host.openDialog({ filters: MARKDOWN_FILTER });
	} catch (error) {
		core.log('relocateFile: the file dialog failed:', error);
		return { ok: false, reason: 'error' };
	}
	const picked = Array.isArray(choice) ? choice[0] : choice;
	if (picked === undefined || picked === null) return { ok: false, reason: 'cancelled' };
	return identity.withIdentityLock('relocate', async () => {
		const canonical = await core.canonicalize(picked);
		const path = canonical ?? picked;
		const others = await core.db.getStandaloneFiles({ exhaustive: true });
		const handles = await core.db.getFileHandles(others.map((file) => file.id));
		for (const other of others) {
			const handle = handles.get(other.id);
			if (other.id !== id && isPathHandle(handle) && samePlace(handle.path, path)) return { ok: false, reason: 'already-tracked' } as const;
		}
		let read;
		try {
			read = await core.host.readTextFile(path);
		} catch {
			return { ok: false, reason: 'error' } as const;
		}
		const oldPath = await core.fileAnchor(id);
		const time = read.stable ? read.mtime_ms : 0;
		const name = baseName(path);
		const next: FileRecord = {
			...record,
			name,
			relativePath: name,
			absolutePath: path,
			canonicalAnchor: canonical !== null,
			lastModified: time,
			contentModifiedAt: time,
			lastSynced: core.now(),
			status: 'synced'
		};
		await core.db.saveFile(next, { kind: 'path', path });
		if (oldPath !== null && !samePlace(oldPath, path)) await followAssets(oldPath, path, read.content);
		return { ok: true, file: next, content: read.content, lastModified: read.mtime_ms, stable: read.stable } as const;
	});
}
