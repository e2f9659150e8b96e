import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SnapshotSummary } from '../local/types';
import { createLocalHistorySource, compareChoices, diffStatusTitle, isCurrentGitVersion, pruneSelection, MISSING_OLD_NAME, type HistoryAdapter } from './history-source';
import { invalidateGitRouting, setRoutingInvoke } from './routing';
import { clearSharedGitAnswers } from './git-readers';
import { createVersionHighlightSource } from './highlight-source';

const ROOT = '/home/u/Notes';
const FILE = `${ROOT}/sub/idea.md`;
const LOG = [
	{ sha: 'c3', date: '2024-03-03T10:00:00+00:00', subject: 'third', path: 'sub/idea.md' },
	{ sha: 'c2', date: '2024-03-02T10:00:00+00:00', subject: 'rename', path: 'sub/idea.md' },
	{ sha: 'c1', date: '2024-03-01T10:00:00+00:00', subject: 'first', path: 'old.md' }
];
const whole = (text: string) => `diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -0,0 +1,${text.split('\n').length - 1} @@\n${text.split('\n').slice(0, -1).map((l) => '+' + l).join('\n')}\n`;

type Host = Record<string, (args: Record<string, unknown>) => unknown>;
function fakeHost(overrides: Host = {}) {
	const calls: { command: string; args: Record<string, unknown> }[] = [];
	const host: Host = {
		git_repo_root: () => ({ root: ROOT, rel_path: 'sub/idea.md' }),
		git_file_log: () => LOG,
		git_working_diff: () => ({ diff: '' }),
		git_commit_diff: ({ sha }) =>
			sha === 'c2' ? { diff: '', same_bytes_as_previous: true, previous_sha: 'c1' } : { diff: whole(`text of ${sha}\n`) },
		...overrides
	};
	const invoke = vi.fn(async (command: string, args: object) => {
		calls.push({ command, args: args as Record<string, unknown> });
		const answer = host[command];
		if (!answer) throw new Error(`unexpected ${command}`);
		return answer(args as Record<string, unknown>);
	});
	return { invoke, calls };
}

function adapter(snapshots: SnapshotSummary[] = [], contents: Record<number, string> = {}): HistoryAdapter & { lists: unknown[][] } {
	const lists: unknown[][] = [];
	return {
		lists,
		fileId: () => 'f1',
		getFilePath: () => FILE,
		getRoots: () => [ROOT],
		listSnapshots: async () => snapshots,
		getSnapshotContent: async (_f, id) => contents[id] ?? null,
		deleteSnapshot: async (_f, id) => {
			const index = snapshots.findIndex((s) => s.id === id);
			if (index < 0) return false;
			snapshots.splice(index, 1);
			return true;
		},
		onListChanged: (ids) => lists.push(ids)
	};
}

const NOW = Date.parse('2024-03-04T10:00:00Z');
const snap = (id: number, minutesAgo: number, size = 1300, source: SnapshotSummary['source'] = 'autosave-overwrite'): SnapshotSummary => ({
	id,
	fileId: 'f1',
	timestamp: NOW - minutesAgo * 60_000,
	source,
	size
});

beforeEach(() => {
	invalidateGitRouting();
	clearSharedGitAnswers();
});

