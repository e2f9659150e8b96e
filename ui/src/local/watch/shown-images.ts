/**
 * The open note shows its images fresh after a folder's images changed on
 * disk: each is resolved again, and only an image whose file changed (its
 * version, and so its address) is loaded again. Images that could not be
 * shown before get another try.
 */
import { resolveImageSrc, resolveNoteImages, type ImageResolveContext, type ResolveCommand } from '../../editor/image-resolve';

export async function refreshReadingImages(root: ParentNode, context: ImageResolveContext | null, command?: ResolveCommand): Promise<void> {
	if (context === null) return;
	const shown = [...root.querySelectorAll<HTMLElement>('span.markdown-image-node[data-src]')];
	await Promise.all(
		shown.map(async (node) => {
			const img = node.querySelector('img');
			const answer = await resolveImageSrc(node.getAttribute('data-src') ?? '', context, command);
			if (answer.ok && img !== null && img.getAttribute('src') !== answer.url) img.src = answer.url;
		})
	);
	for (const chip of root.querySelectorAll('span.markdown-image-chip[data-pl-image-tried]')) chip.removeAttribute('data-pl-image-tried');
	await resolveNoteImages(root, context, command);
}

/** The editor's image views resolve again; the reading body updates in place. */
export function refreshShownImages(
	readingBody: ParentNode | null,
	editor: { storage: unknown } | null | undefined,
	context: ImageResolveContext | null
): void {
	if (readingBody !== null) void refreshReadingImages(readingBody, context).catch(() => undefined);
	(editor?.storage as { markdownImage?: { refreshInPlace(): void } } | undefined)?.markdownImage?.refreshInPlace();
}
