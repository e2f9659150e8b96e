/**
 * `desktopFileSystemBackend`: how the local files store reaches the disk on
 * the desktop. Each method combines host commands with the records of
 * `localFilesDb`, so the disk and the records change together, and answers
 * expected failures as reasons. This file holds reading, saving, checking,
 * folder queries and pickers; the changes are in the modules it delegates to.
 */
import { AddFolder } from './add-folder';
import {
	FileRefusedError,
	type CheckModifiedResult,
	type FileRead,
	type FileSystemBackend,
	type ImportScan,
	type ImportScanFile,
	type WriteResult
} from './backend-types';
import { withTimeout } from '../clock';
import { DesktopCore, TRACKED_FOLDER_LOAD_BUDGET_MS, defaultDeps, type DesktopBackendDeps } from './desktop-core';
import { DesktopFileChanges } from './desktop-file-changes';
import { DesktopFolderChanges } from './desktop-folder-changes';
import { hostRefusalNotice } from './host-fs';
import { FileIdentity } from '../identity/file-identity';
import { folderFingerprint } from './folder-fingerprint';
import { DesktopWatch } from '../watch/desktop-watch';
import { isReadOnlyKind } from '../file-kinds';
import { identityRegistry, type IdentityRegistry } from '../identity/identity-registry';
import { reconcileFileIdentities, relocateFile } from '../identity/identity-sweep';
import { MAX_IMPORT_FILES, isImportableName, utf8ByteLength } from '../name-validation';
import { baseName, isBelow, isJunkOnlyListing, joinSegments, nativeParent, normalizeNativePath, samePlace } from './path-forms';
import { isIgnoredTreePath } from '../rules/scan-filter';
import { hostNoteAssets, readImageBytes, saveLocalImage, type ImageSource } from '../links/note-assets';
import type { FolderRecord } from '../types';

export const MAX_IMPORT_DEPTH = 10;
const MARKDOWN_FILTER = [{ name: 'Markdown files', extensions: ['md'] }];
const TEXT_FILTER = [{ name: 'Text files', extensions: ['md', 'txt'] }];
const FAILED_WRITE = { success: false, lastModified: 0 } as const;

function first(choice: string | string[] | null): string | null {
	const picked = Array.isArray(choice) ? choice[0] : choice;
	return typeof picked === 'string' && picked !== '' ? normalizeNativePath(picked) : null;
}

export type DesktopFileSystemBackend = FileSystemBackend &
	Required<Pick<FileSystemBackend, 'readFolderGitignore' | 'followAssetsDirIfMoved' | 'trashNoteAssetsDirIfPresent'>> & {
		/** The shared machinery, for the watcher and rescan code built on this backend. */
		readonly core: DesktopCore;
		readonly identity: FileIdentity;
	};

export function createDesktopFileSystemBackend(
	overrides: Partial<DesktopBackendDeps> = {},
	registry: IdentityRegistry = identityRegistry
): DesktopFileSystemBackend {
	const deps: DesktopBackendDeps = { ...defaultDeps(overrides.host), ...overrides };
	const core = new DesktopCore(deps);
	const identity = new FileIdentity(core, registry);
	const changes = new DesktopFileChanges(core, identity);
	const folders = new DesktopFolderChanges(core, changes.scopes);
	const addFolder = new AddFolder(core, identity);
	const followAssets = (oldPath: string, newPath: string, text?: string) => changes.followAssetsDirIfMoved(oldPath, newPath, text);
	const log = (message: string, ...details: unknown[]) => core.log(message, ...details);
	const watcher = new DesktopWatch({
		clock: deps.clock,
		ownWrites: core.ownWrites,
		readTextFile: (path, known) => (known === undefined ? core.host.readTextFile(path) : core.readUnless(path, known)),
		resolve: (folderId) => core.resolveFolderScopeTolerant(folderId),
		log
	});

	const p: BackendParts = { core, identity, changes, folders, addFolder, watcher, followAssets, log };
	return {
		core,
		identity,
		isSupported: () => true,
		isFilePickerSupported: () => true,
		isImportDirectoryPickerSupported: () => true,
		...fileMethods(p),
		...recordMethods(p),
		...changeMethods(p),
		...folderMethods(p),
		...watchMethods(p),
		...importMethods(p)
	};
}

