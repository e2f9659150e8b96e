import { describe, expect, it } from 'vitest';
import {
	formatFileSize,
	importSizeError,
	importTitleFromName,
	joinRelativePath,
	readImportFile,
	trashFileConfirmation,
	trashFolderConfirmation,
	utf8ByteLength,
	validateFileName,
	validatePathSegment,
	validateRelativeFilePath,
	withMarkdownExtension,
	type ImportEntry
} from './name-validation';

describe('validateFileName', () => {
	it.each([
		['con.txt', '"con.txt" is a reserved name'],
		['LPT9', '"LPT9" is a reserved name'],
		['con.tar.gz', ''],
		['console.md', ''],
		['  ', 'File name is required'],
		['a/b.md', 'File name cannot contain a path'],
		['a\\b.md', 'File name cannot contain a path'],
		['..', 'Path traversal is not allowed'],
		['what?.md', 'Invalid characters in "what?.md"'],
		['nul\0byte.md', 'Invalid characters in file name'],
		['  Plan.md  ', '']
	])('%j gives %j', (name, message) => {
		expect(validateFileName(name)).toBe(message);
	});
});

describe('validateRelativeFilePath', () => {
	it.each([
		['a/../b.md', 'Path traversal is not allowed'],
		['a//b.md', ''],
		['C:\\notes\\a.md', 'Absolute paths are not allowed'],
		['/etc/passwd', 'Absolute paths are not allowed'],
		['\\\\server\\share', 'Absolute paths are not allowed'],
		['docs\\aux.md', '"aux.md" is a reserved name'],
		['', 'File name is required'],
		['a/ /b.md', 'Path contains empty segment'],
		['notes/a:b.md', 'Invalid characters in "a:b.md"']
	])('%j gives %j', (path, message) => {
		expect(validateRelativeFilePath(path)).toBe(message);
	});

	it('checks segments in order and reports the first problem', () => {
		expect(validatePathSegment('')).toBe('Path contains empty segment');
		expect(validateRelativeFilePath('a*/../b.md')).toBe('Invalid characters in "a*"');
	});
});

describe('path and name helpers', () => {
	it.each([
		[' /docs// ', 'a.md', 'docs/a.md'],
		['docs\\\\sub', 'a.md', 'docs/sub/a.md'],
		['', 'a.md', 'a.md'],
		['docs', '', 'docs'],
		['/', '/', '']
	])('joinRelativePath(%j, %j) is %j', (directory, name, joined) => {
		expect(joinRelativePath(directory, name)).toBe(joined);
	});

	it.each([
		['Notes.MD', 'Notes.MD'],
		['Notes', 'Notes.md']
	])('withMarkdownExtension(%j) is %j', (name, completed) => {
		expect(withMarkdownExtension(name)).toBe(completed);
	});

	it.each([
		['.md', 'Untitled'],
		['..hidden.txt', 'hidden'],
		['Plan.TXT', 'Plan'],
		['.env.md', 'env'],
		['a.md.md', 'a.md']
	])('importTitleFromName(%j) is %j', (name, title) => {
		expect(importTitleFromName(name)).toBe(title);
	});

	it.each([
		[1023, '1023 B'],
		[1536, '1.5 KB'],
		[1048576, '1.0 MB']
	])('formatFileSize(%d) is %j', (bytes, text) => {
		expect(formatFileSize(bytes)).toBe(text);
	});

	it.each([
		['', 0],
		['abc', 3],
		['é', 2],
		['€', 3],
		['😀', 4],
		['\ud800x', 4]
	])('utf8ByteLength(%j) is %d', (text, bytes) => {
		expect(utf8ByteLength(text)).toBe(bytes);
		if (!/[\ud800-\udfff]/.test(text)) expect(bytes).toBe(new TextEncoder().encode(text).length);
	});

	it('phrases the Trash confirmations', () => {
		expect(trashFileConfirmation('a.md')).toBe('"a.md" will be moved to the Trash. You can put it back from there.');
		expect(trashFolderConfirmation('docs')).toBe(
			'"docs" and everything inside it will be moved to the Trash. You can put it back from there.'
		);
	});
});

describe('import checks', () => {
	it('gives the size error with one decimal of kilobytes', () => {
		expect(importSizeError(600000)).toBe('File too large (585.9 KB). Maximum: 500KB');
		expect(importSizeError(512000)).toBe('');
	});

	const entry = (name: string, size: number, text: () => Promise<string>): ImportEntry => ({
		name,
		size,
		file: { text }
	});

	it.each([
		['an empty file', entry('a.md', 0, async () => 'x'), { ok: false, error: 'Empty file' }],
		[
			'a file too large',
			entry('a.md', 600000, async () => 'x'),
			{ ok: false, error: 'File too large (585.9 KB). Maximum: 500KB' }
		],
		['a blank text', entry('a.md', 3, async () => ' \n\t'), { ok: false, error: 'Empty file' }],
		[
			'a failing read',
			entry('a.md', 3, () => Promise.reject(new Error('gone'))),
			{ ok: false, error: 'Failed to read file' }
		],
		['a good file', entry('Plan.txt', 6, async () => '# Plan'), { ok: true, content: '# Plan', title: 'Plan' }]
	])('reads %s', async (_name, input, result) => {
		expect(await readImportFile(input)).toEqual(result);
	});
});
