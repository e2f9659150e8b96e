import { afterEach, describe, expect, it, vi } from 'vitest';
import { lockBodyScroll, unlockBodyScroll } from './body-scroll';
import { fixedTooltip } from './fixed-tooltip';

afterEach(() => {
	document.body.innerHTML = '';
	document.body.removeAttribute('style');
});

describe('lockBodyScroll', () => {
	it('nests, pads for the scrollbar, and the last unlock restores the inline styles', () => {
		document.body.style.paddingRight = '4px';
		vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1015);
		vi.spyOn(document.documentElement, 'clientWidth', 'get').mockReturnValue(1000);

		lockBodyScroll();
		lockBodyScroll();
		expect([document.body.style.overflow, document.body.style.paddingRight]).toEqual(['hidden', '19px']);
		unlockBodyScroll();
		expect(document.body.style.overflow).toBe('hidden');
		unlockBodyScroll();
		unlockBodyScroll();
		expect([document.body.style.overflow, document.body.style.paddingRight]).toEqual(['', '4px']);

		lockBodyScroll();
		expect(document.body.style.overflow).toBe('hidden');
		unlockBodyScroll();
	});
});

describe('fixedTooltip', () => {
	function anchorAt(top: number, left: number): HTMLElement {
		const anchor = document.createElement('button');
		document.body.append(anchor);
		vi.spyOn(anchor, 'getBoundingClientRect').mockReturnValue(
			{ top, bottom: top + 20, left, right: left + 40, width: 40, height: 20 } as DOMRect
		);
		return anchor;
	}

	const tip = () => document.querySelector<HTMLElement>('.tooltip-fixed');

	it.each([
		{ name: 'below, centred', top: 100, left: 500, place: { top: '128px', left: '470px', above: false } },
		{ name: 'above near the bottom edge', top: 750, left: 500, place: { top: '712px', left: '470px', above: true } },
		{ name: 'clamped to the left edge', top: 100, left: 0, place: { top: '128px', left: '8px', above: false } }
	])('places the tooltip $name', ({ top, left, place }) => {
		vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800);
		vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1200);
		vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(100);
		vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(30);
		const anchor = anchorAt(top, left);
		const action = fixedTooltip(anchor, 'Toggle theme');
		anchor.dispatchEvent(new Event('pointerenter'));

		expect({ top: tip()?.style.top, left: tip()?.style.left, above: tip()?.classList.contains('tooltip-fixed--above') }).toEqual(place);
		expect(tip()?.textContent).toBe('Toggle theme');
		action.destroy();
		expect(tip()).toBeNull();
	});

	it('goes away on leave, on a scroll anywhere, and for empty text', () => {
		const anchor = anchorAt(100, 100);
		const action = fixedTooltip(anchor, 'Dark theme');
		anchor.dispatchEvent(new Event('pointerenter'));
		anchor.dispatchEvent(new Event('pointerleave'));
		expect(tip()).toBeNull();

		anchor.dispatchEvent(new Event('pointerenter'));
		window.dispatchEvent(new Event('scroll'));
		expect(tip()).toBeNull();

		anchor.dispatchEvent(new Event('pointerenter'));
		action.update('Light theme');
		expect(tip()?.textContent).toBe('Light theme');
		action.update('');
		expect(tip()).toBeNull();
		anchor.dispatchEvent(new Event('pointerenter'));
		expect(tip()).toBeNull();
		action.destroy();
	});
});
