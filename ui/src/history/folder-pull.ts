/**
 * "Pull repository" for a tracked folder inside a git repository: the open
 * note is saved first, git fetches and then fast-forwards, and the open note
 * follows what git wrote. Autosave is held while git writes, so an edit made
 * meanwhile can never be saved over the pulled file: the pulled text wins on
 * disk and the edit is kept as a snapshot. One pull per repository at a time.
 */
import { derived, writable, type Readable } from 'svelte/store';
import { invokeRaw } from '../desktop/bridge';
import { errorTypeOf, folderRepoRoot, parentDirectory, type Invoke } from './routing';

const MESSAGES: Record<string, string> = {
	pull_diverged: 'Pull stopped: this branch has commits the remote does not have, so it cannot be fast-forwarded. Nothing was changed.',
	pull_local_changes:
		'Pull stopped: it would overwrite local changes in this repository (uncommitted, or in a file git ignores). Commit or move them first. Nothing was changed.',
	pull_no_upstream: 'Pull stopped: the current branch has no upstream branch to pull from.',
	pull_detached_head: 'Pull stopped: the repository is on a detached HEAD, so there is no branch to update.',
	pull_auth_failed:
		'Pull failed: the remote refused the credentials this app can use. It cannot ask for a password; a stored SSH key or credential helper is needed.',
	pull_network: 'Pull failed: the remote could not be reached.',
	git_timeout: 'Pull failed: git did not answer in time.',
	pull_hook_failed: 'Pull stopped: a repository hook refused the update. Files may already have been written; check the repository.',
	pull_not_a_repository: 'This folder is no longer inside a git repository.',
	git_spawn_failed: 'Pull failed: git could not be started on this computer.'
};

export function pullErrorMessage(errorType: string | null | undefined): string {
	return (errorType && MESSAGES[errorType]) || 'Pull failed. Run git pull in a terminal to see why.';
}

export const PULL_NOT_STARTED = 'Pull did not start: the open file could not be saved first.';
export const PULL_STOPPED_UNSAVED = 'Pull stopped before updating files: the open file could not be saved.';

export function pulledOverEditsMessage(name: string): string {
	return `Pull updated ${name} while you had unsaved edits in it. The pulled version is shown; your edits were kept as a snapshot on this device.`;
}

/** What Pull uses of the local files store. */
export interface PullStorePort {
	getState(): { currentFileId: string | null; lastKnownModified: number; hasUnsavedChanges: boolean; editorBufferPending: boolean };
	getFolderPath(folderId: string, subPath: string): Promise<string | null>;
	getTrackedFolderRootPath(folderId: string): Promise<string | null>;
	/** The open file's path, name and tracked root, or null. */
	openFile(): Promise<{ fileId: string; path: string; name: string; root: string | null } | null>;
	flushSave(): Promise<boolean>;
	holdAutosave(): () => void;
	readCurrentBuffer(): { currentFileId: string | null; hasUnsavedChanges: boolean } | null;
	reloadCurrentFile(options: { announce?: boolean; force?: boolean }): Promise<boolean>;
	checkFileModified(fileId: string, lastKnownModified: number): Promise<{ status: string }>;
}

export interface PullNotices {
	error(message: string): void;
	warning(message: string): void;
}

export function createFolderPull(store: PullStorePort, notices: PullNotices, invoke: Invoke = invokeRaw) {
	const counts = writable(new Map<string, number>());
	const inFlight = new Set<string>();
	const pullingFolderIds: Readable<Set<string>> = derived(counts, ($counts) => new Set([...$counts].filter(([, n]) => n > 0).map(([id]) => id)));

	const bump = (folderId: string, delta: number) =>
		counts.update((map) => {
			const next = new Map(map);
			next.set(folderId, Math.max(0, (next.get(folderId) ?? 0) + delta));
			return next;
		});

	async function openFileInRepository(repoRoot: string): Promise<{ fileId: string; name: string } | null> {
		const open = await store.openFile();
		if (!open) return null;
		const parent = parentDirectory(open.path);
		try {
			const root = await folderRepoRoot(parent, [open.root ?? parent], { throwOnError: true });
			return root === repoRoot ? { fileId: open.fileId, name: open.name || 'the open file' } : null;
		} catch (error) {
			if (errorTypeOf(error) === 'path_not_found') return null;
			throw error;
		}
	}

	async function saveIfInRepository(repoRoot: string): Promise<boolean> {
		return (await openFileInRepository(repoRoot)) ? store.flushSave() : true;
	}

	async function followOpenNote(repoRoot: string): Promise<void> {
		try {
			const state = store.getState();
			if (state.currentFileId === null || state.lastKnownModified === 0) return;
			const open = await openFileInRepository(repoRoot);
			if (!open || open.fileId !== state.currentFileId) return;
			if ((await store.checkFileModified(open.fileId, state.lastKnownModified)).status !== 'modified') return;
			const buffer = store.readCurrentBuffer() ?? store.getState();
			if (buffer.currentFileId !== open.fileId) return;
			const now = store.getState();
			if (!buffer.hasUnsavedChanges && !now.hasUnsavedChanges && !now.editorBufferPending) {
				await store.reloadCurrentFile({ announce: false });
				return;
			}
			// The pulled text is on disk and stays there; what was typed meanwhile goes to a snapshot.
			if (await store.reloadCurrentFile({ announce: false, force: true })) notices.warning(pulledOverEditsMessage(open.name));
		} catch (error) {
			console.warn('[localFolderPull] open-file check after the pull failed:', error);
		}
	}

	async function run(folderPath: string, root: string, repoRoot: string): Promise<void> {
		if (!(await saveIfInRepository(repoRoot))) {
			notices.error(PULL_NOT_STARTED);
			return;
		}
		await invoke('git_fetch', { folderPath, roots: [root] });
		const release = store.holdAutosave();
		try {
			if (!(await saveIfInRepository(repoRoot))) {
				notices.error(PULL_STOPPED_UNSAVED);
				return;
			}
			await invoke('git_merge_ff', { folderPath, roots: [root] });
			await followOpenNote(repoRoot);
		} finally {
			release();
		}
	}

	async function pullFolder(folderId: string, subPath: string): Promise<void> {
		const [folderPath, root] = await Promise.all([store.getFolderPath(folderId, subPath), store.getTrackedFolderRootPath(folderId)]);
		if (!folderPath || !root) return;
		const repoRoot = await folderRepoRoot(folderPath, [root]);
		if (!repoRoot || inFlight.has(repoRoot)) return;
		inFlight.add(repoRoot);
		bump(folderId, 1);
		try {
			await run(folderPath, root, repoRoot);
		} catch (error) {
			notices.error(pullErrorMessage(errorTypeOf(error)));
		} finally {
			inFlight.delete(repoRoot);
			bump(folderId, -1);
		}
	}

	/** The repository of a folder, if it answers within `budgetMs`; a late answer offers nothing. */
	async function pullOffer(folderPath: string, root: string, budgetMs = 400): Promise<string | null> {
		let timer: ReturnType<typeof setTimeout> | undefined;
		const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), budgetMs)));
		try {
			return await Promise.race([folderRepoRoot(folderPath, [root]), late]);
		} finally {
			clearTimeout(timer);
		}
	}

	return { pullFolder, pullingFolderIds, pullOffer };
}

export type FolderPull = ReturnType<typeof createFolderPull>;
