/**
 * Files dropped from the desktop onto a folder row: which are taken (Markdown
 * notes up to 500 KB, at most 500), which are skipped and why, and the
 * notices that say so. A dropped folder is walked and its notes keep their
 * places below the folder's name; it is confirmed before anything is
 * copied. Files are copied in, never moved, and a name that already exists
 * is skipped, never overwritten.
 */
import { fileManagerName } from '../../shell/platform';
import { MAX_IMPORT_FILE_BYTES, MAX_IMPORT_FILES, isImportableName } from '../name-validation';
import { isIgnoredTreePath } from '../rules/scan-filter';

export interface DroppedFile {
	name: string;
	/** Below the drop target; the name when absent. */
	path?: string;
	size: number;
	read(): Promise<string>;
}

/** What a dropped folder held: its supported files (at most the limit) and the count of other entries. */
export interface DroppedFolder {
	/** The dropped folder's name, or null when several things were dropped together. */
	name: string | null;
	files: DroppedFile[];
	unsupported: number;
	limitReached: boolean;
}

/** The part of the file system entries a drop carries that the walk reads. */
export interface DropEntry {
	isFile: boolean;
	isDirectory: boolean;
	name: string;
	file?(success: (file: File) => void, failure?: (error: unknown) => void): void;
	createReader?(): { readEntries(success: (entries: DropEntry[]) => void, failure?: (error: unknown) => void): void };
}

/**
 * The entries of a drop, taken while the drop event runs (they are gone
 * after it); null when the drop holds no folder and its files are read as
 * they are.
 */
export function droppedEntries(data: DataTransfer | null): DropEntry[] | null {
	const items = data?.items;
	if (items === undefined) return null;
	const entries: DropEntry[] = [];
	for (const item of Array.from(items)) {
		if (item.kind !== 'file') continue;
		const entry = (item as DataTransferItem & { webkitGetAsEntry?: () => DropEntry | null }).webkitGetAsEntry?.() ?? null;
		if (entry !== null) entries.push(entry);
	}
	return entries.some((entry) => entry.isDirectory) ? entries : null;
}

function readAll(entry: DropEntry): Promise<DropEntry[]> {
	const reader = entry.createReader?.();
	if (reader === undefined) return Promise.resolve([]);
	const out: DropEntry[] = [];
	return new Promise((resolve) => {
		const next = () =>
			reader.readEntries(
				(batch) => {
					if (batch.length === 0) resolve(out);
					else {
						out.push(...batch);
						next();
					}
				},
				() => resolve(out)
			);
		next();
	});
}

function fileOf(entry: DropEntry): Promise<File | null> {
	return new Promise((resolve) => {
		if (entry.file === undefined) resolve(null);
		else entry.file(resolve, () => resolve(null));
	});
}

/** Walks the dropped entries: supported files in each directory before its subdirectories, at most the limit. */
export async function walkDroppedEntries(entries: readonly DropEntry[]): Promise<DroppedFolder> {
	const folders = entries.filter((entry) => entry.isDirectory);
	const out: DroppedFolder = { name: entries.length === 1 ? (folders[0]?.name ?? null) : null, files: [], unsupported: 0, limitReached: false };
	const visit = async (level: readonly DropEntry[], prefix: string): Promise<void> => {
		for (const entry of level) {
			if (!entry.isFile) continue;
			if (!isImportableName(entry.name)) {
				out.unsupported += 1;
				continue;
			}
			if (out.files.length >= MAX_IMPORT_FILES) {
				out.limitReached = true;
				return;
			}
			const file = await fileOf(entry);
			if (file === null) {
				out.unsupported += 1;
				continue;
			}
			out.files.push({ name: entry.name, path: prefix + entry.name, size: file.size, read: () => file.text() });
		}
		for (const entry of level) {
			if (!entry.isDirectory || out.limitReached) continue;
			const path = prefix + entry.name;
			if (isIgnoredTreePath(path, { lastSegmentIsDir: true })) continue;
			await visit(await readAll(entry), `${path}/`);
		}
	};
	await visit(entries, '');
	return out;
}

