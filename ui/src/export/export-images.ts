/**
 * Images and diagrams for exports: fetched, measured from their bytes, and
 * turned into PNG where the document writers cannot take the format.
 *
 * A web image is never fetched: a note opened here must not make a request
 * leave the machine, so remote images export as their placeholder. A local
 * image is read only through the host's grant, which refuses anything outside
 * the note's own folder and its tracked folder.
 */
import { resolveImageSrc, type ImageResolution, type ImageResolveContext } from '../editor/image-resolve';
import { renderMermaidSvg } from '../editor/diagram-render';

export type ExportImageType = 'png' | 'gif' | 'bmp' | 'jpg';

/** An image ready for a document writer. */
export interface LoadedImage {
	bytes: Uint8Array;
	type: ExportImageType;
	width: number;
	height: number;
	pixelRatio: number;
}

export const IMAGE_TIMEOUT_MS = 10_000;

/** What loading needs from the page; tests replace it. */
export interface ImageLoadPort {
	resolve(src: string, context: ImageResolveContext): Promise<ImageResolution>;
	fetchBytes(url: string, timeoutMs: number): Promise<Uint8Array | null>;
	/** Draws bytes the writers cannot take (SVG, WebP, …) and answers PNG, or null. */
	rasterise(bytes: Uint8Array, mime: string): Promise<LoadedImage | null>;
}

/** Fetches an address, giving up after `timeoutMs`; null on any failure. */
export async function fetchWithTimeout(url: string, timeoutMs: number): Promise<Uint8Array | null> {
	const controller = new AbortController();
	const timer = setTimeout(() => controller.abort(), timeoutMs);
	try {
		const response = await fetch(url, { signal: controller.signal });
		if (!response.ok) return null;
		return new Uint8Array(await response.arrayBuffer());
	} catch {
		return null;
	} finally {
		clearTimeout(timer);
	}
}

function decodeDataUri(src: string): { bytes: Uint8Array; mime: string } | null {
	const match = /^data:([^;,]*)((?:;[^;,]*)*),([\s\S]*)$/i.exec(src.trim());
	if (!match) return null;
	const mime = (match[1] || 'text/plain').toLowerCase();
	const base64 = /;base64/i.test(match[2] ?? '');
	try {
		if (base64) {
			const binary = atob((match[3] ?? '').replace(/\s+/g, ''));
			return { bytes: Uint8Array.from(binary, (c) => c.charCodeAt(0)), mime };
		}
		return { bytes: new TextEncoder().encode(decodeURIComponent(match[3] ?? '')), mime };
	} catch {
		return null;
	}
}

function imageElement(url: string): Promise<HTMLImageElement> {
	const image = new Image();
	return new Promise((resolve, reject) => {
		image.onload = () => resolve(image);
		image.onerror = () => reject(new Error('image did not load'));
		image.src = url;
	});
}

/** One load per source for the length of one export: a note often shows the same image twice. */
export function onceEach<T>(load: (key: string) => Promise<T>): (key: string) => Promise<T> {
	const pending = new Map<string, Promise<T>>();
	return (key) => {
		let p = pending.get(key);
		if (!p) {
			p = load(key);
			pending.set(key, p);
		}
		return p;
	};
}

async function rasteriseInPage(bytes: Uint8Array, mime: string): Promise<LoadedImage | null> {
	if (typeof document === 'undefined' || typeof Image === 'undefined') return null;
	const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime || 'application/octet-stream' }));
	try {
		const image = await imageElement(url);
		const width = image.naturalWidth;
		const height = image.naturalHeight;
		if (!(width > 0 && height > 0)) return null;
		return await canvasPng(width, height, 1, (ctx) => ctx.drawImage(image, 0, 0, width, height));
	} catch {
		return null;
	} finally {
		URL.revokeObjectURL(url);
	}
}

