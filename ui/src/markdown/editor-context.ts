/**
 * `EditorMarkdownContext`: what the editing HTML cannot carry (front matter,
 * preserved blocks, soft wraps, blank-line gaps, line endings, final newline),
 * recorded when a note is loaded and required to write it back.
 */
import { diffArrays } from 'diff';
import { DURABLE_WORD } from './durable-token';
import type { BlockSourceTable } from './block-sources';

export type LineEnding = '\n' | '\r\n';

/** A single-paragraph list item whose source spans several lines. */
export interface SoftWrappedListItem {
	/** The first line's content after the marker (and after a task's `[ ]`). */
	firstLine: string;
	/** The continuation lines as written. */
	continuationLines: string[];
	/** Columns of indentation before the marker. */
	sourceIndent: number;
	/** Columns of indentation, marker and the blanks after it. */
	sourcePrefixWidth: number;
	task: boolean;
}

/** A paragraph or simple list item inside a quote whose source spans several lines. */
export interface SoftWrappedQuoteLine {
	/** The first line's content after the quote prefix. */
	firstLine: string;
	/** The continuation lines with their `>` prefixes. */
	continuationLines: string[];
	/** Columns of indentation before `>`. */
	sourceIndent: number;
	/** Width of the first line's quote prefix. */
	sourcePrefixWidth: number;
}

/** Blank lines (0 or 1) seen between two consecutive non-blank lines, and how often. */
export interface BlockGap {
	gap: number;
	occurrences: number;
}

/** A table holding cell task markers, kept so a ticked box changes one character. */
export interface CheckboxTableRecord {
	id: string;
	/** The top-level block's Markdown as written. */
	source: string;
	/** The block's editing HTML as rendered on load. */
	html: string;
	/** Per marker, its text and the offset of its state character in `source`, or null. */
	offsets: ({ marker: string; offset: number } | null)[];
}

/** A data block written by hand, kept while its parsed payload is unchanged. */
export interface DataBlockSourceRecord {
	config: string;
	source: string;
}

export interface EditorMarkdownContext {
	frontmatter: string;
	checkboxTables?: CheckboxTableRecord[];
	durableBlocks: Map<number, string>;
	lossyHtmlBlockIds?: Set<number>;
	softWrappedParagraphs: Map<string, string[]>;
	softWrappedListItems: Map<string, SoftWrappedListItem[]>;
	softWrappedBlockquotes: Map<string, SoftWrappedQuoteLine[]>;
	authoredBlockSeparation: Map<string, BlockGap>;
	eol: LineEnding;
	endsWithNewline: boolean;
	/** The placeholder word of this note (unique against its text). */
	durableWord: string;
	/** Hand-written data blocks, in document order. */
	dataBlockSources?: DataBlockSourceRecord[];
	/** The note's top-level blocks as written; never changed after load, so copies share it. */
	blockSources?: BlockSourceTable;
	/**
	 * The note as read, kept only when its lines do not all end alike (some
	 * CRLF, some LF, or a lone CR): the editor works on LF lines, and a save
	 * written from the note's blocks gives every line it did not change its
	 * own ending back (a whole-document save writes the note in LF).
	 */
	readEndings?: string;
}

// Records still to be computed, by context: the thunk builds a fresh record each call.
const pendingSeparation = new WeakMap<EditorMarkdownContext, () => Map<string, BlockGap>>();

/**
 * Gives `context` a blank-line record that is worked out on first read. Only
 * a save that converts the whole document reads it, and on a long note the
 * walk over every line would otherwise land on every load.
 */
export function deferBlockSeparation(context: EditorMarkdownContext, compute: () => Map<string, BlockGap>): void {
	let value: Map<string, BlockGap> | null = null;
	pendingSeparation.set(context, compute);
	Object.defineProperty(context, 'authoredBlockSeparation', {
		configurable: true,
		enumerable: true,
		get: () => {
			if (value === null) {
				value = compute();
				pendingSeparation.delete(context);
			}
			return value;
		},
		set: (next: Map<string, BlockGap>) => {
			pendingSeparation.delete(context);
			value = next;
		}
	});
}

/**
 * Makes `target` hold what `source` holds, keeping its own identity: whoever
 * holds `target` (an edit waiting to be saved, the editor's views) reads
 * `source`'s record from now on. Returns `target`.
 */
export function adoptEditorMarkdownContext(target: EditorMarkdownContext, source: EditorMarkdownContext): EditorMarkdownContext {
	const record = target as unknown as Record<string, unknown>;
	for (const key of Object.keys(record)) delete record[key];
	pendingSeparation.delete(target);
	for (const [key, descriptor] of Object.entries(Object.getOwnPropertyDescriptors(source))) {
		if (key !== 'authoredBlockSeparation') Object.defineProperty(target, key, descriptor);
	}
	const pending = pendingSeparation.get(source);
	if (pending) deferBlockSeparation(target, pending);
	else target.authoredBlockSeparation = source.authoredBlockSeparation;
	return target;
}

/** The empty context. */
export function createEditorMarkdownContext(): EditorMarkdownContext {
	return {
		frontmatter: '',
		durableBlocks: new Map(),
		softWrappedParagraphs: new Map(),
		softWrappedListItems: new Map(),
		softWrappedBlockquotes: new Map(),
		authoredBlockSeparation: new Map(),
		eol: '\n',
		endsWithNewline: true,
		durableWord: DURABLE_WORD
	};
}

