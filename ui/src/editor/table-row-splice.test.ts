/**
 * Edits in a long table are saved as the rows they touched: every other line
 * of the table stays exactly as written, and the saved note reads as the
 * table the editor holds.
 */
import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import { markdownToEditorHtml } from '../markdown';
import { destroyFillEditors, openFilling } from './page/fill-test-editor';
import { documentFromHtml, isFilling } from './page/editor-kit';

const ROWS = 400;

/** A hand-aligned table, with code, emphasis, an escaped pipe and a reference link in some cells, between paragraphs. */
function note(rows: number): string {
	const pad = (s: string, n: number) => s + ' '.repeat(Math.max(0, n - s.length));
	const head = `| ${pad('Name', 9)} | Count | ${pad('Note', 24)} |\n|:${'-'.repeat(10)}|------:|:${'-'.repeat(24)}:|\n`;
	const cell = (r: number) => (r % 100 === 57 ? `\`k${r}\` _b_ a\\|b [site][s]` : `text of row ${r}`);
	const body = Array.from({ length: rows }, (_, r) => `| ${pad(`row ${r}`, 9)} | ${String(r).padStart(5)} | ${pad(cell(r), 24)} |\n`).join('');
	return `Intro paragraph,\nhard-wrapped.\n\n${head}${body}\nAfter the table\n===============\n\n[s]: https://example.com\n`;
}

const NOTE = note(ROWS);

afterEach(destroyFillEditors);

function tableOf(doc: PmNode): { node: PmNode; pos: number } {
	let found: { node: PmNode; pos: number } | null = null;
	doc.forEach((child, pos) => {
		if (child.type.name === 'table') found = { node: child, pos };
	});
	if (!found) throw new Error('no table');
	return found;
}

/** The end of the text of cell `column` of row `row` (row 0 is the header). */
function cellEnd(doc: PmNode, row: number, column: number): number {
	const table = tableOf(doc);
	let pos = table.pos + 1;
	for (let r = 0; r < row; r++) pos += table.node.child(r).nodeSize;
	pos += 1;
	const tr = table.node.child(row);
	for (let c = 0; c < column; c++) pos += tr.child(c).nodeSize;
	return pos + tr.child(column).nodeSize - 2;
}

function typeAt(editor: Editor, pos: number, text: string): void {
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
	editor.view.dispatch(editor.state.tr.insertText(text));
}

/** A row of the given cell texts after row `row`, its cells aligned as that row's are. */
function insertRowAfter(editor: Editor, row: number, texts: string[]): void {
	const { schema } = editor;
	const table = tableOf(editor.state.doc);
	const model = table.node.child(row);
	const cells: PmNode[] = [];
	model.forEach((cell, _offset, i) => cells.push(cell.type.create(cell.attrs, schema.nodes.paragraph!.create(null, schema.text(texts[i]!)))));
	let pos = table.pos + 1;
	for (let r = 0; r <= row; r++) pos += table.node.child(r).nodeSize;
	editor.view.dispatch(editor.state.tr.insert(pos, model.type.create(null, cells)));
}

function caretIn(editor: Editor, row: number): void {
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, cellEnd(editor.state.doc, row, 0))));
}

/** The saved text's table, cell by cell, as the program reads it back. */
function cellsOf(text: string, schema: Editor['schema']): string[][] {
	const { node } = tableOf(documentFromHtml(markdownToEditorHtml(text).html, schema));
	const rows: string[][] = [];
	node.forEach((row) => {
		const cells: string[] = [];
		row.forEach((cell) => cells.push(cell.textContent));
		rows.push(cells);
	});
	return rows;
}

function editorCells(editor: Editor): string[][] {
	const rows: string[][] = [];
	tableOf(editor.state.doc).node.forEach((row) => {
		const cells: string[] = [];
		row.forEach((cell) => cells.push(cell.textContent));
		rows.push(cells);
	});
	return rows;
}

/** The line of table row `row` in the note (row 0 is the header; the alignment line follows it). */
const lineOf = (row: number) => 3 + (row === 0 ? 0 : row + 1);

/**
 * Checks that `saved` is `before` line for line, except that the lines of the
 * rows in `rows` read as their patterns (or are gone, for null) and, with
 * `inserted`, one new line after a row.
 */
function expectRowsChanged(before: string, saved: string, rows: [number, RegExp | null][], inserted?: [number, RegExp]): void {
	const expected: (string | RegExp)[] = [];
	const changed = new Map(rows.map(([row, to]) => [lineOf(row), to]));
	before.split('\n').forEach((line, i) => {
		const to = changed.get(i);
		if (to === undefined) expected.push(line);
		else if (to !== null) expected.push(to);
		if (inserted && i === lineOf(inserted[0])) expected.push(inserted[1]);
	});
	const lines = saved.split('\n');
	expect(lines).toHaveLength(expected.length);
	const wrong = lines.flatMap((line, i) => {
		const want = expected[i]!;
		return (typeof want === 'string' ? line === want : want.test(line)) ? [] : [`${i}: ${JSON.stringify(line)} is not ${want}`];
	});
	expect(wrong).toEqual([]);
}

