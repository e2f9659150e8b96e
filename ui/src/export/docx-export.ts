/**
 * A note as a Word document. Word's own Title and Heading styles carry the
 * structure so the document has a navigable outline; sizes are half-points,
 * lengths twips (1440 to the inch), image sizes pixels.
 */
import {
	AlignmentType,
	BorderStyle,
	Document,
	ExternalHyperlink,
	HeadingLevel,
	ImageRun,
	Packer,
	Paragraph,
	ShadingType,
	Table,
	TableCell,
	TableRow,
	TextRun,
	VerticalAlign,
	WidthType,
	type IBorderOptions,
	type ParagraphChild
} from 'docx';
import {
	codeLabel,
	collectInlineSpans,
	displayMathOf,
	exportedDate,
	imagePlaceholderText,
	isMermaidFence,
	lexNoteBody,
	listItemContent,
	spansToText,
	splitFootnotes,
	stripHtmlComments,
	type ExportBlock,
	type ExportRequest,
	type Footnote,
	type InlineContent,
	type InlineImage,
	type InlineSpan
} from './content-model';
import { loadExportImage, onceEach, renderMermaidPng, type LoadedImage } from './export-images';

export const DOCX_COLORS = { heading: '333333', tableHeader: '505050', link: '175C94', muted: '808080' } as const;
const FOOTNOTE = '5A5A5A';
const TABLE_WIDTH = 9360;
const INCH = 1440;
const QUOTE_INDENT = 0.3 * INCH;
const LIST_INDENT = 0.25 * INCH;
const BODY = 22;
const HEADING_LEVELS = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3, HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6];

/** What the writer needs from outside; tests replace the loaders. */
export interface DocxExportPort {
	loadImage: (image: InlineImage) => Promise<LoadedImage | null>;
	renderDiagram: (source: string) => Promise<LoadedImage | null>;
	now: () => Date;
}

interface Context {
	quoteDepth: number;
	listLevel: number;
}

type Block = Paragraph | Table;

interface RunStyle {
	bold?: boolean;
	color?: string;
}

const QUOTE_BORDER: IBorderOptions = { style: BorderStyle.SINGLE, size: 12, color: '999999', space: 8 };

function indentOf(ctx: Context): number {
	return ctx.quoteDepth * QUOTE_INDENT + ctx.listLevel * LIST_INDENT;
}

function quoteBorder(ctx: Context): { border?: { left: IBorderOptions } } {
	return ctx.quoteDepth > 0 ? { border: { left: QUOTE_BORDER } } : {};
}

/** Runs of spans; `style` forces bold and a colour (table headers). */
export function runsOf(spans: InlineSpan[], style: RunStyle = {}): ParagraphChild[] {
	const out: ParagraphChild[] = [];
	for (const span of spans) {
		if (span.lineBreak) {
			out.push(new TextRun({ text: '', break: 1 }));
			continue;
		}
		if (!span.text) continue;
		const base = { text: span.text, size: BODY, bold: Boolean(span.bold || style.bold), italics: Boolean(span.italic), strike: Boolean(span.strike) };
		if (span.code || span.math) {
			out.push(
				new TextRun({ ...base, font: 'Consolas', size: 20, color: style.color ?? '505050', shading: { type: ShadingType.CLEAR, color: 'auto', fill: 'E8E8E8' } })
			);
		} else if (span.href) {
			out.push(new ExternalHyperlink({ link: span.href, children: [new TextRun({ ...base, underline: {}, color: style.color ?? DOCX_COLORS.link })] }));
		} else {
			out.push(new TextRun({ ...base, ...(style.color ? { color: style.color } : {}) }));
		}
	}
	return out;
}

