import { describe, expect, it } from 'vitest';
import {
	convertDataBlock,
	dataBlockFence,
	defaultDataBlock,
	parseDataBlock,
	serializeDataBlock,
	type DataBlock
} from './data-block';

function padTo(length: number): string {
	const head = 'type: bar\n#';
	return head + 'x'.repeat(length - head.length);
}

describe('parseDataBlock', () => {
	const refused: [string, string][] = [
		[padTo(300001), 'data block payload exceeds 300000 characters'],
		['- a', 'data block payload is not a YAML mapping'],
		['', 'data block payload is not a YAML mapping'],
		['just text', 'data block payload is not a YAML mapping'],
		['title: x', 'data block is missing "type"'],
		['type: pie', 'data block has unknown "type": pie'],
		['type: bar\ntitle: 5', 'data block "title" must be a string'],
		[`type: bar\ntitle: ${'t'.repeat(501)}`, 'data block "title" exceeds 500 characters'],
		['type: bar\ndata: 3', 'data block "data" must be an array'],
		[`type: bar\ndata: [${Array(1001).fill('1').join(',')}]`, 'data block "data" exceeds the 1000-item cap'],
		[`type: stacked-bar\nseries: [${Array(51).fill('{}').join(',')}]`, 'data block "series" exceeds the 50-item cap'],
		['type: stacked-bar\nseries: [{data: []}, {data: x}]', 'data block "series[1].data" must be an array'],
		[`type: table\ncolumns: [${Array(101).fill('c').join(',')}]`, 'data block "columns" exceeds the 100-item cap'],
		[`type: table\nrows: [[1], [${Array(101).fill('1').join(',')}]]`, 'data block "rows[1]" exceeds the 100-item cap'],
		['type: table\nrows: [[1], 2]', 'data block "rows[1]" must be an array'],
		['type: bar\noptions: {height: 0}', 'data block "options.height" must be a number between 0 and 4000'],
		['type: bar\noptions: {height: 4001}', 'data block "options.height" must be a number between 0 and 4000'],
		['type: bar\noptions: {height: "100"}', 'data block "options.height" must be a number between 0 and 4000']
	];
	it.each(refused)('refuses %#', (payload, message) => {
		expect(() => parseDataBlock(payload)).toThrow(message);
	});

	const accepted = [
		padTo(300000),
		'type: bar\noptions: {height: 4000}',
		'{"type":"bar","data":[]}',
		'type: table\ncolumns: [a]\nrows: [[1]]\nextra: kept'
	];
	it.each(accepted)('accepts %#', (payload) => {
		expect(parseDataBlock(payload).type).toBeDefined();
	});

	it('passes YAML syntax errors through', () => {
		expect(() => parseDataBlock('type: [bar')).toThrow(/Flow sequence/);
	});

	it('refuses a payload that expands aliases without bound', () => {
		const bomb = [
			'type: bar',
			'a: &a [x, x, x, x, x, x, x, x, x]',
			'b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]',
			'c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]',
			'd: [*c, *c, *c, *c, *c, *c, *c, *c, *c]'
		].join('\n');
		expect(() => parseDataBlock(bomb)).toThrow(/alias/);
	});
});

describe('serializeDataBlock and dataBlockFence', () => {
	it('writes the fixed form: key order kept, two-space indent, no folding', () => {
		const long = 'word '.repeat(40).trim();
		const block = parseDataBlock(`title:   "A"\ntype: bar   # comment\ndata:\n    - {label: G, value: 8}\nnote: ${long}`);
		expect(serializeDataBlock(block)).toBe(
			`title: A\ntype: bar\ndata:\n  - label: G\n    value: 8\nnote: ${long}`
		);
	});

	it('writes the same object twice without anchors', () => {
		const point = { label: 'A', value: 1 };
		expect(serializeDataBlock({ type: 'bar', data: [point, point] })).not.toMatch(/[&*]/);
	});

	const fences: [DataBlock, string][] = [
		[{ type: 'bar' }, '```data\ntype: bar\n```'],
		[{ type: 'bar', title: 'a ``` b' }, '````data\ntype: bar\ntitle: a ``` b\n````'],
		[{ type: 'bar', title: 'a ````` b' }, '``````data\ntype: bar\ntitle: a ````` b\n``````']
	];
	it.each(fences)('fences %#', (block, fence) => {
		expect(dataBlockFence(block)).toBe(fence);
	});
});

