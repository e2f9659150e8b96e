import { describe, expect, it } from 'vitest';
import { launchDocumentOf } from './launch-restore';
import type { FileRecord } from './types';

const file = (name: string, extra: Partial<FileRecord> = {}) =>
	({ id: name, name, relativePath: name, folderId: 'f', status: 'synced', lastModified: 1, ...extra }) as FileRecord;

describe('the note a launch reopens', () => {
	it.each<[string, FileRecord[], string | null]>([
		['the Markdown note opened last', [file('a.md', { lastOpenedAt: 5 }), file('b.md', { lastOpenedAt: 9 }), file('c.md')], 'b.md'],
		['not a data file opened later', [file('a.md', { lastOpenedAt: 5 }), file('d.yaml', { lastOpenedAt: 9 })], 'a.md'],
		['not a note gone from disk', [file('a.md', { lastOpenedAt: 5 }), file('b.md', { lastOpenedAt: 9, status: 'missing' })], 'a.md'],
		['nothing when no note was ever opened', [file('a.md'), file('b.md')], null]
	])('%s', (_name, files, expected) => {
		expect(launchDocumentOf(files)?.name ?? null).toBe(expected);
	});
});
