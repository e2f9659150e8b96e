/** Names and texts of the files a user downloads. */
import { stringify } from 'yaml';

const MAX_STEM = 100;

/** A file-name stem from a note title: ASCII letters, digits and single hyphens. */
export function sanitizeFilenameStem(title: unknown): string {
	if (typeof title !== 'string') return 'untitled';
	const stem = title
		.trim()
		.normalize('NFD')
		.replace(/[\u0300-\u036f]/g, '')
		.replace(/\./g, '-')
		.replace(/[^A-Za-z0-9\s-]/g, '')
		.replace(/\s+/g, '-')
		.replace(/-+/g, '-')
		.replace(/^-+|-+$/g, '')
		.toLowerCase()
		.slice(0, MAX_STEM)
		.replace(/-$/, '');
	return stem || 'untitled';
}

/** Stem, the UTC date of `now` and the extension: `notes-2026-12-21.pdf`. */
export function exportFilename(title: unknown, extension: string, now: Date): string {
	return `${sanitizeFilenameStem(title)}-${now.toISOString().slice(0, 10)}.${extension}`;
}

const SKILL_KEY_ORDER = ['_skill', 'name', 'description', 'triggers', 'version', 'author'];

function orderedEntries(frontmatter: Record<string, unknown>): Record<string, unknown> {
	if (frontmatter._skill !== true) return frontmatter;
	const known = SKILL_KEY_ORDER.filter((key) => key in frontmatter);
	const others = Object.keys(frontmatter)
		.filter((key) => !SKILL_KEY_ORDER.includes(key))
		.sort();
	return Object.fromEntries([...known, ...others].map((key) => [key, frontmatter[key]]));
}

/** The content with its front matter written in front, when there is any. */
export function markdownWithFrontmatter(content: string, frontmatter: Record<string, unknown> | null | undefined): string {
	if (!frontmatter || Object.keys(frontmatter).length === 0) return content;
	const yaml = stringify(orderedEntries(frontmatter), { indent: 2, lineWidth: 0, aliasDuplicateObjects: false });
	return `---\n${yaml}---\n\n${content}`;
}
