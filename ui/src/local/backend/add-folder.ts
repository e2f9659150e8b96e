/**
 * Add folder: the user picks a directory; a folder already tracked (or one
 * that moved while the program was closed) is taken up again, a folder
 * inside or around a tracked one is refused, and a new folder gets its first
 * scan and one record per document. The identity lock is held while existing
 * folders are compared and while the new folder is committed, not during the scan.
 */
import type { ScanProgress } from '../../desktop/bridge';
import type { FolderRefusal, PickFolderResult, RecentImage } from './backend-types';
import { FIRST_SCAN_MAX_DEPTH, NATIVE_PROBE_TIMEOUT_MS, compareScannedFiles, type DesktopCore, type ScanOutcome } from './desktop-core';
import { matchesExclusionRule } from '../rules/exclusion-rules';
import type { FileIdentity } from '../identity/file-identity';
import { isGitignored, parseGitignore } from '../rules/gitignore';
import { baseName, isBelow, isMountRoot, joinNativePath, nativeParent, samePlace } from './path-forms';
import type { StagedFile } from '../database/local-files-db';
import { scannedFileRecord } from '../database/records';
import { isImageFileName, isTrackedFileName } from '../rules/scan-filter';
import type { FileRecord, FolderRecord } from '../types';

export interface AddFolderCallbacks {
	onStarted?: (folderName: string) => void;
	onProgress?: (progress: ScanProgress) => void;
	onRefused?: (refusal: FolderRefusal) => void;
	onBeforeScan?: (folderId: string, root: string, rules: string[], isHome: boolean) => void;
	/** The host's scan answered; what follows is quick page work. */
	onScanned?: () => void;
}

interface KnownRoot {
	folder: FolderRecord;
	root: string;
	verified: boolean;
}

type Existing = { kind: 'existing'; folder: FolderRecord } | { kind: 'refused' } | { kind: 'none' };

function upperNfc(name: string): string {
	return name.normalize('NFC').toUpperCase();
}

export class AddFolder {
	constructor(
		private readonly core: DesktopCore,
		private readonly identity: FileIdentity
	) {}

	private async knownRoots(): Promise<KnownRoot[]> {
		const roots: KnownRoot[] = [];
		for (const folder of await this.core.db.getAllFolders()) {
			const anchor = await this.core.folderAnchor(folder.id);
			if (anchor === null) continue;
			const canonical = await this.core.canonicalize(anchor, this.core.now() + NATIVE_PROBE_TIMEOUT_MS);
			roots.push({ folder, root: canonical ?? anchor, verified: canonical !== null });
		}
		return roots;
	}

	/** Whether the old root of a folder is gone from its parent directory. */
	private async isGone(known: KnownRoot): Promise<boolean> {
		if (!known.verified || isMountRoot(known.root)) return false;
		const parent = nativeParent(known.root);
		if (parent === null) return false;
		try {
			const wanted = upperNfc(baseName(known.root));
			return !(await this.core.host.readDir(parent)).some((entry) => upperNfc(entry.name) === wanted);
		} catch {
			return false;
		}
	}

	private async findExisting(root: string, onRefused?: (refusal: FolderRefusal) => void): Promise<Existing> {
		const known = await this.knownRoots();
		const same = known.find((entry) => samePlace(entry.root, root));
		if (same !== undefined) return { kind: 'existing', folder: same.folder };
		const around = known.find((entry) => isBelow(root, entry.root));
		if (around !== undefined) {
			onRefused?.({ kind: 'inside-watched', folderName: around.folder.name });
			return { kind: 'refused' };
		}
		const inside = known.filter((entry) => isBelow(entry.root, root));
		if (inside.length > 0) {
			onRefused?.({ kind: 'contains-watched', folderName: (inside[0] as KnownRoot).folder.name, count: inside.length });
			return { kind: 'refused' };
		}
		const name = baseName(root);
		const candidates: KnownRoot[] = [];
		for (const entry of known.filter((candidate) => candidate.folder.name === name)) {
			let stillThere = false;
			if (entry.verified) {
				try {
					stillThere = await this.core.exists('dir', entry.root);
				} catch {
					stillThere = false;
				}
			}
			if (!stillThere) candidates.push(entry);
		}
		if (candidates.length === 1 && (await this.isGone(candidates[0] as KnownRoot))) {
			return { kind: 'existing', folder: (candidates[0] as KnownRoot).folder };
		}
		return { kind: 'none' };
	}

	private async adopt(folder: FolderRecord, root: string): Promise<PickFolderResult> {
		const checked = await this.core.homeCheck(folder, root);
		this.core.forgetScope(folder.id);
		await this.core.db.saveFolder(checked, { kind: 'path', path: root });
		await this.identity.foldStandaloneIntoFolders(this.identity.newPass(), new Set(), { exhaustive: true, onlyFolderId: folder.id });
		return { folder: checked, files: await this.core.db.getFilesForFolder(folder.id) };
	}

	private initialRules(folder: FolderRecord, root: string): Promise<string[]> {
		return this.core.db
			.getAllFolders()
			.then((all) => this.core.deps.rules.initialRules(folder, root, all, (path) => this.core.canonicalize(path)));
	}

