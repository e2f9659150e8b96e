import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SnapshotSummary } from '../local/types';
import { createVersionHighlightSource, type HighlightAdapter, type HighlightState } from './highlight-source';
import { invalidateGitRouting, setRoutingInvoke } from './routing';
import { clearSharedGitAnswers } from './git-readers';

const ROOT = '/n';
const FILE = '/n/a.md';
const diffOf = (lines: [string, string][]) =>
	`diff --git a/a.md b/a.md\n--- a/a.md\n+++ b/a.md\n@@ -1,9 +1,9 @@\n${lines.map(([t, l]) => t + l).join('\n')}\n`;

function host(answers: Record<string, unknown>) {
	const invoke = vi.fn(async (command: string) => {
		const answer = answers[command];
		if (answer === undefined) throw new Error(`unexpected ${command}`);
		return typeof answer === 'function' ? (answer as () => unknown)() : answer;
	});
	setRoutingInvoke(invoke);
	return invoke;
}

const adapter = (snapshots: SnapshotSummary[] = [], contents: Record<number, string> = {}): HighlightAdapter => ({
	fileId: () => 'f1',
	getFilePath: () => FILE,
	getRoots: () => [ROOT],
	listSnapshots: async () => snapshots,
	getSnapshotContent: async (_f, id) => contents[id] ?? null
});

const LOG2 = [
	{ sha: 'b', date: '2024-01-02T00:00:00Z', subject: 's', path: 'a.md' },
	{ sha: 'a', date: '2024-01-01T00:00:00Z', subject: 's', path: 'a.md' }
];
const git = { git_repo_root: { root: ROOT, rel_path: 'a.md' } };
const input = (content: string, extra: object = {}) => ({ fileId: 'f1', content, absPath: FILE, modified: 1, enabled: true, ...extra });
const latest = (source: { subscribe: (fn: (s: HighlightState) => void) => () => void }) => {
	let value!: HighlightState;
	source.subscribe((s) => (value = s))();
	return value;
};
const added = (state: HighlightState) => state.diff?.segments.filter((s) => s.type === 1).map((s) => s.text) ?? null;

beforeEach(() => {
	invalidateGitRouting();
	clearSharedGitAnswers();
});

