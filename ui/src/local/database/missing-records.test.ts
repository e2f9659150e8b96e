import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
	MISSING_RECORD_RETENTION_MS,
	runMissingRecordsRetention,
	type MissingRecordsRetentionOptions
} from './missing-records';
import { createTestDb, DAY, fileRecord, pathHandle, T0, type TestDb } from './test-db';
import type { FileRecord } from '../types';

let t: TestDb;
const handle = pathHandle('/notes/x.md');

beforeEach(() => {
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	t = createTestDb();
});

/** A missing record of folder-a, missing for `missingFor` ms at the time of the pass (never stamped when null). */
async function missing(id: string, missingFor: number | null, overrides: Partial<FileRecord> = {}): Promise<void> {
	const record = fileRecord({ id, status: 'missing', ...overrides });
	if (missingFor !== null) record.missingSince = T0 - missingFor;
	await t.db.saveFile(record, handle);
}

function run(options: Partial<MissingRecordsRetentionOptions> = {}) {
	return runMissingRecordsRetention('folder-a', { dirExists: () => true, now: T0, db: t.db, ...options });
}

describe('runMissingRecordsRetention', () => {
	it.each([
		['29 days', 29 * DAY, false],
		['30 days', 30 * DAY, true],
		['30 days less a millisecond', MISSING_RECORD_RETENTION_MS - 1, false]
	])('a file missing for %s is removed: %s', async (_name, missingFor, removed) => {
		await missing('a', missingFor);
		const result = await run();
		expect(result.deleted).toEqual(removed ? ['a'] : []);
		expect(result).toMatchObject({ inspected: 1, keptRecent: removed ? 0 : 1, spared: 0 });
		expect((await t.db.getFile('a')) === null).toBe(removed);
	});

	it('gives a record whose directory is gone the same 30 days', async () => {
		await missing('recent', 1 * DAY, { relativePath: 'renamed-outside/a.md' });
		await missing('old', 31 * DAY, { relativePath: 'renamed-outside/b.md' });
		const dirExists = vi.fn((dir: string) => dir === '');
		const result = await run({ dirExists });
		expect(result.deleted).toEqual(['old']);
		expect(await t.db.getFile('recent')).not.toBeNull();
	});

	it('stamps a missing record without missingSince and keeps it', async () => {
		await missing('a', null);
		expect(await run()).toEqual({ inspected: 1, deleted: [], spared: 0, keptRecent: 1 });
		expect((await t.db.getFile('a'))?.missingSince).toBe(T0);
	});

	it.each<[string, MissingRecordsRetentionOptions['dirExists']]>([
		['the root is gone', () => false],
		['the root cannot be checked', () => Promise.reject(new Error('unmounted'))]
	])('deletes nothing when %s', async (_name, dirExists) => {
		await missing('a', 90 * DAY);
		expect(await run({ dirExists })).toEqual({
			inspected: 0,
			deleted: [],
			spared: 0,
			keptRecent: 0,
			skipped: 'folder-unreachable'
		});
		expect(await t.db.getFile('a')).not.toBeNull();
	});

});

describe('runMissingRecordsRetention while folders change', () => {
	it('deletes nothing when the root goes away during the pass', async () => {
		await missing('a', 90 * DAY);
		await missing('b', 1 * DAY);
		let checks = 0;
		const result = await run({ dirExists: () => ++checks === 1 });
		expect(result).toEqual({ inspected: 2, deleted: [], spared: 0, keptRecent: 1, skipped: 'folder-unreachable' });
	});

	it('never removes the open document, nor records outside the scope', async () => {
		await missing('open', 120 * DAY);
		await missing('excluded', 120 * DAY, { relativePath: 'private/x.md' });
		await missing('other', 120 * DAY);
		const result = await run({
			isProtected: (id) => id === 'open',
			isInScope: (record) => !record.relativePath.startsWith('private/')
		});
		expect(result).toMatchObject({ inspected: 1, deleted: ['other'] });
		expect(await t.db.getFile('open')).not.toBeNull();
		expect(await t.db.getFile('excluded')).not.toBeNull();
	});

	it('skips a folder without missing records', async () => {
		await t.db.saveFile(fileRecord({ id: 'present' }), handle);
		const dirExists = vi.fn(() => true);
		expect(await run({ dirExists })).toMatchObject({ skipped: 'no-missing-records', inspected: 0 });
		expect(dirExists).not.toHaveBeenCalled();
	});

	it('removes 450 candidates in calls of 200, 200 and 50, and goes on after a failing call', async () => {
		for (let i = 0; i < 450; i++) await missing(`m${i}`, 40 * DAY);
		const remove = vi.spyOn(t.db, 'removeFilesIfUnbound');
		const result = await run();
		expect(remove.mock.calls.map(([chunk]) => chunk.length)).toEqual([200, 200, 50]);
		expect(result.deleted).toHaveLength(450);
		expect(await t.db.getFilesForFolder('folder-a')).toEqual([]);

		for (let i = 0; i < 250; i++) await missing(`n${i}`, 40 * DAY);
		remove.mockClear();
		remove.mockRejectedValueOnce(new Error('quota'));
		expect(await run()).toMatchObject({ inspected: 250, spared: 200, failedChunks: 1 });
		expect(await t.db.getFilesForFolder('folder-a')).toHaveLength(200);
	});
});

describe('module load', () => {
	it('removes the legacy empty-directories key', async () => {
		localStorage.setItem('localFiles_emptyDirs', '[]');
		vi.resetModules();
		await import('./missing-records');
		expect(localStorage.getItem('localFiles_emptyDirs')).toBeNull();
	});
});
