import { describe, expect, it } from 'vitest';
import { defaultDataBlock, type DataBlock } from '../markdown';
import { renderDataBlockChart } from './data-chart';

function attrs(el: Element | undefined, names: string[]): string[] {
	return names.map((name) => el?.getAttribute(name) ?? '');
}

describe('renderDataBlockChart', () => {
	it('draws the default bar block in the fixed coordinate system', () => {
		const figure = renderDataBlockChart(defaultDataBlock('bar'));
		expect(figure.querySelector('figcaption.pl-data-caption')?.textContent).toBe('Untitled chart');
		const svg = figure.querySelector('svg.pl-chart');
		expect(svg?.getAttribute('viewBox')).toBe('0 0 640 220');
		const bars = [...figure.querySelectorAll('rect')].map((r) => attrs(r, ['x', 'y', 'width', 'height', 'rx']));
		expect(bars).toEqual([
			['49.6', '120', '124.8', '72', '3'],
			['257.6', '24', '124.8', '168', '3'],
			['465.6', '72', '124.8', '120', '3']
		]);
		const values = [...figure.querySelectorAll('text.pl-chart-val')].map((t) => [t.textContent, ...attrs(t, ['x', 'y'])]);
		expect(values).toEqual([
			['3', '112', '114'],
			['7', '320', '18'],
			['5', '528', '66']
		]);
		expect([...figure.querySelectorAll('text.pl-chart-lbl')].map((t) => t.getAttribute('y'))).toEqual(['210', '210', '210']);
	});

	it.each<[string, DataBlock, (f: HTMLElement) => void]>([
		[
			'all-zero bars',
			{ type: 'bar', data: [{ label: 'A', value: 0 }, { label: 'B', value: 0 }] },
			(f) => {
				expect([...f.querySelectorAll('rect')].map((r) => r.getAttribute('height'))).toEqual(['0', '0']);
				expect([...f.querySelectorAll('.pl-chart-val')].map((t) => t.textContent)).toEqual(['0', '0']);
			}
		],
		[
			'a taller chart',
			{ type: 'bar', data: [{ label: 'A', value: 1 }], options: { height: 400 } },
			(f) => expect(f.querySelector('svg')?.getAttribute('viewBox')).toBe('0 0 640 400')
		],
		[
			'a single-point line',
			{ type: 'line', data: [{ label: 'A', value: 2 }] },
			(f) => expect(f.querySelector('circle')?.getAttribute('cx')).toBe('24')
		],
		[
			'an area chart closed on the baseline',
			{ type: 'area', data: [{ label: 'A', value: 1 }, { label: 'B', value: 2 }] },
			(f) => expect(f.querySelector('polygon')?.getAttribute('points')).toBe('24,192 24,108 616,24 616,192')
		],
		[
			'a stacked chart with a short second series',
			{
				type: 'stacked-bar',
				series: [
					{ name: 'S1', data: [{ label: 'A', value: 2 }, { label: 'B', value: 2 }] },
					{ name: 'S2', data: [{ label: 'A', value: 2 }] }
				]
			},
			(f) => {
				expect([...f.querySelectorAll('rect')].map((r) => r.getAttribute('height'))).toEqual(['84', '84', '84', '0']);
				expect([...f.querySelectorAll('.pl-data-legend-item')].map((i) => i.textContent)).toEqual(['S1', 'S2']);
				expect((f.querySelectorAll('.pl-data-legend-swatch')[1] as HTMLElement).style.opacity).toBe('0.72');
			}
		],
		[
			'a table from rows',
			{ type: 'table', columns: ['K', 'V'], rows: [['a', 1]] },
			(f) => expect([...f.querySelectorAll('th, td')].map((c) => c.textContent)).toEqual(['K', 'V', 'a', '1'])
		],
		['a bar chart without data', { type: 'bar' }, (f) => expect(f.querySelector('.pl-data-empty')?.textContent).toBe('No data to display')]
	])('draws %s', (_name, block, check) => check(renderDataBlockChart(block)));

	it('shows hostile labels and titles as text', () => {
		const hostile = '<img src=x onerror=alert(1)>';
		const figure = renderDataBlockChart({
			type: 'table',
			title: hostile,
			columns: [hostile],
			rows: [[hostile]]
		});
		const bars = renderDataBlockChart({ type: 'bar', data: [{ label: hostile, value: hostile }] });
		for (const root of [figure, bars]) expect(root.querySelector('img')).toBeNull();
		expect(figure.querySelector('figcaption')?.textContent).toBe(hostile);
		expect(bars.querySelector('.pl-chart-lbl')?.textContent).toBe(hostile);
	});
});
