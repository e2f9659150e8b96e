/** Markdown of a note to the HTML reading mode shows. */
import { durableWordFor, liftFootnoteDefinitions, liftHtmlComments, markdownToHtml, splitFrontmatter } from '../markdown';
import type { MarkdownEnv } from '../markdown';
import { fenceInteriorFlags } from '../markdown/fences';
import { assignCellOffsets, mapRenderLines } from '../markdown/source-positions';
import { parseMarkdown } from '../markdown/markdown-parser';
import type { Token } from 'markdown-it';
import { sanitizeNoteHtml, type SanitizeOptions } from './sanitize';

export interface RenderNoteOptions {
	preserveLeadingIndent?: boolean;
	/** Stamps task items with `data-pl-task-line` (the body line plus this offset). */
	sourceLineOffset?: number;
	/**
	 * Stamps table-cell checkboxes with `data-pl-cell-offset` (`word:offset`):
	 * `word` is the note's cell-source word, `base` the offset of this text's
	 * body in the note's LF text (by default the length of its front matter).
	 */
	cellSource?: { word: string; base?: number };
}

interface Lifted {
	frontmatterLength: number;
	body: string;
	word: string;
	text: string;
	blocks: Map<number, string>;
}

function lift(markdown: string): Lifted {
	const { frontmatter, body } = splitFrontmatter(markdown.replace(/\r\n/g, '\n'));
	const word = durableWordFor(body);
	const footnotes = liftFootnoteDefinitions(body, 0, word);
	const comments = liftHtmlComments(footnotes.text, footnotes.nextId, word);
	return {
		frontmatterLength: frontmatter.length,
		body,
		word,
		text: comments.text,
		blocks: new Map<number, string>([...footnotes.blocks, ...comments.blocks])
	};
}

const TASK_MARKER = /^[ \t>]*(?:(?:[-*+]|\d+[.)])[ \t]+)+\[[ xX]\]/m;
const TASK_ATTRIBUTE = 'data-pl-task-line';

function countOf(text: string, needle: string): number {
	let n = 0;
	for (let i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + needle.length)) n++;
	return n;
}

const CELL_ATTRIBUTE = 'data-pl-cell-offset';

function cellCheckboxes(tokens: Token[]): Token[] {
	return tokens.flatMap((t) => (t.type === 'inline' ? (t.children ?? []).filter((c) => c.type === 'cell_checkbox') : []));
}

function renderLifted(text: string, lifted: Lifted, options: RenderNoteOptions, bodyLines: string[] | null, lineBase: number): string {
	const base = (): MarkdownEnv => ({ durableWord: lifted.word, durableBlocks: lifted.blocks, lossyHtmlBlockIds: new Set() });
	const preserveLeadingIndentation = options.preserveLeadingIndent ?? false;
	const render = (env: MarkdownEnv, tokens?: Token[]) =>
		markdownToHtml(text, tokens ? { preserveLeadingIndentation, env, tokens } : { preserveLeadingIndentation, env });
	const stampTasks =
		options.sourceLineOffset !== undefined &&
		TASK_MARKER.test(text) &&
		!lifted.body.replace(/\\/g, '').toLowerCase().includes(TASK_ATTRIBUTE);
	const stampCells = options.cellSource !== undefined && /\|/.test(text);
	if (bodyLines === null || (!stampTasks && !stampCells)) return render(base());
	// The renderer drops leading blank lines before parsing; its line numbers count from there.
	const rendered = text.replace(preserveLeadingIndentation ? /^[\n\u200B\u00A0]+/ : /^[\s\u200B\u00A0]+/, '');
	const map = mapRenderLines(rendered.split('\n'), bodyLines, lifted.blocks, lifted.word);
	if (!map) return render(base());
	let stamps = 0;
	const env = base();
	if (stampTasks) {
		const offset = (options.sourceLineOffset ?? 0) + lineBase;
		env.bodyLineOf = (line) => {
			const body = map[line];
			if (body === null || body === undefined) return null;
			stamps++;
			return body + offset;
		};
	}
	let tokens: Token[] | undefined;
	let cellStamps = 0;
	if (stampCells && options.cellSource) {
		tokens = parseMarkdown(rendered, { ...base() });
		assignCellOffsets(tokens, rendered.split('\n'), bodyLines, map, options.cellSource.base ?? lifted.frontmatterLength);
		env.cellWord = options.cellSource.word;
		cellStamps = cellCheckboxes(tokens).filter((c) => (c.meta as { offset: number | null } | null)?.offset != null).length;
	}
	const html = render(env, tokens);
	// A count that does not add up means a stamp may sit on the wrong item: show the note without those stamps.
	if (stampCells && countOf(html, `${CELL_ATTRIBUTE}="`) !== cellStamps) {
		const withoutCells: RenderNoteOptions = { ...options };
		delete withoutCells.cellSource;
		return renderLifted(text, lifted, withoutCells, bodyLines, lineBase);
	}
	if (stampTasks && countOf(html, `${TASK_ATTRIBUTE}="`) !== stamps) return render(base());
	return html;
}

/** The reading HTML of a note before sanitising; front matter is not shown. */
export function renderNoteHtml(markdown: string, options: RenderNoteOptions = {}): string {
	const lifted = lift(markdown);
	return renderLifted(lifted.text, lifted, options, lifted.body.split('\n'), 0);
}

