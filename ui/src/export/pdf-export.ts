/**
 * A note as an A4 PDF with real, selectable text in embedded fonts. The PDF
 * library only draws; the layout (wrapping, page breaks, tables, code chunks)
 * is ours. Every length below is in millimetres from the page's top-left
 * corner; `pt`/`yPt` convert at the point of drawing.
 */
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument, PDFString, StandardFonts, rgb, type PDFFont, type PDFImage, type PDFPage, type RGB } from 'pdf-lib';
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
	type Alignment,
	type ExportBlock,
	type ExportRequest,
	type Footnote,
	type InlineContent,
	type InlineImage,
	type InlineSpan
} from './content-model';
import { imageAsPng, loadExportImage, onceEach, renderMermaidPng, type LoadedImage } from './export-images';
import { sanitizePdfText } from './pdf-text';

const PAGE_W = 210;
const PAGE_H = 297;
const MARGIN = 20;
const CONTENT_W = PAGE_W - 2 * MARGIN;
const BOTTOM = PAGE_H - MARGIN;
const PT_PER_MM = 72 / 25.4;
const MM_PER_PX = 25.4 / 96;

const c = (r: number, g: number, b: number): RGB => rgb(r / 255, g / 255, b / 255);
const COLORS = {
	text: c(44, 44, 44),
	heading: c(51, 51, 51),
	muted: c(128, 128, 128),
	link: c(23, 92, 148),
	codeText: c(70, 70, 70),
	codeBg: c(238, 238, 238),
	blockFill: c(245, 245, 245),
	blockBorder: c(200, 200, 200),
	blockText: c(60, 60, 60),
	label: c(130, 130, 130),
	quoteBar: c(160, 160, 160),
	rule: c(200, 200, 200),
	headerFill: c(80, 80, 80),
	white: c(255, 255, 255),
	zebra: c(248, 248, 248),
	checkbox: c(90, 90, 90),
	placeholder: c(130, 130, 130),
	footnote: c(90, 90, 90)
};

/** The fonts an export embeds, from the page's own static files. */
export const EXPORT_FONT_FILES = {
	regular: '/fonts/Roboto-Regular.ttf',
	bold: '/fonts/Roboto-Bold.ttf',
	italic: '/fonts/Roboto-Italic.ttf',
	mono: '/fonts/RobotoMono-Regular.ttf'
} as const;

type FontRole = keyof typeof EXPORT_FONT_FILES;
const FALLBACK: Record<FontRole, StandardFonts> = {
	regular: StandardFonts.Helvetica,
	bold: StandardFonts.HelveticaBold,
	italic: StandardFonts.HelveticaOblique,
	mono: StandardFonts.Courier
};

let fontBytes: Promise<Partial<Record<FontRole, Uint8Array>>> | null = null;

/** Fetches the bundled fonts once per page life; a font that cannot be had is left out with a warning. */
export function exportFontFiles(fetcher: (path: string) => Promise<Uint8Array> = fetchFont): Promise<Partial<Record<FontRole, Uint8Array>>> {
	fontBytes ??= (async () => {
		const out: Partial<Record<FontRole, Uint8Array>> = {};
		for (const role of Object.keys(EXPORT_FONT_FILES) as FontRole[]) {
			const path = EXPORT_FONT_FILES[role];
			try {
				out[role] = await fetcher(path);
			} catch (error) {
				console.warn(`Failed to load bundled export font ${path}, using fallback:`, error);
			}
		}
		return out;
	})();
	return fontBytes;
}

async function fetchFont(path: string): Promise<Uint8Array> {
	const response = await fetch(path);
	if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
	return new Uint8Array(await response.arrayBuffer());
}

/** Forgets the fetched fonts (tests). */
export function resetExportFonts(): void {
	fontBytes = null;
}

interface Font {
	pdf: PDFFont;
	/** Code points the font can encode, or null when it takes anything (embedded fonts draw a blank glyph). */
	charset: Set<number> | null;
	/** Advance of each character at 1000 pt, measured once: shaping every word anew made long notes take seconds. */
	advances: Map<string, number>;
}

