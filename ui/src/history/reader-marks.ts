/**
 * Paints a note's last changes into the reading body: the insertions only,
 * one or two animation frames after the body was drawn, abandoned as soon as
 * the body, the file or the diff moved on.
 */
import { additionsOnlyProjection, clearRenderedDiffMarks, markRenderedDiffIncrementally } from './rendered-diff';
import type { DiffSegment } from './unified-diff';

export const LONG_NOTE_CHARS = 300_000;

/**
 * Marks wrap text nodes in spans. Done between a press and its release on
 * that text, the engine drops the click (the pressed node left the tree), so
 * a link clicked just as the marks arrive would not open: painting waits for
 * the release and for the click that follows it.
 */
const pressed = new WeakMap<Document, { down: boolean; waiting: (() => void)[] }>();

function pressTracker(doc: Document) {
	let tracker = pressed.get(doc);
	if (tracker === undefined) {
		const t = { down: false, waiting: [] as (() => void)[] };
		doc.addEventListener('pointerdown', () => (t.down = true), true);
		const release = () => {
			t.down = false;
			// After the whole press's events (mouseup, click) have been dispatched.
			setTimeout(() => {
				if (t.down) return;
				for (const resume of t.waiting.splice(0)) resume();
			}, 0);
		};
		doc.addEventListener('pointerup', release, true);
		doc.addEventListener('pointercancel', release, true);
		pressed.set(doc, t);
		tracker = t;
	}
	return tracker;
}

/** Resolves at once unless a pointer is pressed in `doc`; then after its release. */
export function pressReleased(doc: Document): Promise<void> {
	const tracker = pressTracker(doc);
	if (!tracker.down) return Promise.resolve();
	return new Promise<void>((resolve) => tracker.waiting.push(resolve));
}

if (typeof document !== 'undefined') pressTracker(document);

const frame = () => new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));

export function addedLinesNotice(count: number): string {
	return `${count} added ${count === 1 ? 'line' : 'lines'} cannot be highlighted in this view. Open Compare versions to inspect all changes.`;
}

/** Marks `segments` in `body`; answers the count of added lines that found no place, or null when abandoned. */
export async function paintLastChanges(body: HTMLElement, segments: readonly DiffSegment[] | null, live: () => boolean): Promise<number | null> {
	const released = () => pressReleased(body.ownerDocument);
	if (!segments) {
		await released();
		if (!live() || !body.isConnected) return null;
		clearRenderedDiffMarks(body);
		body.removeAttribute('data-version-highlight');
		return 0;
	}
	const projection = additionsOnlyProjection(segments);
	await frame();
	if (projection.markdown.length > LONG_NOTE_CHARS) await frame();
	await released();
	if (!live() || !body.isConnected) return null;
	body.setAttribute('data-version-highlight', 'true');
	const result = await markRenderedDiffIncrementally(body, projection, () => live() && body.isConnected, released);
	return result === null ? null : result.unanchoredBodyChanges;
}
