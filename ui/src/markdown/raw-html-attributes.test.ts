import { describe, expect, it } from 'vitest';
import { neutraliseRawHtml } from './raw-html-attributes';

describe('neutraliseRawHtml', () => {
	it.each([
		['a quoted attribute', '<span data-type="wikiLink">x</span>', '<span data-note-type="wikiLink">x</span>'],
		['an unquoted value', '<div data-config=a%20b class=c>', '<div data-note-config=a%20b class=c>'],
		['a slash between attributes', '<span/data-type="x">', '<span/data-note-type="x">'],
		['a > inside a quoted value', '<a title="1>2" data-src=\'y\'>', '<a title="1>2" data-note-src=\'y\'>'],
		['an attribute without a value', '<div data-durable-block class="x">', '<div data-note-durable-block class="x">'],
		['upper case', '<P DATA-TYPE="x">', '<P data-note-TYPE="x">'],
		['a value that only looks like an attribute', '<p title="data-type=x">', '<p title="data-type=x">'],
		['text and comments', 'data-type="x" <!-- <b data-x=1> --> a < b', 'data-type="x" <!-- <b data-x=1> --> a < b']
	])('renames %s', (_name, html, expected) => {
		expect(neutraliseRawHtml(html)).toBe(expected);
	});
});