/** What the writer needs from outside; tests replace the image and diagram loaders. */
export interface PdfExportPort {
	fonts: () => Promise<Partial<Record<FontRole, Uint8Array>>>;
	loadImage: (image: InlineImage) => Promise<LoadedImage | null>;
	renderDiagram: (source: string) => Promise<LoadedImage | null>;
	/** The PDF library takes PNG and JPEG only: GIF and BMP are converted first. */
	toPng?: (image: LoadedImage) => Promise<LoadedImage | null>;
	now: () => Date;
}

interface Piece {
	text: string;
	span: InlineSpan;
	width: number;
	space: boolean;
}

interface RichOptions {
	size: number;
	pitch: number;
	x: number;
	width: number;
	color?: RGB;
	bold?: boolean;
}

interface OpenQuote {
	x: number;
	startPage: number;
	startY: number;
}

const pt = (mm: number) => mm * PT_PER_MM;

class PdfWriter {
	pages: PDFPage[] = [];
	y = MARGIN;
	private quotes: OpenQuote[] = [];
	private readonly loadOnce = onceEach((src: string) => this.port.loadImage({ alt: '', src }));

	constructor(
		readonly doc: PDFDocument,
		readonly fonts: Record<FontRole, Font>,
		readonly port: PdfExportPort
	) {
		this.addPage();
	}

	get page(): PDFPage {
		return this.pages[this.pages.length - 1]!;
	}

	addPage(): void {
		this.pages.push(this.doc.addPage([pt(PAGE_W), pt(PAGE_H)]));
		this.y = MARGIN;
	}

	/** Starts a new page when something `h` high would pass the bottom margin. */
	ensure(h: number): void {
		if (this.y + h > BOTTOM) this.addPage();
	}

	yPt(mm: number): number {
		return pt(PAGE_H - mm);
	}

	clean(font: Font, text: string): string {
		if (!font.charset) return text;
		let out = '';
		for (const ch of text) out += font.charset.has(ch.codePointAt(0)!) ? ch : '?';
		return out;
	}

	width(font: Font, text: string, size: number): number {
		let total = 0;
		for (const ch of text) {
			let advance = font.advances.get(ch);
			if (advance === undefined) {
				advance = font.pdf.widthOfTextAtSize(this.clean(font, ch), 1000);
				font.advances.set(ch, advance);
			}
			total += advance;
		}
		return (total * size) / 1000 / PT_PER_MM;
	}

	text(text: string, x: number, y: number, size: number, font: Font, color: RGB): void {
		const clean = this.clean(font, text);
		if (!clean) return;
		this.page.drawText(clean, { x: pt(x), y: this.yPt(y), size, font: font.pdf, color });
	}

	rect(x: number, y: number, w: number, h: number, fill?: RGB, border?: RGB, line = 0.3): void {
		this.page.drawRectangle({
			x: pt(x),
			y: this.yPt(y + h),
			width: pt(w),
			height: pt(h),
			...(fill ? { color: fill } : {}),
			...(border ? { borderColor: border, borderWidth: pt(line) } : {})
		});
	}

	line(x1: number, y1: number, x2: number, y2: number, color: RGB, width: number, page = this.page): void {
		page.drawLine({ start: { x: pt(x1), y: this.yPt(y1) }, end: { x: pt(x2), y: this.yPt(y2) }, thickness: pt(width), color });
	}

	link(x: number, y: number, w: number, h: number, href: string): void {
		const annot = this.doc.context.obj({
			Type: 'Annot',
			Subtype: 'Link',
			Rect: [pt(x), this.yPt(y + h), pt(x + w), this.yPt(y)],
			Border: [0, 0, 0],
			A: { Type: 'Action', S: 'URI', URI: PDFString.of(href) }
		});
		this.page.node.addAnnot(this.doc.context.register(annot));
	}

	checkbox(x: number, baseline: number, checked: boolean): void {
		const top = baseline - 3;
		this.rect(x, top, 3, 3, undefined, COLORS.checkbox, 0.3);
		if (checked) {
			this.line(x + 0.6, top + 1.6, x + 1.3, top + 2.4, COLORS.checkbox, 0.5);
			this.line(x + 1.3, top + 2.4, x + 2.5, top + 0.6, COLORS.checkbox, 0.5);
		}
	}

