/**
 * Mermaid diagrams to SVG elements. The renderer loads on first need; renders
 * run one at a time through one queue (the renderer keeps global state), with
 * its strict security level, the page's colours, and the source cleaned by
 * `guardMermaidSource`. The SVG text is parsed in an inert document, stripped
 * of anything that could run or fetch, and only then adopted into the page.
 */
import { guardMermaidSource, stripRemoteImages } from './mermaid-guard';
import { repairedLabelColour } from './diagram-layout';

type MermaidModule = typeof import('mermaid');
type Mermaid = MermaidModule['default'];

let loading: Promise<Mermaid> | null = null;

export function loadDiagramRenderer(): Promise<Mermaid> {
	if (!loading) {
		loading = import('mermaid').then(
			(module) => module.default,
			(error: unknown) => {
				loading = null;
				throw error;
			}
		);
	}
	return loading;
}

export interface DiagramThemeOptions {
	themeVariables?: Record<string, string>;
	darkMode?: boolean;
}

const LIGHT_PRIMARY = '#26a6a6';
const DARK_PRIMARY = '#4cbaba';

function cssVariable(name: string): string {
	if (typeof getComputedStyle !== 'function') return '';
	return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

/** A six-digit hex colour at the given alpha; other colour forms are passed through. */
export function withAlpha(colour: string, alpha: number): string {
	const hex = /^#([0-9a-f]{6})$/i.exec(colour.trim());
	if (!hex) return colour;
	const n = Number.parseInt(hex[1] ?? '0', 16);
	return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export function isDarkMode(): boolean {
	return typeof document !== 'undefined' && document.documentElement.classList.contains('dark');
}

/** Theme variables read from the page's own CSS variables. */
export function pageThemeVariables(dark = isDarkMode()): Record<string, string> {
	const primary = cssVariable('--primary') || (dark ? DARK_PRIMARY : LIGHT_PRIMARY);
	const vars: Record<string, string> = {
		fontSize: '14px',
		primaryColor: withAlpha(primary, 0.1),
		primaryBorderColor: withAlpha(primary, 0.55),
		secondaryColor: withAlpha(primary, 0.06),
		tertiaryColor: withAlpha(primary, 0.04)
	};
	const optional: [string, string[]][] = [
		['--text', ['primaryTextColor', 'textColor']],
		['--text-muted', ['lineColor']],
		['--bg', ['edgeLabelBackground']],
		['--font-mono', ['fontFamily']]
	];
	for (const [name, keys] of optional) {
		const value = cssVariable(name);
		if (value) for (const key of keys) vars[key] = value;
	}
	return vars;
}

let queue: Promise<unknown> = Promise.resolve();
let nextId = 0;

/** Runs renders strictly one after another; a failed one does not stop the next. */
function enqueue<T>(work: () => Promise<T>): Promise<T> {
	const run = queue.then(work, work);
	queue = run.catch(() => undefined);
	return run;
}

const EVENT_ATTRIBUTE = /^on/i;
const UNSAFE_URL = /^\s*(?:javascript|vbscript|data(?!:image\/))/i;

/** Removes what could run or fetch from rendered SVG; labels are plain text by then. */
export function neutraliseSvg(svg: Element): void {
	for (const el of [...svg.querySelectorAll('script, iframe, object, embed, foreignObject script')]) el.remove();
	for (const el of [svg, ...svg.querySelectorAll('*')]) {
		for (const attr of [...el.attributes]) {
			const name = attr.name.toLowerCase();
			if (EVENT_ATTRIBUTE.test(name)) el.removeAttribute(attr.name);
			else if ((name === 'href' || name === 'xlink:href' || name === 'src') && UNSAFE_URL.test(attr.value)) el.removeAttribute(attr.name);
		}
	}
	stripRemoteImages(svg);
	stripStyleUrls(svg);
}

const CSS_URL = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/gi;

/** CSS text with every `url()` that names anything but a fragment of the diagram replaced by `none`, and no imports. */
export function localCssOnly(css: string): string {
	return css
		.replace(/@import[^;]*;?/gi, '')
		.replace(CSS_URL, (whole, dq?: string, sq?: string, bare?: string) => ((dq ?? sq ?? bare ?? '').trim().startsWith('#') ? whole : 'none'));
}

/**
 * Style sheets and presentation attributes of the SVG may point only inside
 * the diagram (`url(#marker)`); anything else would be a request the note made.
 */
function stripStyleUrls(svg: Element): void {
	for (const style of svg.querySelectorAll('style')) style.textContent = localCssOnly(style.textContent ?? '');
	for (const el of [svg, ...svg.querySelectorAll('*')]) {
		for (const attr of [...el.attributes]) {
			if (!/url\(|@import/i.test(attr.value)) continue;
			const cleaned = localCssOnly(attr.value);
			if (cleaned !== attr.value) el.setAttribute(attr.name, cleaned);
		}
	}
}

function parseColour(text: string): [number, number, number] | null {
	const value = text.trim().toLowerCase();
	const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(value);
	if (hex) {
		const digits = hex[1] ?? '';
		const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
		const n = Number.parseInt(full, 16);
		return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
	}
	const rgb = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(value);
	if (!rgb) return null;
	const alpha = rgb[4] === undefined ? 1 : rgb[4].endsWith('%') ? Number.parseFloat(rgb[4]) / 100 : Number(rgb[4]);
	if (alpha < 1) return null;
	return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
}

/** Node labels keep a readable colour on whatever fill the diagram's author chose. */
function repairLabelContrast(svg: SVGSVGElement): void {
	if (typeof getComputedStyle !== 'function') return;
	for (const node of svg.querySelectorAll('g.node')) {
		const label = node.querySelector('.nodeLabel, .label text, text') as SVGElement | HTMLElement | null;
		if (!label || label.style.color || label.getAttribute('fill')) continue;
		const shape = [...node.querySelectorAll('rect, circle, ellipse, polygon, path')].find((el) => !el.closest('.label'));
		if (!shape) continue;
		const fill = parseColour(getComputedStyle(shape).fill);
		const text = parseColour(getComputedStyle(label).color || getComputedStyle(label).fill);
		if (!fill || !text) continue;
		const repaired = repairedLabelColour(text, fill);
		if (repaired) {
			label.style.color = repaired;
			label.style.fill = repaired;
		}
	}
}

/**
 * Settings a diagram's own `%%{init}%%` directive or front matter may not
 * change: the renderer's defaults, plus the theme's CSS, variables and fonts,
 * which would let a note put its own style sheet (and its requests) into the page.
 */
export const DIAGRAM_SECURE_KEYS = [
	'secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges',
	'themeCSS', 'themeVariables', 'fontFamily', 'altFontFamily'
];

/** The renderer's settings before each render. */
export function diagramRendererConfig(options: DiagramThemeOptions = {}): Parameters<Mermaid['initialize']>[0] {
	const darkMode = options.darkMode ?? isDarkMode();
	return {
		secure: DIAGRAM_SECURE_KEYS,
		startOnLoad: false,
		securityLevel: 'strict',
		theme: 'base',
		darkMode,
		fontSize: 14,
		sequence: { actorFontWeight: 600, noteFontWeight: 600, messageFontWeight: 600 },
		themeVariables: options.themeVariables ?? pageThemeVariables(darkMode)
	};
}

function initialise(mermaid: Mermaid, options: DiagramThemeOptions): void {
	mermaid.initialize(diagramRendererConfig(options));
}

/** Parses rendered SVG text in an inert document and hands back a cleaned element of `doc`. */
export function svgElementFrom(svgText: string, doc: Document = document): SVGSVGElement {
	// A parsed document runs no script and loads nothing; the element is checked before it is adopted.
	const inert = new DOMParser().parseFromString(`<!doctype html><body>${svgText}`, 'text/html');
	const svg = inert.body.querySelector('svg');
	if (!svg) throw new Error('diagram renderer produced no SVG');
	neutraliseSvg(svg);
	return doc.importNode(svg, true) as SVGSVGElement;
}

async function renderNow(source: string, options: DiagramThemeOptions): Promise<SVGSVGElement> {
	const guarded = guardMermaidSource(source);
	const mermaid = await loadDiagramRenderer();
	initialise(mermaid, options);
	const id = `pl-mermaid-${++nextId}`;
	try {
		const { svg } = await mermaid.render(id, guarded);
		const element = svgElementFrom(svg);
		element.setAttribute('id', id);
		return element;
	} finally {
		// The renderer leaves its measuring element behind when a render throws.
		document.getElementById(`d${id}`)?.remove();
		document.getElementById(id)?.remove();
	}
}

/** Renders one diagram through the shared queue. Throws on a syntax error or a refused source. */
export function renderMermaidSvg(source: string, options: DiagramThemeOptions = {}): Promise<SVGSVGElement> {
	return enqueue(() => renderNow(source, options));
}

/** As `renderMermaidSvg`, but skipped (null) when the caller no longer wants it by the time its turn comes. */
export function renderMermaidSvgIfStillWanted(source: string, stillWanted: () => boolean, options: DiagramThemeOptions = {}): Promise<SVGSVGElement | null> {
	return enqueue(async () => (stillWanted() ? renderNow(source, options) : null));
}

/** After the element is in the page, so computed colours are known. */
export function finishRenderedSvg(svg: SVGSVGElement): void {
	repairLabelContrast(svg);
}
