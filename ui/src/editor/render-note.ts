/** Markdown of a note to the HTML reading mode shows. */
import {
	durableWordFor,
	liftFootnoteDefinitions,
	liftHtmlComments,
	markdownToHtml,
	splitFrontmatter
} from '../markdown';
import { sanitizeNoteHtml, type SanitizeOptions } from './sanitize';

export interface RenderNoteOptions {
	preserveLeadingIndent?: boolean;
}

/** The reading HTML of a note before sanitising; front matter is not shown. */
export function renderNoteHtml(markdown: string, options: RenderNoteOptions = {}): string {
	const { body } = splitFrontmatter(markdown.replace(/\r\n/g, '\n'));
	const word = durableWordFor(body);
	const footnotes = liftFootnoteDefinitions(body, 0, word);
	const comments = liftHtmlComments(footnotes.text, footnotes.nextId, word);
	const blocks = new Map<number, string>([...footnotes.blocks, ...comments.blocks]);
	return markdownToHtml(comments.text, {
		preserveLeadingIndentation: options.preserveLeadingIndent ?? false,
		env: { durableWord: word, durableBlocks: blocks, lossyHtmlBlockIds: new Set() }
	});
}

export function renderNoteContentHtml(markdown: string, options: RenderNoteOptions & SanitizeOptions = {}): string {
	return sanitizeNoteHtml(renderNoteHtml(markdown, options), options);
}