function cloneMapOfLists<T>(map: Map<string, T[]>, copy: (value: T) => T): Map<string, T[]> {
	return new Map([...map].map(([key, list]) => [key, list.map(copy)]));
}

/** A deep copy, so the editor can keep a snapshot while the live context changes. */
export function cloneEditorMarkdownContext(context: EditorMarkdownContext): EditorMarkdownContext {
	const clone: EditorMarkdownContext = {
		frontmatter: context.frontmatter,
		durableBlocks: new Map(context.durableBlocks),
		softWrappedParagraphs: cloneMapOfLists(context.softWrappedParagraphs, (s) => s),
		softWrappedListItems: cloneMapOfLists(context.softWrappedListItems, (r) => ({
			...r,
			continuationLines: [...r.continuationLines]
		})),
		softWrappedBlockquotes: cloneMapOfLists(context.softWrappedBlockquotes, (r) => ({
			...r,
			continuationLines: [...r.continuationLines]
		})),
		authoredBlockSeparation: new Map(),
		eol: context.eol,
		endsWithNewline: context.endsWithNewline,
		durableWord: context.durableWord
	};
	const pending = pendingSeparation.get(context);
	if (pending) deferBlockSeparation(clone, pending);
	else clone.authoredBlockSeparation = new Map([...context.authoredBlockSeparation].map(([k, v]) => [k, { ...v }]));
	if (context.checkboxTables) {
		clone.checkboxTables = context.checkboxTables.map((t) => ({
			...t,
			offsets: t.offsets.map((o) => (o ? { ...o } : null))
		}));
	}
	if (context.lossyHtmlBlockIds) clone.lossyHtmlBlockIds = new Set(context.lossyHtmlBlockIds);
	if (context.dataBlockSources) clone.dataBlockSources = context.dataBlockSources.map((d) => ({ ...d }));
	if (context.blockSources) clone.blockSources = context.blockSources;
	if (context.readEndings !== undefined) clone.readEndings = context.readEndings;
	return clone;
}

/**
 * LF unless every LF is preceded by a carriage return. A file with mixed
 * endings is therefore an LF note whose CRLF pairs stay inside the text.
 */
export function detectLineEnding(text: string): LineEnding {
	let at = text.indexOf('\n');
	if (at < 0) return '\n';
	while (at >= 0) {
		if (text.charCodeAt(at - 1) !== 13) return '\n';
		at = text.indexOf('\n', at + 1);
	}
	return '\r\n';
}

/** The note's text as read when its line endings are mixed (see `readEndings`), else undefined. */
export function mixedEndings(text: string, eol: LineEnding): string | undefined {
	if (!text.includes('\r')) return undefined;
	return eol === '\n' || /\r(?!\n)/.test(text) ? text : undefined;
}

// Beyond this many changed lines the lines between the unchanged head and tail are paired by
// position. A bound on the work, not the time, so a busy machine writes the same endings.
const ENDINGS_DIFF_MAX_EDITS = 400;

/**
 * `text` (LF lines) with the line endings of `read`: a line the save did not
 * change keeps the ending it was read with, a changed line takes that of the
 * line it replaced, and an added line that of the line before it.
 */
export function restoreLineEndings(text: string, read: string, eol: LineEnding): string {
	const was: string[] = [];
	const ends: string[] = [];
	let from = 0;
	for (const m of read.matchAll(/\r\n|\r|\n/g)) {
		was.push(read.slice(from, m.index));
		ends.push(m[0]);
		from = m.index + m[0].length;
	}
	was.push(read.slice(from));
	ends.push('');
	const now = text.split('\n');
	const out = new Array<string>(now.length);
	let head = 0;
	while (head < now.length && head < was.length && now[head] === was[head]) {
		out[head] = ends[head]!;
		head++;
	}
	let tail = 0;
	while (tail < now.length - head && tail < was.length - head && now[now.length - 1 - tail] === was[was.length - 1 - tail]) {
		out[now.length - 1 - tail] = ends[was.length - 1 - tail]!;
		tail++;
	}
	const wasMiddle = was.slice(head, was.length - tail);
	const nowMiddle = now.slice(head, now.length - tail);
	const ops = wasMiddle.length && nowMiddle.length ? diffArrays(wasMiddle, nowMiddle, { maxEditLength: ENDINGS_DIFF_MAX_EDITS }) : undefined;
	let at = head;
	let w = head;
	const previous = () => (at > 0 ? out[at - 1] || eol : eol);
	if (!ops) {
		// Paired by position: the n-th changed line takes the n-th replaced line's ending.
		for (let n = 0; n < nowMiddle.length; n++, at++) out[at] = n < wasMiddle.length ? ends[head + n]! : previous();
	} else {
		let replaced: string[] = [];
		for (const op of ops) {
			if (op.removed) {
				replaced = ends.slice(w, w + op.count);
				w += op.count;
				continue;
			}
			for (let n = 0; n < op.count; n++, at++) out[at] = op.added ? (replaced[n] ?? previous()) : ends[w++]!;
			replaced = [];
		}
	}
	// The text's last line ends the file, whatever ending it had where it was read.
	out[now.length - 1] = '';
	let result = '';
	for (let i = 0; i < now.length; i++) result += now[i]! + (i < now.length - 1 ? out[i] || eol : '');
	return result;
}