async function canvasPng(
	width: number,
	height: number,
	ratio: number,
	draw: (ctx: CanvasRenderingContext2D) => void,
	background?: string
): Promise<LoadedImage | null> {
	const canvas = document.createElement('canvas');
	canvas.width = Math.max(1, Math.round(width * ratio));
	canvas.height = Math.max(1, Math.round(height * ratio));
	const ctx = canvas.getContext('2d');
	if (!ctx) return null;
	if (background) {
		ctx.fillStyle = background;
		ctx.fillRect(0, 0, canvas.width, canvas.height);
	}
	ctx.scale(ratio, ratio);
	draw(ctx);
	const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
	if (!blob) return null;
	return { bytes: new Uint8Array(await blob.arrayBuffer()), type: 'png', width, height, pixelRatio: ratio };
}

/** A GIF or BMP drawn and taken as PNG (its first frame), for writers that take only PNG and JPEG. */
export function imageAsPng(image: LoadedImage): Promise<LoadedImage | null> {
	if (image.type === 'png' || image.type === 'jpg') return Promise.resolve(image);
	return rasteriseInPage(image.bytes, image.type === 'gif' ? 'image/gif' : 'image/bmp');
}

const pagePort: ImageLoadPort = {
	resolve: (src, context) => resolveImageSrc(src, context),
	fetchBytes: fetchWithTimeout,
	rasterise: rasteriseInPage
};

function u16be(b: Uint8Array, i: number): number {
	return ((b[i] ?? 0) << 8) | (b[i + 1] ?? 0);
}
function u16le(b: Uint8Array, i: number): number {
	return (b[i] ?? 0) | ((b[i + 1] ?? 0) << 8);
}
function u32be(b: Uint8Array, i: number): number {
	return (((b[i] ?? 0) << 24) | ((b[i + 1] ?? 0) << 16) | ((b[i + 2] ?? 0) << 8) | (b[i + 3] ?? 0)) >>> 0;
}
function i32le(b: Uint8Array, i: number): number {
	return (b[i] ?? 0) | ((b[i + 1] ?? 0) << 8) | ((b[i + 2] ?? 0) << 16) | ((b[i + 3] ?? 0) << 24);
}

function jpegSize(b: Uint8Array): { width: number; height: number } | null {
	let i = 2;
	while (i + 9 < b.length) {
		if (b[i] !== 0xff) {
			i++;
			continue;
		}
		const marker = b[i + 1]!;
		if (marker === 0xff) {
			i++;
			continue;
		}
		if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
			i += 2;
			continue;
		}
		if (marker === 0xd9 || marker === 0xda) return null;
		if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
			return { height: u16be(b, i + 5), width: u16be(b, i + 7) };
		}
		i += 2 + u16be(b, i + 2);
	}
	return null;
}

/** The type and pixel size read from an image's own bytes, or null for another format. */
export function measureImage(b: Uint8Array): { type: ExportImageType; width: number; height: number } | null {
	if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) {
		return { type: 'png', width: u32be(b, 16), height: u32be(b, 20) };
	}
	if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) {
		return { type: 'gif', width: u16le(b, 6), height: u16le(b, 8) };
	}
	if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) {
		return { type: 'bmp', width: i32le(b, 18), height: Math.abs(i32le(b, 22)) };
	}
	if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
		const size = jpegSize(b);
		return size ? { type: 'jpg', ...size } : null;
	}
	return null;
}

function sniffMime(b: Uint8Array): string {
	const head = new TextDecoder().decode(b.slice(0, 256)).trimStart();
	if (head.startsWith('<svg') || head.startsWith('<?xml')) return 'image/svg+xml';
	if (b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46) return 'image/webp';
	return '';
}