interface BackendParts {
	core: DesktopCore;
	identity: FileIdentity;
	changes: DesktopFileChanges;
	folders: DesktopFolderChanges;
	addFolder: AddFolder;
	watcher: DesktopWatch;
	followAssets: (oldPath: string, newPath: string, text?: string) => Promise<unknown>;
	log: (message: string, ...details: unknown[]) => void;
}

/** Reading, writing and comparing a file's text. */
function fileMethods(p: BackendParts) {
	const { core, log } = p;
	return {
		async readFile(id, known): Promise<FileRead | null> {
			const record = await core.db.getFile(id);
			if (record === null) return null;
			const read = await core.readByAnchor(record, undefined, known);
			if (read.kind === 'unreadable' && read.notice !== undefined) throw new FileRefusedError(read.notice);
			return read.kind === 'read' ? { content: read.content, lastModified: read.lastModified, stable: read.stable, hash: read.read.hash } : null;
		},

		writeFile: (id, content) => writeFile(p, id, content),

		async checkFileModified(id, lastKnownModified, lastKnownContent): Promise<CheckModifiedResult> {
			const record = await core.db.getFile(id);
			if (record === null) return { status: 'unreadable' };
			const path = await core.fileAnchor(id);
			const entry = path === null ? undefined : core.ownWrites.lookup(path);
			// Right after a save the disk most likely holds the page's own text: its hash is enough to tell.
			const known = entry?.content !== undefined && entry.hash !== undefined ? { content: entry.content, hash: entry.hash } : undefined;
			const read = await core.readByAnchor(record, undefined, known);
			if (read.kind !== 'read') return { status: read.kind };
			if (!read.stable) return { status: 'unreadable' };
			const own = entry?.content;
			// Any difference of time counts, earlier included: a restore with `cp -p`
			// or from a backup brings an older time and other text.
			const changed =
				read.lastModified !== lastKnownModified ||
				(own !== undefined && own !== read.content) ||
				(lastKnownContent !== undefined && lastKnownContent.length !== read.content.length);
			if (!changed) return { status: 'unchanged' };
			if (path !== null && core.ownWrites.superseded(path, entry)) return { status: 'unchanged' };
			if (own === undefined && lastKnownContent !== undefined && lastKnownContent === read.content && !read.content.includes('\uFFFD')) {
				return { status: 'unchanged' };
			}
			return { status: 'modified', newContent: read.content, lastModified: read.lastModified };
		},

	} satisfies Partial<DesktopFileSystemBackend>;
}

/** Restoring, revealing, finding and opening files by their records. */
function recordMethods(p: BackendParts) {
	const { core, identity, followAssets, log } = p;
	return {
		async restoreFile(id, content) {
			const [record, path] = await Promise.all([core.db.getFile(id), core.fileAnchor(id)]);
			if (record === null || path === null) return { ...FAILED_WRITE };
			if (isReadOnlyKind(record.name) || isReadOnlyKind(path)) {
				log('restoreFile refused for a read-only kind (YAML/JSON/HTML) — read-only by design');
				return { ...FAILED_WRITE };
			}
			try {
				const parent = nativeParent(path);
				if (parent !== null) {
					core.ownWrites.record(parent);
					await core.host.createDirAll(parent, null);
				}
				core.ownWrites.record(path, content);
				const lastModified = await core.host.createTextFile(path, content, null);
				await core.db.updateFileLastModified(id, lastModified);
				await core.db.updateFileStatus(id, 'synced');
				return { success: true, lastModified };
			} catch (error) {
				core.ownWrites.forgetContent(path);
				log('restoreFile failed:', error);
				return { ...FAILED_WRITE };
			}
		},

		async revealFile(id) {
			const path = await core.fileAnchor(id);
			if (path === null) return false;
			try {
				await core.host.revealItemInDir(path);
				return true;
			} catch (error) {
				log('revealFile failed:', error);
				return false;
			}
		},

		getFilePath: (id) => core.fileAnchor(id),
		openFileByPath: (path, options) => identity.openByPath(path, 'open', options?.documentLink === true),

		async pickFile() {
			const path = await pickOne(p, { filters: MARKDOWN_FILTER });
			return path === null ? null : identity.openByPath(path, 'open');
		},

		relocateFile: (id) => relocateFile(core, identity, followAssets, id),
		reconcileFileIdentities: () => reconcileFileIdentities(core, identity),

		saveLocalImage: (notePath, source) =>
			saveLocalImage(notePath, source as ImageSource, { ...hostNoteAssets, recordOwnWrite: (path) => core.ownWrites.record(path) }),
		readImageBytes,

	} satisfies Partial<DesktopFileSystemBackend>;
}

