import { describe, expect, it } from 'vitest';
import { parse, stringify } from 'yaml';
import { readFixedFormYaml } from './fixed-form-yaml';
import { random } from './random-notes';
import { dataBlockFence, dataBlockFenceFor, defaultDataBlock, DATA_BLOCK_TYPES, readDataBlock, parseDataBlock, serializeDataBlock } from './data-block';

const fixedForm = (value: unknown) => stringify(value, { indent: 2, lineWidth: 0, aliasDuplicateObjects: false }).replace(/\n+$/, '');

/** What the reader promises: an answer only where the library reads the same value and writes the text back. */
function expectAgreesWithLibrary(text: string): unknown {
	const value = readFixedFormYaml(text);
	if (value === undefined) return undefined;
	expect(value).toEqual(parse(text));
	expect(fixedForm(value)).toBe(text);
	return value;
}

const SCALARS = [
	'A', 'Chart s3', 'stacked-bar', 'a.b', 'x_y', 'a  b', 'Row 1', 'NaN', 'Infinity', 'e1',
	'true', 'True', 'FALSE', 'null', 'Null', 'yes', 'No', 'on', 'y', '~',
	'0', '-0', '7', '-3', '007', '3.5', '2.50', '1e5', '0.30000000000000004', '12345678901234567', '0.0000001',
	'a: b', 'a #b', '#c', '"q"', "'q'", '[1]', '{a: 1}', '&x', '*x', '|', '>', '@a', '`a`', '%a', 'a,b', 'a ', ' a', '-a', '- a', '?', 'é'
];
const KEYS = ['type', 'title', 'data', 'label', 'value', 'options', 'height', 'x-y', 'a_b', 'true', 'null', 'y', '1', '<<', '__proto__', 'a b', 'a:b'];

function randomValue(next: () => number, depth: number): unknown {
	const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)] as T;
	const roll = next();
	if (depth > 2 || roll < 0.4) {
		const raw = pick(SCALARS);
		try {
			// The value the word stands for where the library reads it, else the word as a string.
			return (parse(`k: ${raw}`) as { k: unknown }).k ?? raw;
		} catch {
			return raw;
		}
	}
	const size = 1 + Math.floor(next() * 3);
	if (roll < 0.65) return Array.from({ length: size }, () => randomValue(next, depth + 1));
	const map: Record<string, unknown> = {};
	for (let i = 0; i < size; i++) map[pick(KEYS)] = randomValue(next, depth + 1);
	return map;
}

/** Small edits a hand-written payload has: spaces, tabs, comments, blank lines, a wrong indent. */
const EDITS: ((text: string, at: number) => string)[] = [
	(t, at) => t.slice(0, at) + ' ' + t.slice(at),
	(t, at) => t.slice(0, at) + '\t' + t.slice(at),
	(t, at) => t.slice(0, at) + '\n' + t.slice(at),
	(t, at) => t.slice(0, at) + ' #c' + t.slice(at),
	(t, at) => t.slice(0, at) + t.slice(at + 1),
	(t, at) => t.slice(0, at) + ':' + t.slice(at),
	(t, at) => t.slice(0, at) + '- ' + t.slice(at),
	(t) => t.replace(/\n {2}/, '\n   '),
	(t) => t.replace(/\n {2}/, '\n'),
	(t) => `${t}\n`
];

