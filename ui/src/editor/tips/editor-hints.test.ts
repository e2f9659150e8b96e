import { describe, expect, it } from 'vitest';
import { EditorHints, placeBubble, readShown, type HintConditions, type HintStorage } from './editor-hints';

function memory(initial: string | null = null): HintStorage & { value: string | null } {
	const store = {
		value: initial,
		read: () => store.value,
		write: (v: string) => {
			store.value = v;
		}
	};
	return store;
}

const base: HintConditions = { ready: true, reading: true, focusMode: false, historyAvailable: false, eyeAvailable: false, railPaused: false };

describe('first-use tips', () => {
	it('shows tip 1 while reading, counts it once placed, and never again', () => {
		const storage = memory();
		const hints = new EditorHints(storage);
		expect(hints.update(base)).toBe(1);
		hints.present(1);
		expect(storage.value).toBe('[1]');
		expect(hints.next(base)).toBeNull();
		expect(new EditorHints(storage).update(base)).toBeNull();
	});

	it('never shows tip 1 to a user who started editing first', () => {
		const storage = memory();
		const hints = new EditorHints(storage);
		hints.update(base);
		expect(hints.update({ ...base, reading: false })).toBeNull();
		expect(readShown(storage)).toEqual(new Set([1]));
	});

	it('holds tip 2 back in focus mode, keeps tip 4 waiting meanwhile, and brings tip 2 back after', () => {
		const storage = memory('[1]');
		const hints = new EditorHints(storage);
		const withRail = { ...base, historyAvailable: true };
		expect(hints.update(withRail)).toBe(2);
		expect(hints.update({ ...withRail, focusMode: true })).toBeNull();
		expect(hints.select({ ...withRail, focusMode: true })).toBeNull();
		expect(hints.update(withRail)).toBe(2);
		expect(hints.buttonText(withRail)).toBe('Got it');
	});

	it('offers tip 4 on a selection only when nothing else is waiting, and withdraws it with the selection', () => {
		const hints = new EditorHints(memory('[1,2,3]'));
		expect(hints.update(base)).toBeNull();
		expect(hints.select(base)).toBe(4);
		hints.releaseSelection();
		expect(hints.state.shown).toBeNull();
	});

	it('dismissing stores every tip; unknown stored entries are ignored', () => {
		const storage = memory('[1, 9, "x"]');
		const hints = new EditorHints(storage);
		expect(readShown(storage)).toEqual(new Set([1]));
		hints.dismissAll();
		expect(storage.value).toBe('[1,2,3,4]');
		expect(hints.update({ ...base, historyAvailable: true, eyeAvailable: true })).toBeNull();
	});
});

describe('placing a tip', () => {
	const viewport = { width: 1000, height: 700 };
	const bubble = { width: 200, height: 100 };
	it.each([
		['tip 1 below its anchor, centred', 1, { left: 400, top: 50, width: 40, height: 30 }, { side: 'bottom', left: 320, top: 92, arrow: 100 }],
		['tip 1 above when the bottom has no room', 1, { left: 400, top: 620, width: 40, height: 30 }, { side: 'top', left: 320, top: 508, arrow: 100 }],
		['tip 2 to the right first', 2, { left: 100, top: 300, width: 20, height: 20 }, { side: 'right', left: 132, top: 282, arrow: 28 }],
		['an arrow kept off the corners', 1, { left: 970, top: 50, width: 20, height: 20 }, { side: 'bottom', left: 792, top: 82, arrow: 182 }]
	] as const)('%s', (_name, id, anchor, expected) => {
		expect(placeBubble(id, anchor, bubble, viewport)).toEqual(expected);
	});

	it('hides the tip when no side fits', () => {
		expect(placeBubble(1, { left: 0, top: 0, width: 1000, height: 700 }, bubble, viewport)).toBeNull();
	});
});
