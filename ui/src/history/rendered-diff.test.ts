import { describe, expect, it } from 'vitest';
import { renderReadingBody } from '../editor/page/reading-render';
import { clearRenderedDiffMarks, markRenderedDiff, markRenderedDiffIncrementally, projectDiff, renderedLineText } from './rendered-diff';
import { lineDiff } from './unified-diff';

function rendered(older: string, newer: string) {
	const projection = projectDiff(lineDiff(older, newer).segments);
	const root = document.createElement('div');
	root.append(renderReadingBody(projection.bodyMarkdown, document));
	const before = root.innerHTML;
	const result = markRenderedDiff(root, projection);
	return { root, before, result, projection };
}

const marks = (root: Element) =>
	[...root.querySelectorAll('.diff-insert, .diff-delete')].map((el) => `${el.tagName.toLowerCase()}:${el.textContent}`);

describe('rendered diff marks', () => {
	it('marks one changed word: the old word struck through just before the new one', () => {
		const { root, result } = rendered('# Plan\n\nWe meet on Monday at noon.\n', '# Plan\n\nWe meet on Tuesday at noon.\n');
		expect(marks(root)).toEqual(['del:Monday', 'span:Tuesday']);
		const del = root.querySelector('del.diff-delete')!;
		const ins = root.querySelector('span.diff-insert')!;
		expect(del.compareDocumentPosition(ins) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
		expect(result.unanchoredBodyChanges).toBe(0);
	});

	it('shows a rewritten line whole: struck through before the new, highlighted line', () => {
		const { root } = rendered('Intro.\n\nold words entirely\n\nEnd.\n', 'Intro.\n\nsomething brand new\n\nEnd.\n');
		expect(marks(root)).toEqual(['del:old words entirely', 'span:something brand new']);
	});

	it.each([
		['a list whose items only changed numbers', '1. alpha\n2. beta\n3. gamma\n', '1. alpha\n3. beta\n4. gamma\n'],
		['added blank lines', 'A.\n\nB.\n', 'A.\n\n\n\nB.\n']
	])('marks nothing for %s', (_name, older, newer) => {
		const { root, result } = rendered(older, newer);
		expect(marks(root)).toEqual([]);
		expect(result.unanchoredBodyChanges).toBe(0);
	});

	it('marks only the changed table cell and keeps its old value in the same cell', () => {
		const table = (v: string) => `| name | qty |\n|---|---|\n| apples | 3 |\n| pears | ${v} |\n`;
		const { root } = rendered(table('5'), table('7'));
		const cells = [...root.querySelectorAll('td')];
		const markedCells = cells.filter((td) => td.querySelector('.diff-insert'));
		expect(markedCells.map((td) => td.textContent)).toEqual(['5 7']);
		expect(marks(root)).toEqual(['del:5', 'span:7']);
	});

	it('shows a removed table row as a struck-through row at its old place', () => {
		const { root } = rendered('| a |\n|---|\n| one |\n| two |\n| three |\n', '| a |\n|---|\n| one |\n| three |\n');
		const synthetic = root.querySelector('tr[data-rendered-diff-synthetic-row="true"]')!;
		expect(synthetic.textContent).toBe('two');
		expect(synthetic.previousElementSibling?.textContent?.trim()).toBe('one');
		expect(synthetic.querySelector('del.diff-delete')).not.toBeNull();
	});

	it.each([
		['a table replaced by text: its rows in one struck-through table', '| a |\n|---|\n| 1 |\n| 2 |\n', 'No table now.\n', 1, ['del:a', 'del:1', 'del:2', 'span:No table now.']],
		['a new table: its cells marked, its separator row nothing', 'Text.\n', 'Text.\n\n| a |\n|---|\n| 1 |\n', 0, ['span:a', 'span:1']],
		['a note emptied: its old text still shown', 'Old note.\n', '', 0, ['del:Old note.']]
	])('places %s', (_name, older, newer, tables, expected) => {
		const { root, before, result } = rendered(older, newer);
		expect(result.unanchoredBodyChanges).toBe(0);
		expect(root.querySelectorAll('table[data-rendered-diff-synthetic-table]')).toHaveLength(tables);
		expect(marks(root).sort()).toEqual([...expected].sort());
		clearRenderedDiffMarks(root);
		expect(root.innerHTML).toBe(before);
	});

	it('marks a changed line of fenced code with its literal text', () => {
		const { root } = rendered('```js\nlet a = 1;\nlet b = 2;\n```\n', '```js\nlet a = 1;\nlet b = 3;\n```\n');
		expect(root.querySelector('code .diff-insert')?.textContent).toBe('3');
	});

	it('keeps front matter changes in the front matter rows, not in the body', () => {
		const { projection, result } = rendered('---\ntitle: Old\n---\nBody.\n', '---\ntitle: New\n---\nBody.\n');
		expect(projection.frontmatter).toEqual([{ key: 'title', prefix: 'title: ', value: 'New', inserted: true, deletedValue: 'Old' }]);
		expect(projection.bodyChanges).toEqual([]);
		expect(projection.bodyMarkdown).toBe('Body.\n');
		expect(result.unanchoredBodyChanges).toBe(0);
	});

	it('does not mark a short line whose text only occurs far away; it counts as unanchored', () => {
		const filler = Array.from({ length: 12 }, (_, i) => `Paragraph number ${i} with enough words in it.`).join('\n\n');
		const newer = `Start.\n\nyes\n\n${filler}\n\nyes\n`;
		const projection = projectDiff(lineDiff(`Start.\n\n${filler}\n\nyes\n`, newer).segments);
		const root = document.createElement('div');
		root.append(renderReadingBody(newer, document));
		// As if the renderer did not show the added line: its text remains only at the end.
		root.querySelectorAll('p')[1]!.remove();
		const result = markRenderedDiff(root, projection);
		expect(root.querySelector('.diff-insert')).toBeNull();
		expect(result.unanchoredBodyChanges).toBe(1);
	});

	it('restores the exact rendered note when the marks are cleared', async () => {
		const older = '# Title\n\nSome **bold** text here.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n- item one\n';
		const newer = '# Title\n\nSome **bold** text there.\n\n| a | b |\n|---|---|\n| 1 | 9 |\n\n- item one\n- item two\n';
		const { root, before } = rendered(older, newer);
		expect(root.innerHTML).not.toBe(before);
		clearRenderedDiffMarks(root);
		expect(root.innerHTML).toBe(before);
		const projection = projectDiff(lineDiff(older, newer).segments);
		expect(await markRenderedDiffIncrementally(root, projection, () => true)).toEqual({ unanchoredBodyChanges: 0 });
		expect(await markRenderedDiffIncrementally(root, projection, () => false)).toBeNull();
		expect(root.innerHTML).toBe(before);
	});
});

describe('visible text of a Markdown line', () => {
	it.each([
		['## Heading *one*', 'Heading one'],
		['- [x] done `code` item', 'done code item'],
		['> quoted **strong** text', 'quoted strong text'],
		['A [link](http://x.org/(a)) and ![img](p.png) end', 'A link and  end'],
		['Escaped \\*star\\* and &amp; sign', 'Escaped *star* and & sign'],
		['| a | b |', 'a   b'],
		['Visit <https://example.org>', 'Visit https://example.org'],
		['Note[^1] here', 'Note1 here'],
		['3) third _item_', 'third item'],
		['See [[notes-1]] and [[a#b|Label]] or [[x#y]]', 'See notes-1 and Label or x']
	])('%s → %s', (line, text) => {
		expect(renderedLineText(line)).toBe(text);
	});
});
