import { describe, expect, it } from 'vitest';
import { emptyRescanResult, type RescanResult } from '../backend/folder-rescan';
import { applyRescanToState, formatOnlyDecision, mergeAddedFolder, readExpandedKeys } from './store-transitions';
import { fileRecord, T0 } from '../database/test-db';
import type { FolderRecord } from '../types';

const folder = (id: string, extra: Partial<FolderRecord> = {}): FolderRecord => ({ id, name: id, lastScanned: T0, isGitRepo: false, ...extra });

const rescan = (overrides: Partial<RescanResult> = {}) => emptyRescanResult({ dirsVisited: 3, ...overrides });

describe('adding a folder to the state', () => {
	const before = {
		folders: [folder('old')],
		files: [fileRecord({ id: 'o1', folderId: 'old' }), fileRecord({ id: 'v1', folderId: 'vault', hiddenByGitignore: true })],
		justAddedFolderId: null,
		excludedPathsByFolder: { old: ['x'] }
	};

	it('puts a new folder first, appends its records and marks it just added', () => {
		const next = mergeAddedFolder(before, { folder: folder('new'), files: [fileRecord({ id: 'n1', folderId: 'new' })] }, ['drafts']);
		expect(next.folders.map((f) => f.id)).toEqual(['new', 'old']);
		expect(next.files.map((f) => f.id)).toEqual(['o1', 'v1', 'n1']);
		expect(next.justAddedFolderId).toBe('new');
		expect(next.excludedPathsByFolder).toEqual({ old: ['x'], new: ['drafts'] });
	});

	it('replaces the records of a folder taken up again, keeping a known gitignore mark at an unchanged path', () => {
		const state = { ...before, folders: [folder('vault'), folder('old')] };
		const files = [fileRecord({ id: 'v1', folderId: 'vault' }), fileRecord({ id: 'v2', folderId: 'vault' })];
		const next = mergeAddedFolder(state, { folder: folder('vault', { name: 'moved' }), files }, []);
		expect(next.folders.map((f) => f.name)).toEqual(['moved', 'old']);
		expect(next.justAddedFolderId).toBeNull();
		expect(next.files.map((f) => [f.id, f.hiddenByGitignore])).toEqual([
			['o1', undefined],
			['v1', true],
			['v2', undefined]
		]);
	});
});

describe('applying a rescan to the state', () => {
	const state = {
		folders: [folder('f', { recordsIncomplete: true })],
		files: [fileRecord({ id: 'a', folderId: 'f', favoritedAt: 9 }), fileRecord({ id: 'b', folderId: 'f' })],
		missingRootFolderIds: new Set(['f'])
	};

	it('changes nothing but the missing root when no record changed', () => {
		expect(applyRescanToState(state, 'f', rescan())).toEqual({ missingRootFolderIds: new Set() });
	});

	it('replaces changed records keeping the page marks, appends new ones and completes the folder', () => {
		const modified = fileRecord({ id: 'a', folderId: 'f', lastModified: T0 + 5 });
		const removed = fileRecord({ id: 'b', folderId: 'f', status: 'missing' });
		const added = fileRecord({ id: 'c', folderId: 'f' });
		const next = applyRescanToState(state, 'f', rescan({ modified: [modified], removed: [removed], added: [added, modified] }));
		expect(next.files?.map((f) => [f.id, f.status, f.lastModified, f.favoritedAt])).toEqual([
			['a', 'synced', T0 + 5, 9],
			['b', 'missing', T0, undefined],
			['c', 'synced', T0, undefined]
		]);
		expect(next.folders?.[0]).toEqual(folder('f', { scanTruncated: false, scanDirsVisited: 3 }));
		// A truncated rescan did not see everything: the folder stays incomplete.
		expect(applyRescanToState(state, 'f', rescan({ added: [added], truncated: true })).folders?.[0]?.recordsIncomplete).toBe(true);
	});
});

describe('the format-only decision', () => {
	const normalize = (text: string) => text.replace(/^\* /gm, '- ');
	it.each([
		['a re-spelled bullet', '- a\n- b\n', '* a\n* b\n', 'format-only'],
		['a changed word', '- a\n', '- b\n', 'real'],
		['a re-spelling that changes too much of the text', '- a\n', '* a\n\n\n\n\n\n', 'too-different']
	])('%s', (_name, current, next, kind) => {
		const lenient = (text: string) => normalize(text).trim();
		expect(formatOnlyDecision(next, current, lenient).kind).toBe(kind);
	});
});

describe('expanded keys read at start-up', () => {
	const folders = [folder('f')];
	const files = [fileRecord({ id: 'a', folderId: 'f', relativePath: 'notes/deep/a.md' })];
	it.each([
		['keys of loaded folders and of directories that hold known files', '["f","f:notes","f:notes/deep","g","f:gone"]', ['f', 'f:notes', 'f:notes/deep']],
		['nothing from unreadable storage', '{not json', []],
		['nothing from a stored value that is not a list', '{"f":1}', []]
	])('%s', (_name, raw, keys) => {
		expect([...readExpandedKeys(raw, folders, files)]).toEqual(keys);
	});
});
