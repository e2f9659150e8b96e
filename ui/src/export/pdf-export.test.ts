import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { describe, expect, it, vi } from 'vitest';
import { buildPdf, exportFontFiles, resetExportFonts, type PdfExportPort } from './pdf-export';
import { sanitizePdfText } from './pdf-text';
import { THREE_PAGE_NOTE } from './export-fixture';

const PNG_1x1 = Uint8Array.from(
	atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
	(c) => c.charCodeAt(0)
);

const port = (overrides: Partial<PdfExportPort> = {}): PdfExportPort => ({
	fonts: async () => ({}),
	loadImage: async () => ({ bytes: PNG_1x1, type: 'png', width: 400, height: 200, pixelRatio: 1 }),
	renderDiagram: async () => null,
	now: () => new Date('2026-12-15T12:00:00Z'),
	...overrides
});

function pdfText(bytes: Uint8Array): string {
	const dir = mkdtempSync(join(tmpdir(), 'pdf-'));
	const file = join(dir, 'note.pdf');
	writeFileSync(file, bytes);
	return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
}

describe('PDF export', () => {
	it('lays out a long note over pages with every word in order and page numbers', async () => {
		const bytes = await buildPdf({ title: 'Quarterly Report', content: THREE_PAGE_NOTE, images: null }, port());
		const doc = await PDFDocument.load(bytes);
		const n = doc.getPageCount();
		expect(n).toBeGreaterThanOrEqual(3);
		expect(doc.getTitle()).toBe('Quarterly Report');
		const text = pdfText(bytes);
		const order = ['Quarterly Report', 'Exported: December 15, 2026', 'Alpha', 'bold words', 'Region', 'North', 'Collect numbers', 'Nested bullet', 'First step', 'quoted remark', 'E = mc^2', 'const line0', 'const line89', 'Omega', 'Footnotes', 'The closing footnote'];
		let at = 0;
		for (const word of order) {
			const found = text.indexOf(word, at);
			expect(found, word).toBeGreaterThanOrEqual(0);
			at = found;
		}
		for (let i = 1; i <= n; i++) expect(text).toContain(`Page ${i} of ${n}`);
		expect(text).toContain('(/) Done items');
		// The code block's label is written on its first chunk only.
		expect(text.match(/^\s*ts\s*$/gm)?.length).toBe(1);
	});

	it('writes the placeholder for an image that cannot be loaded and still completes', async () => {
		const bytes = await buildPdf({ title: 'T', content: '![The chart](missing.png)\n', images: null }, port({ loadImage: async () => null }));
		expect(pdfText(bytes)).toContain('[image: The chart]');
	});

	it('splits a table row taller than a page across pages', async () => {
		const tall = Array.from({ length: 900 }, (_, i) => `word${i}`).join(' ');
		const bytes = await buildPdf({ title: 'T', content: `| a | b |\n|---|---|\n| ${tall} | x |\n`, images: null }, port());
		const text = pdfText(bytes);
		expect((await PDFDocument.load(bytes)).getPageCount()).toBeGreaterThanOrEqual(2);
		expect(text).toContain('word899');
	});

	it('warns and falls back when a bundled font cannot be fetched', async () => {
		resetExportFonts();
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const fonts = await exportFontFiles(async (path) => {
			throw new Error(`no ${path}`);
		});
		expect(fonts).toEqual({});
		expect(warn).toHaveBeenCalledWith('Failed to load bundled export font /fonts/Roboto-Regular.ttf, using fallback:', expect.any(Error));
		resetExportFonts();
	});

	it.each([
		['✅ shipped', '(/) shipped'],
		['a → b ← c', 'a -> b <- c'],
		['╔═╗ │x│', '+-+ |x|'],
		['\u001b[31mred\u001b[0m 🦄 done', 'red  done'],
		['\\*not emphasis\\*', '*not emphasis*']
	])('sanitises %j', (input, expected) => {
		expect(sanitizePdfText(input)).toBe(expected);
	});

	it('keeps backslash escapes inside code', () => {
		expect(sanitizePdfText('a\\*b', true)).toBe('a\\*b');
	});
});
