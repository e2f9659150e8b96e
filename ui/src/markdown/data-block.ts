/**
 * Data blocks: a small table of numbers kept in the note as a ```data fence with
 * a YAML payload. Other Markdown tools show it as an ordinary code block, so the
 * payload stays readable YAML and is always written back in one fixed form.
 */
import { stringify } from 'yaml';
import { parseUserYaml } from './user-yaml';
import { readFixedFormYaml } from './fixed-form-yaml';

export const DATA_BLOCK_TYPES = ['bar', 'stacked-bar', 'line', 'area', 'table'] as const;
export type DataBlockType = (typeof DATA_BLOCK_TYPES)[number];

export const DATA_BLOCK_LIMITS = {
	maxPayloadLength: 300000,
	maxTitleLength: 500,
	maxPoints: 1000,
	maxSeries: 50,
	maxColumns: 100,
	maxRows: 5000,
	maxRowCells: 100,
	maxOptionHeight: 4000
} as const;

export interface DataPoint {
	label: unknown;
	value: unknown;
}

export interface DataSeries {
	name?: unknown;
	data?: DataPoint[];
}

/** A validated payload. Keys the program does not know are kept as they are. */
export interface DataBlock {
	type: DataBlockType;
	title?: string;
	data?: DataPoint[];
	series?: DataSeries[];
	columns?: unknown[];
	rows?: unknown[][];
	options?: Record<string, unknown>;
	[key: string]: unknown;
}

/** True for a fence info string whose first word, lower-cased, is `data`. */
const DATA_INFO = /^\s*data(?:\s|$)/i;

export function isDataFenceInfo(info: string): boolean {
	// The info's first word is `data` in any case: one test, no split of every fence's info.
	return DATA_INFO.test(info);
}

