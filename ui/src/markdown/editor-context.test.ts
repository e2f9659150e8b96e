import { describe, expect, it } from 'vitest';
import { cloneEditorMarkdownContext, createEditorMarkdownContext, detectLineEnding, restoreLineEndings } from './editor-context';
import { markdownToEditorHtml } from './markdown-to-html';

describe('detectLineEnding', () => {
	const cases: [string, string][] = [
		['', '\n'],
		['no line ending', '\n'],
		['a\nb', '\n'],
		['a\r\nb\r\n', '\r\n'],
		['a\r\nb\nc\r\n', '\n'],
		['a\rb', '\n']
	];
	it.each(cases)('%j', (text, eol) => {
		expect(detectLineEnding(text)).toBe(eol);
	});
});

describe('restoreLineEndings', () => {
	// [what, the note as read, the saved LF text, the saved text with endings]
	const cases: [string, string, string, string][] = [
		['a changed line keeps its own ending', 'a\r\nb\nc\r\n', 'a\nB\nc\n', 'a\r\nB\nc\r\n'],
		['added lines take the ending of the line before', 'a\r\nb\n', 'a\nnew\n\nb\n', 'a\r\nnew\r\n\r\nb\n'],
		['a removed line takes its ending with it', 'a\r\nb\nc\r\n', 'a\nc\n', 'a\r\nc\r\n'],
		['lines moved apart by an edit between them', 'a\r\nb\nc\r\nd\n', 'a\nx\nb\nc\nd\n', 'a\r\nx\r\nb\nc\r\nd\n'],
		['a lone carriage return', 'a\rb\nc', 'a\nb\nc!', 'a\rb\nc!'],
		['the last line ends the file', 'a\r\nb\n', 'a\nb', 'a\r\nb']
	];
	it.each(cases)('%s', (_what, read, text, saved) => {
		expect(restoreLineEndings(text, read, '\n')).toBe(saved);
	});
});

describe('contexts', () => {
	it('starts empty', () => {
		const context = createEditorMarkdownContext();
		expect(context).toMatchObject({ frontmatter: '', eol: '\n', endsWithNewline: true });
		expect(context.durableBlocks.size).toBe(0);
		expect('checkboxTables' in context).toBe(false);
		expect('lossyHtmlBlockIds' in context).toBe(false);
	});

	it('clones deeply, so a snapshot does not follow the live context', () => {
		const { context } = markdownToEditorHtml('a\nb\n\n- x\n  y\n\n| t |\n|---|\n| [ ] |\n\n<span>z</span>\n');
		const clone = cloneEditorMarkdownContext(context);
		expect(clone).toEqual(context);
		context.durableBlocks.set(99, 'x');
		context.softWrappedParagraphs.get('a b')?.push('changed');
		const record = context.softWrappedListItems.get('x y')?.[0];
		record?.continuationLines.push('changed');
		const table = context.checkboxTables?.[0];
		if (table?.offsets[0]) table.offsets[0].offset = -1;
		context.lossyHtmlBlockIds?.add(42);
		expect(clone.durableBlocks.has(99)).toBe(false);
		expect(clone.softWrappedParagraphs.get('a b')).toEqual(['a\nb']);
		expect(clone.softWrappedListItems.get('x y')?.[0]?.continuationLines).toEqual(['  y']);
		expect(clone.checkboxTables?.[0]?.offsets[0]?.offset).not.toBe(-1);
		expect(clone.lossyHtmlBlockIds?.has(42)).toBe(false);
	});
});