	fontOf(span: InlineSpan, forceBold = false): Font {
		if (span.code || span.math) return this.fonts.mono;
		if (span.bold || forceBold) return this.fonts.bold;
		if (span.italic) return this.fonts.italic;
		return this.fonts.regular;
	}

	// ---- rich text -------------------------------------------------------

	pieces(spans: InlineSpan[], size: number, forceBold: boolean): (Piece | 'break')[] {
		const out: (Piece | 'break')[] = [];
		for (const span of spans) {
			if (span.lineBreak) {
				out.push('break');
				continue;
			}
			if (span.checkbox !== undefined) {
				out.push({ text: '', span, width: 4, space: false });
				continue;
			}
			const text = sanitizePdfText(span.text, Boolean(span.code || span.math));
			const font = this.fontOf(span, forceBold);
			const pieceSize = span.code || span.math ? size - 0.5 : size;
			for (const part of text.match(/\s+|\S+/g) ?? []) {
				const space = /^\s+$/.test(part);
				const normal = space ? part.replace(/\s+/g, ' ') : part;
				out.push({ text: normal, span, width: this.width(font, normal, pieceSize), space });
			}
		}
		return out;
	}

	layoutLines(spans: InlineSpan[], size: number, width: number, forceBold: boolean): Piece[][] {
		const lines: Piece[][] = [[]];
		let used = 0;
		const newLine = () => {
			lines.push([]);
			used = 0;
		};
		for (const piece of this.pieces(spans, size, forceBold)) {
			if (piece === 'break') {
				newLine();
				continue;
			}
			const current = lines[lines.length - 1]!;
			if (piece.space && current.length === 0) continue;
			if (used + piece.width <= width || current.length === 0) {
				if (piece.width > width && !piece.space) {
					for (const part of this.breakByCharacters(piece, width - used, width, size)) {
						if (used + part.width > width && lines[lines.length - 1]!.length > 0) newLine();
						lines[lines.length - 1]!.push(part);
						used += part.width;
					}
					continue;
				}
				current.push(piece);
				used += piece.width;
				continue;
			}
			newLine();
			if (piece.space) continue;
			if (piece.width > width) {
				for (const part of this.breakByCharacters(piece, width, width, size)) {
					if (used + part.width > width && lines[lines.length - 1]!.length > 0) newLine();
					lines[lines.length - 1]!.push(part);
					used += part.width;
				}
				continue;
			}
			lines[lines.length - 1]!.push(piece);
			used += piece.width;
		}
		while (lines.length > 1 && lines[lines.length - 1]!.length === 0) lines.pop();
		return lines;
	}

	breakByCharacters(piece: Piece, first: number, width: number, size: number): Piece[] {
		const font = this.fontOf(piece.span);
		const pieceSize = piece.span.code || piece.span.math ? size - 0.5 : size;
		const out: Piece[] = [];
		let room = Math.max(first, 0);
		let chunk = '';
		let used = 0;
		for (const ch of piece.text) {
			const w = this.width(font, ch, pieceSize);
			if (chunk && used + w > room) {
				out.push({ ...piece, text: chunk, width: used });
				chunk = '';
				used = 0;
				room = width;
			}
			chunk += ch;
			used += w;
		}
		if (chunk) out.push({ ...piece, text: chunk, width: used });
		return out;
	}

	rich(spans: InlineSpan[], o: RichOptions): void {
		const lines = this.layoutLines(spans, o.size, o.width, Boolean(o.bold));
		for (const line of lines) {
			this.ensure(o.pitch);
			this.drawLine(line, o);
			this.y += o.pitch;
		}
	}

