/**
 * A table edited in a few of its rows, written as its source with only those
 * rows converted. A Markdown table has one line per row under its header and
 * alignment lines, and a row line reads the same whatever rows stand around
 * it (only the header decides how many cells count), so the rows the user did
 * not touch are the source's own lines. Converting, merging and checking
 * a table of thousands of rows takes seconds; a few rows take milliseconds.
 */
import { Fragment, type Node as PmNode } from '@tiptap/pm/model';

/** Rows `[loadedFrom, loadedTo)` of the loaded table became rows `[editedFrom, editedTo)` of the edited one. */
interface RowRun {
	loadedFrom: number;
	loadedTo: number;
	editedFrom: number;
	editedTo: number;
}

/** How a table edited in place differs from the loaded one, by rows. */
interface ChangedRows {
	/** True when the header row is not the loaded one. */
	header: boolean;
	/** The body rows that changed, in order (the header, row 0, stands apart). */
	runs: RowRun[];
}

const isTable = (node: PmNode): boolean => node.type.spec.tableRole === 'table';

/**
 * Where `edited` differs from `loaded` by rows. Every other row must be the
 * loaded row node itself: row for row when the two have as many rows, else
 * as the same first and last rows around one changed stretch. Every row
 * written must be as wide as the loaded header. Null when they are no such
 * pair, or when nothing of the table would be kept.
 */
function changedRows(loaded: PmNode, edited: PmNode): ChangedRows | null {
	if (!isTable(loaded) || !edited.sameMarkup(loaded)) return null;
	const rows = loaded.childCount;
	const count = edited.childCount;
	if (rows < 2 || count < 1) return null;
	const header = edited.child(0) !== loaded.child(0);
	const runs: RowRun[] = [];
	if (rows === count) {
		for (let i = 1; i < rows; i++) {
			if (edited.child(i) === loaded.child(i)) continue;
			const last = runs[runs.length - 1];
			if (last && last.loadedTo === i) {
				last.loadedTo = i + 1;
				last.editedTo = i + 1;
			} else runs.push({ loadedFrom: i, loadedTo: i + 1, editedFrom: i, editedTo: i + 1 });
		}
	} else {
		let from = 1;
		while (from < rows && from < count && edited.child(from) === loaded.child(from)) from++;
		let tail = 0;
		while (tail < rows - from && tail < count - from && edited.child(count - 1 - tail) === loaded.child(rows - 1 - tail)) tail++;
		runs.push({ loadedFrom: from, loadedTo: rows - tail, editedFrom: from, editedTo: count - tail });
	}
	if (!header && !runs.length) return null;
	const width = loaded.child(0).childCount;
	if (edited.child(0).childCount !== width) return null;
	let replaced = 0;
	for (const run of runs) {
		replaced += run.loadedTo - run.loadedFrom;
		for (let i = run.editedFrom; i < run.editedTo; i++) if (edited.child(i).childCount !== width) return null;
	}
	// Nothing to keep: the whole table is written as the converter does.
	if (replaced >= rows - 1) return null;
	return { header, runs };
}

/** The header and the rows of `runs` (on the loaded or the edited side) of `table`, as a table of their own. */
function rowsTable(table: PmNode, runs: readonly RowRun[], side: 'loaded' | 'edited'): PmNode {
	const rows: PmNode[] = [table.child(0)];
	for (const run of runs) {
		const [from, to] = side === 'loaded' ? [run.loadedFrom, run.loadedTo] : [run.editedFrom, run.editedTo];
		for (let i = from; i < to; i++) rows.push(table.child(i));
	}
	return table.copy(Fragment.fromArray(rows));
}

/**
 * Writes a few rows: `source` is the header and alignment lines with the
 * source lines of the loaded rows, `loaded` and `edited` the tables of those
 * rows as loaded and as edited. Returns their text in the edited form (header
 * and alignment lines first), or null when it cannot be written safely.
 */
export type WriteRows = (source: string, loaded: PmNode, edited: PmNode) => string | null;

/** A table's text as lines, with whatever line breaks end it. */
function tableLines(text: string): { lines: string[]; end: string } {
	const body = text.replace(/\n+$/, '');
	return { lines: body.split('\n'), end: text.slice(body.length) };
}

/**
 * The text of `loaded` (one line per row, after the header and alignment
 * lines) with the rows `edited` changed written by `write` and every other
 * line as it stands in `kept`. `source` is the loaded table's source as the
 * converter's text of it is merged into, `kept` the same text as it is
 * written out (the two differ only within lines). Null when the source does
 * not have a line for each row, or the rows cannot be written.
 */
export function spliceTableRows(source: string, kept: string, loaded: PmNode, edited: PmNode, write: WriteRows): string | null {
	const change = changedRows(loaded, edited);
	if (!change) return null;
	const { lines: own } = tableLines(source);
	const { lines, end } = tableLines(kept);
	if (own.length !== loaded.childCount + 1 || lines.length !== own.length) return null;
	const { header, runs } = change;
	// Row i (after the header, row 0) stands on line i + 1.
	const rowsSource = [own[0]!, own[1]!];
	for (const run of runs) rowsSource.push(...own.slice(run.loadedFrom + 1, run.loadedTo + 1));
	const written = write(rowsSource.join('\n'), rowsTable(loaded, runs, 'loaded'), rowsTable(edited, runs, 'edited'));
	if (written === null) return null;
	const out = written.replace(/\n+$/, '').split('\n');
	const rowLines = runs.reduce((n, run) => n + run.editedTo - run.editedFrom, 0);
	if (out.length !== 2 + rowLines) return null;
	const result = header ? out.slice(0, 2) : lines.slice(0, 2);
	let line = 1;
	let at = 2;
	for (const run of runs) {
		result.push(...lines.slice(line + 1, run.loadedFrom + 1));
		const n = run.editedTo - run.editedFrom;
		result.push(...out.slice(at, at + n));
		at += n;
		line = run.loadedTo;
	}
	result.push(...lines.slice(line + 1));
	return result.join('\n') + end;
}
