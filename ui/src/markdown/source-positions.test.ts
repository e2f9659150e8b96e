import { describe, expect, it } from 'vitest';
import { renderReadingHtml } from '../editor/reading-html';
import {
	assignReadingTaskOffsets,
	cellSourceWord,
	checkboxTableId,
	taskOffsetSource,
	toggleTaskMarker
} from './source-positions';
import { markdownToEditorHtml } from './markdown-to-html';
import { splitFrontmatter } from './frontmatter';

describe('toggleTaskMarker', () => {
	const cases: [string, string][] = [
		['[ ]', '[x]'],
		['[x]', '[ ]'],
		['[X]', '[ ]'],
		['☐', '☑'],
		['☑', '☐'],
		['☒', '☐'],
		['- [ ]', '- [x]'],
		['[?]', '[?]']
	];
	it.each(cases)('%s → %s', (marker, toggled) => {
		expect(toggleTaskMarker(marker)).toBe(toggled);
	});
});

describe('words and ids', () => {
	it('picks a cell-source word the note does not contain', () => {
		expect(cellSourceWord('plain')).toBe('PLCELLSOURCE');
		expect(cellSourceWord('mentions &#80;LCELLSOURCE and PLCELLSOURCE0Z')).toBe('PLCELLSOURCE1Z');
	});

	it('gives two identical tables their own ids', () => {
		const source = '| a |\n|---|\n| [ ] |';
		expect(checkboxTableId(0, source)).not.toBe(checkboxTableId(1, source));
		expect(checkboxTableId(0, source)).toMatch(/^pl2359-0-[0-9a-z]+-[0-9a-z]+$/);
	});

	it('maps offsets of the LF view of a CRLF text back to the text', () => {
		const text = 'a\r\nb\r\n- [ ] c';
		const view = taskOffsetSource(text, 'task', '\r\n');
		expect(view.text).toBe('a\nb\n- [ ] c');
		const offset = view.text.indexOf('[ ]') + 1;
		expect(text[view.toSource(offset)]).toBe(' ');
		expect(view.toSource(offset)).toBe(text.indexOf('[ ]') + 1);
	});
});

function cellOffsets(markdown: string): number[] {
	const { html } = markdownToEditorHtml(markdown);
	return [...html.matchAll(/data-pl-cell-offset="PLCELLSOURCE:(\d+)"/g)].map((m) => Number(m[1]));
}

describe('cell checkbox offsets', () => {
	it('finds each marker of a cell and points at its state character', () => {
		const text = '---\na: 1\n---\n\n| a | b |\n|---|---|\n| - [ ] a<br>[x] b | c |\n';
		const offsets = cellOffsets(text);
		expect(offsets).toHaveLength(2);
		expect(offsets.map((o) => text[o])).toEqual([' ', 'x']);
	});

	it('does not take a link for a checkbox', () => {
		const { html } = markdownToEditorHtml('| a |\n|---|\n| [x](https://a.b) |\n');
		expect(html).not.toContain('cellCheckbox');
		expect(html).toContain('<a href="https://a.b">x</a>');
	});

	it('records one checkbox table per top-level block, also inside lists and quotes', () => {
		const text = '- item\n\n  | a |\n  |---|\n  | [ ] |\n\n> | b |\n> |---|\n> | ☐ |\n';
		const { context } = markdownToEditorHtml(text);
		expect(context.checkboxTables?.map((t) => t.source)).toEqual(['- item\n\n  | a |\n  |---|\n  | [ ] |', '> | b |\n> |---|\n> | ☐ |']);
		expect(context.checkboxTables?.map((t) => t.offsets.map((o) => o && t.source[o.offset]))).toEqual([[' '], ['☐']]);
		expect(cellOffsets(text).map((o) => text[o])).toEqual([' ', '☐']);
	});
});

function readingOffsets(text: string): { line: string; kind: string; char: string }[] {
	// As the reading view has it: blocks kept whole for the editor are rendered again first.
	const { html, context } = markdownToEditorHtml(text);
	const root = document.createElement('div');
	root.innerHTML = renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, text);
	const { frontmatter } = splitFrontmatter(text);
	assignReadingTaskOffsets(root, text, frontmatter.length, cellSourceWord(text));
	return [...root.querySelectorAll('input[data-task-offset]')].map((input) => {
		const offset = Number(input.getAttribute('data-task-offset'));
		const start = text.lastIndexOf('\n', offset) + 1;
		return { line: text.slice(start, text.indexOf('\n', offset)), kind: input.getAttribute('data-task-kind') ?? '', char: text[offset] ?? '' };
	});
}

describe('assignReadingTaskOffsets', () => {
	it('gives list tasks in quotes, loose lists and nested bullets their offsets', () => {
		const text = '---\nt: 1\n---\n\n> - [ ] quoted\n\n- [x] loose\n\n- [ ] also loose\n\n1. - [ ] x\n';
		expect(readingOffsets(text)).toEqual([
			{ line: '> - [ ] quoted', kind: 'task', char: ' ' },
			{ line: '- [x] loose', kind: 'task', char: 'x' },
			{ line: '- [ ] also loose', kind: 'task', char: ' ' },
			{ line: '1. - [ ] x', kind: 'task', char: ' ' }
		]);
	});

	it('gives no offset to a wrapped task, and one to a task holding a sub-list and to its sub-tasks', () => {
		const text = '- [ ] wraps\n  onto two lines\n- [ ] parent\n  - plain child\n  - [x] child task\n- [x] simple\n';
		expect(readingOffsets(text)).toEqual([
			{ line: '- [ ] parent', kind: 'task', char: ' ' },
			{ line: '  - [x] child task', kind: 'task', char: 'x' },
			{ line: '- [x] simple', kind: 'task', char: 'x' }
		]);
	});

	it('gives cell checkboxes an offset and a label', () => {
		const text = '| Task | Done |\n|---|---|\n| Ship | [ ] |\n';
		expect(readingOffsets(text)).toEqual([{ line: '| Ship | [ ] |', kind: 'cell', char: ' ' }]);
		const { html } = markdownToEditorHtml(text);
		const root = document.createElement('div');
		root.innerHTML = html;
		assignReadingTaskOffsets(root, text, 0, 'PLCELLSOURCE');
		expect(root.querySelector('input')?.getAttribute('aria-label')).toBe('Ship');
		expect(root.querySelector('input')?.hasAttribute('disabled')).toBe(false);
	});

	it('refuses a cell stamp made with another word or pointing elsewhere', () => {
		const text = '| a |\n|---|\n| [ ] |\n';
		const { html } = markdownToEditorHtml(text);
		for (const forged of [html.replace('PLCELLSOURCE:', 'PLCELLSOURCE0Z:'), html.replace(/PLCELLSOURCE:\d+/, 'PLCELLSOURCE:1')]) {
			const root = document.createElement('div');
			root.innerHTML = forged;
			assignReadingTaskOffsets(root, text, 0, 'PLCELLSOURCE');
			expect(root.querySelector('input[data-task-offset]')).toBeNull();
		}
	});
});
