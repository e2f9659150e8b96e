/**
 * Which images a published note or page will show, found by rendering it the
 * way the reader does and mapping every rendered image back to the exact
 * source range that produced it. A loose text search would count images in
 * code blocks, miss character-referenced data URIs and misread backslash
 * paths; sharing uploads exactly what this lists.
 */
import { parse, parseFragment, type DefaultTreeAdapterMap } from 'parse5';
import type { Token } from 'markdown-it';
import { isSafeDestination, liftFootnoteDefinitions, liftHtmlComments, durableWordFor, splitFrontmatter } from '../markdown';
import { parseMarkdown, renderTokens } from '../markdown/markdown-parser';
import { NOTE_HTML_SANITIZE_CONFIG } from '../editor/sanitize';

type Node = DefaultTreeAdapterMap['node'];
type Element = DefaultTreeAdapterMap['element'];

/** An image reference of an HTML page, with its range in the page text. */
export interface HtmlImageRef {
	ref: string;
	start: number;
	end: number;
	alt?: string;
	syntax?: 'url';
	position?: number;
	total?: number;
}

export interface MarkdownDataRef {
	ref: string;
	start: number;
	end: number;
	syntax: 'markdown';
	attribute?: { start: number; end: number };
}

export interface BackslashDestination {
	raw: string;
	start: number;
	end: number;
	href: string;
	occurrences: number;
}

/** Every image a note renders, as sharing needs to know them. */
export interface MarkdownImageRefs {
	refs: MarkdownDataRef[];
	neighbours: string[];
	missedData: number;
	backslashDestinations: BackslashDestination[];
	backslashRefCounts: [string, number][];
	images: { ref: string; index: number; alt: string }[];
	imageTotal: number;
}

const HTML_SPACE = /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g;

function uuid(): string {
	return globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2);
}

function isElement(node: Node): node is Element {
	return 'tagName' in node;
}

function walk(node: Node, visit: (el: Element) => boolean | void): void {
	const children = 'childNodes' in node ? node.childNodes : [];
	for (const child of children) {
		if (isElement(child) && visit(child) === false) continue;
		walk(child, visit);
		if (isElement(child) && child.tagName === 'template' && 'content' in child) walk(child.content as Node, visit);
	}
}

// ---- HTML pages --------------------------------------------------------

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", colon: ':', sol: '/', semi: ';', comma: ',', period: '.', lpar: '(', rpar: ')', equals: '=', nbsp: '\u00a0' };

