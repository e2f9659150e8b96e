/**
 * The reading view's body: the same editing HTML the editor would show,
 * turned into sanitised reading HTML, with the task checkboxes that can be
 * ticked safely carrying the offset of their marker in the file's text.
 */
import {
	assignReadingTaskOffsets,
	cellSourceWord,
	markdownToEditorHtml,
	splitFrontmatter,
	taskOffsetSource,
	type EditorHtmlResult
} from '../../markdown';
import { renderReadingHtml } from '../reading-html';
import { sanitizeNoteFragment } from '../sanitize';
import { addCodeToolbars, enhanceLinks, renderDataBlocks, type ClipboardWriter } from '../enhance';
import { markStaticDurableBlocks, renderDurableBlocks } from '../diagram-scheduler';
import { highlightCodeBlocks } from '../code-highlight';
import { renderInlineMath } from '../math-render';
import { resolveNoteImages, type ImageResolveContext } from '../image-resolve';
import { expandPreservedFences } from '../preserved-fences';

export const TASK_CHECKBOX_SELECTOR =
	'li[data-type="taskItem"] input[type="checkbox"], span[data-type="cellCheckbox"] input[type="checkbox"]';

/** The reading body of `text`; `parsed` is reused when it is the parse of this very text. */
export function renderReadingBody(text: string, doc: Document, parsed?: EditorHtmlResult | null): DocumentFragment {
	const { html, context } = parsed ?? markdownToEditorHtml(text);
	const reading = renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, text);
	const fragment = sanitizeNoteFragment(reading, { inertImages: 'resolvable' });
	const holder = doc.createElement('div');
	holder.append(fragment);
	// Diagram and math fences are locked chips for the editor, but reading mode draws them.
	expandPreservedFences(holder, context.durableBlocks);
	const { frontmatter } = splitFrontmatter(text);
	const frontmatterLength = taskOffsetSource(frontmatter, 'cell').text.length;
	assignReadingTaskOffsets(holder, text, frontmatterLength, cellSourceWord(text));
	const out = doc.createDocumentFragment();
	out.append(...holder.childNodes);
	return out;
}

/** The steps that need no lazily loaded renderer; task boxes with an offset stay usable. */
export function enhanceReadingBody(root: ParentNode, write?: ClipboardWriter): void {
	enhanceLinks(root);
	// Every task box answers a click: one with an offset toggles its marker, one
	// without opens editing at its task (the reading view decides which).
	for (const input of root.querySelectorAll<HTMLInputElement>(TASK_CHECKBOX_SELECTOR)) {
		input.removeAttribute('disabled');
		input.removeAttribute('tabindex');
		if (!input.hasAttribute('data-task-offset')) input.title = 'Edit this task';
	}
	markStaticDurableBlocks(root);
	addCodeToolbars(root, { write, staticLabel: true });
	renderDataBlocks(root);
}

/** Images, diagrams, math and code colours, each once its renderer has loaded. */
export async function enhanceReadingBodyLazily(root: HTMLElement, images: ImageResolveContext | null, live: () => boolean): Promise<void> {
	await resolveNoteImages(root, images);
	if (!live()) return;
	renderDurableBlocks(
		root,
		() => undefined,
		() => undefined
	);
	await Promise.all([highlightCodeBlocks(root, { yieldEvery: 12 }), renderInlineMath(root)]);
}

/** A marker character counts as ticked. */
export function isTickedMarker(ch: string | undefined): boolean {
	return ch === 'x' || ch === 'X' || ch === '☑' || ch === '☒';
}
