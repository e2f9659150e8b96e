/**
 * What kind of document a file is, from its path alone. Markdown is edited;
 * YAML, JSON and HTML are shown read-only and never written by the store.
 */
import type { FileKind } from './types';

export const FILE_KIND_COLORS: Readonly<Record<FileKind, string>> = {
	md: 'var(--text-muted)',
	yaml: 'var(--file-icon-yaml)',
	json: 'var(--file-icon-json)',
	html: 'var(--file-icon-html)'
};

/** The fill of every non-Markdown file icon, drawn in the kind's colour. */
export const FILE_KIND_ICON_FILL = 'color-mix(in srgb, currentColor 22%, transparent)';

// Both separators, so Windows paths classify the same everywhere.
function segments(path: string): string[] {
	return path.split(/[\\/]/);
}

function lastSegment(path: string): string {
	return segments(path).at(-1) ?? '';
}

function hasParentSegment(path: string): boolean {
	return segments(path).includes('..');
}

function endsWithAny(path: string, extensions: readonly string[]): boolean {
	if (path === '') return false;
	const name = lastSegment(path).toLowerCase();
	return name !== '' && extensions.some((extension) => name.endsWith(extension));
}

export function isMarkdownPath(path: string): boolean {
	return !hasParentSegment(path) && endsWithAny(path, ['.md', '.markdown']);
}

export function isDataFilePath(path: string): boolean {
	return endsWithAny(path, ['.yaml', '.yml', '.json']);
}

export function isHtmlPath(path: string): boolean {
	return endsWithAny(path, ['.html', '.htm']);
}

export function isOpenableDocumentPath(path: string): boolean {
	return !hasParentSegment(path) && (isMarkdownPath(path) || isHtmlPath(path));
}

/** YAML, JSON and HTML: shown, never written. */
export function isReadOnlyKind(path: string): boolean {
	return isDataFilePath(path) || isHtmlPath(path);
}

/** Names without a known extension count as Markdown. */
export function fileKindOf(path: string): FileKind {
	if (isHtmlPath(path)) return 'html';
	if (isDataFilePath(path)) return endsWithAny(path, ['.json']) ? 'json' : 'yaml';
	return 'md';
}

/** The fields of a cloud note that decide its kind. */
export interface CloudNoteKindFields {
	content_type?: string | null;
	is_html?: boolean | null;
	is_collection?: boolean | null;
	metadata?: {
		content_type?: string | null;
		is_collection?: boolean | null;
		vault_data?: unknown;
	} | null;
}

export function cloudNoteKind(note: CloudNoteKindFields): FileKind {
	const metadata = note.metadata ?? undefined;
	if (
		note.content_type === 'html_dashboard' ||
		metadata?.content_type === 'html_dashboard' ||
		note.is_html === true
	) {
		return 'html';
	}
	const collection = note.is_collection ?? metadata?.is_collection;
	if (collection === true) return 'yaml';
	if (collection === undefined || collection === null) {
		if (Array.isArray(metadata?.vault_data)) return 'yaml';
	}
	return 'md';
}