/** Renames, moves, trash and new files, from the backend's change modules. */
function changeMethods(p: BackendParts) {
	const { changes, folders } = p;
	return {
		renameFile: (id, newName) => changes.renameFile(id, newName),
		moveFile: (id, targetFolderId, targetDir) => changes.moveFile(id, targetFolderId, targetDir),
		trashFile: (id, options) => changes.trashFile(id, options),
		saveFileAs: (defaultPath, content) => changes.saveFileAs(defaultPath, content),
		saveContentToNewFile: (defaultPath, content) => changes.saveContentToNewFile(defaultPath, content),
		createFileInFolder: (folderId, relativePath, content = '') => changes.createFileInFolder(folderId, relativePath, content),
		createStandaloneFile: (directory, relativePath, content = '') => changes.createStandaloneFile(directory, relativePath, content),
		importDroppedFiles: (folderId, targetDir, files) => changes.importDroppedFiles(folderId, targetDir, files),
		followAssetsDirIfMoved: (oldPath, newPath, knownText, isCurrent) =>
			changes.followAssetsDirIfMoved(oldPath, newPath, knownText, isCurrent),
		trashNoteAssetsDirIfPresent: (path, text) => changes.trashNoteAssetsDirIfPresent(path, text),

		createSubfolder: (folderId, relativePath) => folders.createSubfolder(folderId, relativePath),
		renameFolder: (folderId, relativeDir, newName) => folders.renameFolder(folderId, relativeDir, newName),
		moveFolder: (fromFolderId, relativeDir, toFolderId, targetDir) => folders.moveFolder(fromFolderId, relativeDir, toFolderId, targetDir),
		trashFolder: (folderId, relativeDir) => folders.trashFolder(folderId, relativeDir)
	} satisfies Partial<DesktopFileSystemBackend>;
}