	drawLine(line: Piece[], o: RichOptions): void {
		let x = o.x;
		// The line's box is one pitch high, starting at the cursor; its baseline sits in the lower part.
		const baseline = this.y + o.pitch * 0.72;
		for (const piece of line) {
			const span = piece.span;
			if (span.checkbox !== undefined) {
				this.checkbox(x + 0.3, baseline, span.checkbox);
				x += piece.width;
				continue;
			}
			const font = this.fontOf(span, o.bold);
			const size = span.code || span.math ? o.size - 0.5 : o.size;
			if ((span.code || span.math) && !piece.space) {
				this.rect(x, baseline - 0.32 * o.size, piece.width, 0.42 * o.size, COLORS.codeBg);
			}
			const color = o.color ?? (span.href ? COLORS.link : span.code || span.math ? COLORS.codeText : COLORS.text);
			this.text(piece.text, x, baseline, size, font, color);
			if (span.strike) this.line(x, baseline - 0.11 * o.size, x + piece.width, baseline - 0.11 * o.size, color, 0.25);
			if (span.href && !piece.space) this.link(x, baseline - 0.35 * o.size, piece.width, 0.45 * o.size, span.href);
			x += piece.width;
		}
	}

	// ---- blocks ----------------------------------------------------------

	async blocks(blocks: ExportBlock[], x: number, width: number, listLevel = 0): Promise<void> {
		for (const block of blocks) await this.block(block, x, width, listLevel);
	}

	async block(block: ExportBlock, x: number, width: number, listLevel: number): Promise<void> {
		switch (block.type) {
			case 'heading': {
				const size = [18, 14, 12, 11.5, 11, 10.5][Math.min(block.level, 6) - 1]!;
				const content = collectInlineSpans(block.inline, block.text);
				this.ensure(size / 2 + 10);
				const lines = this.layoutLines([{ text: spansToText(content.spans).replace(/\n/g, ' '), bold: true }], size, width, true);
				for (const line of lines) {
					this.ensure(size / 2);
					this.drawLine(line, { size, pitch: size / 2, x, width, color: COLORS.heading, bold: true });
					this.y += size / 2;
				}
				this.y += 8;
				await this.inlineImages(content.images, x, width);
				return;
			}
			case 'paragraph': {
				const tex = displayMathOf(block);
				if (tex !== null) return this.codeBlock(tex.replace(/^\s*\n|\n\s*$/g, ''), 'math', x, width);
				const content = collectInlineSpans(block.inline, block.text);
				this.ensure(5);
				this.rich(content.spans, { size: 11, pitch: 5, x, width });
				this.y += 4;
				await this.inlineImages(content.images, x, width);
				return;
			}
			case 'list':
				await this.list(block, x, width, listLevel);
				this.y += 3;
				return;
			case 'code': {
				if (isMermaidFence(block.lang)) {
					const picture = await this.port.renderDiagram(block.text);
					if (picture) return this.image(picture, x, width);
				}
				return this.codeBlock(block.text, codeLabel(block.lang), x, width);
			}
			case 'blockquote': {
				const quote: OpenQuote = { x, startPage: this.pages.length - 1, startY: this.y };
				this.quotes.push(quote);
				await this.blocks(block.blocks, x + 1.2 + 4, width - 5.2, listLevel);
				this.quotes.pop();
				this.quoteBar(quote);
				this.y += 2;
				return;
			}
			case 'table':
				return this.table(block, x, width);
			case 'hr':
				this.ensure(5);
				this.line(x, this.y, x + width, this.y, COLORS.rule, 0.5);
				this.y += 8;
				return;
			case 'html': {
				const text = stripHtmlComments(block.text).trimEnd();
				if (text) return this.codeBlock(text, 'html', x, width);
				return;
			}
			case 'space':
				this.y += 4;
				return;
			default:
				this.y += 2;
		}
	}

	quoteBar(quote: OpenQuote): void {
		const last = this.pages.length - 1;
		for (let p = quote.startPage; p <= last; p++) {
			const from = p === quote.startPage ? quote.startY - 2 : MARGIN;
			const to = p === last ? this.y : BOTTOM;
			if (to <= from) continue;
			const page = this.pages[p]!;
			page.drawRectangle({ x: pt(quote.x), y: this.yPt(to), width: pt(1.2), height: pt(to - from), color: COLORS.quoteBar });
		}
	}

