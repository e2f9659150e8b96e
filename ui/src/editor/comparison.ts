/**
 * Normalised spellings of Markdown used to decide whether two texts differ
 * only in format, and the test whether pasted text is Markdown.
 */
import { KNOWN_HTML_TAGS, markdownToHtml } from '../markdown';

export { normalizeMarkdownForComparison } from '../markdown';

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK_REFERENCE = /&(?:nbsp|#160|#[xX][aA]0|#32|#[xX]20);/g;

function decodeBlankReference(ref: string): string {
	return /nbsp|160|[aA]0/.test(ref) ? '\u00A0' : ' ';
}

/** Applies `change` to every line outside fenced code. */
function outsideFences(lines: string[], change: (line: string) => string): string[] {
	let fence: string | null = null;
	return lines.map((line) => {
		const open = FENCE.exec(line);
		if (fence !== null) {
			if (open && open[1]?.[0] === fence[0] && (open[1]?.length ?? 0) >= fence.length && line.trim() === open[1]) fence = null;
			return line;
		}
		if (open) {
			fence = open[1] ?? null;
			return line;
		}
		return change(line);
	});
}

export function normalizeMarkdown(text: string): string {
	const lines = outsideFences(text.replace(/\r\n?/g, '\n').split('\n'), (line) =>
		line.replace(BLANK_REFERENCE, decodeBlankReference).replace(/^(\s*)[*+](\s)/, '$1-$2')
	);
	return lines
		.map((line) => line.replace(/[ \t]+$/, ''))
		.join('\n')
		.replace(/\n{3,}/g, '\n\n')
		.replace(/\u200B[ \t]+$/gm, '\u200B')
		.replace(/(?:^\u200B\n)+(?=\u200B$)/gm, '')
		.replace(/[\s\u200B]+$/, '')
		.trim();
}

const MARKDOWN_LINE = /^#{1,6}\s|^\*\*|^\*|^-\s|^\d+\.\s|^!?\[.*\]\(.*\)|^ {0,3}\[\^[^\]\s]+\]:|^>|^(?:`{3,}|~{3,})/;
const VOID_TAGS = new Set(['img', 'br', 'hr', 'input', 'source', 'wbr']);

function holdsKnownTag(text: string): boolean {
	for (const m of text.matchAll(/<([a-zA-Z][a-zA-Z0-9-]*)(?:\s[^<>]*)?\/?>/g)) {
		const name = (m[1] ?? '').toLowerCase();
		if (!KNOWN_HTML_TAGS.has(name)) continue;
		if (VOID_TAGS.has(name)) return true;
		if (new RegExp(`</${name}\\s*>`, 'i').test(text.slice(m.index + m[0].length))) return true;
	}
	return false;
}

/** True when pasted text reads as Markdown (or HTML worth rendering) rather than prose. */
export function looksLikeMarkdown(text: string, clipboardHtml = '', checkPairedHtml = true): boolean {
	if (text.split(/\r?\n/).some((line) => MARKDOWN_LINE.test(line))) return true;
	if (checkPairedHtml && !clipboardHtml && holdsKnownTag(text)) return true;
	return text.includes('<!--') && markdownToHtml(text).includes('<!--');
}
