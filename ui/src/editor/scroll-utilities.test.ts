import { afterEach, describe, expect, it, vi } from 'vitest';
import { assignLanes, nextStep, railMarkers, sampleEvenly, stepLabel, type RailGeometry } from './marker-rail';
import { buildDownloadHtml } from './download-html';
import type { DiagramThemeOptions } from './diagram-render';
import { createMermaidRenderScheduler } from './diagram-scheduler';
import { pinScrollPosition } from './scroll-stability';

const geometry: RailGeometry = { viewportHeight: 800, scrollHeight: 8000, trackHeight: 800, coveredTop: 0, minThumb: 0 };

describe('railMarkers', () => {
	it('places markers where the thumb would be and merges those that share a screen', () => {
		const markers = railMarkers(
			[
				{ index: 0, top: 4000, bottom: 4020 },
				{ index: 1, top: 4030, bottom: 4050 },
				{ index: 2, top: 7900, bottom: 7920 }
			],
			geometry
		);
		expect(markers).toHaveLength(2);
		const [first, last] = markers;
		expect(first?.index).toBe(0);
		expect(first?.steps.map((s) => s.index)).toEqual([0, 1]);
		// Scroll target 4000 - 200 of 7200 → thumb (80 px long) centre at 3800 / 7200 * 720 + 40.
		const centre = (3800 / 7200) * 720 + 40;
		expect(first?.top).toBeLessThanOrEqual(centre);
		expect((first?.top ?? 0) + (first?.height ?? 0)).toBeGreaterThanOrEqual(centre);
		expect(first?.height).toBeLessThan(8);
		expect((last?.top ?? 0) + (last?.height ?? 0)).toBeLessThanOrEqual(800);
		expect(last?.height).toBeGreaterThanOrEqual(4);
	});

	it.each([
		['the container does not scroll', { ...geometry, scrollHeight: 800 }],
		['the covered area leaves no track', { ...geometry, trackHeight: 0 }]
	])('draws nothing when %s', (_name, g) => {
		expect(railMarkers([{ index: 0, top: 10, bottom: 20 }], g)).toEqual([]);
	});

	it('samples at most 150 matches evenly and cycles through merged steps', () => {
		const sampled = sampleEvenly(Array.from({ length: 1000 }, (_, i) => i));
		expect(sampled).toHaveLength(150);
		expect(sampled[0]).toBe(0);
		expect(sampled[149]).toBeGreaterThan(990);
		const marker = { top: 0, height: 4, index: 3, steps: [{ index: 3, target: 0 }, { index: 4, target: 10 }], spanTop: 0, spanBottom: 1 };
		expect([nextStep(marker, null), nextStep(marker, { index: 3, step: 0 }), nextStep(marker, { index: 3, step: 1 })]).toEqual([0, 1, 0]);
		expect(stepLabel(1, 2)).toBe('Change 2 of 2');
	});

	it('puts overlapping markers in separate lanes and merges past the last lane', () => {
		const m = (top: number, index: number) => ({ top, height: 10, index, steps: [{ index, target: top }], spanTop: top, spanBottom: top + 1 });
		const lanes = assignLanes([m(0, 0), m(5, 1), m(8, 2)], 2);
		expect(lanes.map((l) => [l.lane, l.paired])).toEqual([
			[0, true],
			[1, true]
		]);
		expect(lanes[1]?.steps.map((s) => s.index)).toEqual([1, 2]);
	});
});

describe('buildDownloadHtml', () => {
	it('draws each diagram in both themes, leaves a failing one empty, and keeps the page scrollable', async () => {
		const render = vi.fn(async (source: string, _options: DiagramThemeOptions) => {
			if (source === 'broken') throw new Error('Parse error');
			const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
			svg.setAttribute('data-source', source);
			return svg;
		});
		const out = await buildDownloadHtml(
			'<html><head><title>t</title></head><body><div class="mermaid-diagram" data-mermaid-src="graph TD"></div><div class="mermaid-diagram" data-mermaid-src="broken"></div><div class="mermaid-diagram" data-mermaid-src=" "></div></body></html>',
			render
		);
		const doc = new DOMParser().parseFromString(out, 'text/html');
		const [good, bad] = [...doc.querySelectorAll('.mermaid-diagram')];
		expect([...(good?.children ?? [])].map((c) => c.getAttribute('data-pl-theme'))).toEqual(['light', 'dark']);
		expect(bad?.children).toHaveLength(0);
		expect(render).toHaveBeenCalledTimes(3);
		expect(render.mock.calls[1]?.[1]).toMatchObject({ darkMode: true, themeVariables: { primaryTextColor: '#ede0ce', edgeLabelBackground: '#000000' } });
		const styles = [...doc.querySelectorAll('head style')].map((s) => s.textContent);
		expect(styles.some((s) => s?.includes('[data-theme="dark"]'))).toBe(true);
		expect(styles).toContain('html,body{overflow:auto!important}');
	});
});

describe('pinScrollPosition', () => {
	afterEach(() => document.body.replaceChildren());

	function scroller(range: { height: number }) {
		const container = document.createElement('div');
		container.style.overflowY = 'auto';
		const content = document.createElement('div');
		content.append(document.createElement('pre'), document.createElement('p'));
		container.append(content);
		document.body.append(container);
		Object.defineProperty(container, 'clientHeight', { configurable: true, get: () => 500 });
		Object.defineProperty(container, 'scrollHeight', { configurable: true, get: () => range.height });
		return { container, content };
	}

	it('starts pending diagrams above an unreachable target and stops once it is reached', () => {
		const range = { height: 1000 };
		const { container, content } = scroller(range);
		const scheduler = createMermaidRenderScheduler();
		const above = vi.spyOn(scheduler, 'startPendingAbove');
		const onStop = vi.fn();
		pinScrollPosition(container, content, 2000, { scheduler, onStop });
		expect(above).toHaveBeenCalledWith(container, 2000);
		expect(container.scrollTop).toBe(500);
		expect(onStop).not.toHaveBeenCalled();
		// A diagram above rendered and the target came within range: the pin jumps there and ends.
		scheduler.replacePreservingScroll(content.firstElementChild as Element, () => {
			range.height = 3000;
		});
		expect(container.scrollTop).toBe(2000);
		expect(onStop).toHaveBeenCalledTimes(1);
	});

	it('gives way to the reader scrolling, and to a newer pin', () => {
		const { container, content } = scroller({ height: 1000 });
		const scheduler = createMermaidRenderScheduler();
		const first = vi.fn();
		pinScrollPosition(container, content, 5000, { scheduler, onStop: first });
		const second = vi.fn();
		pinScrollPosition(container, content, 5000, { scheduler, onStop: second });
		expect(first).toHaveBeenCalledTimes(1);
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown' }));
		expect(second).toHaveBeenCalledTimes(1);
	});
});