/** The tracked folders: loading, picking, and their directories. */
function folderMethods(p: BackendParts) {
	const { core, addFolder } = p;
	return {
		async loadTrackedFolders() {
			const all = await core.db.getAllFolders();
			const deadline = core.now() + TRACKED_FOLDER_LOAD_BUDGET_MS;
			const settled = await Promise.all(
				all.map(async (folder): Promise<FolderRecord | null> => {
					const anchor = await core.folderAnchor(folder.id);
					if (anchor === null) return folder;
					try {
						const scope = await withTimeout(
							core.deps.clock,
							core.resolveFolderScope(folder.id, anchor),
							deadline - core.now(),
							'tracked folder load budget'
						);
						return scope === null ? null : scope.folder;
					} catch {
						return folder;
					}
				})
			);
			return settled.filter((folder): folder is FolderRecord => folder !== null);
		},

		pickFolder: (onStarted, onProgress, onRefused, onBeforeScan, onScanned) => {
			const callbacks = Object.fromEntries(
				Object.entries({ onStarted, onProgress, onRefused, onBeforeScan, onScanned }).filter(([, value]) => value !== undefined)
			);
			return addFolder.pickFolder(callbacks);
		},

		async directoryIsEmpty(folderId, relativeDir) {
			const anchor = await core.folderAnchor(folderId);
			if (anchor === null) throw new Error('Folder handle not found');
			const scope = await core.resolveFolderScopeTolerant(folderId, anchor);
			if (scope === null) return false;
			const path = joinSegments(scope.canonicalRoot, relativeDir);
			if (scope.folder.isHome && relativeDir !== '') {
				if (core.isExcluded(relativeDir, scope.folder, true)) return false;
				const canonical = await core.canonicalize(path);
				if (canonical === null || !(samePlace(canonical, scope.canonicalRoot) || isBelow(canonical, scope.canonicalRoot))) return false;
			}
			try {
				return isJunkOnlyListing((await core.host.readDir(path)).map((entry) => entry.name));
			} catch {
				return false;
			}
		},

		async directoryExists(folderId, relativeDir) {
			const anchor = await core.folderAnchor(folderId);
			if (anchor === null) throw new Error('Folder anchor not found');
			return core.host.dirExists(joinSegments(anchor, relativeDir));
		},

		async getFolderPath(folderId, relative) {
			const anchor = await core.folderAnchor(folderId);
			if (anchor === null) return null;
			return relative === undefined || relative === '' ? anchor : joinSegments(anchor, relative);
		},

	} satisfies Partial<DesktopFileSystemBackend>;
}

/** Fingerprints, watches and the folder-level changes to the records. */
function watchMethods(p: BackendParts) {
	const { core, watcher } = p;
	return {
		getFolderFingerprint: (folderId, rules, onImages) =>
			folderFingerprint(core, folderId, rules ?? [], onImages as ((images: { imageFingerprint: string | null }) => void) | undefined),
		watchFolder: (folderId, rules, canonicalRoot, isHome) => watcher.watchFolder(folderId, rules, canonicalRoot, isHome),
		unwatchFolder: (folderId) => watcher.unwatchFolder(folderId),
		hasActiveWatch: async (folderId) => watcher.hasWatch(folderId),
		updateWatchEmptyDirs: (folderId, dirs) => watcher.updateEmptyDirs(folderId, dirs),
		onWatchEvent: (callback) => watcher.onWatchEvent(callback),

		async readFolderGitignore(folderId) {
			const anchor = await core.folderAnchor(folderId);
			if (anchor === null) return [];
			const patterns = await core.readRootGitignore(anchor);
			if (patterns === null) throw new Error('Could not read the folder’s .gitignore');
			return patterns;
		},

		async removeFolder(folderId) {
			const anchor = await core.folderAnchor(folderId);
			core.forgetScope(folderId);
			if (anchor !== null) core.ownWrites.removeAtOrBelow(anchor);
			await core.db.removeFolder(folderId);
		},

		async closeAllFolders() {
			core.forgetAllScopes();
			core.ownWrites.clear();
			await core.db.clearAll();
		},

	} satisfies Partial<DesktopFileSystemBackend>;
}

/** Picking files and folders to import. */
function importMethods(p: BackendParts) {
	const { core, log } = p;
	return {
		pickDirectory: () => pickOne(p, { directory: true, multiple: false }),

		async pickFileForImport() {
			const path = await pickOne(p, { filters: TEXT_FILTER });
			if (path === null) return null;
			try {
				const read = await core.host.readTextFile(path);
				return new File([read.content], baseName(path), { type: 'text/markdown' });
			} catch (error) {
				log('pickFileForImport: the file could not be read:', error);
				return null;
			}
		},

		async scanFolderForImport(): Promise<ImportScan | null> {
			const directory = await pickOne(p, { directory: true, multiple: false });
			if (directory === null) return null;
			const state = { fileCount: 0, limitReached: false };
			const files: ImportScanFile[] = [];
			await scanImportFolder(core, directory, '', 0, state, files);
			files.sort((a, b) => {
				const aRoot = !a.path.includes('/');
				const bRoot = !b.path.includes('/');
				return aRoot !== bRoot ? (aRoot ? -1 : 1) : a.path.localeCompare(b.path);
			});
			return { files, folderName: baseName(directory), limitReached: state.limitReached };
		}
	} satisfies Partial<DesktopFileSystemBackend>;
}

