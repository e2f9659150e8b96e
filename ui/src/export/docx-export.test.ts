import { unzipSync, strFromU8 } from 'fflate';
import { describe, expect, it } from 'vitest';
import { buildDocx, docxColumnWidths, type DocxExportPort } from './docx-export';
import { THREE_PAGE_NOTE } from './export-fixture';

const PNG_1x1 = Uint8Array.from(
	atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
	(c) => c.charCodeAt(0)
);

const port: DocxExportPort = {
	loadImage: async (image) => (image.src === 'chart.png' ? { bytes: PNG_1x1, type: 'png', width: 1200, height: 600, pixelRatio: 1 } : null),
	renderDiagram: async () => null,
	now: () => new Date('2026-12-15T12:00:00Z')
};

async function documentXml(content: string): Promise<{ xml: string; files: string[] }> {
	const files = unzipSync(await buildDocx({ title: 'Quarterly Report', content, images: null }, port));
	return { xml: strFromU8(files['word/document.xml']!), files: Object.keys(files) };
}

function paragraphs(xml: string): string[] {
	return xml.match(/<w:p>[\s\S]*?<\/w:p>|<w:p [\s\S]*?<\/w:p>/g) ?? [];
}

describe('Word export', () => {
	it('starts with the title and the italic export line, then the note with its table and image', async () => {
		const { xml, files } = await documentXml(THREE_PAGE_NOTE);
		const ps = paragraphs(xml);
		expect(ps[0]).toContain('<w:pStyle w:val="Title"/>');
		expect(ps[0]).toContain('Quarterly Report');
		expect(ps[1]).toContain('<w:i/>');
		expect(ps[1]).toContain('Exported: December 15, 2026');
		expect(xml).toContain('<w:pStyle w:val="Heading1"/>');
		for (const cell of ['Region', 'North', '1200', '30%']) expect(xml).toContain(`>${cell}</w:t>`);
		expect(files.some((f) => f.startsWith('word/media/'))).toBe(true);
		// 1200 px wide is fitted to 624 px: 624 × 9525 EMU.
		expect(xml).toContain(`cx="${624 * 9525}"`);
		expect(xml).toContain('The closing footnote.');
	});

	it('writes a code block blank line as one space and keeps emoji', async () => {
		const { xml } = await documentXml('```\na\n\nb\n```\n\nDone 🎉\n');
		expect(xml).toContain('<w:t xml:space="preserve"> </w:t>');
		expect(xml).toContain('Done 🎉');
	});

	it('indents a task list nested two levels inside a quote and keeps the quote border', async () => {
		const { xml } = await documentXml('> - a\n>   - [ ] deep task\n');
		const deep = paragraphs(xml).find((p) => p.includes('deep task'))!;
		expect(deep).toContain(`w:left="${0.3 * 1440 + 2 * 0.25 * 1440}"`);
		expect(deep).toMatch(/<w:left w:val="single" w:color="999999" w:sz="12" w:space="8"\/>/);
	});

	it('shows the placeholder for an image that cannot be loaded', async () => {
		const { xml } = await documentXml('![Gone](gone.png)\n');
		expect(xml).toContain('[image: Gone]');
	});

	it.each([
		{ name: 'long headers take header-based widths', headers: ['A long first heading', 'Another long heading', 'Third long heading'], cells: [['x'.repeat(30), 'y', 'z']], widths: [4129, 2753, 2478] },
		{ name: 'short headers share the rest by content', headers: ['a', 'b', 'c'], cells: [['a much longer cell text here', 'mid text', 'x']], widths: [6355, 2225, 780] },
		{ name: 'headers too long for the page get equal widths', headers: ['x'.repeat(40), 'y'.repeat(40)], cells: [], widths: [4680, 4680] }
	])('column widths: $name', ({ headers, cells, widths }) => {
		expect(docxColumnWidths(headers, cells)).toEqual(widths);
	});
});
