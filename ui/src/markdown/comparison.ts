/**
 * The spelling of Markdown used to decide whether two texts differ only in
 * format: the canonical form with list markers, rules, table delimiters and
 * blank lines made uniform.
 */
import { canonicalizeMarkdown } from './canonicalize';

export function normalizeMarkdownForComparison(text: string): string {
	return canonicalizeMarkdown(text)
		.replace(/\u200B/g, '')
		.split('\n')
		.map((line) =>
			line
				.replace(/^\s*(?:(?:\*\s*){3,}|(?:-\s*){3,})$/, '---')
				.replace(/^(\s*\|?)((?:\s*:?-+:?\s*\|)+\s*:?-*:?\s*\|?)\s*$/, (_m, lead: string, cells: string) =>
					lead + cells.replace(/:?-+:?/g, '---').replace(/ +/g, '')
				)
				.replace(/^(\s*)[-*+]\s+/, '$1- ')
				.replace(/^(\s*)(\d+[.)])\s+/, '$1$2 ')
				.replace(/\s+$/, '')
		)
		.filter((line) => line.trim() !== '')
		.join('\n')
		.trim();
}
