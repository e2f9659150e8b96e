import { describe, expect, it } from 'vitest';
import { nextFileAfterClosing } from './next-file';
import type { FileRecord } from '../../local/types';

const note = (id: string, modified: number, extra: Partial<FileRecord> = {}): FileRecord =>
	({ id, name: `${id}.md`, folderId: 'f1', relativePath: `${id}.md`, status: 'synced', lastModified: modified, ...extra }) as FileRecord;

describe('the note that follows a closed one', () => {
	const files = [
		note('closing', 900),
		note('gone', 800, { status: 'missing' }),
		note('data', 700, { name: 'data.yaml' }),
		note('closedBefore', 600),
		note('other', 400, { folderId: 'f2' }),
		note('older', 300)
	];
	it.each([
		{ name: 'the newest present Markdown note not closed by the user', pinned: null, closed: ['closedBefore'], want: 'other' },
		{ name: 'only the pinned folder while one is pinned', pinned: 'f1', closed: ['closedBefore'], want: 'older' },
		{ name: 'none left gives none', pinned: 'f3', closed: [], want: null }
	])('$name', ({ pinned, closed, want }) => {
		expect(nextFileAfterClosing(files, 'closing', pinned, new Set(closed))).toBe(want);
	});
});
