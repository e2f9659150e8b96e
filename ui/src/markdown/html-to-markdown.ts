/**
 * The editor's HTML back to Markdown. It never guesses: when a conversion
 * fails it refuses with `HtmlToMarkdownConversionError` rather than write a
 * text that may have lost content.
 */
import { ConversionState, type ConversionOptions } from './conversion-state';
import { HtmlToMarkdownConversionError, convertTree } from './converter-rules';
import { mayHold, prepareHtml, replaceCellCheckboxes } from './prepare-html';
import { canonicalizeMarkdown } from './canonicalize';
import { resolveLiterals } from './text-escape';
import { blockStructureSignature } from './block-separation';
import { fenceInteriorFlags } from './fences';
import { timed } from './phases';

export { HtmlToMarkdownConversionError } from './converter-rules';
export type { ConversionOptions } from './conversion-state';

const LOG_REFUSAL = '[markdown] HTML-to-Markdown conversion failed; refusing to serialize';

function utf8Length(text: string): number {
	return new TextEncoder().encode(text).length;
}

let inertDocument: Document | null = null;

/**
 * Parses HTML into a detached root element of an inert document: nothing in it
 * runs scripts or loads images, and one document serves every conversion.
 */
export function parseHtmlRoot(html: string): HTMLElement {
	inertDocument ??= document.implementation.createHTMLDocument('');
	const root = inertDocument.createElement('div');
	root.setAttribute('data-pl-root', '');
	root.innerHTML = html;
	return root;
}

function removeEmptyItemPlaceholders(text: string, state: ConversionState): string {
	const placeholder = state.placeholder('E');
	if (!text.includes(placeholder)) return text;
	return text
		.split('\n')
		.map((line) => {
			const alone = new RegExp(`^((?:[ \\t]*>)*[ \\t]*(?:[-*+]|\\d{1,9}[.)]))[ \\t]+${placeholder}[ \\t]*$`).exec(line);
			return alone ? (alone[1] ?? '') : line.split(placeholder).join('');
		})
		.join('\n');
}

function joinOrderedListGaps(text: string, state: ConversionState): string {
	const gap = state.placeholder('G');
	if (!text.includes(gap)) return text;
	const lines = text.split('\n');
	for (let g = lines.indexOf(gap); g >= 0; g = lines.indexOf(gap)) {
		let start = g - 2;
		while (start > 0 && (lines[start - 1] ?? '').trim() !== '') start--;
		let end = g + 2;
		while (end + 1 < lines.length && (lines[end + 1] ?? '').trim() !== '') end++;
		const paragraph = lines.slice(Math.max(0, start), Math.max(0, g - 1)).join('\n');
		const list = lines.slice(g + 2, end + 1).join('\n');
		const tight = blockStructureSignature(`${paragraph}\n${list}`) === blockStructureSignature(`${paragraph}\n\n${list}`);
		lines.splice(g - 1, 3, ...(tight ? [] : ['']));
	}
	return lines.join('\n');
}

function restoreCellMarkers(text: string, state: ConversionState): string {
	if (!state.cellMarkers.length) return text;
	return text.replace(new RegExp(`${state.mark}C(\\d+)${state.mark}(?=(.?))`, 'g'), (m, n: string, next: string) => {
		const marker = state.cellMarkers[Number(n)];
		if (marker === undefined) return m;
		return marker.includes('[') && (next === '(' || next === '[') ? `${marker} ` : marker;
	});
}

const ALERT_LINE = /^((?:[ \t]*>)+[ \t]?)(\[![A-Za-z]+\])[ \t]+(\S.*)$/;

/**
 * A quote's alert marker (`> [!TIP]`) stands on a line of its own: joined to
 * the text after it, it is no longer an alert but plain quoted text.
 */
function separateAlertMarkers(text: string): string {
	if (!text.includes('[!')) return text;
	const lines = text.split('\n');
	const inFence = fenceInteriorFlags(lines);
	return lines
		.flatMap((line, i) => {
			const m = inFence[i] ? null : ALERT_LINE.exec(line);
			if (!m || (i > 0 && (lines[i - 1] ?? '').startsWith(m[1]!.trimEnd()))) return [line];
			return [`${m[1]}${m[2]}`, `${m[1]}${m[3]}`];
		})
		.join('\n');
}

/** Everything of a tree that can reach the output: its text and its attribute values. */
function visibleText(root: HTMLElement): string {
	const parts = [root.textContent ?? ''];
	for (const element of root.querySelectorAll('*')) for (const attribute of element.attributes) parts.push(attribute.value);
	return parts.join('\n');
}

// Characters the marker is chosen from, and numeric references that could spell one.
const MARKER_RANGE_OR_REFERENCE = /[\uE001-\uF8FF]|&#/;

/**
 * What the marker must not occur in. A root parsed from HTML that holds no
 * character of the marker range, literal or as a numeric reference, holds none
 * in its text or attributes either (no named reference stands for one), so its
 * tree need not be read for it.
 */
function markerInput(input: string | HTMLElement, parsedFrom: string | undefined): string {
	if (typeof input === 'string') return input;
	if (parsedFrom !== undefined && !MARKER_RANGE_OR_REFERENCE.test(parsedFrom)) return '';
	return visibleText(input);
}

function convert(input: string | HTMLElement, options: ConversionOptions, parsedFrom?: string): string {
	const phases = options.phases;
	const state = new ConversionState(markerInput(input, parsedFrom), options);
	const root = typeof input === 'string' ? parseHtmlRoot(input) : input;
	const source = typeof input === 'string' ? input : parsedFrom;
	timed(phases, 'save:prepare', () => {
		if (mayHold(source, /cellcheckbox/i)) replaceCellCheckboxes(root, state);
		prepareHtml(root, state, true, source);
		state.gapMarkerActive = mayHold(source, /data-pl-list-gap/i) && root.querySelector('[data-pl-list-gap="0"]') !== null;
	});
	const raw = timed(phases, 'save:rules', () => convertTree(state, root));
	let text = timed(phases, 'save:canonicalize', () => canonicalizeMarkdown(raw));
	text = timed(phases, 'save:placeholders', () => state.restore(state.restore(removeEmptyItemPlaceholders(text, state), 'M'), 'T'));
	text = timed(phases, 'save:escapes', () => resolveLiterals(text, state));
	return timed(phases, 'save:finishConversion', () => {
		text = joinOrderedListGaps(text, state);
		text = restoreCellMarkers(text, state);
		text = separateAlertMarkers(text);
		// What `\s+$` would take, without the pattern trying every run of blanks in a whole note.
		return text.trimEnd();
	});
}

/**
 * Editing HTML (a string, or a root from `parseHtmlRoot` that the conversion
 * may change) to Markdown in the canonical form. `parsedFrom` is the HTML a
 * root was parsed from, when the changes since added no text but ASCII and no
 * elements but paragraphs. Throws
 * `HtmlToMarkdownConversionError` (after one log line) when it cannot.
 */
export function htmlToMarkdown(html: string | HTMLElement, options: ConversionOptions = {}, parsedFrom?: string): string {
	if (typeof html === 'string' ? !html.trim() : !html.hasChildNodes()) return '';
	try {
		return convert(html, options, parsedFrom);
	} catch (error) {
		console.error(LOG_REFUSAL, { htmlBytes: utf8Length(typeof html === 'string' ? html : html.innerHTML), error });
		throw error instanceof HtmlToMarkdownConversionError ? error : new HtmlToMarkdownConversionError({ cause: error });
	}
}
