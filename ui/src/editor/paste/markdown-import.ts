/**
 * A Markdown file dropped onto an empty note becomes its text. The editor
 * shows only the body; the note's own front matter sits outside it and stays,
 * so only a note without one takes the dropped file's.
 */
import { BYTE_ORDER_MARK, joinFrontmatter, splitFrontmatter } from '../../markdown';

export const MARKDOWN_FILE_NAME = /\.(md|markdown)$/i;

export function importedNoteText(current: string, dropped: string): string {
	const own = splitFrontmatter(current).frontmatter;
	const incoming = splitFrontmatter(dropped);
	if (own && own !== BYTE_ORDER_MARK) return joinFrontmatter(own, incoming.body);
	// The dropped text as it is, under the byte-order mark the note had.
	return own === BYTE_ORDER_MARK && !dropped.startsWith(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK + dropped : dropped;
}