describe('defaultDataBlock and convertDataBlock', () => {
	it('gives the starter blocks', () => {
		expect(defaultDataBlock()).toEqual({
			type: 'bar',
			title: 'Untitled chart',
			data: [
				{ label: 'A', value: 3 },
				{ label: 'B', value: 7 },
				{ label: 'C', value: 5 }
			]
		});
		expect(defaultDataBlock('table').columns).toEqual(['Label', 'Value']);
		expect(defaultDataBlock('stacked-bar').series?.map((s) => s.name)).toEqual(['Series 1', 'Series 2']);
	});

	const table: DataBlock = {
		type: 'table',
		title: 'T',
		columns: ['Label', 'A', 'B'],
		rows: [
			['x', 1, 2],
			['y', '3', 'oops']
		],
		options: { height: 200 }
	};

	it('turns a table into a stacked bar and back', () => {
		const stacked = convertDataBlock(table, 'stacked-bar');
		expect(stacked).toEqual({
			type: 'stacked-bar',
			title: 'T',
			series: [
				{ name: 'A', data: [{ label: 'x', value: 1 }, { label: 'y', value: 3 }] },
				{ name: 'B', data: [{ label: 'x', value: 2 }, { label: 'y', value: 0 }] }
			],
			options: { height: 200 }
		});
		const back = convertDataBlock(stacked, 'table');
		expect(back.columns).toEqual(['Category', 'A', 'B']);
		expect(back.rows).toEqual([
			['x', 1, 2],
			['y', 3, 0]
		]);
	});

	const conversions: [string, DataBlock, DataBlockTypeArg, Partial<DataBlock>][] = [
		['table to bar', table, 'bar', { data: [{ label: 'x', value: 1 }, { label: 'y', value: 3 }] }],
		[
			'stacked bar to line sums the series',
			{
				type: 'stacked-bar',
				series: [
					{ name: 's', data: [{ label: 'a', value: 1 }] },
					{ name: 't', data: [{ label: 'a', value: 2 }, { label: 'b', value: 5 }] }
				]
			},
			'line',
			{ data: [{ label: 'a', value: 3 }, { label: 'b', value: 5 }] }
		],
		[
			'bar to stacked bar names the series after the title',
			{ type: 'bar', title: 'Sales', data: [{ label: 'a', value: 1 }] },
			'stacked-bar',
			{ series: [{ name: 'Sales', data: [{ label: 'a', value: 1 }] }] }
		],
		[
			'bar to table',
			{ type: 'bar', data: [{ label: 'a', value: '4' }] },
			'table',
			{ columns: ['Label', 'Value'], rows: [['a', 4]] }
		],
		[
			'an empty block falls back to the starter with its own title',
			{ type: 'bar', title: 'Mine', data: [] },
			'table',
			{ title: 'Mine', columns: ['Label', 'Value'], rows: [['Row 1', 1], ['Row 2', 2]] }
		],
		[
			'an untitled empty block takes the starter title',
			{ type: 'table', columns: [], rows: [] },
			'area',
			{ title: 'Untitled chart', data: defaultDataBlock('area').data ?? [] }
		]
	];
	it.each(conversions)('%s', (_name, block, type, expected) => {
		expect(convertDataBlock(block, type)).toMatchObject({ type, ...expected });
	});
});

type DataBlockTypeArg = Parameters<typeof convertDataBlock>[1];