	async pickFolder(callbacks: AddFolderCallbacks = {}): Promise<PickFolderResult | null> {
		let choice: string | string[] | null;
		try {
			choice = await this.core.host.openDialog({ directory: true, multiple: false });
		} catch (error) {
			this.core.log('pickFolder: the folder dialog failed:', error);
			return null;
		}
		const picked = Array.isArray(choice) ? choice[0] : choice;
		if (picked === undefined || picked === null) return null;
		const root = await this.core.canonicalRoot(picked, this.core.now() + NATIVE_PROBE_TIMEOUT_MS);
		if (root === null) throw new Error('Could not resolve the selected folder root');
		callbacks.onStarted?.(baseName(root));

		const first = await this.identity.withIdentityLock('folder-add', async () => {
			const existing = await this.findExisting(root, callbacks.onRefused);
			return existing.kind === 'existing' ? this.adopt(existing.folder, root) : existing;
		});
		if (!('kind' in first)) return first;
		if (first.kind === 'refused') return null;

		let isGitRepo = false;
		try {
			isGitRepo = await this.core.host.pathExists(joinNativePath(root, '.git'));
		} catch {
			// Not knowing means not a repository for now; the git features ask again.
		}
		const fresh: FolderRecord = { id: this.core.deps.newId(), name: baseName(root), lastScanned: this.core.now(), isGitRepo };
		const folder = await this.core.homeCheck(fresh, root);
		let rules = await this.identity.withIdentityLock('folder-add', () => this.initialRules(folder, root));
		callbacks.onBeforeScan?.(folder.id, root, rules, folder.isHome);
		const depth = folder.isHome ? null : FIRST_SCAN_MAX_DEPTH;
		const scanOptions =
			callbacks.onProgress === undefined ? { recentImages: true } : { onProgress: callbacks.onProgress, recentImages: true };
		let scan = await this.core.scan(root, rules, depth, folder, scanOptions);
		callbacks.onScanned?.();

		return this.identity.withIdentityLock('folder-add', async () => {
			const existing = await this.findExisting(root, callbacks.onRefused);
			if (existing.kind === 'refused') return null;
			if (existing.kind === 'existing') return this.adopt(existing.folder, root);
			const again = await this.initialRules(folder, root);
			if (JSON.stringify(again) !== JSON.stringify(rules)) {
				rules = again;
				scan = await this.core.scan(root, rules, depth, folder, scanOptions);
			}
			return this.commit(folder, root, rules, scan);
		});
	}

	/**
	 * Stores a new folder's records, then folds standalone records of its
	 * files into it, then marks the folder complete. A quit before the mark
	 * leaves the folder for a full rescan at the next start.
	 */
	private async storeRecords(folderId: string, entries: readonly StagedFile[]): Promise<void> {
		await this.core.db.stageFiles(entries);
		await this.identity.withIdentityLock('folder-add', () =>
			this.identity.foldStandaloneIntoFolders(this.identity.newPass(), new Set(), { exhaustive: true, onlyFolderId: folderId })
		);
		await this.core.db.setFolderRecordsComplete(folderId, true);
	}

	private async commit(
		folder: FolderRecord & { isHome: boolean },
		root: string,
		rules: string[],
		scan: ScanOutcome
	): Promise<PickFolderResult> {
		const text = scan.result.imageGitignoreContent;
		const patterns = text !== undefined ? parseGitignore(text) : await this.core.readRootGitignore(root);
		const hiding = !this.core.deps.rules.showGitignored();
		if (hiding && patterns === null) throw new Error('Could not read this folder’s .gitignore — folder not added');
		const hidden = (path: string, isDirectory = false) => hiding && patterns !== null && isGitignored(path, patterns, isDirectory);
		const windows = this.core.deps.windowsPaths();
		const files = scan.files
			.filter((file) => isTrackedFileName(file.name) && !hidden(file.path) && !matchesExclusionRule(file.path, rules, windows, folder))
			.sort(compareScannedFiles);

		const stored: FolderRecord & { isHome: boolean } = {
			...folder,
			scanTruncated: scan.result.truncated,
			scanDirsVisited: scan.result.dirsVisited
		};
		if (!this.core.deps.rules.save(stored, rules)) throw new Error('Could not save this folder’s excluded paths');
		await this.core.db.saveFolder({ ...stored, recordsIncomplete: true }, { kind: 'path', path: root });
		const now = this.core.now();
		// The records are the scan's, in its order: in hand and readable at
		// once, stored in the background.
		const entries = files.map((file) => {
			const record = scannedFileRecord(this.core.deps.newId(), folder.id, file, now);
			if (patterns !== null) record.hiddenByGitignore = isGitignored(file.path, patterns);
			return { file: record, handle: { kind: 'path' as const, path: file.absPath } };
		});
		const records = entries.map((entry) => entry.file);
		const storing = this.storeRecords(folder.id, entries);
		const recentImages: RecentImage[] = (scan.result.recentImages ?? [])
			.filter((image) => isImageFileName(image.name))
			.map((image) => ({
				folderId: folder.id,
				name: image.name,
				relativePath: image.path,
				mtimeMs: image.mtimeMs,
				version: image.version,
				gitignored: patterns === null || isGitignored(image.path, patterns)
			}));
		return {
			folder: stored,
			files: records,
			stored: storing,
			dirs: scan.result.dirs.filter((dir) => !hidden(dir, true)),
			directoriesComplete: !scan.result.truncated && scan.result.unreadableDirs === 0,
			recentImages,
			imageDirs: scan.result.imageDirs ?? [],
			imageTreePolicy: { gitignore: patterns }
		};
	}
}