	async list(block: Extract<ExportBlock, { type: 'list' }>, x: number, width: number, level: number): Promise<void> {
		let n = block.start;
		for (const item of block.items) {
			const { content, blocks } = listItemContent(item);
			const markerX = x + 6;
			const textX = markerX + (block.ordered && !item.task ? 8 : 6);
			this.ensure(5);
			const baseline = this.y + 5 * 0.72;
			if (item.task) this.checkbox(markerX, baseline, item.checked);
			else if (block.ordered) this.text(`${n}.`, markerX, baseline, 11, this.fonts.regular, COLORS.text);
			else this.text(level === 0 ? '\u2022' : level === 1 ? '-' : '\u00b7', markerX, baseline, 11, this.fonts.regular, COLORS.text);
			n++;
			if (content.spans.length > 0) this.rich(content.spans, { size: 11, pitch: 5, x: textX, width: x + width - textX });
			else this.y += 5;
			await this.inlineImages(content.images, textX, x + width - textX);
			for (const nested of blocks) {
				if (nested.type === 'list') await this.list(nested, textX - 6, x + width - (textX - 6), level + 1);
				else await this.block(nested, textX, x + width - textX, level + 1);
			}
			this.y += 1;
		}
	}

	codeBlock(text: string, label: string, x: number, width: number): void {
		const font = this.fonts.mono;
		const inner = width - 8;
		const lines: string[] = [];
		for (const raw of sanitizePdfText(text, true).replace(/\t/g, '    ').split('\n')) {
			if (raw === '' || this.width(font, raw, 10) <= inner) {
				lines.push(raw);
				continue;
			}
			let chunk = '';
			let used = 0;
			for (const ch of raw) {
				const w = this.width(font, ch, 10);
				if (chunk && used + w > inner) {
					lines.push(chunk);
					chunk = '';
					used = 0;
				}
				chunk += ch;
				used += w;
			}
			lines.push(chunk);
		}
		let first = true;
		let i = 0;
		while (i < lines.length) {
			const labelRoom = first && label ? 4 : 0;
			let room = BOTTOM - this.y - 8 - labelRoom;
			if (room < 4.6) {
				this.addPage();
				room = BOTTOM - this.y - 8 - labelRoom;
			}
			const count = Math.max(1, Math.min(lines.length - i, Math.floor(room / 4.6)));
			const height = count * 4.6 + 6 + labelRoom;
			this.rect(x, this.y, width, height, COLORS.blockFill, COLORS.blockBorder, 0.3);
			let y = this.y + 4;
			if (labelRoom) {
				this.text(label, x + 4, y + 1, 8, this.fonts.regular, COLORS.label);
				y += 4;
			}
			for (let k = 0; k < count; k++) {
				this.text(lines[i + k]!, x + 4, y + 3, 10, font, COLORS.blockText);
				y += 4.6;
			}
			i += count;
			this.y += height;
			first = false;
			if (i < lines.length) this.addPage();
		}
		this.y += 4;
	}

