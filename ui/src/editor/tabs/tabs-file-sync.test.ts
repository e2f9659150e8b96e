import { describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { createEditorTabs } from './editor-tabs';
import { startTabsFileSync, type ExcludedAnswer } from './tabs-file-sync';
import { initialLocalFilesState } from '../../local/store/local-files-store';
import type { LocalFilesState } from '../../local/store/store-types';
import type { FileRecord, FolderRecord } from '../../local/types';

const folder: FolderRecord = { id: 'F', name: 'Notes', lastScanned: 0, isGitRepo: false };

function record(id: string, relativePath: string, extra: Partial<FileRecord> = {}): FileRecord {
	return { id, folderId: 'F', name: relativePath.split('/').pop()!, relativePath, lastSynced: 0, lastModified: 0, status: 'synced', ...extra };
}

async function setup(files: FileRecord[], rules: string[] = [], address = { search: '', hash: '' }) {
	let path = '/edit';
	const visited: string[] = [];
	let n = 0;
	const tabs = createEditorTabs({
		storage: () => null,
		navigate: async (url) => {
			visited.push(url);
			path = url.split(/[?#]/)[0] as string;
		},
		currentPath: () => path,
		notifyError: () => {},
		newId: () => `t${++n}`
	});
	const store = writable<LocalFilesState>({ ...initialLocalFilesState(), filesLoaded: true, folders: [folder], files, excludedPathsByFolder: { F: rules } });
	const shownId = writable<string | null>(null);
	for (const file of files) {
		await tabs.openInTab(file.id, { tab: 'new' });
		shownId.set(file.id);
	}
	const answers: ExcludedAnswer[] = [];
	const onExcluded = vi.fn(async () => answers.shift() ?? 'clean');
	const onRemoved = vi.fn();
	let fold: (kept: string, dropped: readonly string[]) => void = () => {};
	const stop = startTabsFileSync({
		tabs,
		store,
		shownId,
		resolveAlias: (id) => (id === 'old' ? 'new' : id),
		canCloseExcluded: () => true,
		onExcluded,
		onRemoved,
		currentAddress: () => address,
		observeFolds: (handler) => {
			fold = handler;
			return () => {};
		}
	});
	const update = (patch: (state: LocalFilesState) => Partial<LocalFilesState>) => store.update((state) => ({ ...state, ...patch(state) }));
	const tabFiles = () => tabs.getTabs().tabs.map((tab) => tab.fileId);
	return { tabs, store, update, shownId, answers, onExcluded, onRemoved, fold: (k: string, d: string[]) => fold(k, d), tabFiles, stop, visited };
}

describe('tabs following the file list', () => {
	it('an inactive tab follows a rename and closes when its file is deleted', async () => {
		const h = await setup([record('a', 'a.md'), record('b', 'b.md')]);
		h.update((s) => ({ files: s.files.map((f) => (f.id === 'a' ? { ...f, name: 'renamed.md', relativePath: 'sub/renamed.md' } : f)) }));
		expect(h.tabFiles()).toEqual(['a', 'b']);
		h.update((s) => ({ files: s.files.map((f) => (f.id === 'a' ? { ...f, status: 'missing' as const } : f)) }));
		expect(h.tabFiles()).toEqual(['b']);
		// The shown file stays in its tab while missing: the page offers its recovery.
		h.update((s) => ({ files: s.files.map((f) => (f.id === 'b' ? { ...f, status: 'missing' as const } : f)) }));
		expect(h.tabFiles()).toEqual(['b']);
		expect(h.onRemoved).not.toHaveBeenCalled();
	});

	it('tells the page once when the shown file leaves the list', async () => {
		const h = await setup([record('a', 'a.md'), record('b', 'b.md')]);
		h.update((s) => ({ files: s.files.filter((f) => f.id !== 'b') }));
		h.update((s) => ({ files: [...s.files] }));
		expect(h.onRemoved).toHaveBeenCalledTimes(1);
	});

	it('a folded record keeps its tab under the surviving id', async () => {
		const h = await setup([record('old', 'a.md'), record('b', 'b.md')]);
		h.update((s) => ({ files: s.files.map((f) => (f.id === 'old' ? { ...f, id: 'new' } : f)) }));
		h.fold('new', ['old']);
		expect(h.tabFiles()).toEqual(['new', 'b']);
	});

	it('the shown record folded into another opens the survivor with the search and heading of the address', async () => {
		const h = await setup([record('old', 'a.md')], [], { search: '?q=plan&jump=true', hash: '#part-2' });
		h.update((s) => ({ files: [...s.files, record('new', 'a.md')] }));
		await vi.waitFor(() => expect(h.visited.at(-1)).toBe('/edit/new?q=plan&jump=true#part-2'));
	});

	it('a new rule closes the inactive tab at once and asks the page about the shown one', async () => {
		const h = await setup([record('a', 'drafts/a.md'), record('b', 'drafts/b.md'), record('c', 'c.md')]);
		h.shownId.set('b');
		await h.tabs.openInTab('b');
		h.answers.push('refused');
		h.update(() => ({ excludedPathsByFolder: { F: ['drafts'] } }));
		await Promise.resolve();
		expect(h.tabFiles()).toEqual(['b', 'c']);
		expect(h.onExcluded).toHaveBeenCalledTimes(1);
		// Refused: the page is not asked again while the rule still covers the file.
		h.update((s) => ({ files: [...s.files] }));
		await Promise.resolve();
		expect(h.onExcluded).toHaveBeenCalledTimes(1);
	});

	it('a rule already in place when the sync starts closes nothing', async () => {
		const h = await setup([record('a', 'drafts/a.md'), record('b', 'b.md')], ['drafts']);
		h.update((s) => ({ files: [...s.files] }));
		expect(h.tabFiles()).toEqual(['a', 'b']);
		expect(h.onExcluded).not.toHaveBeenCalled();
	});
});