/** Loads an image for an export, or null when it cannot be had (the writer then shows its placeholder). */
export async function loadExportImage(src: string, context: ImageResolveContext | null, port: ImageLoadPort = pagePort): Promise<LoadedImage | null> {
	try {
		const trimmed = src.trim();
		if (!trimmed) return null;
		let bytes: Uint8Array | null;
		let mime = '';
		const data = /^data:/i.test(trimmed) ? decodeDataUri(trimmed) : null;
		if (data) {
			bytes = data.bytes;
			mime = data.mime;
		} else {
			if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(trimmed) && !/^[A-Za-z]:[\\/]/.test(trimmed)) return null;
			if (!context) return null;
			const resolved = await port.resolve(trimmed, context);
			if (!resolved.ok) return null;
			bytes = await port.fetchBytes(resolved.url, IMAGE_TIMEOUT_MS);
		}
		if (!bytes || bytes.length === 0) return null;
		const measured = measureImage(bytes);
		if (measured && measured.width > 0 && measured.height > 0) return { bytes, ...measured, pixelRatio: 1 };
		return await port.rasterise(bytes, mime || sniffMime(bytes));
	} catch {
		return null;
	}
}

/** Colours of diagrams in exports, whatever the page's theme. */
export const MERMAID_EXPORT_THEME = {
	primary: '#26a6a6',
	text: '#282728',
	mutedText: '#5a585a',
	background: '#faf9f5',
	canvas: '#ffffff'
} as const;

function alpha(hex: string, opacity: number): string {
	const n = parseInt(hex.slice(1), 16);
	return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${opacity})`;
}

/** A Mermaid source rendered in light colours and rasterised, or null when it does not render. */
export async function renderMermaidPng(source: string): Promise<LoadedImage | null> {
	try {
		const svg = await renderMermaidSvg(source, { darkMode: false, themeVariables: mermaidExportThemeVariables() });
		return await rasteriseDiagramSvg(new XMLSerializer().serializeToString(svg));
	} catch {
		return null;
	}
}

/** Theme variables handed to the diagram renderer for exports. */
export function mermaidExportThemeVariables(): Record<string, string> {
	const t = MERMAID_EXPORT_THEME;
	return {
		primaryColor: alpha(t.primary, 0.1),
		primaryBorderColor: alpha(t.primary, 0.55),
		secondaryColor: alpha(t.primary, 0.06),
		tertiaryColor: alpha(t.primary, 0.04),
		primaryTextColor: t.text,
		secondaryTextColor: t.text,
		tertiaryTextColor: t.text,
		textColor: t.text,
		lineColor: t.mutedText,
		edgeLabelBackground: t.background,
		background: t.canvas
	};
}

/** The drawing size of a rendered diagram: its viewBox, else a max-width style with a height attribute. */
export function svgSize(svg: Element): { width: number; height: number } | null {
	const box = (svg.getAttribute('viewBox') ?? '').trim().split(/[\s,]+/).map(Number);
	if (box.length === 4 && box[2]! > 0 && box[3]! > 0) return { width: box[2]!, height: box[3]! };
	const maxWidth = /max-width:\s*([\d.]+)px/.exec(svg.getAttribute('style') ?? '');
	const height = Number.parseFloat(svg.getAttribute('height') ?? '');
	if (maxWidth && Number(maxWidth[1]) > 0 && height > 0) return { width: Number(maxWidth[1]), height };
	return null;
}

/** A rendered diagram's SVG text as a PNG at twice its size on white, or null. */
export async function rasteriseDiagramSvg(svgText: string): Promise<LoadedImage | null> {
	if (typeof DOMParser === 'undefined') return null;
	const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
	const root = doc.documentElement;
	if (!root || root.nodeName.toLowerCase() !== 'svg' || doc.querySelector('parsererror')) return null;
	const size = svgSize(root);
	if (!size) return null;
	root.setAttribute('width', String(size.width));
	root.setAttribute('height', String(size.height));
	const text = new XMLSerializer().serializeToString(root);
	const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
	try {
		const image = await imageElement(url);
		const png = await canvasPng(size.width, size.height, 2, (ctx) => ctx.drawImage(image, 0, 0, size.width, size.height), '#ffffff');
		return png ? { ...png, width: size.width, height: size.height } : null;
	} catch {
		return null;
	} finally {
		URL.revokeObjectURL(url);
	}
}