	async table(block: Extract<ExportBlock, { type: 'table' }>, x: number, width: number): Promise<void> {
		const header = block.header.map((cell) => collectInlineSpans(cell));
		const rows = block.rows.map((row) => header.map((_, i) => collectInlineSpans(row[i] ?? [])));
		const widths = this.columnWidths(header, rows, width);
		const images: InlineImage[] = [];
		const drawRow = (cells: InlineContent[], isHeader: boolean, zebra: boolean) => {
			const laid = cells.map((cell, i) => this.layoutLines(cell.spans, 9.5, widths[i]! - 4, isHeader));
			for (const cell of cells) images.push(...cell.images);
			const lineCount = Math.max(1, ...laid.map((l) => l.length));
			const rowHeight = lineCount * 4.2 + 4;
			if (rowHeight <= BOTTOM - MARGIN) this.ensure(rowHeight);
			let done = 0;
			while (done < lineCount) {
				const room = Math.floor((BOTTOM - this.y - 4) / 4.2);
				if (room < 1) {
					this.addPage();
					continue;
				}
				const take = Math.min(lineCount - done, room);
				const h = take * 4.2 + 4;
				const fill = isHeader ? COLORS.headerFill : zebra ? COLORS.zebra : undefined;
				let cx = x;
				for (let i = 0; i < widths.length; i++) {
					const w = widths[i]!;
					if (fill) this.rect(cx, this.y, w, h, fill);
					const lines = laid[i] ?? [];
					for (let k = 0; k < take; k++) {
						const line = lines[done + k];
						if (!line) continue;
						const lineWidth = line.reduce((sum, p) => sum + p.width, 0);
						const align: Alignment = block.align[i] ?? null;
						const lx = align === 'center' ? cx + (w - lineWidth) / 2 : align === 'right' ? cx + w - 2 - lineWidth : cx + 2;
						const saved = this.y;
						this.y = saved + 2 + k * 4.2;
						this.drawLine(line, { size: 9.5, pitch: 4.2, x: lx, width: w - 4, ...(isHeader ? { color: COLORS.white, bold: true } : {}) });
						this.y = saved;
					}
					this.rect(cx, this.y, w, h, undefined, COLORS.rule, isHeader ? 0.5 : 0.3);
					cx += w;
				}
				this.y += h;
				done += take;
				if (done < lineCount) this.addPage();
			}
		};
		drawRow(header, true, false);
		rows.forEach((row, i) => drawRow(row, false, i % 2 === 0));
		this.y += 6;
		await this.inlineImages(images, x, width);
	}

	columnWidths(header: InlineContent[], rows: InlineContent[][], width: number): number[] {
		const n = header.length;
		if (n === 0) return [];
		const textWidth = (content: InlineContent, bold: boolean) =>
			Math.max(0, ...spansToText(content.spans).split('\n').map((line) => this.width(bold ? this.fonts.bold : this.fonts.regular, sanitizePdfText(line), 9.5)));
		const natural = header.map((h, i) => Math.max(textWidth(h, true), ...rows.map((r) => textWidth(r[i]!, false))) + 4);
		const minimum = header.map((h) => Math.max(14, textWidth(h, true) + 4));
		const sum = (a: number[]) => a.reduce((s, v) => s + v, 0);
		if (sum(natural) <= width) return natural.map((w) => (w / sum(natural)) * width);
		if (sum(minimum) > width) return header.map(() => width / n);
		const extra = width - sum(minimum);
		const wants = natural.map((w, i) => Math.max(0, w - minimum[i]!));
		const wanted = sum(wants);
		return minimum.map((m, i) => m + (wanted > 0 ? (wants[i]! / wanted) * extra : extra / n));
	}

	async inlineImages(images: InlineImage[], x: number, width: number): Promise<void> {
		for (const image of images) {
			const loaded = await this.loadImage(image);
			if (!loaded) this.placeholder(imagePlaceholderText(image.alt, image.src), x, width);
			else await this.image(loaded, x, width);
		}
	}

	loadImage(image: InlineImage): Promise<LoadedImage | null> {
		return this.loadOnce(image.src);
	}

	async image(loaded: LoadedImage, x: number, width: number): Promise<void> {
		let w = (loaded.width / loaded.pixelRatio) * MM_PER_PX;
		let h = (loaded.height / loaded.pixelRatio) * MM_PER_PX;
		if (!(w > 0 && h > 0)) return this.placeholder('[image: could not be measured]', x, width);
		if (w > width) {
			h = (h * width) / w;
			w = width;
		}
		const maxH = BOTTOM - MARGIN;
		if (h > maxH) {
			w = (w * maxH) / h;
			h = maxH;
		}
		let embedded: PDFImage;
		try {
			const drawable = loaded.type === 'gif' || loaded.type === 'bmp' ? await (this.port.toPng ?? imageAsPng)(loaded) : loaded;
			if (!drawable) throw new Error('image could not be converted');
			embedded = drawable.type === 'jpg' ? await this.doc.embedJpg(drawable.bytes) : await this.doc.embedPng(drawable.bytes);
		} catch {
			return this.placeholder('[image: could not be embedded]', x, width);
		}
		this.ensure(h);
		this.page.drawImage(embedded, { x: pt(x), y: this.yPt(this.y + h), width: pt(w), height: pt(h) });
		this.y += h + 4;
	}

