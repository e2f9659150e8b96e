/** The git commands of the version rail, with their answers parsed into diff segments. */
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

export function createGitReaders(invoke: Invoke) {
	async function diffCall(command: string, args: object, withEmptyBlob = false): Promise<{ parsed: ParsedDiff; answer: GitDiffAnswer }> {
		const answer = (await invoke(command, args)) as GitDiffAnswer;
		return { parsed: parseUnifiedDiff(answer?.diff ?? '', withEmptyBlob ? (answer?.empty_blob ?? null) : null), answer };
	}

	return {
		async fileLog(at: GitLocation): Promise<GitLogItem[]> {
			const entries = (await invoke('git_file_log', { repoRoot: at.repoRoot, relPath: at.relPath, roots: at.roots })) as GitLogItem[];
			return (entries ?? []).map(({ sha, date, subject, path }) => ({ sha, date, subject, path }));
		},
		async commitDiff(at: GitLocation, sha: string, path = at.relPath): Promise<CommitDiff> {
			const { parsed, answer } = await diffCall('git_commit_diff', { repoRoot: at.repoRoot, relPath: path, sha, roots: at.roots }, true);
			return { ...parsed, sameBytesAsPrevious: answer?.same_bytes_as_previous === true, previousSha: answer?.previous_sha ?? null };
		},
		async workingDiff(at: GitLocation): Promise<ParsedDiff> {
			return (await diffCall('git_working_diff', { repoRoot: at.repoRoot, relPath: at.relPath, roots: at.roots })).parsed;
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
