/**
 * Data blocks drawn as SVG charts or tables in one fixed coordinate system.
 * Built only with DOM calls and `textContent`: labels and titles are user
 * text and are inserted after the sanitiser has run.
 */
import { dataNumber, type DataBlock, type DataPoint } from '../markdown';

const SVG_NS = 'http://www.w3.org/2000/svg';
const WIDTH = 640;
const DEFAULT_HEIGHT = 220;
const TOP = 24;
const BOTTOM = 28;
const BAR_SIDE = 8;
const LINE_SIDE = 24;

/** Coordinates written with at most two decimals so output is stable. */
function n(value: number): string {
	return String(Math.round(value * 100) / 100);
}

function svgEl(doc: Document, name: string, attrs: Record<string, string | number>): SVGElement {
	const el = doc.createElementNS(SVG_NS, name) as SVGElement;
	for (const [key, value] of Object.entries(attrs)) el.setAttribute(key, typeof value === 'number' ? n(value) : value);
	return el;
}

function svgText(doc: Document, className: string, x: number, y: number, content: string): SVGElement {
	// SVG text is black unless told otherwise; the theme's text colours keep it readable on either background.
	const colour = className === 'pl-chart-val' ? 'var(--text)' : 'var(--text-muted)';
	const text = svgEl(doc, 'text', { class: className, x, y, 'text-anchor': 'middle', style: `fill: ${colour}` });
	text.textContent = content;
	return text;
}

function chartHeight(block: DataBlock): number {
	const height = block.options?.height;
	return typeof height === 'number' && height > 0 ? height : DEFAULT_HEIGHT;
}

function chartSvg(doc: Document, height: number): SVGElement {
	return svgEl(doc, 'svg', { viewBox: `0 0 ${WIDTH} ${n(height)}`, class: 'pl-chart', role: 'img' });
}

function asText(value: unknown): string {
	return value === undefined || value === null ? '' : String(value);
}

function scaleMax(values: number[]): number {
	return Math.max(1, ...values);
}

function seriesOpacity(k: number): string {
	return Math.max(0.25, 1 - 0.28 * k).toFixed(2);
}

function barChart(doc: Document, points: DataPoint[], height: number): SVGElement {
	const svg = chartSvg(doc, height);
	const plot = height - TOP - BOTTOM;
	const slot = (WIDTH - 2 * BAR_SIDE) / Math.max(1, points.length);
	const barWidth = 0.6 * slot;
	const max = scaleMax(points.map((p) => dataNumber(p.value)));
	points.forEach((point, i) => {
		const h = Math.max(0, (dataNumber(point.value) / max) * plot);
		const x = BAR_SIDE + i * slot + (slot - barWidth) / 2;
		const y = TOP + plot - h;
		const centre = BAR_SIDE + i * slot + slot / 2;
		svg.append(
			svgEl(doc, 'rect', { x, y, width: barWidth, height: h, rx: 3, style: 'fill: var(--primary)' }),
			svgText(doc, 'pl-chart-val', centre, y - 6, asText(point.value)),
			svgText(doc, 'pl-chart-lbl', centre, TOP + plot + 18, asText(point.label))
		);
	});
	return svg;
}

function stackedChart(doc: Document, block: DataBlock, height: number): DocumentFragment {
	const series = (block.series ?? []).map((s) => ({ name: s.name, data: Array.isArray(s.data) ? s.data : [] }));
	const categories = series[0]?.data ?? [];
	const valueAt = (data: DataPoint[], i: number) => dataNumber(data[i]?.value);
	const totals = categories.map((_, i) => series.reduce((sum, s) => sum + valueAt(s.data, i), 0));
	const max = scaleMax(totals);
	const svg = chartSvg(doc, height);
	const plot = height - TOP - BOTTOM;
	const slot = (WIDTH - 2 * BAR_SIDE) / Math.max(1, categories.length);
	const barWidth = 0.6 * slot;
	categories.forEach((category, i) => {
		const x = BAR_SIDE + i * slot + (slot - barWidth) / 2;
		let base = TOP + plot;
		series.forEach((s, k) => {
			const h = Math.max(0, (valueAt(s.data, i) / max) * plot);
			base -= h;
			svg.append(svgEl(doc, 'rect', { x, y: base, width: barWidth, height: h, style: `fill: var(--primary); opacity: ${seriesOpacity(k)}` }));
		});
		svg.append(svgText(doc, 'pl-chart-lbl', BAR_SIDE + i * slot + slot / 2, TOP + plot + 18, asText(category.label)));
	});
	const legend = doc.createElement('div');
	legend.className = 'pl-data-legend';
	series.forEach((s, k) => {
		const item = doc.createElement('span');
		item.className = 'pl-data-legend-item';
		const swatch = doc.createElement('span');
		swatch.className = 'pl-data-legend-swatch';
		swatch.style.background = 'var(--primary)';
		swatch.style.opacity = seriesOpacity(k);
		const name = doc.createElement('span');
		name.textContent = asText(s.name);
		item.append(swatch, name);
		legend.append(item);
	});
	const fragment = doc.createDocumentFragment();
	fragment.append(svg, legend);
	return fragment;
}

