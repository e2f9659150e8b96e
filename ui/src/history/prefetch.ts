/**
 * Starts reading a note's git history the moment the store opens it, before
 * its page is drawn: the rail and the last-changes highlight then find the
 * answers on their way (they share them, keyed by the file's modification
 * time), instead of asking only once the note is on screen.
 */
import { isDesktop } from '../desktop/bridge';
import type { FileRecord } from '../local/types';
import { createGitReaders } from './git-readers';
import { invokeRaw } from '../desktop/bridge';
import { parentDirectory, resolveHistoryEngine, type Invoke } from './routing';

export interface PrefetchStore {
	subscribe(run: (state: { currentFileId: string | null; lastKnownModified: number }) => void): () => void;
	getCurrentFile?(): FileRecord | null;
	getTrackedFolderRootPath?(folderId: string): Promise<string | null>;
}

/** Tracked folder roots by folder id: asked once, since every git call carries them. */
export const folderRoots = new Map<string, string>();

export async function rootsOfFile(file: Pick<FileRecord, 'folderId'> | null, store: Pick<PrefetchStore, 'getTrackedFolderRootPath'>): Promise<string[]> {
	const folderId = file?.folderId ?? null;
	if (folderId === null || !store.getTrackedFolderRootPath) return [];
	const known = folderRoots.get(folderId);
	if (known) return [known];
	const root = await store.getTrackedFolderRootPath(folderId).catch(() => null);
	if (root) folderRoots.set(folderId, root);
	return root ? [root] : [];
}

let started = false;

/** Once per page; `options` are for tests. */
export function startHistoryPrefetch(store: PrefetchStore, options: { desktop?: boolean; invoke?: Invoke; again?: boolean } = {}): void {
	if ((started && !options.again) || !(options.desktop ?? isDesktop()) || !store.getCurrentFile) return;
	started = true;
	const git = createGitReaders(options.invoke ?? invokeRaw);
	let last: string | null = null;
	store.subscribe((state) => {
		const key = `${state.currentFileId}\u0000${state.lastKnownModified}`;
		if (state.currentFileId === null || key === last) return;
		last = key;
		const file = store.getCurrentFile?.() ?? null;
		const path = file?.absolutePath;
		if (!file || file.id !== state.currentFileId || !path) return;
		const stamp = state.lastKnownModified;
		void (async () => {
			const found = await rootsOfFile(file, store);
			const roots = found.length > 0 ? found : [parentDirectory(path)];
			const engine = await resolveHistoryEngine(path, roots);
			if (engine.engine !== 'git') return;
			const at = { repoRoot: engine.repoRoot, relPath: engine.relPath, roots };
			await Promise.all([git.fileLog(at, false, stamp), git.workingDiff(at, false, stamp)]);
		})().catch(() => undefined);
	});
}
