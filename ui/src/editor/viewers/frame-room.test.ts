import { afterEach, describe, expect, it, vi } from 'vitest';
import { revealFrameAnchor, revealTarget, watchViewportRoom, type RevealSpan } from './frame-room';

describe('where an anchor of the frame is scrolled to', () => {
	// A 500 px view at 1,000 of a page that scrolls up to 3,000.
	const view = { viewTop: 1000, viewHeight: 500, max: 3000 };
	const cases: { name: string; span: Pick<RevealSpan, 'top' | 'bottom'>; block: string; target: number | null }[] = [
		{ name: 'start: 120 px below the top', span: { top: 2000, bottom: 2020 }, block: 'start', target: 1880 },
		{ name: 'an unknown block counts as start', span: { top: 2000, bottom: 2020 }, block: 'sideways', target: 1880 },
		{ name: 'start near the top clamps to 0', span: { top: 50, bottom: 60 }, block: 'start', target: 0 },
		{ name: 'centre', span: { top: 2000, bottom: 2100 }, block: 'center', target: 1800 },
		{ name: 'end aligns the ends', span: { top: 2000, bottom: 2100 }, block: 'end', target: 1600 },
		{ name: 'end past the page clamps to the range', span: { top: 3600, bottom: 3700 }, block: 'end', target: 3000 },
		{ name: 'nearest, fully shown: nothing', span: { top: 1100, bottom: 1200 }, block: 'nearest', target: null },
		{ name: 'nearest, covering the view: nothing', span: { top: 900, bottom: 1600 }, block: 'nearest', target: null },
		{ name: 'nearest, above: its start', span: { top: 700, bottom: 800 }, block: 'nearest', target: 700 },
		{ name: 'nearest, below: its end', span: { top: 1800, bottom: 1900 }, block: 'nearest', target: 1400 },
		{ name: 'nearest, below and taller than the view: its start', span: { top: 1800, bottom: 2600 }, block: 'nearest', target: 1800 }
	];
	it.each(cases)('$name', ({ span, block, target }) => {
		expect(revealTarget({ ...view, ...span }, block)).toBe(target);
	});
});

function rect(top: number, height: number): DOMRect {
	return { top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
}

/** (A focusable box stands in for the frame.) A scroll container at 100 px holding a frame 300 px into its content, scrolled by 200. */
function page() {
	const main = document.createElement('main');
	main.className = 'overflow-y-auto';
	const box = document.createElement('div');
	const frame = document.createElement('div');
	box.append(frame);
	main.append(box);
	document.body.append(main);
	Object.defineProperties(main, {
		clientHeight: { value: 600, configurable: true },
		scrollHeight: { value: 5000, configurable: true },
		scrollTop: { value: 200, writable: true, configurable: true }
	});
	main.getBoundingClientRect = () => rect(100, 600);
	box.getBoundingClientRect = () => rect(200, 1000);
	frame.getBoundingClientRect = () => rect(200, 1000);
	const scrolls: ScrollToOptions[] = [];
	main.scrollTo = ((options: ScrollToOptions) => void scrolls.push(options)) as typeof main.scrollTo;
	frame.tabIndex = 0;
	return { main, box, frame, scrolls };
}

describe('revealing a frame anchor on the page', () => {
	afterEach(() => {
		document.body.replaceChildren();
		vi.unstubAllGlobals();
	});

	it('scrolls the container smoothly, in its own coordinates', () => {
		const { frame, scrolls } = page();
		frame.focus();
		// The frame's top is at 300 in the content; its anchor at 900 goes 120 px below the view's top.
		expect(revealFrameAnchor(frame, 900, undefined, 'start')).toBe(true);
		expect(scrolls).toEqual([{ top: 1080, behavior: 'smooth' }]);
	});

	const refusals: { name: string; top: unknown; focused: boolean; active?: boolean }[] = [
		{ name: 'a top that is no number', top: '900', focused: true },
		{ name: 'a top that is not finite', top: Number.NaN, focused: true },
		{ name: 'a frame without focus', top: 900, focused: false },
		{ name: 'a page without user activation', top: 900, focused: true, active: false }
	];
	it.each(refusals)('does nothing for $name', ({ top, focused, active }) => {
		const { frame, scrolls } = page();
		if (focused) frame.focus();
		if (active !== undefined) vi.stubGlobal('navigator', { ...navigator, userActivation: { isActive: active } });
		expect(revealFrameAnchor(frame, top, 950, 'start')).toBe(false);
		expect(scrolls).toEqual([]);
	});
});

describe('watching the room below the frame', () => {
	afterEach(() => document.body.replaceChildren());

	it('reports the room at once and again only when it changes, until stopped', () => {
		const { main, box, frame } = page();
		const rooms: number[] = [];
		const stop = watchViewportRoom(frame, (room) => rooms.push(room));
		window.dispatchEvent(new Event('resize'));
		box.getBoundingClientRect = () => rect(400, 1000);
		window.dispatchEvent(new Event('resize'));
		// The container's bottom is what counts, not the frame's own height.
		main.getBoundingClientRect = () => rect(100, 800);
		window.dispatchEvent(new Event('resize'));
		stop();
		main.getBoundingClientRect = () => rect(100, 300);
		window.dispatchEvent(new Event('resize'));
		expect(rooms).toEqual([500, 300, 500]);
	});

	it('without the page scroll container the room is the window height', () => {
		const frame = document.createElement('div');
		document.body.append(frame);
		const rooms: number[] = [];
		watchViewportRoom(frame, (room) => rooms.push(room))();
		expect(rooms).toEqual([window.innerHeight]);
	});
});
