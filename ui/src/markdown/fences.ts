/**
 * Line-based fence recognition, shared by the passes that lift blocks out of a
 * note and by the editor's math handling. It works on lines, not on a full
 * parse, so it can run before anything else and on text that is half edited.
 */

export interface Fence {
	/** First line (the opener) and last line (the closer, or the last line it covers). */
	start: number;
	end: number;
	kind: 'code' | 'math';
	/** The fence text of the opener: a backtick or tilde run, `$$` or `\[`. */
	marker: string;
	/** The opener's info string, trimmed ("" for math). */
	info: string;
	/** Columns of indentation before the opener's marker (tabs to the next multiple of 4). */
	indent: number;
	closed: boolean;
	/** A fence inside a list item that the item's end cut short. */
	endedByContainer: boolean;
	/** A math fence that opens on a list-item line (`- $$`). */
	onListItemLine: boolean;
}

const CODE_OPENER = /^([ \t]*)(`{3,}|~{3,})(.*)$/;
const MATH_OPENER = /^([ \t]*)(\$\$|\\\[)[ \t]*$/;
const LIST_MATH_OPENER = /^([ \t]*)((?:[-*+]|\d{1,9}[.)])[ \t]+)(\$\$|\\\[)[ \t]*$/;
const TOP_LIST_ITEM = /^( {0,3})([-*+]|\d{1,9}[.)])([ \t]+|$)/;
const LIST_MARKER = /^([ \t]*)(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;

/** Width of leading whitespace, tabs counted to the next multiple of 4. */
export function indentWidth(text: string): number {
	let width = 0;
	// By code unit: every pass asks it of every line, and the blanks counted are single units.
	for (let i = 0; i < text.length; i++) {
		const code = text.charCodeAt(i);
		if (code === 32) width += 1;
		else if (code === 9) width += 4 - (width % 4);
		else break;
	}
	return width;
}

function leading(line: string): string {
	return /^[ \t]*/.exec(line)?.[0] ?? '';
}

/** `line.trim() === ''`, without trimming the many lines that start with a visible character. */
export function isBlankLine(line: string): boolean {
	if (line === '') return true;
	const code = line.charCodeAt(0);
	if (code > 32 && code < 127) return false;
	return line.trim() === '';
}

/** Where a line's text starts past its leading blanks and tabs. */
function textStart(line: string): number {
	let at = 0;
	for (let c = line.charCodeAt(0); c === 32 || c === 9; c = line.charCodeAt(++at));
	return at;
}

/**
 * Whether the line's text, past its leading blanks and tabs, starts with three
 * backticks or tildes. Every line of a note is asked, and looking at three
 * characters costs far less than searching the line for a run.
 */
export function mayOpenCode(line: string): boolean {
	const at = textStart(line);
	const c = line.charCodeAt(at);
	return (c === 96 || c === 126) && line.charCodeAt(at + 1) === c && line.charCodeAt(at + 2) === c;
}

/** Whether the line ends, before trailing blanks and tabs, as a math opener must: `$$` or `\[`. */
export function mayOpenMath(line: string): boolean {
	let end = line.length;
	for (let c = line.charCodeAt(end - 1); c === 32 || c === 9; c = line.charCodeAt(--end - 1));
	const last = line.charCodeAt(end - 1);
	const before = line.charCodeAt(end - 2);
	return (last === 36 && before === 36) || (last === 91 && before === 92);
}

const isBlank = isBlankLine;

/** The code-fence opener on a line, or null (a backtick fence whose info has a backtick is none). */
export function codeFenceOpener(line: string): { indent: number; marker: string; info: string } | null {
	if (!mayOpenCode(line)) return null;
	const match = CODE_OPENER.exec(line);
	if (!match) return null;
	const marker = match[2] ?? '';
	const info = match[3] ?? '';
	if (marker[0] === '`' && info.includes('`')) return null;
	return { indent: indentWidth(match[1] ?? ''), marker, info: info.trim() };
}

function closesCode(line: string, marker: string, openIndent: number): boolean {
	const rest = line.trimStart();
	const char = marker[0] ?? '`';
	let run = 0;
	while (rest[run] === char) run++;
	if (run < marker.length || rest.slice(run).trim() !== '') return false;
	return indentWidth(line) <= Math.max(3, openIndent);
}

function closesMath(line: string, marker: string): boolean {
	const close = marker === '$$' ? '$$' : '\\]';
	return line.trim() === close;
}

interface ListContext {
	contentIndent: number;
}

function scanCode(
	lines: string[],
	start: number,
	opener: { indent: number; marker: string; info: string },
	list: ListContext | null,
	blankReads: number[] | undefined
): Fence {
	const container = list && list.contentIndent <= opener.indent ? list.contentIndent : null;
	if (container !== null && blankReads) {
		const found = scanCode(lines, start, opener, list, undefined);
		// The fence decides at the line after its end when the item's end cut it short.
		blankReads.push(start + 1, found.endedByContainer ? found.end + 1 : found.end);
		return found;
	}
	let sawBlank = false;
	for (let i = start + 1; i < lines.length; i++) {
		const line = lines[i] ?? '';
		if (closesCode(line, opener.marker, opener.indent)) {
			return fence(start, i, 'code', opener, true, false, false);
		}
		if (container !== null && !isBlank(line)) {
			const width = indentWidth(line);
			const marker = LIST_MARKER.exec(line);
			if ((marker && indentWidth(marker[1] ?? '') < container) || (sawBlank && width < container)) {
				return fence(start, i - 1, 'code', opener, false, true, false);
			}
		}
		sawBlank = isBlank(line);
	}
	return fence(start, lines.length - 1, 'code', opener, false, false, false);
}

function scanMath(lines: string[], start: number, marker: string, indent: number, markerIndent: number | null, blankReads: number[] | undefined): Fence | null {
	for (let i = start + 1; i < lines.length; i++) {
		const line = lines[i] ?? '';
		if (closesMath(line, marker) && (markerIndent === null || indentWidth(line) > markerIndent)) {
			blankReads?.push(start + 1, i);
			return fence(start, i, 'math', { indent, marker, info: '' }, true, false, markerIndent !== null);
		}
		if (isBlank(line) || codeFenceOpener(line)) {
			blankReads?.push(start + 1, i);
			return null;
		}
	}
	// An opener on the last line reads nothing.
	if (start + 1 < lines.length) blankReads?.push(start + 1, lines.length - 1);
	return null;
}

function fence(
	start: number,
	end: number,
	kind: 'code' | 'math',
	opener: { indent: number; marker: string; info: string },
	closed: boolean,
	endedByContainer: boolean,
	onListItemLine: boolean
): Fence {
	return { start, end, kind, marker: opener.marker, info: opener.info, indent: opener.indent, closed, endedByContainer, onListItemLine };
}

/** Whether a line's first character after at most three spaces can begin a list marker (a cheap test before the pattern). */
function mayStartItem(line: string): boolean {
	let at = 0;
	while (at < 3 && line.charCodeAt(at) === 32) at++;
	const code = line.charCodeAt(at);
	return code === 45 || code === 42 || code === 43 || (code >= 48 && code <= 57);
}

/**
 * `TOP_LIST_ITEM.test(line)` read character by character: at most three
 * spaces, a bullet or one to nine digits with `.` or `)`, then a blank, a tab
 * or the line's end. Every line of a note is asked, most of them items.
 */
export function isTopListItem(line: string): boolean {
	let at = 0;
	while (at < 3 && line.charCodeAt(at) === 32) at++;
	const code = line.charCodeAt(at);
	if (code === 45 || code === 42 || code === 43) at++;
	else {
		const digits = at;
		for (let c = code; c >= 48 && c <= 57; c = line.charCodeAt(++at));
		const marker = line.charCodeAt(at);
		if (at === digits || at - digits > 9 || (marker !== 46 && marker !== 41)) return false;
		at++;
	}
	const after = line.charCodeAt(at);
	return at === line.length || after === 32 || after === 9;
}

/** The content indent of the list item whose marker line this is. */
function itemContext(line: string): ListContext {
	const item = TOP_LIST_ITEM.exec(line) as RegExpExecArray;
	const spacing = item[3] ?? '';
	return { contentIndent: indentWidth(item[1] ?? '') + (item[2] ?? '').length + Math.max(1, indentWidth(spacing) > 4 ? 1 : indentWidth(spacing)) };
}

/**
 * All fences of a text's lines in order; lines inside a fence are never
 * openers. Blank lines change what is found only where a scan reads them: a
 * math opener's (a blank line ends it) and a code fence's inside a list item
 * (a blank line lets a shallower line end the item). `blankReads`, when given,
 * gets the first and last line each such scan read, as pairs of numbers.
 */
export function findFences(lines: string[], blankReads?: number[]): Fence[] {
	const fences: Fence[] = [];
	// The line of the list item a fence would open in (-1: none). Its indent is worked out only
	// when a fence opens there: a note holds far more item lines than fences.
	let itemLine = -1;
	for (let i = 0; i < lines.length; i++) {
		const line = lines[i] ?? '';
		const code = codeFenceOpener(line);
		if (code) {
			const found = scanCode(lines, i, code, itemLine < 0 ? null : itemContext(lines[itemLine] as string), blankReads);
			fences.push(found);
			i = found.end;
			continue;
		}
		if (mayOpenMath(line)) {
			const math = MATH_OPENER.exec(line);
			const listMath = math ? null : LIST_MATH_OPENER.exec(line);
			const marker = math?.[2] ?? listMath?.[3];
			if (marker) {
				const markerIndent = listMath ? indentWidth(listMath[1] ?? '') : null;
				const indent = math ? indentWidth(math[1] ?? '') : indentWidth((listMath?.[1] ?? '') + (listMath?.[2] ?? '').replace(/\S/g, ' '));
				const found = scanMath(lines, i, marker, indent, markerIndent, blankReads);
				if (found) {
					fences.push(found);
					i = found.end;
					continue;
				}
			}
		}
		if (mayStartItem(line) && isTopListItem(line)) itemLine = i;
		else if (line !== '' && line.charCodeAt(0) !== 32 && line.charCodeAt(0) !== 9 && !isBlank(line)) itemLine = -1;
	}
	return fences;
}

/** Line ranges of the math fences that close. */
export function mathFenceRanges(lines: string[]): { start: number; end: number }[] {
	return findFences(lines)
		.filter((f) => f.kind === 'math')
		.map(({ start, end }) => ({ start, end }));
}

/** A per-line flag: true for lines inside or on a fence (code or math). */
export function fenceInteriorFlags(lines: string[], fences: Fence[] = findFences(lines)): boolean[] {
	const flags = new Array<boolean>(lines.length).fill(false);
	for (const f of fences) for (let i = f.start; i <= f.end; i++) flags[i] = true;
	return flags;
}

export { leading as leadingWhitespace };
