/**
 * A long table shown by its first rows: the other rows come in later without
 * being an edit, an untouched table comes back byte for byte, and nothing
 * saves the table short meanwhile.
 */
import { afterEach, describe, expect, it } from 'vitest';
import { destroyFillEditors, openFilling } from './fill-test-editor';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import { markdownToEditorHtml } from '../../markdown';
import { editorExtensions } from '../extensions/editor-extensions';
import { documentSource, takePart, type FillSizes } from './document-fill';
import { contentEditorOf, documentFromHtml, isFilling, loadedDocumentOf, wholeHtml } from './editor-kit';
import { cutTable } from './table-fill';

const SIZES = { first: 300, step: 2_000 };

/** An aligned table (padded cells, alignment colons) the way people write them by hand. */
function alignedTable(rows: number): string {
	const width = `text of row ${rows - 1}`.length;
	const pad = (s: string, n: number) => s + ' '.repeat(n - s.length);
	const head = `| ${pad('Name', 9)} | Count | ${pad('Note', width)} |\n|:${'-'.repeat(10)}|------:|:${'-'.repeat(width)}:|\n`;
	const body = Array.from({ length: rows }, (_, r) => `| ${pad(`row ${r}`, 9)} | ${String(r).padStart(5)} | ${pad(`text of row ${r}`, width)} |\n`).join('');
	return head + body;
}

const INTRO = 'A paragraph before\nthe table, hard-wrapped.\n\n';
const OUTRO = '\nAfter the table\n---------------\n\n* one\n* two\n' + Array.from({ length: 80 }, (_, i) => `\nClosing paragraph ${i}, with a few words.\n`).join('');
const NOTE = INTRO + alignedTable(600) + OUTRO;
// Short enough for an edited table to keep its spelling (a long one is written afresh, filled or not).
const EDITED = INTRO + alignedTable(20) + OUTRO;
const ROW_STEPS = { first: 300, step: 300 };
// The table is the note's last block.
const TABLE_LAST = INTRO + alignedTable(400);

afterEach(destroyFillEditors);

const open = (text: string, sizes: FillSizes | false = SIZES) => openFilling(text, sizes);

function tableOf(doc: PmNode): PmNode {
	let table: PmNode | null = null;
	doc.forEach((child) => {
		if (child.type.name === 'table') table = child;
	});
	if (!table) throw new Error('no table');
	return table;
}

/** The end of the text of the cell reading `text`. */
function cellEnd(doc: PmNode, text: string): number {
	let at = -1;
	doc.descendants((node, pos) => {
		if (at >= 0) return false;
		if (node.type.name === 'tableCell' && node.textContent === text) at = pos + node.nodeSize - 2;
		return at < 0;
	});
	if (at < 0) throw new Error(`no cell ${text}`);
	return at;
}

function typeAt(editor: Editor, pos: number, text: string): void {
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)));
	editor.view.dispatch(editor.state.tr.insertText(text));
}

/** The lines of `after` that differ from those of `before` (both have as many lines). */
function changedLines(before: string, after: string): string[] {
	const a = before.split('\n');
	const b = after.split('\n');
	expect(b.length).toBe(a.length);
	return b.filter((line, i) => line !== a[i]);
}

describe('cutting a long table', () => {
	const schema = new Editor({ element: null, extensions: editorExtensions }).schema;
	const doc = documentFromHtml(markdownToEditorHtml(NOTE).html, schema);
	const table = tableOf(doc);

	it.each([
		['a table far larger than the room', table, 300, true],
		['a table that nearly fits', table, table.nodeSize - 100, false],
		['a table that fills the room to the brim', table, 0, true],
		['a block that is no table', doc.child(0), 0, false]
	])('%s', (_name, node, room, cuts) => {
		const cut = cutTable(node, room, SIZES.step);
		expect(cut !== null).toBe(cuts);
		if (!cut) return;
		// The first rows, the header among them, as the very loaded rows.
		expect(cut.cut.loaded).toBe(node);
		expect(cut.node.childCount).toBe(cut.cut.shown);
		expect(cut.node.childCount).toBeGreaterThan(2);
		expect(cut.node.childCount).toBeLessThan(node.childCount);
		cut.node.forEach((row, _offset, i) => expect(row).toBe(node.child(i)));
		expect(cut.node.attrs).toEqual(node.attrs);
	});

	it('happens only to the last block of a part, and never when everything is taken at once', () => {
		const part = takePart(documentSource(doc), 300, SIZES.step);
		expect(part.nodes.map((n) => n.type.name)).toEqual(['paragraph', 'table']);
		expect(part.cut?.loaded).toBe(table);
		expect(takePart(documentSource(doc), Infinity, SIZES.step)).toEqual({ nodes: [...Array(doc.childCount).keys()].map((i) => doc.child(i)), cut: null });
	});
});