describe('the history of a note in a git repository', () => {
	it('lists the commits newest first, numbered from the oldest, and asks git with the tracked roots', async () => {
		const { invoke, calls } = fakeHost();
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter(), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		const { engine, rail } = source.getState();
		expect(engine).toBe('git');
		expect(rail.map((i) => [i.id, i.label])).toEqual([['c3', '3'], ['c2', '2'], ['c1', '1']]);
		expect(rail[0]!.tooltip).toBe(`third · ${new Date(LOG[0]!.date).toLocaleString()}`);
		expect(rail[2]!.path).toBe('old.md');
		// Not the note's own folder: an old name elsewhere in the folder must stay reachable.
		for (const call of calls) expect(call.args.roots).toEqual([ROOT]);
	});

	it('puts "Uncommitted" first on a dirty tree, and only then', async () => {
		const { invoke } = fakeHost({ git_working_diff: () => ({ diff: whole('new line\n') }) });
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter(), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		expect(source.getState().rail[0]).toEqual({
			id: 'uncommitted',
			kind: 'uncommitted',
			label: 'Uncommitted',
			tooltip: 'Uncommitted changes — git diff HEAD',
			timestamp: NOW
		});
		expect(isCurrentGitVersion('git', source.getState().rail, source.getState().rail[0]!)).toBe(true);
		expect(isCurrentGitVersion('git', source.getState().rail, source.getState().rail[1]!)).toBe(false);
	});

	it('reads a rename-only commit from the commit before it', async () => {
		const { invoke } = fakeHost();
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter(), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		expect(await source.readSnapshot('c2')).toBe('text of c1\n');
		expect(await source.readSnapshot('c3')).toBe('text of c3\n');
	});

	it('tells the user when the older name did not exist at the compared version', async () => {
		const { invoke } = fakeHost({
			git_range_diff: () => {
				throw { error_type: 'historical_path_not_found', message: 'no such path' };
			}
		});
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter(), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		await source.loadDiff('c1', 'c3');
		expect(source.getState()).toMatchObject({ diff: null, diffError: MISSING_OLD_NAME, diffLoading: false });
	});

	it('notes a rename between the compared versions', async () => {
		const { invoke } = fakeHost({ git_range_diff: () => ({ diff: '' }) });
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter(), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		await source.loadDiff('c1', 'c2');
		expect(source.getState().renameNote).toBe('Only the file was renamed: old.md → sub/idea.md');
	});

	it('does not republish an equal rail, but still reports the ids', async () => {
		const { invoke } = fakeHost();
		setRoutingInvoke(invoke);
		const a = adapter();
		const source = createLocalHistorySource(a, { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		const first = source.getState().rail;
		await source.sync('f1', 2, FILE);
		expect(source.getState().rail).toBe(first);
		expect(a.lists).toHaveLength(2);
	});
});

describe('asking git once', () => {
	it('serves the rail and the last changes from one log of the note, and asks again on a forced reload', async () => {
		const { invoke, calls } = fakeHost({ git_working_diff: () => ({ diff: whole('x\n') }) });
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter(), { invoke, desktop: true, now: () => NOW });
		const highlight = createVersionHighlightSource(adapter(), { invoke, desktop: true });
		await Promise.all([source.sync('f1', 1, FILE), highlight.sync({ fileId: 'f1', content: 'x\n', absPath: FILE, modified: 1, enabled: true })]);
		expect(calls.filter((c) => c.command === 'git_file_log')).toHaveLength(1);
		await source.sync('f1', 1, FILE, true);
		expect(calls.filter((c) => c.command === 'git_file_log')).toHaveLength(2);
		// A save moved the file on: its working diff is a new question.
		await source.sync('f1', 2, FILE);
		expect(calls.filter((c) => c.command === 'git_working_diff')).toHaveLength(3);
	});
});

describe('the history of a note git does not track', () => {
	it('lists its snapshots with their reasons, times and sizes', async () => {
		const { invoke } = fakeHost({ git_repo_root: () => null });
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter([snap(3, 5, 1300), snap(2, 90, 800, 'external-adoption'), snap(1, 600, 3_000_000, 'link-repair')]), {
			invoke,
			desktop: true,
			now: () => NOW
		});
		await source.sync('f1', 1, FILE);
		expect(source.getState().engine).toBe('snapshot');
		expect(source.getState().rail.map((i) => [i.label, i.tooltip])).toEqual([
			['3', 'Before save · 5 min ago · 1.3 KB'],
			['2', 'Before external change · 2 h ago · 800 B'],
			['1', 'Before link update · 10 h ago · 2.9 MB']
		]);
		expect(compareChoices('snapshot', source.getState().rail)[0]).toEqual({ key: 'current', label: '4', title: 'The file as it is now' });
	});

	it('compares a snapshot with the current text', async () => {
		const { invoke } = fakeHost({ git_repo_root: () => null });
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter([snap(1, 5)], { 1: 'a\nb\n' }), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		await source.loadDiff(1, 'current', () => 'a\nc\n');
		expect(source.getState().diff).toMatchObject({ additions: 1, deletions: 1 });
	});

	it.each([
		['the newest', 3, 2],
		['a middle one', 2, 3]
	])('deleting %s snapshot picks its neighbour', async (_name, deleted, neighbour) => {
		const { invoke } = fakeHost({ git_repo_root: () => null });
		setRoutingInvoke(invoke);
		const source = createLocalHistorySource(adapter([snap(3, 5), snap(2, 50), snap(1, 500)]), { invoke, desktop: true, now: () => NOW });
		await source.sync('f1', 1, FILE);
		const result = await source.deleteSnapshot(deleted, 1, FILE);
		expect(result).toMatchObject({ status: 'deleted', neighbour: { id: neighbour } });
	});
});

describe('small rules of the panel and the dialog', () => {
	it.each([
		[{ selectedId: 5, diffLeftKey: null, diffRightKey: 'current' }, { dropSelection: true, dropDiffLeft: false, resetDiffRight: false }],
		[{ selectedId: 1, diffLeftKey: 9, diffRightKey: 7 }, { dropSelection: false, dropDiffLeft: true, resetDiffRight: true }],
		[{ selectedId: null, diffLeftKey: 1, diffRightKey: 2 }, { dropSelection: false, dropDiffLeft: false, resetDiffRight: false }]
	])('prunes %j', (keys, expected) => {
		expect(pruneSelection([1, 2], keys)).toEqual(expected);
	});

	it.each([
		[true, 'Renamed from a.md', 'Binary file — no text diff available · Renamed from a.md'],
		[true, null, 'Binary file — no text diff available'],
		[false, null, 'fallback']
	])('status title of binary=%s note=%s', (binary, note, title) => {
		expect(diffStatusTitle(binary, note, 'fallback')).toBe(title);
	});
});