async function pickOne(p: BackendParts, options: Parameters<DesktopCore['host']['openDialog']>[0]): Promise<string | null> {
	try {
		return first(await p.core.host.openDialog(options));
	} catch (error) {
		p.log('the file dialog failed:', error);
		return null;
	}
}

async function scanImportFolder(
	core: DesktopCore,
	directory: string,
	relative: string,
	depth: number,
	state: { fileCount: number; limitReached: boolean },
	out: ImportScanFile[]
): Promise<void> {
	if (depth >= MAX_IMPORT_DEPTH || state.limitReached) return;
	let entries;
	try {
		entries = await core.host.readDir(directory);
	} catch {
		return;
	}
	for (const entry of entries) {
		if (!entry.is_file || !isImportableName(entry.name)) continue;
		if (state.fileCount >= MAX_IMPORT_FILES) {
			state.limitReached = true;
			return;
		}
		try {
			const read = await core.host.readTextFile(joinSegments(directory, entry.name));
			const path = relative === '' ? entry.name : `${relative}/${entry.name}`;
			const file = new File([read.content], entry.name, { type: 'text/markdown' });
			out.push({ name: entry.name, path, file, size: utf8ByteLength(read.content), lastModified: entry.mtime_ms ?? 0 });
			state.fileCount += 1;
		} catch {
			// An unreadable file is left out of the import.
		}
	}
	for (const entry of entries) {
		if (!entry.is_dir || state.limitReached) continue;
		const path = relative === '' ? entry.name : `${relative}/${entry.name}`;
		if (isIgnoredTreePath(path, { lastSegmentIsDir: true })) continue;
		await scanImportFolder(core, joinSegments(directory, entry.name), path, depth + 1, state, out);
	}
}


async function writeFile(p: BackendParts, id: string, content: string): Promise<WriteResult> {
	const { core, log } = p;
	const [record, path] = await Promise.all([core.db.getFile(id), core.fileAnchor(id)]);
	if (record === null || path === null) {
		log('writeFile: record has no disk anchor, cannot save:', id);
		return { ...FAILED_WRITE };
	}
	if (isReadOnlyKind(record.name) || isReadOnlyKind(path)) {
		log('writeFile refused for a read-only kind (YAML/JSON/HTML) — read-only by design');
		return { ...FAILED_WRITE };
	}
	// A save must never bring back a file deleted behind the program's back.
	let present: boolean;
	try {
		present = await core.exists('file', path);
	} catch {
		return { ...FAILED_WRITE };
	}
	if (!present) {
		await core.markMissingUnlessRootGone(record);
		return { ...FAILED_WRITE, missing: true };
	}
	const own = core.ownWrites.record(path, content);
	let wrote = false;
	try {
		const { mtime_ms: lastModified, hash } = await core.host.writeTextFileHashed(path, content);
		own.hash = hash;
		wrote = true;
		await core.db.updateFileLastModified(id, lastModified);
		return { success: true, lastModified, hash };
	} catch (error) {
		if (!wrote) core.ownWrites.forgetContent(path);
		log('writeFile failed:', error);
		const notice = hostRefusalNotice(error, 'save');
		if (notice !== null) return { ...FAILED_WRITE, notice };
		let gone = false;
		try {
			gone = !(await core.exists('path', path));
		} catch {
			// Unknown: not marked.
		}
		if (!gone) return { ...FAILED_WRITE };
		await core.markMissingUnlessRootGone(record);
		return { ...FAILED_WRITE, missing: true };
	}
}

/** The page's one desktop backend; the facade loads this module on first use. */
export const desktopFileSystemBackend: DesktopFileSystemBackend = createDesktopFileSystemBackend();
