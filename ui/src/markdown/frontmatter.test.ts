import { describe, expect, it } from 'vitest';
import {
	BYTE_ORDER_MARK,
	buildFrontmatterBlock,
	extractFrontmatterYaml,
	joinFrontmatter,
	splitFrontmatter
} from './frontmatter';

const BOM = BYTE_ORDER_MARK;

describe('splitFrontmatter', () => {
	const cases: [string, string, string][] = [
		['---\ntitle: A\n---\nBody', '---\ntitle: A\n---\n', 'Body'],
		['---\ntitle: A\n---\n\nBody', '---\ntitle: A\n---\n', '\nBody'],
		['---\n\ntitle: A\n---\n', '', '---\n\ntitle: A\n---\n'],
		['---\n---\nBody', '---\n---\n', 'Body'],
		['---\ntitle: A\n---', '---\ntitle: A\n---', ''],
		['---\ntitle: A', '', '---\ntitle: A'],
		['---\na: 1\n---  \nBody', '---\na: 1\n---  \n', 'Body'],
		['---\na: 1\n----\nb: 2\n---\nBody', '---\na: 1\n----\nb: 2\n---\n', 'Body'],
		['---\na: 1\n---x\n--- x\n---\nBody', '---\na: 1\n---x\n--- x\n---\n', 'Body'],
		['---\na: 1\n----\n', '', '---\na: 1\n----\n'],
		[`${BOM}Body`, BOM, 'Body'],
		[`${BOM}---\na: 1\n---\nBody`, `${BOM}---\na: 1\n---\n`, 'Body'],
		['---\r\ntitle: A\r\n---\r\nBody', '---\r\ntitle: A\r\n---\r\n', 'Body'],
		['---\n: [unclosed\n---\nBody', '---\n: [unclosed\n---\n', 'Body'],
		['Body\n---\na: 1\n---\n', '', 'Body\n---\na: 1\n---\n'],
		['- item', '', '- item'],
		['', '', '']
	];
	it.each(cases)('%j', (text, frontmatter, body) => {
		expect(splitFrontmatter(text)).toEqual({ frontmatter, body });
	});

	it('treats a missing text as empty', () => {
		expect(splitFrontmatter(undefined)).toEqual({ frontmatter: '', body: '' });
	});
});

describe('joinFrontmatter', () => {
	const cases: [string, string, string][] = [
		['---\ntitle: A\n---\n', 'Body', '---\ntitle: A\n---\n\nBody'],
		['---\ntitle: A\n---\n', '\nBody', '---\ntitle: A\n---\n\nBody'],
		['---\ntitle: A\n---\n', '  \n\t\n\nBody', '---\ntitle: A\n---\n\nBody'],
		['---\ntitle: A\n---', 'Body', '---\ntitle: A\n---\n\nBody'],
		['---\ntitle: A\n---\n', '\n\n', '---\ntitle: A\n---\n'],
		['', '\nBody', '\nBody'],
		[BOM, '\nBody', `${BOM}\nBody`]
	];
	it.each(cases)('%j + %j', (frontmatter, body, text) => {
		expect(joinFrontmatter(frontmatter, body)).toBe(text);
	});

	it('gives a note with one blank line after the block back unchanged', () => {
		const text = '---\ntitle: A\n---\n\nBody';
		const { frontmatter, body } = splitFrontmatter(text);
		expect(joinFrontmatter(frontmatter, body)).toBe(text);
	});
});

describe('extractFrontmatterYaml and buildFrontmatterBlock', () => {
	const extracts: [string, string][] = [
		['---\ntitle: A\nb: 2\n---\n', 'title: A\nb: 2'],
		[`${BOM}---\ntitle: A\n---`, 'title: A'],
		['---\r\ntitle: A\r\n---\r\n', 'title: A'],
		['---\n---\n', ''],
		['no block', '']
	];
	it.each(extracts)('extracts %j', (frontmatter, yaml) => {
		expect(extractFrontmatterYaml(frontmatter)).toBe(yaml);
	});

	const builds: [string, string][] = [
		['title: A', '---\ntitle: A\n---\n'],
		['\n\ntitle: A\n\n  \n', '---\ntitle: A\n---\n'],
		['  \n\t', '']
	];
	it.each(builds)('builds %j', (yaml, frontmatter) => {
		expect(buildFrontmatterBlock(yaml)).toBe(frontmatter);
	});
});
