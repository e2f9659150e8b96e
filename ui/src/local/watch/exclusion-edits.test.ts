import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { createFolderTreeCache, type TreeNode } from '../file-tree';
import type { LocalFilesStore } from '../store/store-types';
import type { BackendFixture } from '../backend/test-disk';
import { EMPTY_RULE_NOTICE, WILDCARD_ONLY_MESSAGE, normaliseRule, ruleProblem } from './exclusion-edits';
import { watchedStore } from './test-store';

describe('a typed exclusion rule', () => {
	it.each<[string, string | null]>([
		['', EMPTY_RULE_NOTICE],
		['   ', EMPTY_RULE_NOTICE],
		['**', WILDCARD_ONLY_MESSAGE],
		['/', WILDCARD_ONLY_MESSAGE],
		['*/?', WILDCARD_ONLY_MESSAGE],
		['*.*', null],
		['*.json', null],
		['docs', null],
		[' /docs/ ', null]
	])('%j → %s', (input, problem) => {
		expect(ruleProblem(input)).toBe(problem);
	});

	it.each([
		[' /docs/ ', false, 'docs'],
		['a\\b\\', true, 'a/b'],
		['a\\b', false, 'a\\b']
	])('normalises %j (Windows %s) to %j', (input, windows, rule) => {
		expect(normaliseRule(input, windows)).toBe(rule);
	});
});

describe('exclusion rules of a folder', () => {
	const root = '/home/u/notes';
	let f: BackendFixture;
	let store: LocalFilesStore;
	let notices: string[];
	let run: <T>(work: Promise<T>) => Promise<T>;
	let idle: () => Promise<void>;

	beforeEach(async () => {
		({ f, store, notices, run, idle } = watchedStore());
		for (const rel of ['docs/a.md', 'docs/sub/b.md', 'docs.md', 'other.md']) f.disk.file(`${root}/${rel}`, rel);
		f.disk.dialogAnswers.push(root);
		await run(store.init());
		await run(store.addFolder());
		await idle();
	});

	const folderId = () => store.getState().folders[0]?.id as string;
	const listed = () => {
		const names: string[] = [];
		const walk = (nodes: TreeNode[]) => nodes.forEach((node) => (node.kind === 'dir' ? walk(node.children) : names.push(node.file.relativePath)));
		walk(createFolderTreeCache(folderId()).update(store.getState().files, true, (file) => store.isFileExcluded(file)));
		return names.sort();
	};

	it('"docs" hides docs/a.md and docs/sub/b.md but not docs.md, keeps their records, and removing it shows them again', async () => {
		expect(await run(store.addExcludedPath(folderId(), '/docs/'))).toBe(true);
		expect(store.getExcludedPaths(folderId())).toEqual(['docs']);
		expect(listed()).toEqual(['docs.md', 'other.md']);
		// A refresh under the rule does not take the hidden files for gone.
		await run(store.refreshFolder(folderId(), { silent: true }));
		expect(store.getState().files.filter((file) => file.status === 'missing')).toEqual([]);
		// The folder's watch runs with the rule.
		const watches = f.disk.calls('fs_watch_folder');
		expect((watches.at(-1)?.args.filter as { excludedPaths: string[] }).excludedPaths).toEqual(['docs']);

		expect(await run(store.addExcludedPath(folderId(), 'docs'))).toBe(false);
		expect(notices).toContain('That path is already excluded');
		await run(store.removeExcludedPath(folderId(), 'docs'));
		await idle();
		expect(listed()).toEqual(['docs.md', 'docs/a.md', 'docs/sub/b.md', 'other.md']);
	});

	it('saves and closes the open note a new rule covers', async () => {
		const id = store.getState().files.find((file) => file.relativePath === 'docs/a.md')?.id as string;
		await run(store.openFile(id));
		store.updateContent('typed before the rule', { userEdit: true });
		await run(store.addExcludedPath(folderId(), 'docs'));
		expect(f.disk.text(`${root}/docs/a.md`)).toBe('typed before the rule');
		expect(store.getState().currentFileId).toBeNull();
	});

	it('forgets the empty folders a new rule hides, and only those', async () => {
		const empty = () => [...(get(store.emptyDirs).get(folderId()) ?? [])].sort();
		expect(await run(store.createSubfolder(folderId(), '', 'drafts'))).toBe(true);
		expect(await run(store.createSubfolder(folderId(), '', 'kept'))).toBe(true);
		expect(empty()).toEqual(['drafts', 'kept']);
		await run(store.addExcludedPath(folderId(), 'drafts'));
		expect(empty()).toEqual(['kept']);
	});

	it('takes a rule another window stored', async () => {
		f.storage.setItem(`localFiles_excludedPathsById_${folderId()}`, JSON.stringify(['docs']));
		globalThis.dispatchEvent(new StorageEvent('storage', { key: `localFiles_excludedPathsById_${folderId()}` }));
		await run(Promise.resolve());
		await idle();
		expect(store.getExcludedPaths(folderId())).toEqual(['docs']);
		expect(listed()).toEqual(['docs.md', 'other.md']);
	});
});
