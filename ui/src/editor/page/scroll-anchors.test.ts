import { describe, expect, it, vi } from 'vitest';
import { findAnchor, pinScroll } from './scroll-anchors';

function root(html: string): HTMLElement {
	const el = document.createElement('div');
	el.innerHTML = html;
	return el;
}

describe('finding a block again in the other surface', () => {
	const page = root('<p>Intro</p><p>Same</p><ul><li><p>Same</p></li></ul><p>Same</p><h2>End</h2><p>Other</p>');
	const paragraphs = [...page.querySelectorAll(':scope > p')];
	it.each([
		['the first of equal blocks', { tag: 'p', text: 'Same', depth: 0, textOrdinal: 0, ordinal: 9 }, paragraphs[1]],
		['a later one of equal blocks, not the nested one', { tag: 'p', text: 'Same', depth: 0, textOrdinal: 1, ordinal: 0 }, paragraphs[2]],
		['the nested one by its depth', { tag: 'p', text: 'Same', depth: 1, textOrdinal: 0, ordinal: 0 }, page.querySelector('li > p')],
		['the nearest by tag ordinal when the text ordinal is gone', { tag: 'p', text: 'Same', depth: 0, textOrdinal: 5, ordinal: 4 }, paragraphs[2]],
		['nothing for a text that is not there', { tag: 'p', text: 'Missing', depth: 0, textOrdinal: 0, ordinal: 0 }, null]
	])('%s', (_name, anchor, expected) => {
		expect(findAnchor(page, anchor)).toBe(expected ?? null);
	});
});

describe('holding the view while the content settles', () => {
	function setup() {
		let observed: (() => void) | null = null;
		vi.stubGlobal(
			'ResizeObserver',
			class {
				constructor(callback: () => void) {
					observed = callback;
				}
				observe() {}
				disconnect() {
					observed = null;
				}
			}
		);
		const container = document.createElement('div');
		container.append(document.createElement('div'));
		let top = 400;
		Object.defineProperty(container, 'scrollTop', { get: () => top, set: (value: number) => (top = value) });
		const apply = vi.fn(() => (container.scrollTop = 400));
		return { container, apply, grow: () => observed?.(), scrollTo: (value: number) => ((top = value), container.dispatchEvent(new Event('scroll'))) };
	}

	it.each([
		['its own scroll keeps it', 402, 2],
		['a scroll it did not make ends it', 9000, 1],
		['a wheel ends it', null, 1]
	])('%s', (_name, scrolled, applies) => {
		const { container, apply, grow, scrollTo } = setup();
		const stop = pinScroll(container, apply);
		grow();
		if (scrolled === null) container.dispatchEvent(new Event('wheel'));
		else scrollTo(scrolled);
		grow();
		expect(apply).toHaveBeenCalledTimes(applies);
		stop();
		vi.unstubAllGlobals();
	});

	it('listens on the container once for all its pins and never stops listening (a removed wheel listener re-lays the page out)', () => {
		const { container, apply, grow } = setup();
		const added = vi.spyOn(container, 'addEventListener');
		const removed = vi.spyOn(container, 'removeEventListener');
		pinScroll(container, apply)();
		const second = pinScroll(container, apply);
		const third = vi.fn();
		pinScroll(container, third);
		expect(removed).not.toHaveBeenCalled();
		expect(added.mock.calls.map(([type]) => type).sort()).toEqual(['keydown', 'pointerdown', 'scroll', 'wheel']);
		// A wheel still ends every pin holding the container then.
		container.dispatchEvent(new Event('wheel'));
		grow();
		expect(apply).not.toHaveBeenCalled();
		expect(third).not.toHaveBeenCalled();
		second();
		expect(removed).not.toHaveBeenCalled();
		vi.unstubAllGlobals();
	});
});
