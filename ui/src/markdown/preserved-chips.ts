/**
 * How a preserved block shows in the editor: a locked chip with a label and a
 * short description, carrying the ids that name its sources in the context.
 */
import { PRESERVED_HTML_BLOCK_TAGS, escapeHtml, tagNameOf } from './html-tags';

export const DURABLE_KINDS = ['mermaid', 'math', 'katex', 'html_dashboard'] as const;

export type ChipKind = 'generic' | 'html-block' | 'comment' | 'comment-begin' | 'comment-end' | 'footnote';

const FOOTNOTE_DEFINITION = /^ {0,3}\[\^([^\]\s]+)\]:[ \t]?([\s\S]*)$/;
const LINK_DEFINITION = /^ {0,3}\[[^\]]*\]:/;
const COMMENT = /^<!--([\s\S]*?)(?:-->)?\s*$/;
const MAX_TEXT = 80;

/** The fence info word of a source (`math` for a `$$` or `\[` opener), "" when none. */
export function preservedBlockKind(source: string): string {
	return kindOfFirstLine((source.split('\n', 1)[0] ?? '').trim());
}

function kindOfFirstLine(first: string): string {
	if (first === '$$' || first === '\\[') return 'math';
	const fence = /^(`{3,}|~{3,})\s*(\S*)/.exec(first);
	return fence ? (fence[2] ?? '').toLowerCase() : '';
}

/** The text between a fence's opening and closing lines; a source that is no fence comes back as is. */
export function preservedBlockInner(source: string): string {
	const lines = source.split('\n');
	const first = (lines[0] ?? '').trim();
	const fence = /^(`{3,}|~{3,}|\$\$|\\\[)/.exec(first);
	if (!fence) return source;
	if (lines.length === 1) return '';
	const open = fence[1] ?? '';
	const closer = open === '\\[' ? '\\]' : open === '$$' ? '$$' : open;
	const last = (lines[lines.length - 1] ?? '').trim();
	const closes = open.startsWith('`') || open.startsWith('~') ? last.startsWith(closer) && /^[`~]+$/.test(last) : last === closer;
	return lines.slice(1, closes ? -1 : undefined).join('\n');
}

function isHtmlBlockSource(source: string): boolean {
	return PRESERVED_HTML_BLOCK_TAGS.has(tagNameOf(source.trimStart()));
}

/**
 * A block kept whole because the editor cannot hold it is labelled as HTML only
 * when HTML is why: a list kept for its shape holds none.
 */
function heldForHtml(source: string, lossy: boolean): boolean {
	return lossy && /<[A-Za-z!/]/.test(source);
}

/** The chip label of one source. */
export function durableBlockLabel(source: string, lossy = false): string {
	if (heldForHtml(source, lossy)) return 'HTML block';
	const start = source.trimStart();
	if (start.startsWith('<!--')) return 'HTML comment';
	if (isHtmlBlockSource(source)) return 'HTML block';
	if (FOOTNOTE_DEFINITION.test(source)) return 'Footnote';
	return labelPastFootnotes(source, start);
}

/** The label of a source that is no comment, HTML block or footnote; `start` is it without its leading blanks. */
function labelPastFootnotes(source: string, start: string): string {
	// What each pattern needs first, looked at before the pattern runs.
	const c = start.charCodeAt(0);
	if (c === 91 /* [ */ && LINK_DEFINITION.test(source)) return 'Link reference';
	if (c !== 96 /* ` */ && c !== 126 /* ~ */ && c !== 36 /* $ */ && c !== 92 /* \ */) return 'Preserved block';
	const first = (start.split('\n', 1)[0] ?? '').trim();
	if (!/^(`{3,}|~{3,}|\$\$|\\\[)/.test(first)) return 'Preserved block';
	const word = kindOfFirstLine(first);
	if (word === 'mermaid') return 'Mermaid diagram';
	if (word === 'math' || word === 'katex') return 'Math equation';
	if (word === 'html_dashboard') return 'HTML dashboard';
	return word ? `Code block (${word})` : 'Preserved block';
}

/** The chip text shown for a block the editor cannot hold. */
export function preservedChipText(label: string): string {
	return `🔒 ${label} (preserved)`;
}

interface Description {
	text: string;
	full: string;
	kind: ChipKind;
}

function shorten(text: string): { text: string; full: string } {
	const collapsed = text.replace(/\s+/g, ' ').trim();
	return collapsed.length > MAX_TEXT ? { text: `${collapsed.slice(0, MAX_TEXT - 1)}…`, full: collapsed } : { text: collapsed, full: collapsed };
}

/** The inner text and kind of a comment source. */
export function describeComment(source: string): { text: string; kind: ChipKind } {
	const inner = (COMMENT.exec(source.trim())?.[1] ?? '').trim();
	const kind: ChipKind = /^BEGIN\b/i.test(inner) ? 'comment-begin' : /^END\b/i.test(inner) ? 'comment-end' : 'comment';
	return { text: inner || '(empty comment)', kind };
}

function describeOne(source: string, lossy: boolean): Description {
	if (heldForHtml(source, lossy) || isHtmlBlockSource(source)) return { ...shorten(source), kind: 'html-block' };
	if (source.trimStart().startsWith('<!--')) {
		const { text, kind } = describeComment(source);
		return { text, full: text, kind };
	}
	const footnote = FOOTNOTE_DEFINITION.exec(source);
	if (footnote) {
		const body = shorten(footnote[2] ?? '');
		const label = footnote[1] ?? '';
		return {
			text: `[${label}] ${body.text || '(empty)'}`,
			full: `[${label}] ${body.full || '(empty)'}`,
			kind: 'footnote'
		};
	}
	const text = preservedChipText(durableBlockLabel(source));
	return { text, full: text, kind: 'generic' };
}

/** The combined description of the sources of one chip. */
export function describePreservedBlock(sources: { source: string; lossy: boolean }[]): Description {
	return combined(sources.map(({ source, lossy }) => describeOne(source, lossy)));
}

function combined(parts: Description[]): Description {
	const kinds = new Set(parts.map((p) => p.kind));
	return {
		text: parts.map((p) => p.text).join(' · '),
		full: parts.map((p) => p.full).join(' · '),
		kind: kinds.size === 1 ? (parts[0]?.kind ?? 'generic') : 'generic'
	};
}

function isCommentKind(kind: ChipKind): boolean {
	return kind === 'comment' || kind === 'comment-begin' || kind === 'comment-end';
}

/**
 * The label and the description of one source, as `durableBlockLabel` and
 * `describeOne` give them, with each test of the source made once: a long
 * note holds thousands of chips.
 */
export function chipPart(source: string, lossy: boolean): { label: string; part: Description } {
	if (heldForHtml(source, lossy)) return { label: 'HTML block', part: { ...shorten(source), kind: 'html-block' } };
	const start = source.trimStart();
	const c = start.charCodeAt(0);
	if (c === 60 /* < */) {
		const comment = start.startsWith('<!--');
		const html = PRESERVED_HTML_BLOCK_TAGS.has(tagNameOf(start));
		const label = comment ? 'HTML comment' : 'HTML block';
		if (html) return { label, part: { ...shorten(source), kind: 'html-block' } };
		if (comment) {
			const { text, kind } = describeComment(source);
			return { label, part: { text, full: text, kind } };
		}
	}
	if (c === 91 /* [ */ && FOOTNOTE_DEFINITION.test(source)) return { label: 'Footnote', part: describeOne(source, false) };
	const label = labelPastFootnotes(source, start);
	const text = preservedChipText(label);
	return { label, part: { text, full: text, kind: 'generic' } };
}

/** The editing HTML of a chip standing for the given preserved blocks. */
export function chipHtml(
	ids: number[],
	blocks: ReadonlyMap<number, string>,
	lossyIds: ReadonlySet<number> | undefined,
	taskLine: number | null
): string {
	if (ids.length === 1) {
		// Nearly every chip stands for one block: no lists to build and join.
		const id = ids[0] as number;
		const source = blocks.get(id) ?? '';
		const { label, part } = chipPart(source, lossyIds?.has(id) ?? false);
		return chipElement(`data-durable-block="" data-token-ids="${id}" data-durable-label="${escapeHtml(label)}"`, part, source, taskLine);
	}
	const sources = ids.map((id) => blocks.get(id) ?? '');
	const parts = ids.map((id, i) => chipPart(sources[i] as string, lossyIds?.has(id) ?? false));
	const label = parts.map((p) => p.label).join(' + ');
	const attrs = `data-durable-block="" data-token-ids="${ids.join(',')}" data-durable-label="${escapeHtml(label)}"`;
	return chipElement(attrs, combined(parts.map((p) => p.part)), sources.join('\n'), taskLine);
}

function chipElement(head: string, description: Description, source: string, taskLine: number | null): string {
	const { text, full, kind } = description;
	let attrs = head;
	if (kind !== 'generic') attrs += ` data-durable-kind="${kind}"`;
	if (full !== text) attrs += ` title="${escapeHtml(full)}"`;
	if (isCommentKind(kind)) attrs += ` data-comment-source-encoded="${encodeURIComponent(source)}"`;
	if (taskLine !== null) attrs += ` data-pl-task-line="${taskLine}"`;
	return `<div ${attrs}>${escapeHtml(text)}</div>`;
}

/** The editing HTML of a comment inside a paragraph, with the blanks that stood around it. */
export function inlineCommentChipHtml(source: string, prefix: string, suffix: string): string {
	const { text, kind } = describeComment(source);
	return (
		`<span data-inline-html-comment="" data-comment-source="${escapeHtml(source)}"` +
		` data-comment-source-encoded="${encodeURIComponent(source)}"` +
		` data-comment-prefix="${escapeHtml(prefix)}" data-comment-suffix="${escapeHtml(suffix)}"` +
		` contenteditable="false" class="inline-html-comment-chip" aria-label="Preserved HTML comment"` +
		` data-comment-kind="${kind}">${escapeHtml(text)}</span>`
	);
}

/** The reading HTML of a placeholder that stands inside a line. */
export function inlineChipHtml(source: string, lossy: boolean): string {
	const { text, kind } = describeOne(source, lossy);
	const encoded = isCommentKind(kind) ? ` data-comment-source-encoded="${encodeURIComponent(source)}"` : '';
	return `<span class="durable-block-chip-inline"${encoded}>${escapeHtml(text)}</span>`;
}
