/**
 * Paints a note's last changes into the reading body: the insertions only,
 * one or two animation frames after the body was drawn, abandoned as soon as
 * the body, the file or the diff moved on.
 */
import { additionsOnlyProjection, clearRenderedDiffMarks, markRenderedDiffIncrementally } from './rendered-diff';
import type { DiffSegment } from './unified-diff';

export const LONG_NOTE_CHARS = 300_000;

const frame = () => new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));

export function addedLinesNotice(count: number): string {
	return `${count} added ${count === 1 ? 'line' : 'lines'} cannot be highlighted in this view. Open Compare versions to inspect all changes.`;
}

/** Marks `segments` in `body`; answers the count of added lines that found no place, or null when abandoned. */
export async function paintLastChanges(body: HTMLElement, segments: readonly DiffSegment[] | null, live: () => boolean): Promise<number | null> {
	if (!segments) {
		clearRenderedDiffMarks(body);
		body.removeAttribute('data-version-highlight');
		return 0;
	}
	const projection = additionsOnlyProjection(segments);
	await frame();
	if (projection.markdown.length > LONG_NOTE_CHARS) await frame();
	if (!live() || !body.isConnected) return null;
	body.setAttribute('data-version-highlight', 'true');
	const result = await markRenderedDiffIncrementally(body, projection, () => live() && body.isConnected);
	return result === null ? null : result.unanchoredBodyChanges;
}
