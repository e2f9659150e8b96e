import { describe, expect, it } from 'vitest';
import type { RelocateResult } from '../identity/file-identity';
import type { LocalFilesState } from '../store/store-types';
import type { FileRecord } from '../types';
import { canExcludeFromWatching, excludeEntry } from './exclude-file';
import { copyBackupToClipboard, locateMissingFile, saveBackupToNewFile, type MissingActionsContext } from './missing-actions';

function fixture(patch: Partial<LocalFilesState>, answers: { relocate?: RelocateResult | Error; save?: 'saved' | 'cancelled' | 'error'; copy?: boolean } = {}) {
	let state = {
		currentFileId: 'f1',
		currentContent: 'kept text',
		syncStatus: 'missing',
		hasUnsavedChanges: false,
		currentOpenRevision: 3,
		currentContentOrigin: 'loaded',
		files: [{ id: 'f1', name: 'a.md' }]
	} as unknown as LocalFilesState;
	state = { ...state, ...patch };
	const notices: string[] = [];
	const saved: [string, string][] = [];
	const snapshots: string[] = [];
	let autosaves = 0;
	const ctx: MissingActionsContext = {
		state: () => state,
		readBuffer: () => state,
		readOnly: (id) => id === 'ro',
		backend: {
			relocateFile: async () => {
				if (answers.relocate instanceof Error) throw answers.relocate;
				return answers.relocate ?? { ok: false, reason: 'cancelled' };
			},
			saveContentToNewFile: async (name, text) => {
				saved.push([name, text]);
				return answers.save ?? 'saved';
			}
		},
		copyText: async () => answers.copy ?? true,
		placeRecord: (record) => (state = { ...state, files: [record] }),
		write: (next) => (state = { ...state, ...next }),
		snapshotDisk: async (_id, text) => void snapshots.push(text),
		accept: () => {},
		scheduleAutosave: () => void autosaves++,
		notify: (message) => void notices.push(message),
		log: () => {}
	};
	return { ctx, notices, saved, snapshots, state: () => state, autosaves: () => autosaves };
}

const located = (content: string): RelocateResult => ({
	ok: true,
	file: { id: 'f1', name: 'b.md', folderId: null, relativePath: 'b.md' } as FileRecord,
	content,
	lastModified: 77,
	stable: true
});

describe('locating a missing note', () => {
	it.each<[string, RelocateResult | Error, string[]]>([
		['cancelled', { ok: false, reason: 'cancelled' }, []],
		['already tracked', { ok: false, reason: 'already-tracked' }, ['That file is already tracked by another note']],
		['in a folder', { ok: false, reason: 'unsupported' }, ['Locate is only available for files opened directly']],
		['failed', { ok: false, reason: 'error' }, ['Failed to locate file']],
		['thrown', new Error('dialog'), ['Failed to locate file']]
	])('%s: says so and changes nothing', async (_name, relocate, notices) => {
		const f = fixture({}, { relocate });
		expect(await locateMissingFile(f.ctx)).toBe(false);
		expect(f.notices).toEqual(notices);
		expect(f.state().syncStatus).toBe('missing');
	});

	it('a clean buffer takes the picked file’s text', async () => {
		const f = fixture({}, { relocate: located('disk text') });
		expect(await locateMissingFile(f.ctx)).toBe(true);
		expect(f.state()).toMatchObject({ currentContent: 'disk text', syncStatus: 'synced', lastKnownModified: 77, currentContentOrigin: 'loaded' });
		expect(f.state().files[0]?.name).toBe('b.md');
	});

	it('typed text stays, the disk text goes to a snapshot, and the typing is saved', async () => {
		const f = fixture({ hasUnsavedChanges: true, currentContent: 'typed' }, { relocate: located('disk text') });
		expect(await locateMissingFile(f.ctx)).toBe(true);
		expect(f.state()).toMatchObject({ currentContent: 'typed', syncStatus: 'unsaved' });
		expect(f.snapshots).toEqual(['disk text']);
		expect(f.autosaves()).toBe(1);
	});

	it('a read-only record is refused before any dialog', async () => {
		const f = fixture({ currentFileId: 'ro' }, { relocate: located('x') });
		expect(await locateMissingFile(f.ctx)).toBe(false);
		expect(f.state().files[0]?.id).toBe('f1');
	});
});

describe('keeping a missing note’s text', () => {
	it.each<[string, Partial<LocalFilesState>, 'saved' | 'cancelled' | 'error', boolean, string[]]>([
		['saved', {}, 'saved', true, ['Saved backed-up content to new file']],
		['cancelled', {}, 'cancelled', false, []],
		['failed', {}, 'error', false, ['Failed to save file']],
		['empty', { currentContent: '' }, 'saved', false, ['No backed-up content to save']],
		['not missing', { syncStatus: 'synced' }, 'saved', false, ['No backed-up content to save']]
	])('save elsewhere, %s', async (_name, patch, save, result, notices) => {
		const f = fixture(patch, { save });
		expect(await saveBackupToNewFile(f.ctx, 'a.md')).toBe(result);
		expect(f.notices).toEqual(notices);
		if (notices[0] !== 'No backed-up content to save') expect(f.saved).toEqual([['a.md', 'kept text']]);
	});

	it('save elsewhere offers "recovered.md" for a nameless record', async () => {
		const f = fixture({});
		await saveBackupToNewFile(f.ctx, undefined);
		expect(f.saved[0]?.[0]).toBe('recovered.md');
	});

	it.each<[string, string, boolean, string]>([
		['copied', 'kept text', true, 'Content copied to clipboard'],
		['refused', 'kept text', false, 'Failed to copy to clipboard'],
		['empty', '', true, 'No content to copy']
	])('copy, %s', async (_name, text, copy, notice) => {
		const f = fixture({ currentContent: text }, { copy });
		expect(await copyBackupToClipboard(f.ctx)).toBe(copy && text !== '');
		expect(f.notices).toEqual([notice]);
	});
});

describe('"Exclude from watching" on a row', () => {
	const tracked = (id: string) => id === 'f';
	it.each<[string | null, string, boolean, boolean]>([
		['f', 'notes/a.md', false, true],
		['f', 'a*.md', false, false],
		['f', 'a?.md', false, false],
		['f', ' a.md', false, false],
		['f', 'a.md', true, false],
		['g', 'a.md', false, false],
		[null, 'a.md', false, false]
	])('folder %s, %j, excluded %s → %s', (folderId, relativePath, excluded, offered) => {
		expect(canExcludeFromWatching({ folderId, relativePath }, tracked, () => excluded)).toBe(offered);
	});
});

describe('where "Exclude from watching" goes in a row menu', () => {
	const store = { getState: () => ({ folders: [{ id: 'f' }] }), isFileExcluded: () => false };
	const file = { folderId: 'f', relativePath: 'a.md' };
	const menu = (...labels: string[]) => labels.map((label) => ({ label, run: () => {} }));
	it.each<[string[], string[]]>([
		[['Open', 'Open in New Tab', 'Add to Favorites', 'Rename…'], ['Open', 'Open in New Tab', 'Add to Favorites', 'Exclude from watching', 'Rename…']],
		[['Open', 'Open in New Tab', 'Rename…'], ['Open', 'Open in New Tab', 'Exclude from watching', 'Rename…']],
		[['Open', 'Open in New Tab'], ['Open', 'Open in New Tab']]
	])('%j', (labels, placed) => {
		expect(excludeEntry(menu(...labels), file, store, () => {}).map((entry) => entry.label)).toEqual(placed);
	});
});
