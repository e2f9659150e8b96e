import { afterEach, describe, expect, it } from 'vitest';
import { Fragment, Slice, type Node as PmNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';
import { TextSelection } from '@tiptap/pm/state';
import { bindBlockSources, createIncrementalSerializer } from '../incremental-serializer';
import { closeTestEditors, openTestEditor } from '../test-editor';
import { keepsTableShapes } from './table-structure';

afterEach(closeTestEditors);

const NOTE = 'Before the table.\n\n| a | b |\n|---|---|\n| one | two |\n| three | four |\n\nAfter the table.\n';

/** Start and end of the content of the first text node holding `word`. */
function textAt(doc: PmNode, word: string): { from: number; to: number } {
	let found: { from: number; to: number } | null = null;
	doc.descendants((node, pos) => {
		if (!found && node.isText && node.text?.includes(word)) found = { from: pos + node.text.indexOf(word), to: pos + node.text.indexOf(word) + word.length };
	});
	if (!found) throw new Error(`no ${word}`);
	return found;
}

/** Position before the `n`th node of type `name`. */
function nodeAt(doc: PmNode, name: string, n = 0): { pos: number; node: PmNode } {
	const seen: { pos: number; node: PmNode }[] = [];
	doc.descendants((node, pos) => {
		if (node.type.name === name) seen.push({ pos, node });
	});
	const hit = seen[n];
	if (!hit) throw new Error(`no ${name} ${n}`);
	return hit;
}

describe('telling which edits keep every table in shape', () => {
	const cases: [string, boolean, (tr: Transaction) => void][] = [
		['typing in a cell', true, (tr) => void tr.insertText('x', textAt(tr.doc, 'one').to)],
		['deleting text inside a cell', true, (tr) => void tr.delete(textAt(tr.doc, 'three').from, textAt(tr.doc, 'three').to)],
		['bold inside a cell', true, (tr) => void tr.addMark(textAt(tr.doc, 'two').from, textAt(tr.doc, 'two').to, tr.doc.type.schema.marks.bold!.create())],
		['typing in a paragraph', true, (tr) => void tr.insertText('x', textAt(tr.doc, 'Before').to)],
		['deleting the whole table', true, (tr) => void tr.delete(nodeAt(tr.doc, 'table').pos, nodeAt(tr.doc, 'table').pos + nodeAt(tr.doc, 'table').node.nodeSize)],
		['deleting across two cells', false, (tr) => void tr.delete(textAt(tr.doc, 'one').from, textAt(tr.doc, 'two').to)],
		['deleting from a paragraph into a cell', false, (tr) => void tr.delete(textAt(tr.doc, 'Before').from, textAt(tr.doc, 'one').to)],
		['removing a cell', false, (tr) => void tr.delete(nodeAt(tr.doc, 'tableCell', 1).pos, nodeAt(tr.doc, 'tableCell', 1).pos + nodeAt(tr.doc, 'tableCell', 1).node.nodeSize)],
		[
			'pasting a table into a cell',
			false,
			(tr) => void tr.replace(textAt(tr.doc, 'one').to, textAt(tr.doc, 'one').to, new Slice(Fragment.from(nodeAt(tr.doc, 'table').node), 0, 0))
		],
		['changing a cell attribute', false, (tr) => void tr.setNodeAttribute(nodeAt(tr.doc, 'tableCell').pos, 'colspan', 2)]
	];
	it.each(cases)('%s', (_name, keeps, edit) => {
		const { editor } = openTestEditor(NOTE);
		const tr = editor.state.tr;
		edit(tr);
		expect(tr.steps.length).toBeGreaterThan(0);
		expect(keepsTableShapes([tr])).toBe(keeps);
	});

	it('the editor still repairs a table an edit left short of a cell, and types into cells as before', () => {
		const { editor, save } = openTestEditor(NOTE);
		const cell = nodeAt(editor.state.doc, 'tableCell', 1);
		editor.view.dispatch(editor.state.tr.delete(cell.pos, cell.pos + cell.node.nodeSize));
		const rows: number[] = [];
		nodeAt(editor.state.doc, 'table').node.forEach((row) => rows.push(row.childCount));
		expect(rows).toEqual([2, 2, 2]);
		editor.view.dispatch(editor.state.tr.insertText('!', textAt(editor.state.doc, 'four').to));
		expect(save()).toContain('| three | four! |');
	});
});

describe('table commands in an aligned table', () => {
	const aligned = 'Before the table.\n\n| a | b | c |\n|:--|--:|:-:|\n| one | two | six |\n| three | four | ten |\n\nAfter the table.\n';
	const lines = aligned.split('\n');
	const cases: [string, (commands: ReturnType<typeof openTestEditor>['editor']['commands']) => boolean, string[]][] = [
		['a row added below', (c) => c.addRowAfter(), [...lines.slice(0, 5), '| | | |', ...lines.slice(5)]],
		['a row added above', (c) => c.addRowBefore(), [...lines.slice(0, 4), '| | | |', ...lines.slice(4)]],
		['a row removed', (c) => c.deleteRow(), [...lines.slice(0, 4), ...lines.slice(5)]]
	];
	it.each(cases)('%s: the new cells take their column alignment and the note keeps every other line', (_name, command, expected) => {
		const { editor, context } = openTestEditor(aligned);
		expect(bindBlockSources(editor.state.doc, context)).toBe(true);
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, textAt(editor.state.doc, 'one').from)));
		expect(command(editor.commands)).toBe(true);
		const saved = createIncrementalSerializer().serializeMarkdown(editor, context, () => {
			throw new Error('the whole-note path');
		});
		expect(saved.split('\n')).toEqual(expected);
	});
});
