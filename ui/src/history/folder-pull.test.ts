import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFolderPull, pulledOverEditsMessage, pullErrorMessage, PULL_NOT_STARTED, PULL_STOPPED_UNSAVED, type PullStorePort } from './folder-pull';
import { setRoutingInvoke } from './routing';

const ROOT = '/home/u/Notes';

function setup(options: { saves?: boolean[]; merge?: () => unknown; dirtyAfterMerge?: boolean; modified?: boolean } = {}) {
	const saves = [...(options.saves ?? [true, true])];
	const calls: string[] = [];
	const notices = { error: vi.fn(), warning: vi.fn() };
	let dirty = false;
	let release = 0;
	const store: PullStorePort = {
		getState: () => ({ currentFileId: 'f1', lastKnownModified: 100, hasUnsavedChanges: dirty, editorBufferPending: false }),
		getFolderPath: async (_id, sub) => (sub ? `${ROOT}/${sub}` : ROOT),
		getTrackedFolderRootPath: async () => ROOT,
		openFile: async () => ({ fileId: 'f1', path: `${ROOT}/a.md`, name: 'a.md', root: ROOT }),
		flushSave: async () => {
			calls.push('save');
			return saves.shift() ?? true;
		},
		holdAutosave: () => {
			calls.push('hold');
			return () => void (release += 1);
		},
		readCurrentBuffer: () => ({ currentFileId: 'f1', hasUnsavedChanges: dirty }),
		reloadCurrentFile: async (o) => {
			calls.push(o.force ? 'reload-force' : 'reload');
			return true;
		},
		checkFileModified: async () => ({ status: options.modified === false ? 'unchanged' : 'modified' })
	};
	let mergeGate: () => void = () => {};
	const mergeStarted = new Promise<void>((resolve) => (mergeGate = resolve));
	const invoke = vi.fn(async (command: string) => {
		calls.push(command);
		if (command === 'git_folder_repo_root') return ROOT;
		if (command === 'git_merge_ff') {
			mergeGate();
			const answer = options.merge?.();
			if (options.dirtyAfterMerge) dirty = true;
			return answer instanceof Promise ? await answer : answer;
		}
		return null;
	});
	setRoutingInvoke(invoke);
	const pull = createFolderPull(store, notices, invoke);
	return { pull, calls, notices, invoke, released: () => release, mergeStarted };
}

afterEach(() => setRoutingInvoke(null));

describe('pulling a folder', () => {
	it('saves, fetches, fast-forwards and silently reloads the clean open note', async () => {
		const { pull, calls, notices, released } = setup();
		await pull.pullFolder('folder', '');
		expect(calls.filter((c) => c !== 'git_folder_repo_root')).toEqual(['save', 'git_fetch', 'hold', 'save', 'git_merge_ff', 'reload']);
		expect(notices.error).not.toHaveBeenCalled();
		expect(notices.warning).not.toHaveBeenCalled();
		expect(released()).toBe(1);
	});

	it('keeps the pulled text on disk when the note was edited meanwhile: the edits become a snapshot, and the user is told', async () => {
		const { pull, calls, notices } = setup({ dirtyAfterMerge: true });
		await pull.pullFolder('folder', '');
		expect(calls.at(-1)).toBe('reload-force');
		expect(notices.warning).toHaveBeenCalledWith(pulledOverEditsMessage('a.md'));
	});

	it('leaves the note alone when git did not change it', async () => {
		const { pull, calls } = setup({ modified: false });
		await pull.pullFolder('folder', '');
		expect(calls).not.toContain('reload');
	});

	it.each([
		['pull_diverged', 'Pull stopped: this branch has commits the remote does not have, so it cannot be fast-forwarded. Nothing was changed.'],
		['pull_network', 'Pull failed: the remote could not be reached.'],
		['something_new', 'Pull failed. Run git pull in a terminal to see why.']
	])('shows the sentence for %s', async (code, message) => {
		const { pull, notices, released } = setup({
			merge: () => {
				throw { error_type: code, message: 'x' };
			}
		});
		await pull.pullFolder('folder', '');
		expect(notices.error).toHaveBeenCalledWith(message);
		expect(released()).toBe(1);
		expect(get(pull.pullingFolderIds).size).toBe(0);
	});

	it.each([
		['before the fetch', [false], PULL_NOT_STARTED, ['save']],
		['after the fetch', [true, false], PULL_STOPPED_UNSAVED, ['save', 'git_fetch', 'hold', 'save']]
	])('stops when the open note cannot be saved %s', async (_when, saves, message, expected) => {
		const { pull, calls, notices } = setup({ saves });
		await pull.pullFolder('folder', '');
		expect(notices.error).toHaveBeenCalledWith(message);
		expect(calls.filter((c) => c !== 'git_folder_repo_root')).toEqual(expected);
	});

	it('runs one pull per repository: a second folder of it pulled meanwhile does nothing', async () => {
		let finish: () => void = () => {};
		const { pull, invoke, mergeStarted } = setup({ merge: () => new Promise<void>((resolve) => (finish = resolve)) });
		const first = pull.pullFolder('folder', '');
		await mergeStarted;
		expect(get(pull.pullingFolderIds).has('folder')).toBe(true);
		await pull.pullFolder('folder', 'sub');
		expect(invoke.mock.calls.filter(([c]) => c === 'git_fetch')).toHaveLength(1);
		finish();
		await first;
		expect(get(pull.pullingFolderIds).has('folder')).toBe(false);
	});
});

describe('offering Pull', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('offers nothing when the repository lookup takes longer than 400 ms', async () => {
		const invoke = vi.fn(() => new Promise((resolve) => setTimeout(() => resolve(ROOT), 500)));
		setRoutingInvoke(invoke);
		const pull = createFolderPull({} as PullStorePort, { error: vi.fn(), warning: vi.fn() }, invoke);
		const offer = pull.pullOffer(`${ROOT}/slow`, ROOT);
		await vi.advanceTimersByTimeAsync(450);
		expect(await offer).toBeNull();
	});

	it('keeps the error sentences exact', () => {
		expect(pullErrorMessage(undefined)).toBe('Pull failed. Run git pull in a terminal to see why.');
		expect(pullErrorMessage('git_timeout')).toBe('Pull failed: git did not answer in time.');
	});
});