/** Decodes character references and CRLF, with each decoded character's source offset. */
export function decodeWithOffsets(raw: string, base: number): { text: string; offsets: number[] } {
	let text = '';
	const offsets: number[] = [];
	let i = 0;
	while (i < raw.length) {
		const ref = raw[i] === '&' ? /^&(?:#(\d+)|#[xX]([0-9a-fA-F]+)|([A-Za-z]+));?/.exec(raw.slice(i, i + 40)) : null;
		const decoded = ref ? (ref[1] ? String.fromCodePoint(Number(ref[1])) : ref[2] ? String.fromCodePoint(parseInt(ref[2], 16)) : NAMED[ref[3]!.toLowerCase()]) : undefined;
		if (ref && decoded !== undefined) {
			for (const ch of decoded) {
				text += ch;
				offsets.push(base + i);
			}
			i += ref[0].length;
			continue;
		}
		if (raw[i] === '\r' && raw[i + 1] === '\n') {
			text += '\n';
			offsets.push(base + i);
			i += 2;
			continue;
		}
		text += raw[i];
		offsets.push(base + i);
		i++;
	}
	offsets.push(base + raw.length);
	return { text, offsets };
}

/** `url(…)` values starting with `data:image/` (no backslash) outside comments and strings. */
function cssDataUrls(text: string): { start: number; end: number; value: string }[] {
	const out: { start: number; end: number; value: string }[] = [];
	let i = 0;
	while (i < text.length) {
		if (text.startsWith('/*', i)) {
			const close = text.indexOf('*/', i + 2);
			i = close < 0 ? text.length : close + 2;
			continue;
		}
		const ch = text[i]!;
		if ((ch === '"' || ch === "'") && !/url\(\s*$/i.test(text.slice(Math.max(0, i - 8), i))) {
			const close = text.indexOf(ch, i + 1);
			i = close < 0 ? text.length : close + 1;
			continue;
		}
		const url = /^url\(\s*/i.exec(text.slice(i, i + 12));
		if (!url) {
			i++;
			continue;
		}
		let start = i + url[0].length;
		const quote = text[start] === '"' || text[start] === "'" ? text[start]! : '';
		if (quote) start++;
		let end = start;
		while (end < text.length && (quote ? text[end] !== quote : text[end] !== ')' && !/\s/.test(text[end]!))) end++;
		const value = text.slice(start, end);
		if (/^data:image\//i.test(value) && !value.includes('\\')) out.push({ start, end, value });
		i = end + 1;
	}
	return out;
}

/** The `data:image/` candidates of a `srcset` value, parsed as browsers parse it. */
function srcsetDataCandidates(text: string): { start: number; end: number; value: string }[] {
	const out: { start: number; end: number; value: string }[] = [];
	let i = 0;
	while (i < text.length) {
		while (i < text.length && /[\s,]/.test(text[i]!)) i++;
		const start = i;
		while (i < text.length && !/\s/.test(text[i]!)) i++;
		let end = i;
		while (end > start && text[end - 1] === ',') end--;
		const value = text.slice(start, end);
		if (/^data:image\//i.test(value)) out.push({ start, end, value });
		if (end < i) continue;
		let depth = 0;
		while (i < text.length && (depth > 0 || text[i] !== ',')) {
			if (text[i] === '(') depth++;
			else if (text[i] === ')') depth = Math.max(0, depth - 1);
			i++;
		}
	}
	return out;
}

/** The image references of an HTML page with their ranges in the page text. */
export function listHtmlImageRefs(html: string): HtmlImageRef[] {
	const doc = parse(html, { sourceCodeLocationInfo: true, scriptingEnabled: true });
	const refs: HtmlImageRef[] = [];
	const fromAttribute = (el: Element, name: string) => {
		const location = el.sourceCodeLocation?.attrs?.[name];
		if (!location) return null;
		const raw = html.slice(location.startOffset, location.endOffset);
		const eq = /^[^=]*=\s*/.exec(raw);
		if (!eq) return null;
		const valueStart = location.startOffset + eq[0].length;
		const quoted = html[valueStart] === '"' || html[valueStart] === "'";
		return { valueStart, rawValue: html.slice(quoted ? valueStart + 1 : valueStart, quoted ? location.endOffset - 1 : location.endOffset), quoted };
	};
	walk(doc as unknown as Node, (el) => {
		if (el.tagName === 'img') {
			const src = el.attrs.find((a) => a.name === 'src');
			const at = src ? fromAttribute(el, 'src') : null;
			if (src && at) {
				const alt = el.attrs.find((a) => a.name === 'alt')?.value;
				const end = el.sourceCodeLocation!.attrs![src.name]!.endOffset;
				refs.push({ ref: src.value.replace(HTML_SPACE, ''), start: at.valueStart, end, ...(alt !== undefined ? { alt } : {}) });
			}
		}
		for (const name of ['srcset', 'style']) {
			if (name === 'srcset' && el.tagName !== 'img' && el.tagName !== 'source') continue;
			if (!el.attrs.some((a) => a.name === name)) continue;
			const at = fromAttribute(el, name);
			if (!at) continue;
			const base = at.quoted ? at.valueStart + 1 : at.valueStart;
			const { text, offsets } = decodeWithOffsets(at.rawValue, base);
			const found = name === 'srcset' ? srcsetDataCandidates(text) : cssDataUrls(text);
			for (const f of found) refs.push({ ref: f.value, start: offsets[f.start]!, end: offsets[f.end]!, syntax: 'url' });
		}
		if (el.tagName === 'style') {
			for (const child of el.childNodes) {
				if (!('value' in child) || !child.sourceCodeLocation) continue;
				const base = child.sourceCodeLocation.startOffset;
				for (const f of cssDataUrls(child.value)) refs.push({ ref: f.value, start: base + f.start, end: base + f.end, syntax: 'url' });
			}
		}
	});
	refs.sort((a, b) => a.start - b.start);
	const unique = refs.filter((r, i) => i === 0 || r.start !== refs[i - 1]!.start || r.end !== refs[i - 1]!.end);
	const plain = unique.filter((r) => !r.syntax);
	plain.forEach((r, i) => {
		r.position = i + 1;
		r.total = plain.length;
	});
	return unique;
}

// ---- notes ---------------------------------------------------------------

const DROPPED = new Set<string>([...NOTE_HTML_SANITIZE_CONFIG.FORBID_TAGS, ...NOTE_HTML_SANITIZE_CONFIG.FORBID_CONTENTS]);

/** The note as the reader renders it, each image source replaced by a marker the caller can map back. */
export function listRenderedImages(text: string, withLinks = false): { images: { ref: string; alt: string }[]; links: string[] } {
	const prefix = `pellimar-truth-${uuid()}-`;
	if (text.includes(prefix)) throw new Error('Truth image marker collision');
	const { body } = splitFrontmatter(text.replace(/\r\n?/g, '\n'));
	const word = durableWordFor(body);
	const footnotes = liftFootnoteDefinitions(body, 0, word);
	const comments = liftHtmlComments(footnotes.text, footnotes.nextId, word);
	const env = { durableWord: word, durableBlocks: new Map<number, string>([...footnotes.blocks, ...comments.blocks]), lossyHtmlBlockIds: new Set<number>() };
	const tokens = parseMarkdown(comments.text, env);
	const sources: string[] = [];
	const mark = (list: Token[]) => {
		for (const t of list) {
			if (t.type === 'image') {
				sources.push(String(t.attrGet('src') ?? ''));
				t.attrSet('src', `${prefix}${sources.length - 1}`);
			}
			if (t.children) mark(t.children);
		}
	};
	mark(tokens);
	const html = renderTokens(tokens, env);
	const fragment = parseFragment(html);
	const images: { ref: string; alt: string }[] = [];
	const links: string[] = [];
	walk(fragment as unknown as Node, (el) => {
		if (DROPPED.has(el.tagName)) return false;
		if (el.tagName === 'img') {
			const src = el.attrs.find((a) => a.name === 'src')?.value ?? '';
			const alt = el.attrs.find((a) => a.name === 'alt')?.value ?? '';
			if (src.startsWith(prefix)) {
				const source = sources[Number(src.slice(prefix.length))];
				if (source === undefined) throw new Error('Unknown truth image marker');
				images.push({ ref: source, alt });
			} else images.push({ ref: src, alt });
		}
		if (withLinks && el.tagName === 'a') {
			const href = el.attrs.find((a) => a.name === 'href')?.value;
			if (href !== undefined) links.push(href);
		}
	});
	return { images, links };
}

function letterPattern(ch: string): string {
	const code = ch.charCodeAt(0);
	const upper = ch.toUpperCase().charCodeAt(0);
	return `(?:[${ch}${ch.toUpperCase()}]|&#0*(?:${code}|${upper});|&#[xX]0*(?:${code.toString(16)}|${upper.toString(16)});)`;
}
const COLON = '(?::|&#0*58;|&#[xX]0*3[aA];|&colon;)';
const SLASH = '(?:/|&#0*47;|&#[xX]0*2[fF];|&sol;)';
const DATA_IMAGE = new RegExp([...'data'].map(letterPattern).join('') + COLON + [...'image'].map(letterPattern).join('') + SLASH, 'g');
const URI_CHAR = /[A-Za-z0-9+/%=;:,.&#_-]/;
const DESTINATION_EXTRA = /[~!$*?@']/;

interface DataOccurrence {
	start: number;
	end: number;
	attribute?: { start: number; end: number };
}

function dataUriEnd(text: string, start: number, destination: boolean, quote: string): number {
	let i = start;
	let depth = 0;
	while (i < text.length) {
		const ch = text[i]!;
		if (quote && ch === quote) break;
		if (text.startsWith('-->', i) || text.startsWith('--!>', i)) break;
		if (ch === '(') depth++;
		else if (ch === ')') {
			if (depth === 0) break;
			depth--;
		} else if (!URI_CHAR.test(ch) && !(destination && DESTINATION_EXTRA.test(ch))) break;
		i++;
	}
	return i;
}

/** Every `data:image/` occurrence of a note's text, also when written with character references. */
export function findInlineDataImages(text: string): DataOccurrence[] {
	const out: DataOccurrence[] = [];
	DATA_IMAGE.lastIndex = 0;
	for (let m = DATA_IMAGE.exec(text); m; m = DATA_IMAGE.exec(text)) {
		const start = m.index;
		const before = text.slice(Math.max(0, start - 3), start);
		const attr = /=\s*(["']?)$/.exec(text.slice(Math.max(0, start - 40), start));
		const quote = attr?.[1] ?? (/["']$/.test(before) ? before.slice(-1) : '');
		const destination = /\]\(\s*<?$|\]:\s*<?$|<$/.test(text.slice(Math.max(0, start - 6), start));
		const end = dataUriEnd(text, start + m[0].length, destination, quote);
		const occurrence: DataOccurrence = { start, end };
		if (attr) {
			const eq = text.lastIndexOf('=', start);
			const nameMatch = /[A-Za-z_:][-A-Za-z0-9_:.]*\s*$/.exec(text.slice(Math.max(0, eq - 40), eq));
			const attrStart = nameMatch ? eq - nameMatch[0].length : eq;
			occurrence.attribute = { start: attrStart, end: end + (attr[1] && text[end] === attr[1] ? 1 : 0) };
		}
		out.push(occurrence);
		DATA_IMAGE.lastIndex = Math.max(end, start + 1);
	}
	return out;
}

function utf8Length(text: string): number {
	return new TextEncoder().encode(text).length;
}

function normaliseDataUri(uri: string): string {
	return encodeURI(uri.replace(/\r\n?/g, '\n').trim())
		.replace(/%25/g, '%')
		.replace(/%[0-9a-f]{2}/g, (m) => m.toUpperCase());
}

function percentDecoded(text: string): string {
	try {
		return decodeURIComponent(text);
	} catch {
		return text;
	}
}

function collectHtmlMarkers(html: string, markers: Map<string, number>, used: Set<number>): void {
	walk(parseFragment(html) as unknown as Node, (el) => {
		if (el.tagName !== 'img') return;
		const src = el.attrs.find((a) => a.name === 'src')?.value.trim();
		const index = src !== undefined ? markers.get(src) : undefined;
		if (index !== undefined) used.add(index);
	});
}

function usedMarkers(marked: string, markers: Map<string, number>, lexCode: boolean): Set<number> {
	const used = new Set<number>();
	const visit = (list: Token[]) => {
		for (const t of list) {
			if (t.type === 'image') {
				const index = markers.get(String(t.attrGet('src') ?? '').trim());
				if (index !== undefined) used.add(index);
			} else if ((t.type === 'html_block' || t.type === 'html_inline') && t.content.includes('0pellimar-inline-')) {
				collectHtmlMarkers(t.content, markers, used);
			}
			if (t.children) visit(t.children);
		}
	};
	if (lexCode) visit(parseMarkdown(marked));
	return used;
}

function countBy(values: string[]): Map<string, number> {
	const counts = new Map<string, number>();
	for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
	return counts;
}

const BACKSLASH = /\\|%5c/i;

function backslashCandidates(text: string): { start: number; end: number; raw: string }[] {
	const out: { start: number; end: number; raw: string }[] = [];
	const inline = /\]\([ \t]*\n?[ \t]*(<[^>\n]*>|[^\s)]+)/g;
	const definition = /^ {0,3}\[[^\]\n]+\]:[ \t]*\n?[ \t]*(<[^>\n]*>|\S+)/gm;
	for (const re of [inline, definition]) {
		for (let m = re.exec(text); m; m = re.exec(text)) {
			let raw = m[1]!;
			let start = m.index + m[0].length - raw.length;
			if (raw.startsWith('<')) {
				raw = raw.slice(1, -1);
				start += 1;
			}
			if (BACKSLASH.test(raw)) out.push({ start, end: start + raw.length, raw });
		}
	}
	out.sort((a, b) => a.start - b.start);
	return out.filter((c, i) => i === 0 || c.start >= out[i - 1]!.end);
}

function proveBackslashes(
	text: string,
	candidates: { start: number; end: number; raw: string }[],
	before: { ref: string }[]
): BackslashDestination[] | { culprits: Set<number> } {
	const id = uuid();
	const marker = (i: number) => `0pellimar-win-${id}-${i}`;
	let replaced = '';
	let last = 0;
	candidates.forEach((c, i) => {
		replaced += text.slice(last, c.start) + marker(i);
		last = c.end;
	});
	replaced += text.slice(last);
	const { images, links } = listRenderedImages(replaced, true);
	const culprits = new Set<number>();
	const stands = new Map<number, string>();
	if (images.length !== before.length) return { culprits: new Set(candidates.map((_, i) => i)) };
	images.forEach((image, k) => {
		const found = candidates.map((_, i) => i).filter((i) => image.ref.includes(marker(i)));
		if (found.length === 0) {
			if (image.ref !== before[k]!.ref) found.forEach((i) => culprits.add(i));
			return;
		}
		if (found.length > 1 || image.ref !== marker(found[0]!)) {
			found.forEach((i) => culprits.add(i));
			return;
		}
		const i = found[0]!;
		const prior = stands.get(i);
		if (prior !== undefined && prior !== before[k]!.ref) culprits.add(i);
		stands.set(i, before[k]!.ref);
	});
	if (culprits.size > 0) return { culprits };
	const inLinks = new Set(candidates.map((_, i) => i).filter((i) => links.some((href) => href.includes(marker(i)))));
	const out: BackslashDestination[] = [];
	stands.forEach((href, i) => {
		if (inLinks.has(i)) return;
		const c = candidates[i]!;
		out.push({ raw: c.raw, start: c.start, end: c.end, href, occurrences: images.filter((im) => im.ref === marker(i)).length });
	});
	return out.sort((a, b) => a.start - b.start);
}

function backslashDestinations(text: string, rendered: { ref: string }[]): BackslashDestination[] {
	let candidates = backslashCandidates(text);
	for (let attempt = 0; attempt < 2 && candidates.length > 0; attempt++) {
		const result = proveBackslashes(text, candidates, rendered);
		if (Array.isArray(result)) return result;
		candidates = candidates.filter((_, i) => !result.culprits.has(i));
	}
	return [];
}

/** The images a note renders, as sharing needs them (see `MarkdownImageRefs`). */
export function listMarkdownImageRefs(content: string): MarkdownImageRefs {
	const rendered = listRenderedImages(content).images;
	const dataCounts = countBy(rendered.filter((r) => /^data:/i.test(r.ref.trim())).map((r) => normaliseDataUri(r.ref)));
	const neighbours = [
		...new Set(
			rendered
				.map((r) => r.ref)
				.filter((ref) => !/^data:/i.test(ref.trim()) && (isSafeDestination(ref) || /^[A-Za-z]:[\\/]/.test(percentDecoded(ref))))
		)
	];

	const occurrences = findInlineDataImages(content);
	const id = uuid();
	const markerOf = (i: number) => `0pellimar-inline-${id}-${i}`;
	if (content.includes(`0pellimar-inline-${id}`)) throw new Error('Inline image marker collision');
	let marked = '';
	let last = 0;
	let outside = 0;
	const markers = new Map<string, number>();
	occurrences.forEach((o, i) => {
		outside += utf8Length(content.slice(last, o.start));
		marked += content.slice(last, o.start) + markerOf(i);
		markers.set(markerOf(i), i);
		last = o.end;
	});
	outside += utf8Length(content.slice(last));
	marked += content.slice(last);
	const used = usedMarkers(marked, markers, outside <= 819_200);

	const left = new Map(dataCounts);
	const refs: MarkdownDataRef[] = [];
	occurrences.forEach((o, i) => {
		if (!used.has(i)) return;
		const ref = content.slice(o.start, o.end);
		const key = normaliseDataUri(percentDecodedDataRefs(ref));
		const count = left.get(key) ?? 0;
		if (count <= 0) return;
		left.set(key, count - 1);
		refs.push({ ref, start: o.start, end: o.end, syntax: 'markdown', ...(o.attribute ? { attribute: o.attribute } : {}) });
	});
	let missedData = [...left.values()].reduce((s, v) => s + v, 0);
	if (refs.length > 0) {
		let projected = '';
		let at = 0;
		for (const r of refs) {
			projected += content.slice(at, r.start) + 'pellimar-projected.png';
			at = r.end;
		}
		projected += content.slice(at);
		missedData = listRenderedImages(projected).images.filter((im) => /^data:/i.test(im.ref.trim())).length;
	}

	const hasBackslash = BACKSLASH.test(content);
	const backslashRefCounts: [string, number][] = hasBackslash ? [...countBy(rendered.map((r) => r.ref).filter((ref) => neighbours.includes(ref) && BACKSLASH.test(ref))).entries()] : [];
	return {
		refs,
		neighbours,
		missedData,
		backslashDestinations: hasBackslash ? backslashDestinations(content, rendered) : [],
		backslashRefCounts,
		images: rendered.flatMap((r, index) => (neighbours.includes(r.ref) ? [{ ref: r.ref, index, alt: r.alt }] : [])),
		imageTotal: rendered.length
	};
}

// A data URI written with character references renders decoded; compare it in that form.
function percentDecodedDataRefs(ref: string): string {
	return decodeWithOffsets(ref, 0).text;
}
