/**
 * Images are shrunk before they are stored with a note: at most 2560 px on
 * the longer side, re-encoded (WebP where the platform can write it, else
 * PNG for images with transparency and JPEG for the rest). Camera metadata
 * (EXIF, with its location) never survives: an image that carries it is
 * always re-encoded.
 */
export const MAX_IMAGE_SIDE = 2560;
export const ENCODE_QUALITY = 0.85;

export type OptimizeVerdict = 'passthrough' | 'reencoded-webp' | 'reencoded-png' | 'reencoded-jpeg';

export interface OptimizedImage {
	bytes: Uint8Array;
	mimeType: string;
	extension: string;
	verdict: OptimizeVerdict;
}

/** Decoding and encoding; the page's is the canvas, tests hand in their own. */
export interface ImageCodec {
	decode(bytes: Uint8Array, mimeType: string): Promise<DecodedImage>;
}

export interface DecodedImage {
	width: number;
	height: number;
	/** Draws scaled to the size and encodes; null when the platform produced nothing of that type. */
	encode(width: number, height: number, mimeType: string, quality: number): Promise<Uint8Array | null>;
	/** True when any pixel at that size is not fully opaque. */
	hasAlpha(width: number, height: number): boolean;
	close(): void;
}

const PASSTHROUGH = new Set(['gif', 'svg', 'webp', 'avif']);

/** The size after scaling the longer side down to the limit (never up), each side at least 1 px. */
export function scaledSize(width: number, height: number, limit = MAX_IMAGE_SIDE): { width: number; height: number } {
	const longer = Math.max(width, height);
	if (longer <= limit) return { width, height };
	const scale = limit / longer;
	return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function ascii(bytes: Uint8Array, at: number, length: number): string {
	return String.fromCharCode(...bytes.subarray(at, at + length));
}

/** True when the image carries a metadata block: JPEG APP1 "Exif", PNG eXIf, WebP EXIF. */
export function hasMetadataBlock(bytes: Uint8Array): boolean {
	if (bytes[0] === 0xff && bytes[1] === 0xd8) {
		let at = 2;
		while (at + 4 <= bytes.length && bytes[at] === 0xff) {
			const marker = bytes[at + 1]!;
			if (marker === 0xda || marker === 0xd9) return false;
			if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
				at += 2;
				continue;
			}
			const length = (bytes[at + 2]! << 8) | bytes[at + 3]!;
			if (marker === 0xe1 && ascii(bytes, at + 4, 4) === 'Exif') return true;
			at += 2 + length;
		}
		return false;
	}
	if (bytes[0] === 0x89 && ascii(bytes, 1, 3) === 'PNG') {
		let at = 8;
		while (at + 8 <= bytes.length) {
			const length = ((bytes[at]! << 24) >>> 0) + (bytes[at + 1]! << 16) + (bytes[at + 2]! << 8) + bytes[at + 3]!;
			const type = ascii(bytes, at + 4, 4);
			if (type === 'eXIf') return true;
			if (type === 'IEND') return false;
			at += 12 + length;
		}
		return false;
	}
	if (ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') {
		let at = 12;
		while (at + 8 <= bytes.length) {
			const type = ascii(bytes, at, 4);
			const length = bytes[at + 4]! + (bytes[at + 5]! << 8) + (bytes[at + 6]! << 16) + ((bytes[at + 7]! << 24) >>> 0);
			if (type === 'EXIF') return true;
			at += 8 + length + (length % 2);
		}
	}
	return false;
}

const EXTENSION_OF: Record<string, string> = { 'image/webp': 'webp', 'image/png': 'png', 'image/jpeg': 'jpg' };

export async function optimizeImage(bytes: Uint8Array, mimeType: string, extension: string, codec: ImageCodec = canvasCodec): Promise<OptimizedImage> {
	const source: OptimizedImage = { bytes, mimeType, extension, verdict: 'passthrough' };
	if (PASSTHROUGH.has(extension.toLowerCase())) return source;
	let image: DecodedImage;
	try {
		image = await codec.decode(bytes, mimeType);
	} catch {
		console.warn('[optimizeImage] could not decode source bytes, storing original');
		return source;
	}
	try {
		const size = scaledSize(image.width, image.height);
		let type = 'image/webp';
		let out = await image.encode(size.width, size.height, type, ENCODE_QUALITY);
		if (!out) {
			type = image.hasAlpha(size.width, size.height) ? 'image/png' : 'image/jpeg';
			out = await image.encode(size.width, size.height, type, ENCODE_QUALITY);
		}
		if (!out) return source;
		if (!hasMetadataBlock(bytes) && out.length >= bytes.length) return source;
		const ext = EXTENSION_OF[type] ?? extension;
		return { bytes: out, mimeType: type, extension: ext, verdict: `reencoded-${ext === 'jpg' ? 'jpeg' : ext}` as OptimizeVerdict };
	} catch {
		console.warn('[optimizeImage] re-encode failed, storing original');
		return source;
	} finally {
		image.close();
	}
}

/** The canvas of the page: decoding applies the orientation the image records. */
export const canvasCodec: ImageCodec = {
	async decode(bytes, mimeType) {
		const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mimeType }), { imageOrientation: 'from-image' });
		let canvas: HTMLCanvasElement | null = null;
		const draw = (width: number, height: number): CanvasRenderingContext2D => {
			if (!canvas || canvas.width !== width || canvas.height !== height) {
				canvas = document.createElement('canvas');
				canvas.width = width;
				canvas.height = height;
				const ctx = canvas.getContext('2d')!;
				ctx.imageSmoothingEnabled = true;
				ctx.imageSmoothingQuality = 'high';
				ctx.drawImage(bitmap, 0, 0, width, height);
			}
			return canvas.getContext('2d')!;
		};
		return {
			width: bitmap.width,
			height: bitmap.height,
			async encode(width, height, type, quality) {
				draw(width, height);
				const blob = await new Promise<Blob | null>((resolve) => canvas!.toBlob(resolve, type, quality));
				// A platform that cannot write the type falls back to PNG silently: that is not the type asked for.
				if (!blob || blob.type !== type) return null;
				return new Uint8Array(await blob.arrayBuffer());
			},
			hasAlpha(width, height) {
				const data = draw(width, height).getImageData(0, 0, width, height).data;
				for (let i = 3; i < data.length; i += 4) if (data[i]! < 255) return true;
				return false;
			},
			close() {
				bitmap.close();
			}
		};
	}
};