	placeholder(text: string, x: number, width: number): void {
		this.rich([{ text, italic: true }], { size: 9.5, pitch: 4.4, x, width, color: COLORS.placeholder });
		this.y += 3;
	}

	footnotes(footnotes: Footnote[]): void {
		if (footnotes.length === 0) return;
		this.ensure(16);
		this.line(MARGIN, this.y, MARGIN + CONTENT_W / 3, this.y, COLORS.rule, 0.3);
		this.y += 6;
		this.text('Footnotes', MARGIN, this.y + 3, 10, this.fonts.bold, COLORS.footnote);
		this.y += 6;
		for (const note of footnotes) {
			this.ensure(4.4);
			this.text(`[${note.label}]`, MARGIN, this.y + 4.4 * 0.72, 9, this.fonts.regular, COLORS.footnote);
			this.rich(collectInlineSpans([], note.text).spans, { size: 9, pitch: 4.4, x: MARGIN + 10, width: CONTENT_W - 10, color: COLORS.footnote });
			this.y += 1;
		}
	}

	pageNumbers(): void {
		const n = this.pages.length;
		this.pages.forEach((page, i) => {
			const label = `Page ${i + 1} of ${n}`;
			const w = this.width(this.fonts.regular, label, 9);
			page.drawText(this.clean(this.fonts.regular, label), {
				x: pt((PAGE_W - w) / 2),
				y: pt(10),
				size: 9,
				font: this.fonts.regular.pdf,
				color: COLORS.muted
			});
		});
	}
}

async function embedFonts(doc: PDFDocument, bytes: Partial<Record<FontRole, Uint8Array>>): Promise<Record<FontRole, Font>> {
	doc.registerFontkit(fontkit);
	const out = {} as Record<FontRole, Font>;
	for (const role of Object.keys(EXPORT_FONT_FILES) as FontRole[]) {
		const file = bytes[role];
		let pdf: PDFFont | null = null;
		if (file) {
			try {
				pdf = await doc.embedFont(file, { subset: true });
			} catch (error) {
				console.warn(`Failed to load bundled export font ${EXPORT_FONT_FILES[role]}, using fallback:`, error);
			}
		}
		pdf ??= await doc.embedFont(FALLBACK[role]);
		out[role] = { pdf, charset: new Set(pdf.getCharacterSet()), advances: new Map() };
	}
	return out;
}

const pagePort = (request: ExportRequest): PdfExportPort => ({
	fonts: () => exportFontFiles(),
	loadImage: (image) => loadExportImage(image.src, request.images),
	renderDiagram: renderMermaidPng,
	toPng: imageAsPng,
	now: () => new Date()
});

/** The PDF document of a note, as bytes. */
export async function buildPdf(request: ExportRequest, port: PdfExportPort = pagePort(request)): Promise<Uint8Array> {
	const doc = await PDFDocument.create();
	doc.setTitle(request.title);
	doc.setSubject('Exported Note');
	doc.setCreator('Pellimar');
	const fonts = await embedFonts(doc, await port.fonts());
	const writer = new PdfWriter(doc, fonts, port);

	const titleLines = writer.layoutLines([{ text: sanitizePdfText(request.title), bold: true }], 24, CONTENT_W, true);
	for (const line of titleLines) {
		writer.drawLine(line, { size: 24, pitch: 10, x: MARGIN, width: CONTENT_W, color: COLORS.text, bold: true });
		writer.y += 10;
	}
	writer.y += 10;
	writer.text(`Exported: ${exportedDate(port.now())}`, MARGIN, writer.y + 3, 10, fonts.regular, COLORS.muted);
	writer.y += 15;

	const { tokens, footnotes } = splitFootnotes(lexNoteBody(request.content));
	await writer.blocks(tokens, MARGIN, CONTENT_W);
	writer.footnotes(footnotes);
	writer.pageNumbers();
	return doc.save();
}
