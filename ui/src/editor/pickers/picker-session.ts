/**
 * Where a picker's trigger stands in the editor now: the "[[" or "/data"
 * it opened on, and the text typed after it. A picker closes as soon as its
 * trigger is no longer right before the caret.
 */
import type { EditorState } from '@tiptap/pm/state';
import type { FileRecord } from '../../local/types';
import { rankByName } from '../links/name-match';
import { shortestWikilink } from '../links/wikilinks';

export const MAX_WIKILINK_ENTRIES = 15;

function inCode(state: EditorState): boolean {
	const { $from } = state.selection;
	return !!$from.parent.type.spec.code || $from.marks().some((m) => m.type.name === 'code');
}

/** The wikilink query at the caret, with the position of its "[[", or null when the caret left the run. */
export function wikilinkQueryAt(state: EditorState): { from: number; query: string } | null {
	const { selection } = state;
	if (!selection.empty || inCode(state)) return null;
	const { $from } = selection;
	if (!$from.parent.isTextblock) return null;
	const before = $from.parent.textBetween(0, $from.parentOffset, undefined, '\uFFFC');
	const open = before.lastIndexOf('[[');
	if (open < 0) return null;
	const query = before.slice(open + 2);
	if (query.includes(']]') || query.includes('\uFFFC') || query.includes('\n')) return null;
	return { from: $from.start() + open, query };
}

/** The "/data" before the caret at a word start, or null. */
export function dataTriggerAt(state: EditorState): { from: number } | null {
	const { selection } = state;
	if (!selection.empty || inCode(state)) return null;
	const { $from } = selection;
	if (!$from.parent.isTextblock) return null;
	const before = $from.parent.textBetween(0, $from.parentOffset, undefined, '\uFFFC');
	if (!/(?:^|\s)\/data$/.test(before)) return null;
	return { from: $from.start() + before.length - 5 };
}

export interface WikilinkEntry {
	file: FileRecord;
	label: string;
	detail: string | null;
	target: string;
}

/** The notes a wikilink from `folderId` reaches that match `query`, best first, at most 15. */
export function wikilinkEntries(files: readonly FileRecord[], current: FileRecord | null, query: string): WikilinkEntry[] {
	const folderId = current?.folderId ?? null;
	if (folderId === null) return [];
	const notes = files
		.filter((f) => f.folderId !== null && f.id !== current?.id && f.status !== 'missing' && /\.md$/i.test(f.name))
		.sort((a, b) => (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0));
	const ranked = rankByName(notes, query, (f) => f.name, (f) => f.relativePath);
	const out: WikilinkEntry[] = [];
	for (const file of ranked) {
		if (out.length >= MAX_WIKILINK_ENTRIES) break;
		const target = shortestWikilink(file, files, folderId);
		if (target === null) continue;
		const label = file.name.replace(/\.md$/i, '');
		out.push({ file, label, detail: file.relativePath !== file.name ? file.relativePath : null, target });
	}
	return out;
}

export const DATA_BLOCK_CHOICES = [
	{ type: 'bar', label: 'Bar chart', detail: 'values as vertical bars' },
	{ type: 'line', label: 'Line chart', detail: 'values as a trend line' },
	{ type: 'area', label: 'Area chart', detail: 'filled trend line' },
	{ type: 'table', label: 'Table', detail: 'rows and columns' }
] as const;
