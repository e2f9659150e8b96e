/**
 * How a YAML or JSON file shows: verbatim, capped for very large files, and
 * coloured only when it is small enough and parses. Colouring never changes
 * the text; an invalid file simply stays plain.
 */
import { parseDocument } from 'yaml';
import { loadHighlighter, nodesFromHighlight } from '../code-highlight';

export const SHOWN_LIMIT = 1_000_000;
export const COLOUR_LIMIT = 100_000;

export type ColourState = 'capped' | 'pending' | 'plain' | 'tokens';

export interface DataText {
	shown: string;
	bytes: number;
	truncated: boolean;
}

export function utf8Length(text: string): number {
	return new TextEncoder().encode(text).length;
}

export function dataText(content: string): DataText {
	const bytes = utf8Length(content);
	const truncated = bytes > SHOWN_LIMIT;
	return { shown: truncated ? content.slice(0, SHOWN_LIMIT) : content, bytes, truncated };
}

export function sizeLabel(bytes: number): string {
	return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function truncationNotice(bytes: number, searching: boolean): string {
	return searching
		? `File is ${sizeLabel(bytes)} — showing and searching the first 1MB.`
		: `File is ${sizeLabel(bytes)} — showing the first 1MB.`;
}

export function isJsonName(name: string): boolean {
	return /\.json$/i.test(name);
}

/** Whether the text parses as its kind; a leading byte-order mark is ignored. */
export function parsesAs(name: string, text: string): boolean {
	const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
	if (isJsonName(name)) {
		try {
			JSON.parse(body);
			return true;
		} catch {
			return false;
		}
	}
	try {
		const doc = parseDocument(body, { prettyErrors: false });
		return doc.errors.length === 0;
	} catch {
		return false;
	}
}

/** The state a text starts in before any colouring work. */
export function initialColourState(bytes: number): ColourState {
	return bytes > COLOUR_LIMIT ? 'capped' : 'pending';
}

/**
 * Colours the block in place when the text is valid. Answers the final
 * state; a block replaced meanwhile (`alive` false) is left alone.
 */
export async function colourDataBlock(code: HTMLElement, name: string, text: string, alive: () => boolean): Promise<ColourState> {
	if (!parsesAs(name, text)) return 'plain';
	try {
		const hljs = await loadHighlighter();
		if (!alive()) return 'pending';
		const html = hljs.highlight(text, { language: isJsonName(name) ? 'json' : 'yaml', ignoreIllegals: true }).value;
		const nodes = nodesFromHighlight(html, code.ownerDocument);
		if (!alive()) return 'pending';
		if (nodes.map((node) => node.textContent ?? '').join('') !== text) return 'plain';
		code.replaceChildren(...nodes);
		return 'tokens';
	} catch (error) {
		console.error('[LocalYamlViewer] colouring failed:', error);
		if (alive()) code.textContent = text;
		return 'plain';
	}
}