describe('a long table in the page editor', () => {
	it.each([
		['with blocks after it', NOTE],
		['as the last block of the note', TABLE_LAST]
	])('shows its first rows, then takes the others in as the loaded rows, and comes back byte for byte (%s)', (_name, text) => {
		const { editor, events, runSteps, steps, save } = open(text);
		const loaded = tableOf(loadedDocumentOf(editor));
		const shown = tableOf(editor.state.doc);
		expect(isFilling(editor)).toBe(true);
		expect(shown.childCount).toBeLessThan(loaded.childCount / 3);
		expect(steps.length).toBe(1);
		runSteps(1);
		expect(tableOf(editor.state.doc).childCount).toBeGreaterThan(shown.childCount);
		runSteps();
		expect(isFilling(editor)).toBe(false);
		const grown = tableOf(editor.state.doc);
		expect(grown.eq(loaded)).toBe(true);
		grown.forEach((row, _offset, i) => expect(row).toBe(loaded.child(i)));
		// The note as loaded now holds the table the editor holds.
		expect(tableOf(loadedDocumentOf(editor))).toBe(grown);
		expect(editor.state.doc.eq(loadedDocumentOf(editor))).toBe(true);
		expect(editor.can().undo()).toBe(false);
		expect(events).toEqual({ updates: 0, filled: 1 });
		expect(save()).toBe(text);
	});

	it('saves an edit typed in a cell of the first rows while the others are still coming as the whole note with that edit only', () => {
		const { editor, events, runSteps, save } = open(EDITED, ROW_STEPS);
		typeAt(editor, cellEnd(editor.state.doc, 'row 3'), ' X');
		expect(events.updates).toBe(1);
		runSteps(1);
		expect(tableOf(editor.state.doc).childCount).toBeLessThan(tableOf(loadedDocumentOf(editor)).childCount);
		const shown = tableOf(editor.state.doc).childCount;
		const saved = save();
		// The rows still to come were saved as loaded, not put in the view first.
		expect(isFilling(editor)).toBe(true);
		expect(tableOf(editor.state.doc).childCount).toBe(shown);
		runSteps();
		expect(isFilling(editor)).toBe(false);
		expect(tableOf(editor.state.doc).childCount).toBe(tableOf(loadedDocumentOf(editor)).childCount);
		expect(save()).toBe(saved);
		// As the same edit saves from an editor that held the whole note from the start.
		const whole = open(EDITED, false);
		typeAt(whole.editor, cellEnd(whole.editor.state.doc, 'row 3'), ' X');
		expect(saved).toBe(whole.save());
		// One line changed, the row typed in; every other row is there as it was written.
		const changed = changedLines(EDITED, saved);
		expect(changed).toHaveLength(1);
		expect(changed[0]).toMatch(/^\| row 3 X\s*\|\s+3 \|/);
		// Undo takes back the edit, not the rows that came in.
		editor.commands.undo();
		expect(editor.state.doc.eq(loadedDocumentOf(editor))).toBe(true);
		expect(editor.can().undo()).toBe(false);
	});

	it('writes a cell edit of a long aligned table as that one line, every other row as it was written', () => {
		const { editor, save } = open(NOTE, false);
		typeAt(editor, cellEnd(editor.state.doc, 'row 300'), ' X');
		const changed = changedLines(NOTE, save());
		expect(changed).toHaveLength(1);
		expect(changed[0]).toMatch(/^\| row 300 X\s*\|\s+300 \|/);
	});

	it('takes a cell edit made after the table is whole but before the note is as an edit', () => {
		const { editor, runSteps, steps, save } = open(EDITED, ROW_STEPS);
		const rows = tableOf(loadedDocumentOf(editor)).childCount;
		while (steps.length && tableOf(editor.state.doc).childCount < rows) runSteps(1);
		expect(tableOf(editor.state.doc).childCount).toBe(rows);
		typeAt(editor, cellEnd(editor.state.doc, 'row 18'), '!');
		expect(isFilling(editor)).toBe(true);
		const changed = changedLines(EDITED, save());
		expect(changed).toHaveLength(1);
		expect(changed[0]).toContain('row 18!');
	});

	it('keeps the rows still to come when the rows shown are deleted with their table', () => {
		const { editor, runSteps, save } = open(TABLE_LAST, ROW_STEPS);
		const loaded = tableOf(loadedDocumentOf(editor));
		const start = editor.state.doc.content.size - tableOf(editor.state.doc).nodeSize;
		const shown = tableOf(editor.state.doc).childCount;
		editor.view.dispatch(editor.state.tr.delete(start, editor.state.doc.content.size));
		runSteps();
		expect(isFilling(editor)).toBe(false);
		// The header, then every row the user had not seen yet, in order.
		const kept = tableOf(editor.state.doc);
		expect(kept.childCount).toBe(loaded.childCount - shown + 1);
		expect(kept.child(0)).toBe(loaded.child(0));
		expect(kept.child(1)).toBe(loaded.child(shown));
		expect(kept.lastChild).toBe(loaded.lastChild);
		const saved = save();
		expect(saved).toContain(`row ${loaded.childCount - 2} `);
		expect(saved).not.toContain('row 0 ');
	});

	it('hands the whole table to a save, an export or a copy while its rows are still coming', () => {
		const reference = open(NOTE, false);
		const html = open(NOTE);
		expect(isFilling(html.editor)).toBe(true);
		expect(contentEditorOf(html.editor).getHTML()).toBe(reference.editor.getHTML());
		expect(isFilling(html.editor)).toBe(false);
		const exported = open(NOTE);
		expect(wholeHtml(exported.editor)).toBe(reference.editor.getHTML());
		const saved = open(NOTE);
		expect(saved.save()).toBe(NOTE);
		// The snapshot taken while filling is the note as loaded.
		const snapshot = open(NOTE);
		const taken = contentEditorOf(snapshot.editor).snapshotHTML!();
		expect(taken()).toBe(reference.editor.getHTML());
	});
});
