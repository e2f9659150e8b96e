/**
 * The last changes of a data file (YAML, JSON), marked in its read-only
 * viewer: each added line's text is wrapped in a "diff-insert" span, across
 * the viewer's colouring spans when it has them. Only when the viewer shows
 * exactly the diff's newer side, line for line; a cut-off text is left
 * alone. The viewer colours its text a moment after showing it, which
 * replaces the text nodes: the marks are put back when that happens.
 */
import type { DiffSegment } from './unified-diff';

export const MARK_ATTRIBUTE = 'data-rendered-diff-mark';
const MARKS_PER_TURN = 50;

/** The added lines of the newer side, by index, or null when the text shown is not that side. */
export function insertedLines(segments: readonly DiffSegment[], shown: string): number[] | null {
	const inserted: number[] = [];
	let line = 0;
	for (const segment of segments) {
		if (segment.type === -1) continue;
		const count = segment.text.split('\n').length - (segment.text.endsWith('\n') ? 1 : 0);
		if (segment.type === 1) for (let i = 0; i < count; i++) inserted.push(line + i);
		line += count;
	}
	const shownLines = shown.split('\n').length - (shown.endsWith('\n') ? 1 : 0);
	return shownLines === line ? inserted : null;
}

function unmark(code: HTMLElement): void {
	const marks = code.querySelectorAll(`span[${MARK_ATTRIBUTE}]`);
	if (marks.length === 0) return;
	for (const mark of marks) mark.replaceWith(...mark.childNodes);
	code.normalize();
}

/** Wraps [start, end) of the element's text, piece by piece over its text nodes. */
function wrapRange(code: HTMLElement, start: number, end: number): void {
	const doc = code.ownerDocument;
	const walker = doc.createTreeWalker(code, NodeFilter.SHOW_TEXT);
	const pieces: { node: Text; from: number; to: number }[] = [];
	let at = 0;
	for (let node = walker.nextNode() as Text | null; node !== null && at < end; node = walker.nextNode() as Text | null) {
		const length = node.data.length;
		const from = Math.max(start, at);
		const to = Math.min(end, at + length);
		if (from < to) pieces.push({ node, from: from - at, to: to - at });
		at += length;
	}
	for (const piece of pieces.reverse()) {
		let node = piece.node;
		if (piece.to < node.data.length) node.splitText(piece.to);
		if (piece.from > 0) node = node.splitText(piece.from);
		const span = doc.createElement('span');
		span.className = 'diff-insert';
		span.setAttribute(MARK_ATTRIBUTE, '');
		node.replaceWith(span);
		span.append(node);
	}
}

const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * A painter for the version rail over a data viewer's `<pre>`: marks the
 * added lines, clears them when there is no diff, and answers how many added
 * lines could not be shown (always 0: a viewer that does not show the whole
 * newer side marks nothing and says nothing).
 */
export function createDataLinePainter() {
	let observer: MutationObserver | null = null;
	let painting = false;
	let last: { pre: HTMLElement; segments: readonly DiffSegment[] | null; live: () => boolean } | null = null;

	async function mark(pre: HTMLElement, segments: readonly DiffSegment[] | null, live: () => boolean): Promise<number | null> {
		const code = pre.querySelector('code') ?? pre;
		painting = true;
		try {
			unmark(code);
			const lines = segments ? insertedLines(segments, code.textContent ?? '') : null;
			if (!segments || lines === null) {
				pre.removeAttribute('data-version-highlight');
				return 0;
			}
			pre.setAttribute('data-version-highlight', 'true');
			const text = code.textContent ?? '';
			const starts = [0];
			for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
			let done = 0;
			// From the last line up, so earlier offsets stay where they were.
			for (const line of [...lines].reverse()) {
				const start = starts[line] ?? text.length;
				let end = (starts[line + 1] ?? text.length + 1) - 1;
				if (text[end - 1] === '\r') end--;
				if (end <= start) continue;
				wrapRange(code, start, end);
				if (++done % MARKS_PER_TURN === 0) {
					painting = false;
					await turn();
					if (!live() || !pre.isConnected) return null;
					painting = true;
				}
			}
			return 0;
		} finally {
			painting = false;
		}
	}

	return async function paint(pre: HTMLElement, segments: readonly DiffSegment[] | null, live: () => boolean): Promise<number | null> {
		if (last?.pre !== pre) {
			observer?.disconnect();
			observer = new MutationObserver(() => {
				// The viewer drew its text again (coloured it): the marks went with the old nodes.
				if (painting || last === null || !last.live()) return;
				const { pre: target, segments: again, live: alive } = last;
				if (again && !target.querySelector(`span[${MARK_ATTRIBUTE}]`)) void mark(target, again, alive);
			});
			observer.observe(pre, { childList: true, subtree: true });
		}
		last = { pre, segments, live };
		return mark(pre, segments, live);
	};
}
