/** Types shared by the parser's rules, and small helpers for their tokens. */
import type { Token } from 'markdown-it';

/** One reference definition the block parser saw: its label and lines. */
export interface DefinitionSpan {
	label: string;
	start: number;
	end: number;
}

/** A data block whose source is not in the fixed form, keyed by its fixed payload. */
export interface DataBlockSource {
	config: string;
	source: string;
}

/**
 * Per-call settings and results of one parse and render. A type alias (not an
 * interface) so that it fits markdown-it's open `Env` record.
 */
export type MarkdownEnv = {
	/** Produce editing HTML: escapes, list details and task lines are kept in attributes. */
	editor?: boolean;
	/** Placeholder word and the preserved blocks it names; placeholders become chips only with these. */
	durableWord?: string;
	durableBlocks?: ReadonlyMap<number, string>;
	lossyHtmlBlockIds?: ReadonlySet<number>;
	/** Maps a line of the parsed text to a line of the note body, for `data-pl-task-line`. */
	bodyLineOf?: (line: number) => number | null;
	/** Cell-source word; cell checkboxes with a proven offset get `data-pl-cell-offset`. */
	cellWord?: string;
	/** Filled while parsing: reference definitions at the top level. */
	definitions?: DefinitionSpan[];
	/** Filled while rendering: data blocks whose source differs from the fixed form. */
	dataBlockSources?: DataBlockSource[];
	/** Filled while rendering: how many task-line and cell stamps were written. */
	taskStamps?: number;
	cellStamps?: number;
	/** Filled while rendering: chips written, and those of them given a task line. */
	chips?: number;
	chipTaskLines?: number;
	references?: Record<string, { href: string; title: string }>;
	/** The first line from which the lexer, at its nesting limit, skipped the text. */
	deepLine?: number;
	inCell?: boolean;
	attributeValue?: boolean;
};

export interface WikiLinkMeta {
	target: string;
	heading: string | null;
	display: string;
}

export interface TaskMeta {
	checked: boolean;
}

/** A token's meta as the rule that made it stored it. */
export function metaOf<T>(token: Token): T {
	return token.meta as unknown as T;
}

export function setMeta(token: Token, meta: object): void {
	token.meta = meta as Record<string, unknown>;
}

export function attr(token: Token, name: string): string | null {
	const value = token.attrGet(name);
	return value === null ? null : String(value);
}

export function envOf(state: { env: unknown }): MarkdownEnv {
	return state.env as MarkdownEnv;
}

export function stickyAt(pattern: RegExp, src: string, pos: number): RegExpExecArray | null {
	pattern.lastIndex = pos;
	return pattern.exec(src);
}
