/**
 * The arithmetic of diagrams that does not need the diagram renderer:
 * reserved heights, display widths, label contrast and lightbox zoom.
 */
import { writable, type Readable } from 'svelte/store';

export const DEFAULT_RESERVED_HEIGHT = 240;
const MAX_MEASURED = 128;

/** Last measured heights per source, oldest dropped first. */
export class ReservedHeights {
	private readonly heights = new Map<string, number>();

	record(source: string, height: number): void {
		this.heights.delete(source);
		this.heights.set(source, Math.ceil(height));
		if (this.heights.size > MAX_MEASURED) {
			const oldest = this.heights.keys().next().value;
			if (oldest !== undefined) this.heights.delete(oldest);
		}
	}

	/** The height to reserve, and whether it is only an estimate. */
	reserve(source: string): { height: number; estimated: boolean } {
		const known = this.heights.get(source);
		return known === undefined ? { height: DEFAULT_RESERVED_HEIGHT, estimated: true } : { height: known, estimated: false };
	}
}

/** A diagram is shown somewhat larger than drawn, but never wider than its pane allows. */
export function diagramDisplayWidth(natural: number, column: number | null, pane: number | null): number {
	const grown = natural * 1.3;
	if (column === null || pane === null) return column === null ? grown : Math.min(grown, column * 1.25);
	if (pane <= 32) return Math.min(grown, column * 1.25);
	return Math.min(grown, column * 1.25, pane - 32);
}

function channel(c: number): number {
	const s = c / 255;
	return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance([r, g, b]: readonly [number, number, number]): number {
	return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrastRatio(a: readonly [number, number, number], b: readonly [number, number, number]): number {
	const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x) as [number, number];
	return (hi + 0.05) / (lo + 0.05);
}

const LIGHT_TEXT = [0xed, 0xe0, 0xce] as const;
const DARK_TEXT = [0x28, 0x27, 0x28] as const;

/** The label colour for a node fill, or null when the current text colour reads well enough. */
export function repairedLabelColour(text: readonly [number, number, number], fill: readonly [number, number, number]): string | null {
	if (contrastRatio(text, fill) >= 4.5) return null;
	const light = contrastRatio(LIGHT_TEXT, fill);
	const dark = contrastRatio(DARK_TEXT, fill);
	if (Math.max(light, dark) >= 4.5) return light >= dark ? '#ede0ce' : '#282728';
	return contrastRatio([0, 0, 0], fill) >= contrastRatio([255, 255, 255], fill) ? '#000000' : '#ffffff';
}

export const MIN_ZOOM = 0.15;
export const MAX_ZOOM = 6;
export const ZOOM_FACTOR = 1.25;

export function clampZoom(zoom: number): number {
	return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function fitZoom(natural: { width: number; height: number }, stage: { width: number; height: number }, documentWidth: number): number {
	return clampZoom(
		Math.min((1.4 * documentWidth) / natural.width, (0.9 * stage.width) / natural.width, (0.9 * stage.height) / natural.height)
	);
}

export function wheelZoom(zoom: number, deltaY: number): number {
	return clampZoom(zoom * Math.exp(-0.0015 * deltaY));
}

export interface LightboxTarget {
	el: Element;
	label: string;
}

export interface LightboxStore extends Readable<LightboxTarget | null> {
	open(el: Element, label?: string): void;
	close(): void;
}

export function createLightboxStore(): LightboxStore {
	const { subscribe, set } = writable<LightboxTarget | null>(null);
	return {
		subscribe,
		open: (el, label = 'Diagram') => set({ el, label }),
		close: () => set(null)
	};
}

export const mermaidLightboxStore = createLightboxStore();
