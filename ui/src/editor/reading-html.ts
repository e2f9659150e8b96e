/** The editor's current HTML turned into reading HTML, so reading shows exactly what is being edited. */
import { cellSourceWord, describePreservedBlock, parseHtmlRoot, splitFrontmatter, taskOffsetSource } from '../markdown';
import { NOTE_HTML_SANITIZE_CONFIG } from './sanitize';
import { renderNoteHtml, type RenderNoteOptions } from './render-note';

const LINK_DEFINITION = /^ {0,3}\[(?!\^)[^\]]+\]:/;
const DROPPED_WITH_CONTENT = NOTE_HTML_SANITIZE_CONFIG.FORBID_CONTENTS.filter((tag) => tag !== 'thead');

function idsOf(chip: Element): number[] {
	return (chip.getAttribute('data-token-ids') ?? '')
		.split(',')
		.map((id) => Number(id))
		.filter((id) => Number.isInteger(id) && id >= 0);
}

/** True when the sanitiser would drop content of the render, so the chip is the more honest view. */
function loses(rendered: HTMLElement): boolean {
	return DROPPED_WITH_CONTENT.some((tag) => rendered.querySelector(tag) !== null);
}

interface CellPlaces {
	word: string;
	bodyStart: number;
	lineStarts: number[];
}

/** Where the body's lines start in the note's LF text, when the note has boxes to stamp at all. */
function cellPlacesOf(noteText: string): CellPlaces | null {
	const lf = taskOffsetSource(noteText, 'cell').text;
	if (!/\[[ xX]\]|[\u2610-\u2612]/.test(lf)) return null;
	const { frontmatter, body } = splitFrontmatter(lf);
	const lineStarts: number[] = [];
	let at = 0;
	for (const line of body.split('\n')) {
		lineStarts.push(at);
		at += line.length + 1;
	}
	return { word: cellSourceWord(noteText), bodyStart: frontmatter.length, lineStarts };
}

export function renderReadingHtml(
	editorHtml: string,
	durableBlocks: ReadonlyMap<number, string>,
	lossyHtmlBlockIds: ReadonlySet<number> | undefined,
	noteText: string
): string {
	const root = parseHtmlRoot(editorHtml);
	for (const code of root.querySelectorAll('code[data-code-space-only]')) {
		code.textContent = (code.textContent ?? '').replace(/\uE000/g, ' ');
		code.removeAttribute('data-code-space-only');
	}
	const definitions = [...durableBlocks.values()].filter((source) => LINK_DEFINITION.test(source));
	let places: CellPlaces | null | undefined;
	const cellPlaces = (): CellPlaces | null => (places === undefined ? (places = cellPlacesOf(noteText)) : places);
	for (const chip of [...root.querySelectorAll('[data-durable-block]')]) {
		const ids = idsOf(chip);
		const sources = ids.map((id) => durableBlocks.get(id) ?? '');
		if (ids.length && lossyHtmlBlockIds && ids.every((id) => lossyHtmlBlockIds.has(id))) {
			const markdown = [sources.join('\n'), ...(definitions.length ? ['', definitions.join('\n')] : [])].join('\n');
			// A single block knows its line in the note, so its task items and cell boxes can be stamped
			// with their own places; the reading view checks every stamp against the text before using it.
			const taskLine = ids.length === 1 ? Number(chip.getAttribute('data-pl-task-line') ?? Number.NaN) : Number.NaN;
			const options: RenderNoteOptions = {};
			if (Number.isInteger(taskLine)) {
				options.sourceLineOffset = taskLine;
				const cells = cellPlaces();
				const start = cells?.lineStarts[taskLine];
				if (cells && start !== undefined) options.cellSource = { word: cells.word, base: cells.bodyStart + start };
			}
			const rendered = parseHtmlRoot(renderNoteHtml(markdown, options));
			if (!loses(rendered) && rendered.childNodes.length) {
				chip.replaceWith(...rendered.childNodes);
				continue;
			}
		}
		const description = describePreservedBlock(ids.map((id, i) => ({ source: sources[i] ?? '', lossy: lossyHtmlBlockIds?.has(id) ?? false })));
		chip.textContent = description.text;
		if (description.kind === 'generic') chip.removeAttribute('data-durable-kind');
		else chip.setAttribute('data-durable-kind', description.kind);
	}
	for (const span of [...root.querySelectorAll('span[data-pl-escape]')]) span.replaceWith(...span.childNodes);
	for (const chip of root.querySelectorAll('[data-inline-html-comment]')) chip.removeAttribute('data-comment-source');
	return root.innerHTML;
}