describe('an edit in a long table', () => {
	it.each<{ name: string; edit: (editor: Editor) => void; rows: [number, RegExp | null][]; inserted?: [number, RegExp] }>([
		{
			name: 'text typed in a body cell changes that row only, keeping its padding',
			edit: (e) => typeAt(e, cellEnd(e.state.doc, 201, 0), ' X'),
			rows: [[201, /^\| row 200 X\s*\|   200 \| text of row 200\s+\|$/]]
		},
		{
			name: 'text typed in the header changes the header line only',
			edit: (e) => typeAt(e, cellEnd(e.state.doc, 0, 2), 's'),
			rows: [[0, /^\| Name\s*\| Count \| Notes\s*\|$/]]
		},
		{
			name: 'a pipe typed in a cell is escaped in that row',
			edit: (e) => typeAt(e, cellEnd(e.state.doc, 301, 2), ' a|b'),
			rows: [[301, /text of row 300 a\\\|b\s*\|$/]]
		},
		{
			name: 'edits in two rows far apart change those two lines',
			edit: (e) => {
				typeAt(e, cellEnd(e.state.doc, 11, 0), '!');
				typeAt(e, cellEnd(e.state.doc, 391, 0), '?');
			},
			rows: [
				[11, /^\| row 10!\s*\|/],
				[391, /^\| row 390\?\s*\|/]
			]
		},
		{
			name: 'a cell of a row with code, emphasis, an escaped pipe and a reference keeps their spelling',
			edit: (e) => typeAt(e, cellEnd(e.state.doc, 258, 0), ' Y'),
			rows: [[258, /^\| row 257 Y\s*\|\s+257 \| `k257` _b_ a\\\|b \[site\]\[s\]\s*\|$/]]
		},
		{
			name: 'a row added after another is one new line there',
			edit: (e) => insertRowAfter(e, 101, ['new', '7', 'more']),
			rows: [],
			inserted: [101, /^\| new\s*\|\s*7 \| more\s*\|$/]
		},
		{
			name: 'a row deleted takes out its line only',
			edit: (e) => {
				caretIn(e, 101);
				e.commands.deleteRow();
			},
			rows: [[101, null]]
		}
	])('$name', ({ edit, rows, inserted }) => {
		const { editor, save } = openFilling(NOTE, false);
		edit(editor);
		const saved = save();
		expectRowsChanged(NOTE, saved, rows, inserted);
		expect(cellsOf(saved, editor.schema)).toEqual(editorCells(editor));
	});

	it('saves a paragraph edited beside the table and a cell in one save as those two lines', () => {
		const { editor, save } = openFilling(NOTE, false);
		typeAt(editor, editor.state.doc.child(0).nodeSize - 1, ' P');
		typeAt(editor, cellEnd(editor.state.doc, 151, 1), '0');
		const saved = save();
		const expected = NOTE.replace('hard-wrapped.\n', 'hard-wrapped. P\n');
		expectRowsChanged(expected, saved, [[151, /^\| row 150\s*\|\s+1500 \|/]]);
		expect(cellsOf(saved, editor.schema)).toEqual(editorCells(editor));
	});

	it('rewrites the table when its columns change, still reading as the editor holds it', () => {
		const { editor, save } = openFilling(NOTE, false);
		caretIn(editor, 5);
		editor.commands.addColumnAfter();
		const saved = save();
		expect(cellsOf(saved, editor.schema)).toEqual(editorCells(editor));
		expect(cellsOf(saved, editor.schema)[0]).toHaveLength(4);
		// Outside the table nothing moved.
		expect(saved.startsWith('Intro paragraph,\nhard-wrapped.\n\n|')).toBe(true);
		expect(saved.endsWith('\nAfter the table\n===============\n\n[s]: https://example.com\n')).toBe(true);
	});

	it('saves one edit after another, each as its own row, and the table as written once they are undone', () => {
		const { editor, save } = openFilling(NOTE, false);
		typeAt(editor, cellEnd(editor.state.doc, 301, 0), 'a');
		expectRowsChanged(NOTE, save(), [[301, /^\| row 300a/]]);
		typeAt(editor, cellEnd(editor.state.doc, 351, 2), 'b');
		expectRowsChanged(NOTE, save(), [
			[301, /^\| row 300a/],
			[351, /text of row 350b/]
		]);
		editor.commands.undo();
		editor.commands.undo();
		expect(save()).toBe(NOTE);
	});

	it('while its rows are still coming in, saves the typed row and every row still to come as written', () => {
		const { editor, save, runSteps } = openFilling(NOTE, { first: 2_000, step: 4_000 });
		typeAt(editor, cellEnd(editor.state.doc, 4, 0), ' Z');
		expect(isFilling(editor)).toBe(true);
		const saved = save();
		expect(isFilling(editor)).toBe(true);
		expectRowsChanged(NOTE, saved, [[4, /^\| row 3 Z\s*\|\s+3 \|/]]);
		runSteps();
		expect(isFilling(editor)).toBe(false);
		expect(save()).toBe(saved);
	});
});
