import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import {
	ReservedHeights,
	contrastRatio,
	createLightboxStore,
	diagramDisplayWidth,
	fitZoom,
	repairedLabelColour,
	wheelZoom
} from './diagram-layout';

describe('diagram layout', () => {
	it('reserves the measured height per source, 240 px otherwise, and forgets the oldest of 129', () => {
		const heights = new ReservedHeights();
		expect(heights.reserve('a')).toEqual({ height: 240, estimated: true });
		heights.record('a', 100.2);
		expect(heights.reserve('a')).toEqual({ height: 101, estimated: false });
		for (let i = 0; i < 128; i++) heights.record(`s${i}`, 10);
		expect(heights.reserve('a').estimated).toBe(true);
		expect(heights.reserve('s0').estimated).toBe(false);
	});

	it.each([
		['unknown widths', 500, null, null, 650],
		['limited by the column', 500, 400, 2000, 500],
		['limited by the pane', 500, 800, 400, 368],
		['a pane too narrow to count', 500, 100, 20, 125]
	])('display width with %s', (_name, natural, column, pane, expected) => {
		expect(diagramDisplayWidth(natural, column, pane)).toBeCloseTo(expected);
	});

	it('repairs unreadable label colours only', () => {
		expect(contrastRatio([0, 0, 0], [255, 255, 255])).toBeCloseTo(21);
		expect(repairedLabelColour([0, 0, 0], [255, 255, 255])).toBeNull();
		expect(repairedLabelColour([40, 39, 40], [20, 20, 20])).toBe('#ede0ce');
		expect(repairedLabelColour([237, 224, 206], [250, 250, 250])).toBe('#282728');
	});

	it('stops wheel zoom at 600 % and 15 %', () => {
		expect(wheelZoom(5, -10000)).toBe(6);
		expect(wheelZoom(0.2, 10000)).toBe(0.15);
		expect(fitZoom({ width: 100, height: 100 }, { width: 10000, height: 10000 }, 10000)).toBe(6);
	});

	it('opens and closes the lightbox with a default label', () => {
		const store = createLightboxStore();
		const el = document.createElement('div');
		store.open(el);
		expect(get(store)).toEqual({ el, label: 'Diagram' });
		store.close();
		expect(get(store)).toBeNull();
	});
});
