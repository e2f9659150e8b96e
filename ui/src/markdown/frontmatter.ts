/**
 * Front matter is cut off as opaque text before any Markdown work and put back
 * in front of the body when the note is written. Its YAML is never parsed here,
 * so a block the user wrote by hand (even a malformed one) comes back untouched.
 */

/** The byte-order mark; it belongs to the front-matter string, never to the body. */
export const BYTE_ORDER_MARK = '\uFEFF';

/**
 * The whole front-matter block at the start of a text without its mark.
 * Group 1: opening fence to the end of the closing fence line (its trailing
 * blanks included). Group 2: the line ending after it, or "" at the end.
 */
export const FRONTMATTER_PATTERN =
	/^(---[ \t]*\r?\n(?!\r?\n)(?:[\s\S]*?\r?\n---[ \t]*|---[ \t]*))(\r?\n|$)/;

const YAML_BETWEEN_FENCES = /^---[ \t]*\r?\n(?:([\s\S]*?)\r?\n)?---[ \t]*\r?\n?$/;
const LEADING_BLANK_LINES = /^(?:[ \t]*\r?\n)+/;

export interface FrontmatterSplit {
	frontmatter: string;
	body: string;
}

/** Splits a note into its front-matter string and body; `frontmatter + body` is the input. */
export function splitFrontmatter(text: string | null | undefined): FrontmatterSplit {
	if (!text) return { frontmatter: '', body: text ?? '' };
	const mark = text.startsWith(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK : '';
	const rest = mark ? text.slice(1) : text;
	if (!rest.startsWith('-')) return { frontmatter: mark, body: rest };
	const match = FRONTMATTER_PATTERN.exec(rest);
	if (!match) return { frontmatter: mark, body: rest };
	const block = (match[1] ?? '') + (match[2] ?? '');
	return { frontmatter: mark + block, body: rest.slice(block.length) };
}

/**
 * Puts a front-matter string back in front of a body. A written note always has
 * exactly one empty line between the closing fence and the first body line.
 */
export function joinFrontmatter(frontmatter: string, body: string): string {
	if (!frontmatter) return body;
	if (frontmatter === BYTE_ORDER_MARK) return frontmatter + body;
	const trimmed = body.replace(LEADING_BLANK_LINES, '');
	if (!trimmed) return frontmatter;
	return frontmatter + (frontmatter.endsWith('\n') ? '\n' : '\n\n') + trimmed;
}

/** The YAML text between the fences of a front-matter string, "" when there is none. */
export function extractFrontmatterYaml(frontmatter: string): string {
	const block = frontmatter.startsWith(BYTE_ORDER_MARK) ? frontmatter.slice(1) : frontmatter;
	return YAML_BETWEEN_FENCES.exec(block)?.[1] ?? '';
}

/** Builds a front-matter string for new or edited YAML; blank YAML gives "". */
export function buildFrontmatterBlock(yaml: string): string {
	if (!yaml.trim()) return '';
	const inner = yaml.replace(LEADING_BLANK_LINES, '').replace(/(?:\r?\n[ \t]*)+$/, '');
	return `---\n${inner}\n---\n`;
}
