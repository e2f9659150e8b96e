/**
 * The four one-time tips of the editor page. Each is shown at most once on
 * this computer: it counts as shown once it is placed on screen, or when the
 * user moves on or dismisses the tips.
 */
export const HINTS_SHOWN_KEY = 'desktop-editor-hints-shown';

export type HintId = 1 | 2 | 3 | 4;

export const HINT_TEXT: Record<HintId, string> = {
	1: 'Click this pencil to start editing. Or click anywhere in the text and choose Edit to start right there.',
	2: 'Changes save automatically. Earlier versions are kept here.',
	3: 'Turn this on to highlight what changed since the previous version. Turn it off the same way.',
	4: 'Selected text is copied automatically in reading mode.'
};

export interface HintConditions {
	ready: boolean;
	reading: boolean;
	focusMode: boolean;
	historyAvailable: boolean;
	eyeAvailable: boolean;
	/** The user closed the version rail while a rail tip showed. */
	railPaused: boolean;
}

export interface HintStorage {
	read(): string | null;
	write(value: string): void;
}

export const localHintStorage: HintStorage = {
	read: () => {
		try {
			return localStorage.getItem(HINTS_SHOWN_KEY);
		} catch {
			return null;
		}
	},
	write: (value) => {
		try {
			localStorage.setItem(HINTS_SHOWN_KEY, value);
		} catch {
			// Shown again next time; nothing else is lost.
		}
	}
};

export function readShown(storage: HintStorage): Set<HintId> {
	try {
		const list = JSON.parse(storage.read() ?? '[]') as unknown;
		return new Set((Array.isArray(list) ? list : []).filter((v): v is HintId => v === 1 || v === 2 || v === 3 || v === 4));
	} catch {
		return new Set();
	}
}

export interface HintState {
	shown: HintId | null;
	/** A rail tip withdrawn by focus mode, brought back after it. */
	heldByFocus: HintId | null;
}

export class EditorHints {
	private seen: Set<HintId>;
	state: HintState = { shown: null, heldByFocus: null };
	private wasReading: boolean | null = null;
	private wasFocus = false;

	constructor(private readonly storage: HintStorage = localHintStorage) {
		this.seen = readShown(storage);
	}

	hasSeen(id: HintId): boolean {
		return this.seen.has(id);
	}

	private mark(...ids: HintId[]): void {
		let changed = false;
		for (const id of ids) if (!this.seen.has(id)) (this.seen.add(id), (changed = true));
		if (changed) this.storage.write(JSON.stringify([...this.seen].sort()));
	}

	/** The tips that could show now, in order. */
	candidates(c: HintConditions): HintId[] {
		if (!c.ready) return [];
		const out: HintId[] = [];
		if (!this.seen.has(1) && c.reading) out.push(1);
		const rail = c.historyAvailable && !c.railPaused && !c.focusMode;
		if (!this.seen.has(2) && rail) out.push(2);
		if (!this.seen.has(3) && rail && c.eyeAvailable) out.push(3);
		return out;
	}

	private stillHolds(id: HintId, c: HintConditions): boolean {
		if (id === 1 || id === 4) return c.reading;
		if (id === 2) return c.historyAvailable;
		return c.historyAvailable && c.eyeAvailable;
	}

	/** Follows the page's conditions; answers the tip to show. */
	update(c: HintConditions): HintId | null {
		if (!c.ready) {
			this.state = { shown: null, heldByFocus: null };
			return null;
		}
		// Entering editing before ever seeing tip 1 means it is no longer needed.
		if (this.wasReading === true && !c.reading) this.mark(1);
		this.wasReading = c.reading;
		let { shown, heldByFocus } = this.state;
		if (shown !== null && !this.stillHolds(shown, c)) shown = null;
		if (c.focusMode && !this.wasFocus && (shown === 2 || shown === 3)) {
			heldByFocus = shown;
			shown = null;
		}
		if (!c.focusMode && this.wasFocus && heldByFocus !== null) {
			if (this.stillHolds(heldByFocus, c) && !c.railPaused) shown = heldByFocus;
			heldByFocus = null;
		}
		this.wasFocus = c.focusMode;
		if (shown === null && heldByFocus === null) shown = this.candidates(c)[0] ?? null;
		this.state = { shown, heldByFocus };
		return shown;
	}

	/** The tip was placed on screen. */
	present(id: HintId): void {
		this.mark(id);
	}

	/** "Next" or "Got it": this tip is done, the next candidate (if any) follows. */
	next(c: HintConditions): HintId | null {
		if (this.state.shown !== null) this.mark(this.state.shown);
		this.state = { shown: null, heldByFocus: this.state.heldByFocus };
		return this.update(c);
	}

	/** "×" or Escape: no tip again. */
	dismissAll(): void {
		this.mark(1, 2, 3, 4);
		this.state = { shown: null, heldByFocus: null };
	}

	/** Copy on select offers tip 4 when nothing else is showing, held or waiting. */
	select(c: HintConditions): HintId | null {
		if (!c.ready || this.seen.has(4) || this.state.shown !== null || this.state.heldByFocus !== null || this.candidates(c).length) return this.state.shown;
		this.state = { shown: 4, heldByFocus: null };
		return 4;
	}

	releaseSelection(): void {
		if (this.state.shown === 4) this.state = { ...this.state, shown: null };
	}

	/** The button of the shown tip: "Next" while another candidate would follow. */
	buttonText(c: HintConditions): string {
		const shown = this.state.shown;
		return this.candidates(c).some((id) => id !== shown) ? 'Next' : 'Got it';
	}
}

export interface Box {
	left: number;
	top: number;
	width: number;
	height: number;
}

export type Side = 'right' | 'left' | 'bottom' | 'top';

const EDGE = 8;
const GAP = 12;
const ARROW_CORNER = 18;

/**
 * Where the bubble goes beside `anchor` in a window of `viewport` size: the
 * first side that fits, the arrow pointing at the anchor's centre; null when
 * no side fits.
 */
export function placeBubble(id: HintId, anchor: Box, bubble: { width: number; height: number }, viewport: { width: number; height: number }): { side: Side; left: number; top: number; arrow: number } | null {
	const order: Side[] = id === 2 || id === 3 ? ['right', 'left', 'bottom', 'top'] : ['bottom', 'top', 'right', 'left'];
	const cx = anchor.left + anchor.width / 2;
	const cy = anchor.top + anchor.height / 2;
	const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
	for (const side of order) {
		let left: number;
		let top: number;
		if (side === 'bottom' || side === 'top') {
			top = side === 'bottom' ? anchor.top + anchor.height + GAP : anchor.top - GAP - bubble.height;
			left = clamp(cx - bubble.width / 2, EDGE, viewport.width - EDGE - bubble.width);
		} else {
			left = side === 'right' ? anchor.left + anchor.width + GAP : anchor.left - GAP - bubble.width;
			top = clamp(cy - 28, EDGE, viewport.height - EDGE - bubble.height);
		}
		const fits = left >= EDGE && top >= EDGE && left + bubble.width <= viewport.width - EDGE && top + bubble.height <= viewport.height - EDGE;
		if (!fits) continue;
		const along = side === 'bottom' || side === 'top' ? cx - left : cy - top;
		const extent = side === 'bottom' || side === 'top' ? bubble.width : bubble.height;
		return { side, left, top, arrow: clamp(along, ARROW_CORNER, extent - ARROW_CORNER) };
	}
	return null;
}