export interface DropPlan {
	/** Notes to import, with their text. */
	notes: { relativePath: string; content: string }[];
	skippedText: number;
	skippedInvalid: number;
	/** Entries of a dropped folder that were no supported file. */
	unsupported: number;
	limitReached: boolean;
	/** Set when nothing can be imported: the notice that says why. */
	refusal: string | null;
}

const isText = (name: string) => name.toLowerCase().endsWith('.txt');

export async function planFileDrop(files: readonly DroppedFile[], folder?: DroppedFolder): Promise<DropPlan> {
	const plan: DropPlan = { notes: [], skippedText: 0, skippedInvalid: 0, unsupported: folder?.unsupported ?? 0, limitReached: folder?.limitReached ?? false, refusal: null };
	if (files.length === 0 && folder === undefined) {
		plan.refusal = `Couldn't read what was dropped — try dragging from ${fileManagerName()} again`;
		return plan;
	}
	const supported = files.filter((file) => isImportableName(file.name));
	if (supported.length === 0) {
		plan.refusal = folder === undefined ? 'Only .md and .txt files are supported' : 'No .md or .txt files found in this folder';
		return plan;
	}
	let taken = 0;
	for (const file of supported) {
		if (taken >= MAX_IMPORT_FILES) {
			plan.limitReached = true;
			break;
		}
		taken += 1;
		if (file.size === 0 || file.size > MAX_IMPORT_FILE_BYTES) {
			plan.skippedInvalid += 1;
			continue;
		}
		if (isText(file.name)) {
			plan.skippedText += 1;
			continue;
		}
		let content: string;
		try {
			content = await file.read();
		} catch {
			plan.skippedInvalid += 1;
			continue;
		}
		if (content.trim() === '') {
			plan.skippedInvalid += 1;
			continue;
		}
		plan.notes.push({ relativePath: file.path ?? file.name, content });
	}
	if (plan.notes.length === 0) {
		const onlyText = plan.skippedText > 0 && plan.skippedInvalid === 0;
		plan.refusal = onlyText ? ".txt files aren't imported into tracked folders yet (tracked folders index .md)" : 'No valid files to import';
	}
	return plan;
}

/** The notices after an import: what was skipped, and the limit when it was hit. */
export function dropNotices(plan: DropPlan): string[] {
	const out: string[] = [];
	if (plan.notes.length > 0 && plan.skippedText > 0) out.push(`${plan.skippedText} skipped — not imported into tracked folders yet`);
	if (plan.skippedInvalid > 0) out.push(`${plan.skippedInvalid} skipped`);
	if (plan.limitReached) out.push(`Scan stopped at ${MAX_IMPORT_FILES} files. Drop fewer files at once to import the rest.`);
	return out;
}

function counted(n: number, one: string, many: string): string {
	return `${n} ${n === 1 ? one : many}`;
}

/** The question of the Import Folder dialog: what will be copied and what will not. */
export function importFolderMessage(plan: DropPlan, folderName: string | null, target: string): string {
	const what = folderName === null ? counted(plan.notes.length, 'note', 'notes') : `${counted(plan.notes.length, 'note', 'notes')} from "${folderName}"`;
	const lines = [`Import ${what} into ${target}?`];
	if (plan.skippedInvalid > 0) lines.push(`${counted(plan.skippedInvalid, 'file', 'files')} will be skipped (too large or empty).`);
	if (plan.skippedText > 0) lines.push(`${counted(plan.skippedText, 'file', 'files')} will be skipped — not imported into tracked folders yet.`);
	if (plan.unsupported > 0) lines.push(`${counted(plan.unsupported, 'entry', 'entries')} in the folder were not a supported file and were not counted above.`);
	if (plan.limitReached) lines.push(`Only the first ${MAX_IMPORT_FILES} files are taken; drop fewer files at once to import the rest.`);
	return lines.join('\n');
}