export function renderNoteContentHtml(markdown: string, options: RenderNoteOptions & SanitizeOptions = {}): string {
	return sanitizeNoteHtml(renderNoteHtml(markdown, options), options);
}

// --- long notes, a part at a time ----------------------------------------------------

/** Below this size a note is rendered in one go. */
export const PROGRESSIVE_MIN_CHARS = 64_000;

const HTML_RAW_OPEN = /^\s*<(pre|script|style|textarea)\b/i;
export const LINK_DEFINITION = /^ {0,3}\[(?:[^\]\\]|\\.)+\]:[ \t]*\S/;
/** A link reference definition line, not a footnote's (which reads alike). */
export function isLinkDefinitionLine(line: string): boolean {
	return LINK_DEFINITION.test(line) && !/^ {0,3}\[\^/.test(line);
}
const SAFE_START = /^[\p{L}\p{N}#]/u;

/**
 * Line indexes where a note may be cut without changing how either side
 * renders: a paragraph or heading at column 0 after a blank line, outside
 * fences and raw HTML blocks, before any unclosed fence.
 */
export function safeCutLines(lines: string[]): number[] {
	const inFence = fenceInteriorFlags(lines);
	const cuts: number[] = [];
	let rawTag: string | null = null;
	let inComment = false;
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i] ?? '';
		if (inComment) {
			if (line.includes('-->')) inComment = false;
			continue;
		}
		if (rawTag) {
			if (line.toLowerCase().includes(`</${rawTag}>`)) rawTag = null;
			continue;
		}
		// An HTML comment runs over blank lines until its end, whatever it holds.
		if (!inFence[i] && /^ {0,3}<!--/.test(line) && !line.slice(line.indexOf('<!--') + 4).includes('-->')) {
			inComment = true;
			continue;
		}
		const raw = HTML_RAW_OPEN.exec(line);
		if (raw && !inFence[i]) {
			const tag = (raw[1] ?? '').toLowerCase();
			if (!line.toLowerCase().includes(`</${tag}>`)) rawTag = tag;
			continue;
		}
		// An opener that never closes runs to the end of the note: nothing after it may be cut.
		if (!inFence[i] && /^\s*(?:```|~~~|\$\$)/.test(line)) break;
		if (i > 0 && !inFence[i] && (lines[i - 1] ?? '').trim() === '' && !inFence[i - 1] && SAFE_START.test(line) && !LINK_DEFINITION.test(line)) cuts.push(i);
	}
	return cuts;
}

/**
 * The first line of each part and, last, the line count: the first part about
 * `firstChars` long, the others about `laterChars`, each cut at a safe line.
 * With `from`, the bounds of the parts after a first part ending at that line.
 */
export function partBounds(lines: string[], firstChars: number, laterChars: number, from = 0): number[] {
	const cuts = safeCutLines(lines);
	const bounds: number[] = [from];
	let size = 0;
	let budget = from > 0 ? laterChars : firstChars;
	let c = 0;
	for (let i = from; i < lines.length; i++) {
		size += (lines[i] ?? '').length + 1;
		while (c < cuts.length && (cuts[c] ?? 0) <= i) c++;
		if (size >= budget && c < cuts.length) {
			const cut = cuts[c] as number;
			bounds.push(cut);
			size = 0;
			budget = laterChars;
			i = cut - 1;
		}
	}
	bounds.push(lines.length);
	return bounds;
}

export interface NoteRenderParts {
	count: number;
	/** The reading HTML of part `i` (before sanitising); call in order. */
	render(i: number): string;
}

/**
 * A note split into parts that render separately: the first about
 * `firstChars` long, the others about `laterChars`. Every part sees all link
 * definitions of the note, so reference links resolve wherever they are.
 */
export function planNoteParts(markdown: string, options: RenderNoteOptions = {}, firstChars = 24_000, laterChars = 120_000): NoteRenderParts {
	const lifted = lift(markdown);
	if (lifted.text.length < PROGRESSIVE_MIN_CHARS) {
		return { count: 1, render: () => renderLifted(lifted.text, lifted, options, lifted.body.split('\n'), 0) };
	}
	const lines = lifted.text.split('\n');
	const bounds = partBounds(lines, firstChars, laterChars);
	const flags = fenceInteriorFlags(lines);
	// Blank lines apart: a definition right under another line could be read as that line's continuation.
	const allDefinitions = lines.filter((line, i) => isLinkDefinitionLine(line) && !flags[i]).join('\n\n');
	const partCount = bounds.length - 1;
	return {
		count: partCount,
		render(i: number): string {
			const start = bounds[i] ?? 0;
			const end = bounds[i + 1] ?? lines.length;
			const own = lines.slice(start, end).join('\n');
			const text = allDefinitions ? `${own}\n\n${allDefinitions}\n` : own;
			// Task lines are stamped against the whole body only when the note is one part.
			const partOptions: RenderNoteOptions = partCount === 1 ? options : { preserveLeadingIndent: options.preserveLeadingIndent ?? false };
			return renderLifted(text, lifted, partOptions, null, start);
		}
	};
}