describe('readFixedFormYaml', () => {
	it("reads the fixed form of the program's own blocks and of random structures, and nothing the library would read otherwise", () => {
		for (const type of DATA_BLOCK_TYPES) expect(expectAgreesWithLibrary(serializeDataBlock(defaultDataBlock(type)))).toBeDefined();
		const next = random(7);
		let accepted = 0;
		for (let i = 0; i < 3000; i++) {
			const value = randomValue(next, 0);
			const text = fixedForm(value);
			if (expectAgreesWithLibrary(text) !== undefined) accepted++;
			const edit = EDITS[Math.floor(next() * EDITS.length)] as (typeof EDITS)[number];
			const edited = edit(text, Math.floor(next() * (text.length + 1)));
			let readable = true;
			try {
				parse(edited);
			} catch {
				readable = false;
			}
			if (readable) expectAgreesWithLibrary(edited);
			else expect(readFixedFormYaml(edited)).toBeUndefined();
		}
		// The shape must cover a good share of what the library writes, or it saves nothing.
		expect(accepted).toBeGreaterThan(100);
	});

	it.each([
		['type: bar\ntitle: A\ntitle: B', 'a repeated key, which the library refuses'],
		['type: bar\ndata:\n- label: A', 'a sequence not indented under its key'],
		['type: bar\ntitle: Chart\n  more', 'a plain scalar continued on the next line'],
		['type: bar\ndata: []', 'a flow collection'],
		['type:  bar', 'two spaces after the colon'],
		['type: bar\n\ntitle: A', 'a blank line']
	])('leaves %j to the library (%s)', (text) => {
		expect(readFixedFormYaml(text)).toBeUndefined();
	});
});

describe('readDataBlock', () => {
	it.each([
		['type: bar\ntitle: Chart s1\ndata:\n  - label: A\n    value: 3', 'type: bar\ntitle: Chart s1\ndata:\n  - label: A\n    value: 3'],
		['type: bar\ndata: [{label: A, value: 3}]', 'type: bar\ndata:\n  - label: A\n    value: 3'],
		["type: 'line'\ntitle: \"Sales (2024)\"", 'type: line\ntitle: Sales (2024)'],
		['type: table\nrows:\n  - - Row 1\n    - 1.50', 'type: table\nrows:\n  - - Row 1\n    - 1.5']
	])('gives %j its fixed form', (payload, yaml) => {
		expect(readDataBlock(payload).yaml).toBe(yaml);
		expect(readDataBlock(payload).block).toEqual(parseDataBlock(payload));
	});

	it.each(['type: pie', 'type: bar\ntitle: 5', `type: bar\ndata:\n${'  - 1\n'.repeat(1001)}`.trimEnd(), 'type: bar\noptions:\n  height: 4001'])(
		'refuses payload %# as the library path does',
		(payload) => {
			expect(() => parseDataBlock(payload)).toThrow();
			expect(() => readDataBlock(payload)).toThrow();
		}
	);
});

describe('dataBlockFenceFor', () => {
	/** The fence the library path writes, or the refusal it throws. */
	const libraryFence = (payload: string) => {
		try {
			return dataBlockFence(parseDataBlock(payload));
		} catch {
			return 'refused';
		}
	};
	const fence = (payload: string) => {
		try {
			return dataBlockFenceFor(payload);
		} catch {
			return 'refused';
		}
	};

	it('writes what the library path writes, and refuses what it refuses, for fixed, hand-written and invalid payloads', () => {
		const payloads = [
			'type: bar\ntitle: Chart s1\ndata:\n  - label: A\n    value: 3',
			'type: bar\ndata: [{label: A, value: 3}]',
			"type: 'line'\ntitle: \"Sales (2024)\"",
			'type: bar\ntitle: "```"',
			'type: pie',
			'type: bar\ntitle: 5',
			`type: bar\ndata:\n${'  - 1\n'.repeat(1001)}`.trimEnd(),
			'type: bar\noptions:\n  height: 4001',
			...DATA_BLOCK_TYPES.map((type) => serializeDataBlock(defaultDataBlock(type)))
		];
		const next = random(11);
		for (let i = 0; i < 400; i++) {
			const text = fixedForm({ type: 'bar', ...(randomValue(next, 1) as object) });
			payloads.push(text);
			const edit = EDITS[Math.floor(next() * EDITS.length)] as (typeof EDITS)[number];
			payloads.push(edit(text, Math.floor(next() * (text.length + 1))));
		}
		const refused = payloads.filter((p) => libraryFence(p) === 'refused').length;
		for (const payload of payloads) expect(fence(payload), payload).toBe(libraryFence(payload));
		// Both kinds must be present, or the table proves nothing.
		expect(refused).toBeGreaterThan(5);
		expect(payloads.length - refused).toBeGreaterThan(100);
	});
});
