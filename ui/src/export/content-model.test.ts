import { describe, expect, it } from 'vitest';
import {
	collectInlineSpans,
	exportFilename,
	fitToWidth,
	imagePlaceholderText,
	lexNoteBody,
	listItemContent,
	spansToText,
	splitFootnotes,
	type ExportBlock
} from './content-model';

function paragraphSpans(markdown: string) {
	const block = lexNoteBody(markdown)[0] as Extract<ExportBlock, { type: 'paragraph' }>;
	return collectInlineSpans(block.inline, block.text);
}

describe('export content model', () => {
	it('pulls out top-level footnotes only, also those that read like a link definition', () => {
		const { tokens, footnotes } = splitFootnotes(lexNoteBody('Text[^1] and[^n].\n\n[^1]: word\n\n[^n]: A longer note.\n\n- item\n\n  [^x]: stays in the list\n'));
		expect(footnotes).toEqual([
			{ label: '1', text: 'word' },
			{ label: 'n', text: 'A longer note.' }
		]);
		const first = tokens[0] as Extract<ExportBlock, { type: 'paragraph' }>;
		expect(spansToText(collectInlineSpans(first.inline).spans)).toBe('Text[1] and[n].');
		const list = tokens[1] as Extract<ExportBlock, { type: 'list' }>;
		const nested = listItemContent(list.items[0]!).blocks[0] as Extract<ExportBlock, { type: 'paragraph' }>;
		expect(nested.text).toContain('[^x]: stays in the list');
	});

	it('keeps only safe link targets and styles nested spans', () => {
		const spans = paragraphSpans('[a](javascript:alert(1)) [b](https://x.org) ***bi*** ~~s~~ `c&amp;` $x^2$ [[Note|shown]]').spans;
		expect(spans.find((s) => s.text === 'a')?.href).toBeUndefined();
		expect(spans.find((s) => s.text === 'b')?.href).toBe('https://x.org');
		expect(spans.find((s) => s.text === 'bi')).toMatchObject({ bold: true, italic: true });
		expect(spans.find((s) => s.text === 's')).toMatchObject({ strike: true });
		expect(spans.find((s) => s.code)).toMatchObject({ text: 'c&amp;' });
		expect(spans.find((s) => s.math)).toMatchObject({ text: 'x^2' });
		expect(spansToText(spans)).toContain('shown');
	});

	it('collects images and turns hard and soft breaks into line breaks', () => {
		const content = paragraphSpans('one  \ntwo\nthree ![pic](a.png)');
		expect(spansToText(content.spans)).toBe('one\ntwo\nthree ');
		expect(content.images).toEqual([{ alt: 'pic', src: 'a.png' }]);
	});

	it('reads lists with their start, tasks and nesting; tables with alignment', () => {
		const [list, table] = lexNoteBody('3. [x] done\n4. [ ] open\n   - sub\n\n| a | b |\n|:-:|--:|\n| 1 | 2 |\n');
		expect(list).toMatchObject({ type: 'list', ordered: true, start: 3 });
		const items = (list as Extract<ExportBlock, { type: 'list' }>).items;
		expect(items.map((i) => [i.task, i.checked])).toEqual([
			[true, true],
			[true, false]
		]);
		expect(listItemContent(items[1]!).blocks[0]).toMatchObject({ type: 'list', ordered: false });
		expect(table).toMatchObject({ type: 'table', align: ['center', 'right'] });
	});

	it.each([
		['  alt  ', 'x.png', '[image: alt]'],
		['', 'dir/photo.jpg?x=1#y', '[image: photo.jpg]'],
		['', '', '[image: image]']
	])('placeholder for alt %j and src %j', (alt, src, expected) => {
		expect(imagePlaceholderText(alt, src)).toBe(expected);
	});

	it('fits down, never up', () => {
		expect(fitToWidth(200, 100, 100)).toEqual({ width: 100, height: 50 });
		expect(fitToWidth(50, 100, 100)).toEqual({ width: 50, height: 100 });
		expect(fitToWidth(0, 100, 100)).toEqual({ width: 0, height: 0 });
	});

	it('dates the file name in UTC whatever the local date', () => {
		// 23:30 on the 14th in a zone ten hours ahead of UTC is still the 14th... in UTC it is 13:30.
		expect(exportFilename('My Report.v2 (final)', 'pdf', new Date('2026-12-15T00:30:00+10:00'))).toBe('my-report-v2-final-2026-12-14.pdf');
		expect(exportFilename('My Report.v2 (final)', 'pdf', new Date('2026-12-15T12:00:00Z'))).toBe('my-report-v2-final-2026-12-15.pdf');
	});
});