describe('the last changes of a note', () => {
	it('makes no host call while switched off', async () => {
		const invoke = host(git);
		const source = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await source.sync(input('x\n', { enabled: false }));
		expect(invoke).not.toHaveBeenCalled();
		expect(latest(source).diff).toBeNull();
	});

	it('shows the uncommitted lines, not the last commit, and matches a CRLF file', async () => {
		const invoke = host({ ...git, git_file_log: LOG2, git_working_diff: { diff: diffOf([[' ', 'one'], ['+', 'two']]) } });
		const source = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await source.sync(input('one\r\ntwo\r\n'));
		expect(added(latest(source))).toEqual(['two\n']);
		expect(invoke.mock.calls.map(([c]) => c)).not.toContain('git_commit_diff');
	});

	it.each([
		['one commit and a clean tree', [LOG2[1]], undefined, null],
		['the newest commit of two', LOG2, undefined, ['new\n']],
		['a preview of the oldest commit', LOG2, 'a', null]
	])('%s', async (_name, log, previewId, expected) => {
		const invoke = host({ ...git, git_file_log: log, git_working_diff: { diff: '' }, git_commit_diff: { diff: diffOf([[' ', 'old'], ['+', 'new']]) } });
		const source = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await source.sync(input('old\nnew\n', { previewId }));
		expect(added(latest(source))).toEqual(expected);
	});

	it('withholds a diff whose newer side is not the text on screen', async () => {
		const invoke = host({ ...git, git_file_log: LOG2, git_working_diff: { diff: diffOf([['+', 'typed']]) } });
		const source = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await source.sync(input('something else\n'));
		expect(latest(source)).toMatchObject({ diff: null, error: null, loading: false });
	});

	it('asks the host once for the same input twice', async () => {
		const invoke = host({ ...git, git_file_log: LOG2, git_working_diff: { diff: diffOf([['+', 'x']]) } });
		const source = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await source.sync(input('x\n'));
		const count = invoke.mock.calls.length;
		await source.sync(input('x\n'));
		expect(invoke.mock.calls.length).toBe(count);
	});

	it('compares the newest snapshot with the shown text, and a previewed snapshot with the one before it', async () => {
		const invoke = host({ git_repo_root: null });
		const snaps = [
			{ id: 2, fileId: 'f1', timestamp: 2, source: 'autosave-overwrite', size: 1 },
			{ id: 1, fileId: 'f1', timestamp: 1, source: 'autosave-overwrite', size: 1 }
		] as SnapshotSummary[];
		const source = createVersionHighlightSource(adapter(snaps, { 1: 'a\n', 2: 'a\nb\n' }), { invoke, desktop: true });
		await source.sync(input('a\nb\nc\n'));
		expect(added(latest(source))).toEqual(['c\n']);
		await source.sync(input('a\nb\n', { previewId: 2 }));
		expect(added(latest(source))).toEqual(['b\n']);
		await source.sync(input('a\n', { previewId: 1 }));
		expect(latest(source).diff).toBeNull();
	});

	it('says so when the history cannot be read', async () => {
		const invoke = host({ ...git, git_working_diff: () => Promise.reject(new Error('boom')), git_file_log: LOG2 });
		const source = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await source.sync(input('x\n'));
		expect(latest(source).error).toBe('Could not load the last changes.');
	});

	describe('rows in the performance log', () => {
		const ONE = [LOG2[1]!];
		const cases: [string, Record<string, unknown>, object, SnapshotSummary[], string[]][] = [
			['uncommitted lines', { git_file_log: LOG2, git_working_diff: { diff: diffOf([['+', 'two']]) } }, {}, [], ['git-working-diff']],
			['one commit, nothing uncommitted', { git_file_log: ONE, git_working_diff: { diff: '' } }, {}, [], ['git-single-commit']],
			['the newest commit', { git_file_log: LOG2, git_working_diff: { diff: '' }, git_commit_diff: { diff: diffOf([['+', 'two']]) } }, {}, [], ['git-committed-diff']],
			['no commits', { git_file_log: [], git_working_diff: { diff: '' } }, {}, [], ['git-no-commits']],
			['previewing the oldest commit', { git_file_log: LOG2 }, { previewId: 'a' }, [], ['git-single-commit']],
			['switched off', {}, { enabled: false }, [], ['disabled']]
		];
		it.each(cases)('%s', async (_label, answers, extra, snapshots, outcomes) => {
			const invoke = host({ ...git, ...answers });
			const rows: Record<string, unknown>[] = [];
			const source = createVersionHighlightSource(adapter(snapshots), { invoke, desktop: true, perf: { isEnabled: () => true, logRow: (row) => rows.push(row) } });
			await source.sync(input('two\n', extra));
			await source.sync(input('two\n', extra));
			const loads = rows.filter((row) => row.name === 'load').map((row) => row.outcome);
			// The same input again is skipped, and says so.
			expect(loads).toEqual(outcomes[0] === 'disabled' ? ['disabled', 'disabled'] : [...outcomes, 'dedup-skip']);
			if (outcomes[0] !== 'disabled') expect(rows.map((row) => row.name)).toEqual(expect.arrayContaining(['routing', 'publish']));
		});

		it('writes nothing and asks nothing more while the log is off', async () => {
			const invoke = host({ ...git, git_file_log: LOG2, git_working_diff: { diff: diffOf([['+', 'two']]) } });
			const rows: unknown[] = [];
			const source = createVersionHighlightSource(adapter(), { invoke, desktop: true, perf: { isEnabled: () => false, logRow: (row) => rows.push(row) } });
			await source.sync(input('two\n'));
			expect(rows).toEqual([]);
			expect(invoke.mock.calls.filter(([command]) => command === 'git_repo_root')).toHaveLength(1);
		});
	});
});
