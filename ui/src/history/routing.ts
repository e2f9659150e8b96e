/**
 * Which history engine a note uses: the commits of the git repository that
 * tracks it, or the device's snapshots. Answers are cached per path, since
 * the rail, the highlight and the store all ask on every open; renames and
 * folder changes drop the affected entries.
 */
import { invokeRaw, isHostErrorRecord } from '../desktop/bridge';

export type Invoke = (command: string, args: object) => Promise<unknown>;

export type HistoryEngine = { engine: 'git'; repoRoot: string; relPath: string } | { engine: 'snapshot' };

export interface ResolveOptions {
	fresh?: boolean;
	throwOnError?: boolean;
	cacheResult?: boolean;
}

interface RepoLocation {
	root: string;
	rel_path: string;
}

const engines = new Map<string, HistoryEngine>();
const folderRoots = new Map<string, string | null>();
const asking = new Map<string, Promise<RepoLocation | null>>();
let generation = 0;
let invoke: Invoke = invokeRaw;

/** Tests point the routing at a fake host; null restores the real one. */
export function setRoutingInvoke(next: Invoke | null): void {
	invoke = next ?? invokeRaw;
	invalidateGitRouting();
}

export function parentDirectory(path: string): string {
	const slash = path.lastIndexOf('/');
	return slash <= 0 ? '/' : path.slice(0, slash);
}

export function errorTypeOf(error: unknown): string | null {
	return isHostErrorRecord(error) ? error.error_type : null;
}

export async function resolveHistoryEngine(filePath: string, roots: string[], options: ResolveOptions = {}): Promise<HistoryEngine> {
	if (!options.fresh) {
		const cached = engines.get(filePath);
		if (cached) return cached;
	}
	const started = generation;
	try {
		// A question already on its way is not asked twice.
		const key = filePath + '\u0000' + roots.join('\u0000');
		let pending = options.fresh ? undefined : asking.get(key);
		if (!pending) {
			pending = invoke('git_repo_root', { filePath, roots }) as Promise<RepoLocation | null>;
			asking.set(key, pending);
			const done = pending;
			void done.then(
				() => asking.get(key) === done && asking.delete(key),
				() => asking.get(key) === done && asking.delete(key)
			);
		}
		const location = await pending;
		const answer: HistoryEngine = location ? { engine: 'git', repoRoot: location.root, relPath: location.rel_path } : { engine: 'snapshot' };
		if (options.cacheResult !== false && started === generation) engines.set(filePath, answer);
		return answer;
	} catch (error) {
		if (options.throwOnError) throw error;
		console.warn('[localFileGitRouting] repo-root resolution failed, falling back to the snapshot history:', error);
		return { engine: 'snapshot' };
	}
}

export async function folderRepoRoot(folderPath: string, roots: string[], options: { throwOnError?: boolean } = {}): Promise<string | null> {
	if (folderRoots.has(folderPath)) return folderRoots.get(folderPath) ?? null;
	const started = generation;
	try {
		const root = ((await invoke('git_folder_repo_root', { folderPath, roots })) as string | null) ?? null;
		if (started === generation) folderRoots.set(folderPath, root);
		return root;
	} catch (error) {
		if (options.throwOnError) throw error;
		console.warn('[localFileGitRouting] folder repo-root resolution failed, offering no Pull:', error);
		return null;
	}
}

export async function gitIndexVersion(repoRoot: string): Promise<unknown> {
	try {
		return await invoke('git_index_version', { repoRoot });
	} catch {
		return null;
	}
}

export function invalidateGitRouting(prefix?: string): void {
	generation += 1;
	asking.clear();
	if (prefix === undefined) {
		engines.clear();
		folderRoots.clear();
		return;
	}
	for (const cache of [engines, folderRoots] as Map<string, unknown>[]) {
		for (const key of [...cache.keys()]) if (key === prefix || key.startsWith(prefix + '/')) cache.delete(key);
	}
}

/** The routing the local files store asks: is this file's history git's? */
export const gitHistoryRouting = {
	isGitTracked: async (absolutePath: string, roots?: string[]) =>
		(await resolveHistoryEngine(absolutePath, roots ?? [parentDirectory(absolutePath)])).engine === 'git',
	invalidate: (path?: string) => invalidateGitRouting(path)
};
