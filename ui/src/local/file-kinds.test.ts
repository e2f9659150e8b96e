import { describe, expect, it } from 'vitest';
import {
	cloudNoteKind,
	fileKindOf,
	isDataFilePath,
	isHtmlPath,
	isMarkdownPath,
	isOpenableDocumentPath,
	isReadOnlyKind,
	type CloudNoteKindFields
} from './file-kinds';

describe('file kinds from a path', () => {
	it.each([
		// path, kind, markdown, data, html, openable, read-only
		['NOTES.MD', 'md', true, false, false, true, false],
		['notes.md.bak', 'md', false, false, false, false, false],
		['docs/guide.markdown', 'md', true, false, false, true, false],
		['C:\\vault\\Daily.Md', 'md', true, false, false, true, false],
		['report.JSON', 'json', false, true, false, false, true],
		['report.yml', 'yaml', false, true, false, false, true],
		['config/site.yaml', 'yaml', false, true, false, false, true],
		['page.HTM', 'html', false, false, true, true, true],
		['a/../b.md', 'md', false, false, false, false, false],
		['a/../b.yaml', 'yaml', false, true, false, false, true],
		['README', 'md', false, false, false, false, false],
		['notes.md/', 'md', false, false, false, false, false],
		['', 'md', false, false, false, false, false]
	] as const)('%j is %s', (path, kind, markdown, data, html, openable, readOnly) => {
		expect({
			kind: fileKindOf(path),
			markdown: isMarkdownPath(path),
			data: isDataFilePath(path),
			html: isHtmlPath(path),
			openable: isOpenableDocumentPath(path),
			readOnly: isReadOnlyKind(path)
		}).toEqual({ kind, markdown, data, html, openable, readOnly });
	});
});

describe('cloudNoteKind', () => {
	it.each<[string, CloudNoteKindFields, string]>([
		['a dashboard by its content type', { content_type: 'html_dashboard' }, 'html'],
		['a dashboard by its metadata', { metadata: { content_type: 'html_dashboard' } }, 'html'],
		['an HTML note', { is_html: true, is_collection: true }, 'html'],
		['a collection', { is_collection: true }, 'yaml'],
		['a collection by its metadata', { metadata: { is_collection: true } }, 'yaml'],
		['the note flag over the metadata', { is_collection: false, metadata: { is_collection: true } }, 'md'],
		['vault data when no flag is set', { metadata: { vault_data: [] } }, 'yaml'],
		['vault data ignored once a flag says no', { is_collection: false, metadata: { vault_data: [] } }, 'md'],
		['a plain note', {}, 'md']
	])('%s', (_name, note, kind) => {
		expect(cloudNoteKind(note)).toBe(kind);
	});
});