function lineChart(doc: Document, points: DataPoint[], height: number, area: boolean): SVGElement {
	const svg = chartSvg(doc, height);
	if (!points.length) return svg;
	const plot = height - TOP - BOTTOM;
	const baseline = TOP + plot;
	const step = points.length > 1 ? (WIDTH - 2 * LINE_SIDE) / (points.length - 1) : 0;
	const max = scaleMax(points.map((p) => dataNumber(p.value)));
	const xy = points.map((p, i) => [LINE_SIDE + i * step, TOP + plot - (dataNumber(p.value) / max) * plot] as const);
	const path = xy.map(([x, y]) => `${n(x)},${n(y)}`).join(' ');
	const firstX = xy[0]?.[0] ?? LINE_SIDE;
	const lastX = xy[xy.length - 1]?.[0] ?? LINE_SIDE;
	if (area) {
		svg.append(
			svgEl(doc, 'polygon', {
				points: `${n(firstX)},${n(baseline)} ${path} ${n(lastX)},${n(baseline)}`,
				style: 'fill: rgba(var(--primary-rgb), 0.18)'
			})
		);
	}
	svg.append(svgEl(doc, 'polyline', { points: path, fill: 'none', 'stroke-width': 2.5, style: 'stroke: var(--primary)' }));
	points.forEach((point, i) => {
		const [x, y] = xy[i] as readonly [number, number];
		svg.append(
			svgEl(doc, 'circle', { cx: x, cy: y, r: 3.5, style: 'fill: var(--primary)' }),
			svgText(doc, 'pl-chart-val', x, y - 8, asText(point.value)),
			svgText(doc, 'pl-chart-lbl', x, baseline + 18, asText(point.label))
		);
	});
	return svg;
}

function dataTable(doc: Document, block: DataBlock): HTMLTableElement {
	const table = doc.createElement('table');
	table.className = 'pl-data-table';
	const columns = block.columns ?? [];
	if (columns.length) {
		const head = table.createTHead().insertRow();
		for (const column of columns) {
			const th = doc.createElement('th');
			th.textContent = asText(column);
			head.append(th);
		}
	}
	const body = table.createTBody();
	const rows = block.rows?.length ? block.rows : (block.data ?? []).map((p) => [p.label, p.value]);
	for (const row of rows) {
		const tr = body.insertRow();
		for (const cell of Array.isArray(row) ? row : [row]) tr.insertCell().textContent = asText(cell);
	}
	return table;
}

function emptyChart(doc: Document): HTMLDivElement {
	const div = doc.createElement('div');
	div.className = 'pl-data-empty';
	div.textContent = 'No data to display';
	return div;
}

function drawing(doc: Document, block: DataBlock): Node {
	const height = chartHeight(block);
	const points = block.data ?? [];
	switch (block.type) {
		case 'bar':
			return points.length ? barChart(doc, points, height) : emptyChart(doc);
		case 'stacked-bar':
			return block.series?.length ? stackedChart(doc, block, height) : emptyChart(doc);
		case 'line':
		case 'area':
			return points.length ? lineChart(doc, points, height, block.type === 'area') : emptyChart(doc);
		case 'table':
			return dataTable(doc, block);
		default:
			return emptyChart(doc);
	}
}

/** A validated data block as a `figure` ready to insert. */
export function renderDataBlockChart(block: DataBlock, doc: Document = document): HTMLElement {
	const figure = doc.createElement('figure');
	figure.className = 'pl-data-block';
	if (block.title) {
		const caption = doc.createElement('figcaption');
		caption.className = 'pl-data-caption';
		caption.textContent = block.title;
		figure.append(caption);
	}
	figure.append(drawing(doc, block));
	return figure;
}
