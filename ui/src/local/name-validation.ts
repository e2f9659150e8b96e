/**
 * Checks for names the user types and files offered for import. Every
 * function returns a message (the empty text when valid) rather than throwing,
 * so dialogs can show it as it is.
 */
import { trashName } from '../shell/platform';

/** 500 × 1024 bytes per imported file. */
export const MAX_IMPORT_FILE_BYTES = 512000;
export const MAX_IMPORT_FILES = 500;

const RESERVED_NAMES: ReadonlySet<string> = new Set([
	'con',
	'prn',
	'aux',
	'nul',
	...Array.from({ length: 9 }, (_, i) => `com${i + 1}`),
	...Array.from({ length: 9 }, (_, i) => `lpt${i + 1}`)
]);

const FORBIDDEN_CHARACTERS = /[<>:"|?*]/;

export function withMarkdownExtension(name: string): string {
	return /\.md$/i.test(name) ? name : `${name}.md`;
}

function cleanPart(part: string): string {
	return part
		.trim()
		.replace(/[/\\]{2,}/g, '/')
		.replace(/^[/\\]+|[/\\]+$/g, '');
}

export function joinRelativePath(directory: string, name: string): string {
	const dir = cleanPart(directory);
	const base = cleanPart(name);
	if (dir !== '' && base !== '') return `${dir}/${base}`;
	return dir !== '' ? dir : base;
}

export function validatePathSegment(segment: string): string {
	if (segment === '') return 'Path contains empty segment';
	if (segment === '.' || segment === '..') return 'Path traversal is not allowed';
	if (segment.includes('\0')) return 'Invalid characters in file name';
	if (FORBIDDEN_CHARACTERS.test(segment)) return `Invalid characters in "${segment}"`;
	// Windows refuses these names whatever follows the last dot ("con.txt"),
	// but only the last extension counts ("con.tar.gz" is fine).
	const dot = segment.lastIndexOf('.');
	const stem = dot === -1 ? segment : segment.slice(0, dot);
	if (RESERVED_NAMES.has(stem.toLowerCase())) return `"${segment}" is a reserved name`;
	return '';
}

export function validateRelativeFilePath(path: string): string {
	const trimmed = path.trim();
	if (trimmed === '') return 'File name is required';
	if (/^[/\\]/.test(trimmed) || /^[A-Za-z]:[/\\]/.test(trimmed)) return 'Absolute paths are not allowed';
	const parts = trimmed.replace(/\\/g, '/').split('/').filter((part) => part !== '');
	if (parts.length === 0) return 'File name is required';
	for (const part of parts) {
		const message = validatePathSegment(part.trim());
		if (message !== '') return message;
	}
	return '';
}

export function validateFileName(name: string): string {
	const trimmed = name.trim();
	if (trimmed === '') return 'File name is required';
	if (/[/\\]/.test(trimmed)) return 'File name cannot contain a path';
	return validatePathSegment(trimmed);
}

export function trashFileConfirmation(name: string): string {
	return `"${name}" will be moved to the ${trashName()}. You can put it back from there.`;
}

export function trashFolderConfirmation(name: string): string {
	return `"${name}" and everything inside it will be moved to the ${trashName()}. You can put it back from there.`;
}

export function isImportableName(name: string): boolean {
	return /\.(md|txt)$/i.test(name);
}

export function isImportSizeAllowed(size: number): boolean {
	return size <= MAX_IMPORT_FILE_BYTES;
}

export function importSizeError(size: number): string {
	if (isImportSizeAllowed(size)) return '';
	return `File too large (${(size / 1024).toFixed(1)} KB). Maximum: 500KB`;
}

export function importTitleFromName(name: string): string {
	let title = name.replace(/\.(md|txt)$/i, '');
	if (title === '' || title.startsWith('.')) title = title.replace(/^\.+/, '');
	return title === '' ? 'Untitled' : title;
}

export function formatFileSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} B`;
	if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
	return `${(bytes / 1048576).toFixed(1)} MB`;
}

export interface ImportEntry {
	name: string;
	/** In bytes. */
	size: number;
	file: { text(): Promise<string> };
}

export type ImportFileResult = { ok: true; content: string; title: string } | { ok: false; error: string };

export async function readImportFile(entry: ImportEntry): Promise<ImportFileResult> {
	if (entry.size === 0) return { ok: false, error: 'Empty file' };
	const sizeError = importSizeError(entry.size);
	if (sizeError !== '') return { ok: false, error: sizeError };
	let content: string;
	try {
		content = await entry.file.text();
	} catch {
		return { ok: false, error: 'Failed to read file' };
	}
	if (content.trim() === '') return { ok: false, error: 'Empty file' };
	return { ok: true, content, title: importTitleFromName(entry.name) };
}

/**
 * Length of the text in UTF-8, counted without encoding it: snapshot sizes are
 * taken on every save, and texts can be megabytes long. A lone surrogate counts
 * as the three bytes of the replacement character it would be encoded as.
 */
export function utf8ByteLength(text: string): number {
	let bytes = 0;
	for (let i = 0; i < text.length; i++) {
		const unit = text.charCodeAt(i);
		if (unit < 0x80) bytes += 1;
		else if (unit < 0x800) bytes += 2;
		else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
			const next = text.charCodeAt(i + 1);
			if (next >= 0xdc00 && next <= 0xdfff) {
				bytes += 4;
				i++;
			} else bytes += 3;
		} else bytes += 3;
	}
	return bytes;
}
