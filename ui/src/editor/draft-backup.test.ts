import { afterEach, describe, expect, it, vi } from 'vitest';
import { DRAFT_BACKUP_MAX_AGE_MS, DraftBackup, type DraftStorage } from './draft-backup';

function memoryStorage(): DraftStorage & { items: Map<string, string> } {
	const items = new Map<string, string>();
	return {
		items,
		getItem: (k) => items.get(k) ?? null,
		setItem: (k, v) => void items.set(k, v),
		removeItem: (k) => void items.delete(k)
	};
}

afterEach(() => vi.restoreAllMocks());

describe('draft backup', () => {
	it('keeps a draft under its key and reads it back with its entity tag', () => {
		const storage = memoryStorage();
		const backup = new DraftBackup(() => storage, () => 1000);
		backup.saveDraft('n1', 'text', 'Title', 'desc', 'etag-1');
		expect([...storage.items.keys()]).toEqual(['draft-backup-n1']);
		expect(backup.getDraft('n1')).toEqual({ promptId: 'n1', content: 'text', title: 'Title', description: 'desc', timestamp: 1000, serverETag: 'etag-1' });
		expect(backup.getDraft('other')).toBeNull();
	});

	it('deletes a draft older than a day when it is read', () => {
		const storage = memoryStorage();
		let now = 0;
		const backup = new DraftBackup(() => storage, () => now);
		backup.saveDraft('n1', 'text', 'T', '', null);
		now = DRAFT_BACKUP_MAX_AGE_MS;
		expect(backup.getDraft('n1')).not.toBeNull();
		now = DRAFT_BACKUP_MAX_AGE_MS + 1;
		expect(backup.getDraft('n1')).toBeNull();
		expect(storage.items.size).toBe(0);
	});

	it('tells changed drafts apart and clears one only once its text is saved', () => {
		const storage = memoryStorage();
		const backup = new DraftBackup(() => storage, () => 5);
		backup.saveDraft('n1', 'new text', 'T', '', 'e');
		expect(backup.hasDraftChanges('n1', 'new text', 'T')).toBe(false);
		expect(backup.hasDraftChanges('n1', 'old text', 'T')).toBe(true);
		expect(backup.hasDraftChanges('n1', 'new text', 'Other')).toBe(true);
		expect(backup.clearDraftIfSaved('n1', 'older text', 'T')).toBe(false);
		expect(storage.items.size).toBe(1);
		expect(backup.clearDraftIfSaved('n1', 'new text', 'T')).toBe(true);
		expect(storage.items.size).toBe(0);
	});

	it('logs and ignores storage that refuses, and drafts it cannot read', () => {
		const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		const refusing: DraftStorage = {
			getItem: () => {
				throw new Error('denied');
			},
			setItem: () => {
				throw new Error('quota');
			},
			removeItem: () => undefined
		};
		const backup = new DraftBackup(() => refusing);
		expect(() => backup.saveDraft('n', 'x', 't', '', null)).not.toThrow();
		expect(backup.getDraft('n')).toBeNull();
		const garbled = memoryStorage();
		garbled.items.set('draft-backup-n', '{not json');
		expect(new DraftBackup(() => garbled).getDraft('n')).toBeNull();
		expect(errors.mock.calls.map((c) => c[0])).toEqual([
			'[DraftBackup] Failed to save draft:',
			'[DraftBackup] Failed to read draft:',
			'[DraftBackup] Failed to read draft:'
		]);
	});
});
