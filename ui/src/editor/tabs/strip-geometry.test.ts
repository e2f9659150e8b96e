import { describe, expect, it } from 'vitest';
import { dropIndex, EDGE_FADE, hiddenSides, revealOffset, scrollLeftTarget, scrollRightTarget, wheelPixels, type TabBox } from './strip-geometry';

/** Thirty tabs of uneven widths, as file names make them. */
const tabs: TabBox[] = [];
for (let i = 0, x = 0; i < 30; i++) {
	const width = 90 + ((i * 37) % 70);
	tabs.push({ left: x, right: x + width });
	x += width;
}
const scrollWidth = tabs[tabs.length - 1]!.right;
const width = 700;

function fullyVisible(tab: TabBox, offset: number): boolean {
	const sides = hiddenSides({ offset, width, scrollWidth });
	return tab.left >= offset + (sides.left ? EDGE_FADE : 0) - 1 && tab.right <= offset + width - (sides.right ? EDGE_FADE : 0) + 1;
}

describe('scrolling the tab row', () => {
	it('each "›" reveals exactly the next partly hidden tab, until the end', () => {
		let offset = 0;
		let steps = 0;
		while (hiddenSides({ offset, width, scrollWidth }).right) {
			const cut = tabs.find((tab) => !fullyVisible(tab, offset) && tab.right > offset + width / 2)!;
			const next = scrollRightTarget(tabs, { offset, width, scrollWidth });
			expect(next).toBeGreaterThan(offset);
			if (next < scrollWidth - width) {
				expect(fullyVisible(cut, next)).toBe(true);
				expect(next).toBe(cut.left - EDGE_FADE);
			}
			offset = next;
			expect(++steps).toBeLessThan(30);
		}
		expect(offset).toBe(scrollWidth - width);
	});

	it('each "‹" walks back to the start', () => {
		let offset = scrollWidth - width;
		let steps = 0;
		while (offset > 0) {
			const next = scrollLeftTarget(tabs, { offset, width, scrollWidth });
			expect(next).toBeLessThan(offset);
			offset = next;
			expect(++steps).toBeLessThan(30);
		}
	});

	it.each([
		['already visible', { left: 200, right: 300 }, 100, 100],
		['cut off on the left', { left: 120, right: 220 }, 100, 120 - EDGE_FADE],
		['cut off on the right', { left: 760, right: 860 }, 100, 860 + EDGE_FADE - width],
		['at the very start', { left: 0, right: 100 }, 300, 0]
	])('keeps the active tab in view when %s', (_label, tab, offset, expected) => {
		expect(revealOffset(tab, { offset, width, scrollWidth })).toBe(expected);
	});
});

describe('dragging and the wheel', () => {
	it('drops after every tab whose centre lies left of the pointer', () => {
		expect([dropIndex([50, 150, 250], 10), dropIndex([50, 150, 250], 151), dropIndex([50, 150, 250], 999)]).toEqual([0, 2, 3]);
	});

	it.each([
		[{ deltaX: 0, deltaY: 3, deltaMode: 1, ctrlKey: false }, 48],
		[{ deltaX: 0, deltaY: -1, deltaMode: 2, ctrlKey: false }, -700],
		[{ deltaX: 0, deltaY: 40, deltaMode: 0, ctrlKey: false }, 40],
		[{ deltaX: 5, deltaY: 40, deltaMode: 0, ctrlKey: false }, null],
		[{ deltaX: 0, deltaY: 40, deltaMode: 0, ctrlKey: true }, null]
	])('wheel %j scrolls %s px', (event, expected) => {
		expect(wheelPixels(event, 16, 700)).toBe(expected);
	});
});