function isMapping(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function checkList(value: unknown, field: string, cap: number): unknown[] {
	if (!Array.isArray(value)) throw new Error(`data block "${field}" must be an array`);
	if (value.length > cap) throw new Error(`data block "${field}" exceeds the ${cap}-item cap`);
	return value;
}

/** Validates a payload and returns it parsed; throws with a message naming the first fault. */
export function parseDataBlock(payload: string): DataBlock {
	const limits = DATA_BLOCK_LIMITS;
	if (payload.length > limits.maxPayloadLength) {
		throw new Error(`data block payload exceeds ${limits.maxPayloadLength} characters`);
	}
	const fixed = readFixedFormYaml(payload);
	return checkDataBlock(fixed !== undefined ? fixed : parseUserYaml(payload));
}

function checkDataBlock(block: unknown): DataBlock {
	const limits = DATA_BLOCK_LIMITS;
	if (!isMapping(block)) throw new Error('data block payload is not a YAML mapping');
	if (block.type === undefined || block.type === null) throw new Error('data block is missing "type"');
	if (!(DATA_BLOCK_TYPES as readonly unknown[]).includes(block.type)) {
		throw new Error(`data block has unknown "type": ${String(block.type)}`);
	}
	if (block.title !== undefined) {
		if (typeof block.title !== 'string') throw new Error('data block "title" must be a string');
		if (block.title.length > limits.maxTitleLength) {
			throw new Error(`data block "title" exceeds ${limits.maxTitleLength} characters`);
		}
	}
	if (block.data !== undefined) checkList(block.data, 'data', limits.maxPoints);
	if (block.series !== undefined) {
		const series = checkList(block.series, 'series', limits.maxSeries);
		series.forEach((entry, i) => {
			if (isMapping(entry) && entry.data !== undefined) {
				checkList(entry.data, `series[${i}].data`, limits.maxPoints);
			}
		});
	}
	if (block.columns !== undefined) checkList(block.columns, 'columns', limits.maxColumns);
	if (block.rows !== undefined) {
		const rows = checkList(block.rows, 'rows', limits.maxRows);
		rows.forEach((row, i) => checkList(row, `rows[${i}]`, limits.maxRowCells));
	}
	if (isMapping(block.options) && block.options.height !== undefined) {
		const height = block.options.height;
		if (typeof height !== 'number' || !Number.isFinite(height) || height <= 0 || height > limits.maxOptionHeight) {
			throw new Error(`data block "options.height" must be a number between 0 and ${limits.maxOptionHeight}`);
		}
	}
	return block as DataBlock;
}

/**
 * A payload validated, with its fixed form; throws like `parseDataBlock`. The
 * fixed form must itself be within the limits, or a later save could not write it.
 */
export function readDataBlock(payload: string): { block: DataBlock; yaml: string } {
	if (payload.length <= DATA_BLOCK_LIMITS.maxPayloadLength) {
		const fixed = readFixedFormYaml(payload);
		// Already in the fixed form: serialising it again would give the same text.
		if (fixed !== undefined) return { block: checkDataBlock(fixed), yaml: payload };
	}
	const block = parseDataBlock(payload);
	const yaml = serializeDataBlock(block);
	if (yaml !== payload) parseDataBlock(yaml);
	return { block, yaml };
}

/** The fixed YAML form: indentation 2, no folding, no anchors, keys in their order. */
export function serializeDataBlock(block: DataBlock): string {
	return stringify(block, { indent: 2, lineWidth: 0, aliasDuplicateObjects: false }).replace(/\n+$/, '');
}

/** The whole fence of a block, with no trailing LF; the fence outgrows any backtick run inside. */
export function dataBlockFence(block: DataBlock): string {
	return fenceAround(serializeDataBlock(block));
}

/**
 * The fence a save writes for a payload: `dataBlockFence(parseDataBlock(payload))`.
 * A payload already in the fixed form is its own serialisation, so only its
 * validation runs; the serialiser costs a note of a thousand charts most of a
 * save otherwise.
 */
export function dataBlockFenceFor(payload: string): string {
	if (payload.length <= DATA_BLOCK_LIMITS.maxPayloadLength) {
		const fixed = readFixedFormYaml(payload);
		if (fixed !== undefined) {
			checkDataBlock(fixed);
			return fenceAround(payload);
		}
	}
	return dataBlockFence(parseDataBlock(payload));
}

/** Wraps a serialised payload in a ```data fence long enough for it. */
export function fenceAround(yaml: string): string {
	let longest = 0;
	for (const run of yaml.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
	const fence = '`'.repeat(Math.max(3, longest + 1));
	return `${fence}data\n${yaml}\n${fence}`;
}

/** The starter block of a type. */
export function defaultDataBlock(type: DataBlockType = 'bar'): DataBlock {
	if (type === 'table') {
		return {
			type,
			title: 'Untitled table',
			columns: ['Label', 'Value'],
			rows: [
				['Row 1', 1],
				['Row 2', 2]
			]
		};
	}
	if (type === 'stacked-bar') {
		return {
			type,
			title: 'Untitled chart',
			series: [
				{ name: 'Series 1', data: points([['A', 3], ['B', 5]]) },
				{ name: 'Series 2', data: points([['A', 2], ['B', 4]]) }
			]
		};
	}
	return { type, title: 'Untitled chart', data: points([['A', 3], ['B', 7], ['C', 5]]) };
}

function points(pairs: [string, number][]): DataPoint[] {
	return pairs.map(([label, value]) => ({ label, value }));
}

/** A value read where a number is needed; what does not convert counts as 0. */
export function dataNumber(value: unknown): number {
	const number = typeof value === 'number' ? value : Number(value);
	return Number.isFinite(number) ? number : 0;
}

function text(value: unknown): string {
	return value === undefined || value === null ? '' : String(value);
}

function pointsOf(value: unknown): DataPoint[] {
	return Array.isArray(value) ? value.filter(isMapping).map((p) => ({ label: p.label, value: p.value })) : [];
}

function seriesOf(block: DataBlock): { name: unknown; data: DataPoint[] }[] {
	return (block.series ?? []).filter(isMapping).map((s) => ({ name: s.name, data: pointsOf(s.data) }));
}

function longestSeries(series: { data: DataPoint[] }[]): DataPoint[] {
	let longest: DataPoint[] = [];
	for (const s of series) if (s.data.length > longest.length) longest = s.data;
	return longest;
}

function valueAtLabel(data: DataPoint[], label: unknown): number {
	const found = data.find((p) => text(p.label) === text(label));
	return found ? dataNumber(found.value) : 0;
}

/** The same block as another type, values carried over; never fails. */
export function convertDataBlock(block: DataBlock, type: DataBlockType): DataBlock {
	const series = block.type === 'stacked-bar' ? seriesOf(block) : [];
	const columns = block.type === 'table' ? (block.columns ?? []).map(text) : [];
	const rows = block.type === 'table' ? (block.rows ?? []).filter(Array.isArray) : [];
	let body: Partial<DataBlock>;
	let empty: boolean;
	if (type === 'table') {
		if (block.type === 'table') {
			body = { columns, rows };
			empty = columns.length === 0 || rows.length === 0;
		} else if (block.type === 'stacked-bar') {
			const labels = longestSeries(series).map((p) => p.label);
			body = {
				columns: ['Category', ...series.map((s) => text(s.name))],
				rows: labels.map((label) => [text(label), ...series.map((s) => valueAtLabel(s.data, label))])
			};
			empty = labels.length === 0;
		} else {
			const data = pointsOf(block.data);
			body = { columns: ['Label', 'Value'], rows: data.map((p) => [text(p.label), dataNumber(p.value)]) };
			empty = data.length === 0;
		}
	} else if (type === 'stacked-bar') {
		if (block.type === 'stacked-bar') {
			const labels = longestSeries(series).map((p) => p.label);
			body = {
				series: series.map((s) => ({
					name: s.name,
					data: labels.map((label) => ({ label, value: valueAtLabel(s.data, label) }))
				}))
			};
			empty = labels.length === 0;
		} else if (block.type === 'table' && columns.length >= 2 && rows.length >= 1) {
			body = {
				series: columns.slice(1).map((name, c) => ({
					name,
					data: rows.map((row) => ({ label: text(row[0]), value: dataNumber(row[c + 1]) }))
				}))
			};
			empty = false;
		} else {
			const data = block.type === 'table' ? [] : pointsOf(block.data);
			body = { series: [{ name: block.title ?? 'Series 1', data }] };
			empty = data.length === 0;
		}
	} else if (block.type === 'stacked-bar') {
		const longest = longestSeries(series);
		body = {
			data: longest.map((point, i) => ({
				label: point.label,
				value: series.reduce((sum, s) => sum + dataNumber(s.data[i]?.value), 0)
			}))
		};
		empty = longest.length === 0;
	} else if (block.type === 'table') {
		body = { data: rows.map((row) => ({ label: text(row[0]), value: dataNumber(row[1]) })) };
		empty = rows.length === 0;
	} else {
		const data = pointsOf(block.data);
		body = { data };
		empty = data.length === 0;
	}
	if (empty) {
		const starter = defaultDataBlock(type);
		const { type: _type, title, ...rest } = starter;
		return withTitleAndOptions(type, block.title ?? title, rest, block.options);
	}
	return withTitleAndOptions(type, block.title, body, block.options);
}

function withTitleAndOptions(
	type: DataBlockType,
	title: string | undefined,
	body: Partial<DataBlock>,
	options: Record<string, unknown> | undefined
): DataBlock {
	const result: DataBlock = { type };
	if (title !== undefined) result.title = title;
	Object.assign(result, body);
	if (options !== undefined) result.options = options;
	return result;
}
