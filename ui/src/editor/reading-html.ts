/** The editor's current HTML turned into reading HTML, so reading shows exactly what is being edited. */
import { describePreservedBlock, parseHtmlRoot } from '../markdown';
import { NOTE_HTML_SANITIZE_CONFIG } from './sanitize';
import { renderNoteHtml } from './render-note';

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

export function renderReadingHtml(
	editorHtml: string,
	durableBlocks: ReadonlyMap<number, string>,
	lossyHtmlBlockIds: ReadonlySet<number> | undefined,
	// Kept for cell-source stamping of re-rendered blocks, which reading does not do yet.
	_noteText: string
): string {
	const root = parseHtmlRoot(editorHtml);
	for (const code of root.querySelectorAll('code[data-code-space-only]')) {
		code.textContent = (code.textContent ?? '').replace(/\uE000/g, ' ');
		code.removeAttribute('data-code-space-only');
	}
	const definitions = [...durableBlocks.values()].filter((source) => LINK_DEFINITION.test(source));
	for (const chip of [...root.querySelectorAll('[data-durable-block]')]) {
		const ids = idsOf(chip);
		const sources = ids.map((id) => durableBlocks.get(id) ?? '');
		if (ids.length && lossyHtmlBlockIds && ids.every((id) => lossyHtmlBlockIds.has(id))) {
			const markdown = [sources.join('\n'), ...(definitions.length ? ['', definitions.join('\n')] : [])].join('\n');
			const rendered = parseHtmlRoot(renderNoteHtml(markdown));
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
