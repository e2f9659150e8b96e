/**
 * Diagram sources are cleaned before rendering: comment lines go (they can
 * hide directives from a reader) and node images that would load from the
 * network become text in the node's label, so a diagram never fetches.
 */
import { parse } from 'yaml';

export const MERMAID_IMAGE_REFUSAL = 'refusing Mermaid render: URL-looking img metadata remains after image guarding';

interface Range {
	start: number;
	end: number;
}

/** Offsets of a leading `---` block and of every `%%{ … }%%` directive. */
function protectedRanges(text: string): Range[] {
	const ranges: Range[] = [];
	const front = /^---\n[\s\S]*?\n---(?:\n|$)/.exec(text);
	if (front) ranges.push({ start: 0, end: front[0].length });
	for (const m of text.matchAll(/%%\{[\s\S]*?\}%%/g)) ranges.push({ start: m.index, end: m.index + m[0].length });
	return ranges;
}

function inside(ranges: Range[], offset: number): boolean {
	return ranges.some((r) => offset >= r.start && offset < r.end);
}

function removeCommentLines(text: string): string {
	const ranges = protectedRanges(text);
	let offset = 0;
	let removed = false;
	const kept: string[] = [];
	for (const line of text.split('\n')) {
		const isComment = /^\s*%%(?!\{)/.test(line) && !inside(ranges, offset);
		if (isComment) removed = true;
		else kept.push(line);
		offset += line.length + 1;
	}
	const out = kept.join('\n');
	return removed ? out.replace(/^\s+/, '') : out;
}

/** The end offset (exclusive) of a `@{ … }` block starting at `open`, quotes respected. */
function blockEnd(text: string, open: number): number {
	let depth = 1;
	let quoted = false;
	for (let i = open + 1; i < text.length; i++) {
		const c = text[i];
		if (quoted) {
			if (c === '\\') i++;
			else if (c === '"') quoted = false;
			continue;
		}
		if (c === '"') quoted = true;
		else if (c === '{') depth++;
		else if (c === '}' && --depth === 0) return i + 1;
	}
	return -1;
}

const CONTROL = /[\u0000-\u001F\u007F]/g;

/** A scheme with its colon, or a protocol-relative or UNC-style start: anything that could fetch. */
function looksLikeAddress(value: string): boolean {
	return /^(?:[a-z][a-z0-9+.-]*:|\/\/|\\)/i.test(value.replace(CONTROL, '').trim());
}

function readMetadata(inner: string): unknown {
	const source = inner.includes('\n') ? inner : `{${inner}}`;
	const quotedBreaks = source.replace(/"(?:[^"\\]|\\.)*"/g, (q) => q.replace(/\n/g, '<br/>'));
	try {
		return parse(quotedBreaks, { schema: 'core', maxAliasCount: 0 });
	} catch {
		try {
			return parse(quotedBreaks.replace(/"(?:[^"\\]|\\.)*"/g, (q) => q.replace(/\\/g, '\\\\')), { schema: 'core', maxAliasCount: 0 });
		} catch {
			return undefined;
		}
	}
}

function isPlainMapping(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function rewriteBlock(meta: Record<string, unknown>): string {
	const address = String(meta.img).replace(CONTROL, '').trim();
	const entries: [string, unknown][] = Object.entries(meta).filter(([key]) => key !== 'img');
	const label = typeof meta.label === 'string' && meta.label ? `${meta.label} ${address}` : address;
	const withLabel = entries.some(([key]) => key === 'label')
		? entries.map(([key, value]): [string, unknown] => (key === 'label' ? [key, label] : [key, value]))
		: [...entries, ['label', label] as [string, unknown]];
	const scalars = withLabel.filter(([, v]) => v === null || ['string', 'number', 'boolean'].includes(typeof v));
	return `@{ ${scalars.map(([k, v]) => `${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(', ')} }`;
}

function guardNodeImages(text: string): string {
	const ranges = protectedRanges(text);
	let out = '';
	let last = 0;
	for (let i = text.indexOf('@{'); i >= 0; i = text.indexOf('@{', i + 2)) {
		if (i < last || i === 0 || !/[\w-]/.test(text[i - 1] ?? '') || inside(ranges, i)) continue;
		const end = blockEnd(text, i + 1);
		if (end < 0) break;
		const meta = readMetadata(text.slice(i + 2, end - 1));
		if (isPlainMapping(meta) && typeof meta.img === 'string' && looksLikeAddress(meta.img)) {
			out += text.slice(last, i) + rewriteBlock(meta);
			last = end;
		}
	}
	return out + text.slice(last);
}

function stillLoadsImage(text: string): boolean {
	for (const m of text.matchAll(/@\{/g)) {
		const end = blockEnd(text, m.index + 1);
		if (end < 0) continue;
		const meta = readMetadata(text.slice(m.index + 2, end - 1));
		if (isPlainMapping(meta) && typeof meta.img === 'string' && looksLikeAddress(meta.img)) return true;
		if (!isPlainMapping(meta) && /\bimg\s*:\s*["']?\s*(?:[a-z][a-z0-9+.-]*:|\/\/)/i.test(text.slice(m.index, end))) return true;
	}
	return false;
}

/** The source as it may be rendered; throws when it would still load an image. */
export function guardMermaidSource(source: string): string {
	const lf = source.replace(/\r\n?/g, '\n');
	const guarded = guardNodeImages(removeCommentLines(lf));
	if (stillLoadsImage(guarded)) throw new Error(MERMAID_IMAGE_REFUSAL);
	return guarded;
}

/**
 * A rendered diagram keeps no image that could fetch: labels written as HTML
 * can carry `<img>`, and SVG has `<image>`; only inline data images stay.
 */
export function stripRemoteImages(svg: Element): void {
	for (const el of [...svg.querySelectorAll('img, image')]) {
		const sources = ['src', 'href', 'xlink:href'].map((name) => el.getAttribute(name)).filter((v): v is string => v !== null);
		const dataOnly = sources.length > 0 && sources.every((v) => /^\s*data:image\//i.test(v));
		if (!dataOnly) el.remove();
		else if (el.hasAttribute('srcset')) el.removeAttribute('srcset');
	}
}