/** Column widths in twips (total 9360): header-based bases, the rest shared by how much content exceeds its header. */
export function docxColumnWidths(headers: string[], cells: string[][]): number[] {
	const n = headers.length;
	if (n === 0) return [];
	const floor = Math.floor(TABLE_WIDTH / (4 * n));
	const headerLength = headers.map((h) => Math.max(1, [...h].length));
	const contentLength = headers.map((h, i) => Math.max(1, [...h].length, ...cells.map((row) => [...(row[i] ?? '')].length)));
	const totalContent = contentLength.reduce((s, v) => s + v, 0);
	const base = headerLength.map((len) => Math.max(floor, Math.round((len / totalContent) * TABLE_WIDTH), len * 130));
	const baseSum = base.reduce((s, v) => s + v, 0);
	if (baseSum >= TABLE_WIDTH) return headers.map(() => Math.round(TABLE_WIDTH / n));
	const remaining = TABLE_WIDTH - baseSum;
	const excess = contentLength.map((len, i) => Math.max(0, len - headerLength[i]!));
	const excessSum = excess.reduce((s, v) => s + v, 0);
	return base.map((b, i) => Math.round(b + (excessSum > 0 ? (excess[i]! / excessSum) * remaining : remaining / n)));
}

class DocxWriter {
	private readonly loadOnce = onceEach((src: string) => this.port.loadImage({ alt: '', src }));

	constructor(readonly port: DocxExportPort) {}

	async blocks(blocks: ExportBlock[], ctx: Context): Promise<Block[]> {
		const out: Block[] = [];
		for (const block of blocks) out.push(...(await this.block(block, ctx)));
		return out;
	}

	paragraph(ctx: Context, options: ConstructorParameters<typeof Paragraph>[0] & object): Paragraph {
		const indent = indentOf(ctx);
		const given = typeof options === 'string' ? {} : options;
		return new Paragraph({ ...quoteBorder(ctx), ...given, indent: { left: indent, ...(given.indent ?? {}) } });
	}

