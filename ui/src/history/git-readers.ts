/** The git commands of the version rail, with their answers parsed into diff segments. */
import { logPerfRow } from '../shell/perf-log-host';
import { parseUnifiedDiff, type ParsedDiff } from './unified-diff';
import type { Invoke } from './routing';

export interface GitLogItem {
	sha: string;
	date: string;
	subject: string;
	path: string;
}

export interface CommitDiff extends ParsedDiff {
	sameBytesAsPrevious: boolean;
	previousSha: string | null;
}

interface GitDiffAnswer {
	diff: string;
	empty_blob?: string | null;
	same_bytes_as_previous?: boolean;
	previous_sha?: string | null;
}

/** Every call carries the tracked folder roots the file lies in, never a guess of its own. */
export interface GitLocation {
	repoRoot: string;
	relPath: string;
	roots: string[];
}

/**
 * The rail and the last-changes highlight ask for the same log and working
 * diff of the open note within moments of each other; one answer serves both
 * for a short while. A forced reload (the window regained focus, a deletion)
 * asks git again.
 */
const SHARED_MS = 2000;
const shared = new Map<string, { at: number; answer: Promise<unknown> }>();

/** `stamp` is the file's modification time as the caller knows it: a saved change is a new question. */
function sharedCall(invoke: Invoke, command: string, args: object, fresh: boolean, stamp: number): Promise<unknown> {
	const key = command + '\u0000' + JSON.stringify(args) + '\u0000' + stamp;
	const now = Date.now();
	const hit = shared.get(key);
	if (!fresh && hit && now - hit.at < SHARED_MS) return hit.answer;
	for (const [k, entry] of shared) if (now - entry.at >= SHARED_MS) shared.delete(k);
	const answer = invoke(command, args);
	shared.set(key, { at: now, answer });
	// A failure is not kept: the next ask tries again.
	answer.catch(() => shared.get(key)?.answer === answer && shared.delete(key));
	return answer;
}

/** Forgets every shared answer (tests; a fake host answers differently each time). */
export function clearSharedGitAnswers(): void {
	shared.clear();
}

export function createGitReaders(invoke: Invoke) {
	/** Times the host call and the parse of its answer, as a row of the performance log. */
	function parsed(command: string, answer: GitDiffAnswer, ipcMs: number, emptyBlob: string | null): ParsedDiff {
		const t0 = performance.now();
		const diff = parseUnifiedDiff(answer?.diff ?? '', emptyBlob);
		logPerfRow({ type: 'git-diff', command, ipcMs, parseMs: performance.now() - t0, diffBytes: answer?.diff?.length ?? 0, segments: diff.segments.length });
		return diff;
	}

	async function diffCall(command: string, args: object, withEmptyBlob = false): Promise<{ parsed: ParsedDiff; answer: GitDiffAnswer }> {
		const t0 = performance.now();
		const answer = (await invoke(command, args)) as GitDiffAnswer;
		return { parsed: parsed(command, answer, performance.now() - t0, withEmptyBlob ? (answer?.empty_blob ?? null) : null), answer };
	}

	return {
		async fileLog(at: GitLocation, fresh = false, stamp = 0): Promise<GitLogItem[]> {
			const args = { repoRoot: at.repoRoot, relPath: at.relPath, roots: at.roots };
			const t0 = performance.now();
			const entries = (await sharedCall(invoke, 'git_file_log', args, fresh, stamp)) as GitLogItem[];
			logPerfRow({ type: 'git-log', ipcMs: performance.now() - t0, entries: entries?.length ?? 0 });
			return (entries ?? []).map(({ sha, date, subject, path }) => ({ sha, date, subject, path }));
		},
		async commitDiff(at: GitLocation, sha: string, path = at.relPath): Promise<CommitDiff> {
			const { parsed, answer } = await diffCall('git_commit_diff', { repoRoot: at.repoRoot, relPath: path, sha, roots: at.roots }, true);
			return { ...parsed, sameBytesAsPrevious: answer?.same_bytes_as_previous === true, previousSha: answer?.previous_sha ?? null };
		},
		async workingDiff(at: GitLocation, fresh = false, stamp = 0): Promise<ParsedDiff> {
			const args = { repoRoot: at.repoRoot, relPath: at.relPath, roots: at.roots };
			const t0 = performance.now();
			const answer = (await sharedCall(invoke, 'git_working_diff', args, fresh, stamp)) as GitDiffAnswer;
			return parsed('git_working_diff', answer, performance.now() - t0, null);
		},
		async rangeDiff(at: GitLocation, olderPath: string, olderSha: string, newerPath: string, newerSha: string): Promise<ParsedDiff> {
			return (await diffCall('git_range_diff', { repoRoot: at.repoRoot, olderPath, olderSha, newerPath, newerSha, roots: at.roots })).parsed;
		},
		async workingDiffAgainst(at: GitLocation, olderPath: string, olderSha: string): Promise<ParsedDiff> {
			return (await diffCall('git_working_diff_against', { repoRoot: at.repoRoot, olderPath, olderSha, relPath: at.relPath, roots: at.roots }))
				.parsed;
		}
	};
}

export type GitReaders = ReturnType<typeof createGitReaders>;
