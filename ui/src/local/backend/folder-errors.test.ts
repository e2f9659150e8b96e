import { describe, expect, it } from 'vitest';
import {
	FolderRootNotFoundError,
	FolderScopeUnavailableError,
	StaleFolderScanError,
	UnopenableFileTypeError,
	parseHostErrorRecord
} from './folder-errors';

describe('folder errors', () => {
	it.each([
		[new FolderRootNotFoundError(), 'FolderRootNotFoundError', 'Folder root not found'],
		[new FolderRootNotFoundError('Folder not found on disk'), 'FolderRootNotFoundError', 'Folder not found on disk'],
		[new FolderScopeUnavailableError(), 'FolderScopeUnavailableError', 'Could not verify the tracked folder scope'],
		[new StaleFolderScanError(), 'StaleFolderScanError', 'Tracked folder scan target changed'],
		[new UnopenableFileTypeError('notes/a.png'), 'UnopenableFileTypeError', "This file type can't be opened: notes/a.png"]
	])('%s', (error, name, message) => {
		expect(error).toBeInstanceOf(Error);
		expect([error.name, error.message]).toEqual([name, message]);
	});

	it.each([
		[{ error_type: 'root_not_found', message: 'gone' }, { errorType: 'root_not_found', message: 'gone' }],
		[{ error_type: 'scan_failed' }, null],
		[{ error_type: 1, message: 'x' }, null],
		['No such file or directory (os error 2)', null],
		[null, null]
	])('parseHostErrorRecord(%j)', (value, parsed) => {
		expect(parseHostErrorRecord(value)).toEqual(parsed);
	});
});