	async block(block: ExportBlock, ctx: Context): Promise<Block[]> {
		switch (block.type) {
			case 'heading': {
				const content = collectInlineSpans(block.inline, block.text);
				const level = Math.min(Math.max(block.level, 1), 6) - 1;
				const heading = this.paragraph(ctx, {
					heading: HEADING_LEVELS[level]!,
					spacing: { before: [360, 320, 280, 240, 220, 200][level]!, after: 160 },
					children: [new TextRun({ text: spansToText(content.spans).replace(/\n/g, ' '), bold: true, color: DOCX_COLORS.heading, size: [36, 28, 24, 22, 21, 20][level]! })]
				});
				return [heading, ...(await this.images_(content.images, ctx))];
			}
			case 'paragraph': {
				const tex = displayMathOf(block);
				if (tex !== null) return this.codeBlock(tex, 'math', ctx);
				const content = collectInlineSpans(block.inline, block.text);
				return [this.paragraph(ctx, { spacing: { after: 240 }, children: runsOf(content.spans) }), ...(await this.images_(content.images, ctx))];
			}
			case 'list': {
				const out = await this.list(block, ctx);
				if (ctx.listLevel === 0) out.push(this.paragraph(ctx, { spacing: { after: 120 } }));
				return out;
			}
			case 'code': {
				if (isMermaidFence(block.lang)) {
					const picture = await this.port.renderDiagram(block.text);
					if (picture) return [this.picture(picture, '', ctx)];
				}
				return this.codeBlock(block.text, codeLabel(block.lang), ctx);
			}
			case 'blockquote': {
				const inner = { ...ctx, quoteDepth: ctx.quoteDepth + 1 };
				return [...(await this.blocks(block.blocks, inner)), this.paragraph(ctx, { spacing: { after: 200 } })];
			}
			case 'table':
				return this.table(block, ctx);
			case 'hr':
				return [
					this.paragraph(ctx, {
						spacing: { after: 200 },
						border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: 'C8C8C8', space: 1 } }
					})
				];
			case 'html': {
				const text = stripHtmlComments(block.text).trimEnd();
				return text ? this.codeBlock(text, 'html', ctx) : [];
			}
			default:
				return [];
		}
	}

	async list(block: Extract<ExportBlock, { type: 'list' }>, ctx: Context): Promise<Block[]> {
		const out: Block[] = [];
		let n = block.start;
		const level = ctx.listLevel;
		for (const item of block.items) {
			const { content, blocks } = listItemContent(item);
			const itemCtx = { ...ctx, listLevel: level + 1 };
			const runs = runsOf(content.spans);
			if (item.task || block.ordered) {
				const lead = item.task ? new TextRun({ text: item.checked ? '\u2611 ' : '\u2610 ', size: BODY }) : new TextRun({ text: `${n}.\t`, size: BODY });
				out.push(this.paragraph(itemCtx, { indent: { hanging: LIST_INDENT }, spacing: { after: 120 }, children: [lead, ...runs] }));
			} else {
				out.push(
					new Paragraph({
						...quoteBorder(ctx),
						...(ctx.quoteDepth > 0 ? { indent: { left: indentOf(itemCtx) } } : {}),
						bullet: { level: Math.min(level, 8) },
						spacing: { after: 120 },
						children: runs
					})
				);
			}
			n++;
			out.push(...(await this.images_(content.images, itemCtx)));
			for (const nested of blocks) {
				if (nested.type === 'list') out.push(...(await this.list(nested, itemCtx)));
				else out.push(...(await this.block(nested, itemCtx)));
			}
		}
		return out;
	}

	codeBlock(text: string, label: string, ctx: Context): Paragraph[] {
		const out: Paragraph[] = [];
		const indent = indentOf(ctx);
		if (label) {
			out.push(
				new Paragraph({
					...quoteBorder(ctx),
					indent: { left: indent },
					spacing: { before: 120, after: 0 },
					children: [new TextRun({ text: label, size: 16, color: DOCX_COLORS.muted })]
				})
			);
		}
		const lines = text.split('\n');
		const side: IBorderOptions = { style: BorderStyle.SINGLE, size: 1, color: 'CCCCCC', space: 4 };
		lines.forEach((line, i) => {
			const first = i === 0;
			const last = i === lines.length - 1;
			out.push(
				new Paragraph({
					shading: { type: ShadingType.CLEAR, color: 'auto', fill: 'F0F0F0' },
					border: {
						left: ctx.quoteDepth > 0 ? QUOTE_BORDER : side,
						right: side,
						...(first ? { top: side } : {}),
						...(last ? { bottom: side } : {})
					},
					indent: { left: 0.15 * INCH + indent, right: 0.15 * INCH },
					spacing: { line: 276, before: first && !label ? 120 : 0, after: last ? 120 : 0 },
					children: [new TextRun({ text: line === '' ? ' ' : line, font: 'Courier New', size: 20 })]
				})
			);
		});
		out.push(new Paragraph({ spacing: { after: 200 } }));
		return out;
	}

	async table(block: Extract<ExportBlock, { type: 'table' }>, ctx: Context): Promise<Block[]> {
		const header = block.header.map((cell) => collectInlineSpans(cell));
		const rows = block.rows.map((row) => header.map((_, i) => collectInlineSpans(row[i] ?? [])));
		const widths = docxColumnWidths(
			header.map((h) => spansToText(h.spans)),
			rows.map((row) => row.map((c) => spansToText(c.spans)))
		);
		const images: InlineImage[] = [];
		const alignment = (i: number) =>
			block.align[i] === 'center' ? AlignmentType.CENTER : block.align[i] === 'right' ? AlignmentType.RIGHT : AlignmentType.LEFT;
		const cell = (content: InlineContent, i: number, fill: string | null, style: RunStyle) => {
			images.push(...content.images);
			return new TableCell({
				width: { size: widths[i]!, type: WidthType.DXA },
				margins: { top: 0.05 * INCH, bottom: 0.05 * INCH, left: 0.1 * INCH, right: 0.1 * INCH },
				verticalAlign: VerticalAlign.CENTER,
				...(fill ? { shading: { type: ShadingType.CLEAR, color: 'auto', fill } } : {}),
				children: [new Paragraph({ alignment: alignment(i), children: runsOf(content.spans, style) })]
			});
		};
		const table = new Table({
			width: { size: TABLE_WIDTH, type: WidthType.DXA },
			columnWidths: widths,
			...(indentOf(ctx) ? { indent: { size: indentOf(ctx), type: WidthType.DXA } } : {}),
			rows: [
				new TableRow({ tableHeader: true, cantSplit: true, children: header.map((h, i) => cell(h, i, DOCX_COLORS.tableHeader, { bold: true, color: 'FFFFFF' })) }),
				...rows.map((row, r) => new TableRow({ cantSplit: true, children: row.map((c, i) => cell(c, i, r % 2 === 0 ? 'F8F8F8' : null, {})) }))
			]
		});
		return [table, new Paragraph({ spacing: { after: 200 } }), ...(await this.images_(images, ctx))];
	}

	loadImage(image: InlineImage): Promise<LoadedImage | null> {
		return this.loadOnce(image.src);
	}

	async images_(images: InlineImage[], ctx: Context): Promise<Paragraph[]> {
		const out: Paragraph[] = [];
		for (const image of images) {
			const loaded = await this.loadImage(image);
			if (loaded) out.push(this.picture(loaded, image.alt, ctx));
			else {
				out.push(
					this.paragraph(ctx, {
						spacing: { after: 200 },
						children: [new TextRun({ text: imagePlaceholderText(image.alt, image.src), italics: true, size: 20, color: DOCX_COLORS.muted })]
					})
				);
			}
		}
		return out;
	}

	picture(image: LoadedImage, alt: string, ctx: Context): Paragraph {
		const maxWidth = Math.max(48, 624 - indentOf(ctx) / 15);
		let width = image.width / image.pixelRatio;
		let height = image.height / image.pixelRatio;
		if (width > maxWidth) {
			height = (height * maxWidth) / width;
			width = maxWidth;
		}
		if (height > 864) {
			width = (width * 864) / height;
			height = 864;
		}
		const altText = alt.trim() ? { altText: { name: alt, description: alt, title: alt } } : {};
		return this.paragraph(ctx, {
			spacing: { after: 200 },
			children: [
				new ImageRun({
					type: image.type,
					data: image.bytes,
					transformation: { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) },
					...altText
				})
			]
		});
	}

	footnotes(footnotes: Footnote[]): Paragraph[] {
		if (footnotes.length === 0) return [];
		return [
			new Paragraph({
				border: { top: { style: BorderStyle.SINGLE, size: 6, color: 'C8C8C8', space: 4 } },
				spacing: { before: 400, after: 120 },
				children: [new TextRun({ text: 'Footnotes', bold: true, size: 20, color: FOOTNOTE })]
			}),
			...footnotes.map(
				(note) =>
					new Paragraph({
						spacing: { after: 80 },
						children: [new TextRun({ text: `[${note.label}] `, bold: true, size: 18, color: FOOTNOTE }), new TextRun({ text: note.text, size: 18, color: FOOTNOTE })]
					})
			)
		];
	}
}

const pagePort = (request: ExportRequest): DocxExportPort => ({
	loadImage: (image) => loadExportImage(image.src, request.images),
	renderDiagram: renderMermaidPng,
	now: () => new Date()
});

/** The Word document of a note, as bytes. */
export async function buildDocx(request: ExportRequest, port: DocxExportPort = pagePort(request)): Promise<Uint8Array> {
	const writer = new DocxWriter(port);
	const { tokens, footnotes } = splitFootnotes(lexNoteBody(request.content));
	const body = await writer.blocks(tokens, { quoteDepth: 0, listLevel: 0 });
	const doc = new Document({
		title: request.title,
		description: 'Exported Note',
		sections: [
			{
				children: [
					new Paragraph({ heading: HeadingLevel.TITLE, spacing: { after: 200 }, children: [new TextRun({ text: request.title, bold: true, size: 48 })] }),
					new Paragraph({ spacing: { after: 400 }, children: [new TextRun({ text: `Exported: ${exportedDate(port.now())}`, italics: true, size: 20, color: DOCX_COLORS.muted })] }),
					...body,
					...writer.footnotes(footnotes)
				]
			}
		]
	});
	return new Uint8Array(await Packer.toArrayBuffer(doc));
}
