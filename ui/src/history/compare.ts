/** The pure parts of the comparison dialog: which versions a chip click compares, and the two-column rows. */
import type { DiffSegment } from './unified-diff';

/**
 * Keeps "from" older than "to" whichever chip is clicked. `order` lists the
 * keys newest first; a larger index is older.
 */
export function chooseCompareKeys(
	side: 'left' | 'right',
	clickedKey: string,
	leftKey: string | null,
	rightKey: string | null,
	keys: readonly string[],
	order: readonly string[] = keys
): { leftKey: string | null; rightKey: string | null } {
	const position = (key: string | null) => (key === null ? -1 : order.indexOf(key));
	const clicked = position(clickedKey);
	if (side === 'right') {
		const left = position(leftKey);
		if (clicked < 0 || (left >= 0 && left > clicked)) return { leftKey, rightKey: clickedKey };
		const older = order.slice(clicked + 1).find((key) => keys.includes(key));
		return { leftKey: older ?? leftKey, rightKey: clickedKey };
	}
	const right = position(rightKey);
	if (clicked < 0 || (right >= 0 && right < clicked)) return { leftKey: clickedKey, rightKey };
	const newer = clicked > 0 ? order[clicked - 1] : undefined;
	return { leftKey: clickedKey, rightKey: newer ?? rightKey };
}

export interface SideBySideRow {
	left: string | null;
	right: string | null;
	kind: 'same' | 'changed' | 'removed' | 'added';
}

export const SIDE_BY_SIDE_MAX_ROWS = 2000;
export const SIDE_BY_SIDE_CAP_NOTE = 'Side-by-side is capped at 2000 rows for large diffs — switch to Unified to see the rest.';

function linesOf(text: string): string[] {
	const lines = text.split('\n');
	if (text.endsWith('\n')) lines.pop();
	return lines;
}

/** Rows of the two columns: a removed run beside the added run that follows it, line by line. */
export function sideBySideRows(segments: readonly DiffSegment[], max = SIDE_BY_SIDE_MAX_ROWS): { rows: SideBySideRow[]; capped: boolean } {
	const rows: SideBySideRow[] = [];
	const full = () => rows.length >= max;
	for (let i = 0; i < segments.length && !full(); i++) {
		const segment = segments[i]!;
		if (segment.type === 0) {
			for (const line of linesOf(segment.text)) {
				if (full()) break;
				rows.push({ left: line, right: line, kind: 'same' });
			}
			continue;
		}
		if (segment.type === -1) {
			const removed = linesOf(segment.text);
			const next = segments[i + 1]!;
			const added = next?.type === 1 ? linesOf(next.text) : [];
			if (next?.type === 1) i++;
			for (let k = 0; k < Math.max(removed.length, added.length) && !full(); k++) {
				const left = removed[k] ?? null;
				const right = added[k] ?? null;
				rows.push({ left, right, kind: left !== null && right !== null ? 'changed' : left !== null ? 'removed' : 'added' });
			}
			continue;
		}
		for (const line of linesOf(segment.text)) {
			if (full()) break;
			rows.push({ left: null, right: line, kind: 'added' });
		}
	}
	const total = segments.reduce((n, s) => n + linesOf(s.text).length, 0);
	return { rows, capped: full() && total > 0 && rowsNeeded(segments) > max };
}

function rowsNeeded(segments: readonly DiffSegment[]): number {
	let n = 0;
	for (let i = 0; i < segments.length; i++) {
		const lines = linesOf(segments[i]!.text).length;
		if (segments[i]!.type === -1 && segments[i + 1]?.type === 1) {
			n += Math.max(lines, linesOf(segments[i + 1]!.text).length);
			i++;
		} else n += lines;
	}
	return n;
}

export type DiffLayout = 'unified-render' | 'unified' | 'side-by-side';
export const LAYOUT_KEY = 'diff-view-layout-v2';
const OLD_LAYOUT_KEY = 'diff-view-layout';

export function initialLayout(renderAvailable: boolean, storage: Pick<Storage, 'getItem' | 'removeItem'> | null): DiffLayout {
	let stored: string | null = null;
	try {
		storage?.removeItem(OLD_LAYOUT_KEY);
		stored = storage?.getItem(LAYOUT_KEY) ?? null;
	} catch {
		stored = null;
	}
	const fallback: DiffLayout = renderAvailable ? 'unified-render' : 'unified';
	if (stored === 'unified-render') return renderAvailable ? 'unified-render' : 'unified';
	if (stored === 'unified' || stored === 'side-by-side') return stored;
	return fallback;
}

export function unanchoredNotice(count: number): string {
	return `${count} ${count === 1 ? 'change' : 'changes'} could not be shown in rendered view — switch to Unified`;
}
