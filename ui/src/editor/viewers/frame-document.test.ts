import { describe, expect, it } from 'vitest';
import { withSrcdocBase } from './frame-document';

describe('the inline frame base', () => {
	it.each([
		['<p>x</p>', '<base href="about:srcdoc"><p>x</p>'],
		['\uFEFF<p>x</p>', '\uFEFF<base href="about:srcdoc"><p>x</p>'],
		['\uFEFF <!-- c --><!DOCTYPE html><html>', '\uFEFF <!-- c --><!DOCTYPE html><base href="about:srcdoc"><html>'],
		['<html><head><base target="_blank" href="https://x/"></head>', '<html><head><base target="_blank" href="https://x/"></head>']
	])('%j → %j', (html, expected) => {
		expect(withSrcdocBase(html)).toBe(expected);
	});
});
