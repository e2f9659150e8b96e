import { describe, expect, it } from 'vitest';
import { matchMath, readMathSource } from './math';

describe('matchMath', () => {
	const cases: [string, string | null, boolean?][] = [
		['$x^2$', '$x^2$', false],
		['$5 and $6', null],
		['$ x $', null],
		['$a`b$', null],
		['\\[a\\]', null],
		['\\[a^2\\]', '\\[a^2\\]', true],
		['$$a$$b', null],
		['$$a$$ b', '$$a$$', true],
		['$$a\n\nb$$', null],
		['\\(a+b\\)', '\\(a+b\\)', false],
		['\\(a`b\\)', null],
		['$x$y', null],
		['$x$.', '$x$', false]
	];
	it.each(cases)('%j', (src, raw, display) => {
		const match = matchMath(src, 0);
		expect(match?.raw ?? null).toBe(raw);
		if (raw !== null) expect(match?.display).toBe(display);
	});

	it('does not open at \\[ right after \\]', () => {
		expect(matchMath('\\]\\[a^2\\]', 2)).toBeNull();
	});

	it('de-indents display math spread over lines', () => {
		const match = matchMath('$$a\n    + b\n    + c$$', 0);
		expect(match?.tex).toBe('a\n+ b\n+ c');
		expect(match?.raw).toBe('$$a\n+ b\n+ c$$');
	});
});

describe('readMathSource', () => {
	function span(encoded: string, text: string): Element {
		const el = document.createElement('span');
		el.setAttribute('data-math-encoded', encoded);
		el.textContent = text;
		return el;
	}
	const cases: [string, string, string | null][] = [
		['%24x%5E2%24', '$x^2$', '$x^2$'],
		['%24x%5E2%24', '$x^3$', null],
		['%24x%5E2%24%20y', '$x^2$ y', null],
		['%E0%A4%A', '$x$', null]
	];
	it.each(cases)('%s with text %j', (encoded, text, expected) => {
		expect(readMathSource(span(encoded, text))).toBe(expected);
	});
});
