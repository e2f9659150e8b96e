/**
 * New notes and subfolders from the sidebar, and notes dropped onto it:
 * the backend writes them, and the records, the content index and the
 * empty-directory list take them in.
 */
import { joinRelativePath, validateFileName, withMarkdownExtension } from '../name-validation';
import { errorText } from './store-core';
import { replaceRecords, type FileOpsContext } from './file-ops-context';
import type { FileRecord } from '../types';

/** The first three paths, and how many more. */
function listOf(paths: readonly string[]): string {
	const shown = paths.slice(0, 3).join(', ');
	return paths.length > 3 ? `${shown}, +${paths.length - 3} more` : shown;
}

export async function createFileInFolder(o: FileOpsContext, folderId: string, relativeName: string): Promise<string | null> {
	const { core } = o;
	const folder = core.state().folders.find((entry) => entry.id === folderId);
	if (folder === undefined) {
		core.notify('Folder not found');
		return null;
	}
	const segments = relativeName.split(/[/\\]/).map((part) => part.trim()).filter((part) => part !== '');
	if (segments.length === 0) {
		core.notify('File name is required');
		return null;
	}
	segments[segments.length - 1] = withMarkdownExtension(segments.at(-1) as string);
	const name = segments.join('/');
	const clash = core.state().files.some((file) => file.folderId === folderId && file.relativePath.toLowerCase() === name.toLowerCase());
	if (clash) {
		core.notify(`File "${name}" already exists`);
		return null;
	}
	let record: FileRecord | null;
	try {
		record = await o.backend.createFileInFolder(folderId, name, '');
	} catch (error) {
		if (errorText(error).includes('path escapes the tracked folder')) core.notify('That destination is outside the tracked folder');
		else {
			core.log('createFileInFolder failed:', errorText(error));
			core.notify('Failed to create file');
		}
		return null;
	}
	if (record === null) {
		core.notify('Failed to create file');
		return null;
	}
	o.emptyDirs.touch(folderId, record.relativePath);
	return takeInNewRecord(o, record, true);
}

/** A new note outside every tracked folder, in a directory of the user's disk; its id (the caller opens it) or null. */
export async function createStandaloneFile(o: FileOpsContext, directory: string, relativeName: string): Promise<string | null> {
	const { core } = o;
	const segments = relativeName.split(/[/\\]/).map((part) => part.trim()).filter((part) => part !== '');
	const name = withMarkdownExtension(segments.at(-1) ?? relativeName.trim());
	let result;
	try {
		result = await o.backend.createStandaloneFile(directory, segments.join('/'), '');
	} catch (error) {
		core.log('Failed to create file:', errorText(error));
		core.notify('Failed to create file');
		return null;
	}
	if (!result.ok) {
		const messages: Partial<Record<string, string>> = {
			exists: `File "${name}" already exists`,
			'invalid-path': 'Invalid file name',
			'escapes-root': 'That destination is outside the tracked folder'
		};
		core.notify(messages[result.reason] ?? 'Failed to create file');
		return null;
	}
	const record = result.file;
	return takeInNewRecord(o, record, core.fileOf(record.id) === undefined);
}

/** A created note joins the list as edited here, opened by hand and in editing mode; `indexed`: its empty text enters the content index. */
async function takeInNewRecord(o: FileOpsContext, record: FileRecord, indexed: boolean): Promise<string> {
	replaceRecords(o, [record]);
	o.hooks.markEditedInApp(record.id);
	if (indexed) o.deps.contentIndex.set(record.id, '', record.lastModified);
	o.deps.editorModes.setEditorMode(record.id, 'editing');
	await o.hooks.markManuallyOpened(record.id);
	return record.id;
}

/** The system's folder picker; the chosen directory or null. */
export const pickDirectory = (o: FileOpsContext) => o.backend.pickDirectory().catch(() => null);

export async function createSubfolder(o: FileOpsContext, folderId: string, parentPath: string, name: string): Promise<boolean> {
	const { core } = o;
	const message = validateFileName(name);
	if (message !== '') {
		core.notify(message.replace('File name', 'Folder name'));
		return false;
	}
	if (!core.state().folders.some((entry) => entry.id === folderId)) {
		core.notify('Folder not found');
		return false;
	}
	const path = parentPath === '' ? name.trim() : `${parentPath}/${name.trim()}`;
	const result = await o.backend.createSubfolder(folderId, path).catch(() => ({ ok: false as const, reason: 'error' as const }));
	if (result.ok) {
		o.emptyDirs.touch(folderId, path);
		o.emptyDirs.add(folderId, path);
		return true;
	}
	const messages: Partial<Record<string, string>> = {
		'outside-scope': "That destination is outside the tracked folder's scan scope.",
		exists: `A folder named "${name.trim()}" already exists`,
		'escapes-root': 'That destination is outside the tracked folder',
		unsupported: 'Creating a folder is only available in the desktop app'
	};
	core.notify(messages[result.reason] ?? 'Failed to create folder');
	return false;
}

/** Copies dropped notes into a folder; the number imported. A name that exists is skipped. */
export async function importDroppedFiles(
	o: FileOpsContext,
	folderId: string,
	targetDir: string,
	files: readonly { path: string; content: string }[]
): Promise<number> {
	const { core } = o;
	if (!core.state().folders.some((entry) => entry.id === folderId)) {
		core.notify('Folder not found');
		return 0;
	}
	if (files.length === 0) return 0;
	let results;
	try {
		results = await o.backend.importDroppedFiles(folderId, targetDir, files.map((file) => ({ relativePath: file.path, content: file.content })));
	} catch (error) {
		core.log('importDroppedFiles failed:', errorText(error));
		core.notify('Failed to import files');
		return 0;
	}
	const imported: FileRecord[] = [];
	const existing: string[] = [];
	const failed: { path: string; reason: string }[] = [];
	results.forEach((result, i) => {
		if (result.ok) {
			imported.push(result.file);
			o.emptyDirs.touch(folderId, result.file.relativePath);
			const dropped = files[i];
			const same = dropped !== undefined && result.file.relativePath === joinRelativePath(targetDir, dropped.path);
			o.deps.contentIndex.set(result.file.id, same ? dropped.content : '', result.file.lastModified);
		} else if (result.reason === 'exists') existing.push(result.relativePath);
		else failed.push({ path: result.relativePath, reason: result.reason });
	});
	if (imported.length > 0) replaceRecords(o, imported);
	if (existing.length > 0) core.notify(`Skipped (already exists): ${listOf(existing)}`, 'info');
	if (failed.length > 0) {
		core.notify(
			failed.every((entry) => entry.reason === 'unsupported')
				? 'Importing files is only available in the desktop app'
				: `Failed to import: ${listOf(failed.map((entry) => entry.path))}`
		);
	}
	return imported.length;
}
