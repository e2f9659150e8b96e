import { describe, expect, it } from 'vitest';
import { matchMath, readMathSource } from './math';
import { random } from './random-notes';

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
		['$x$.', '$x$', false],
		['$a\\$b$ c', '$a\\$b$', false],
		['$a$é', null],
		['$a$\u{1D465}', null],
		['$a$_', null],
		['$$a$$b $$ c', '$$a$$b $$', true],
		['$$a$$$', '$$a$$', true],
		['$$a$$\u{1D465}', null]
	];
	it.each(cases)('%j', (src, raw, display) => {
		const match = matchMath(src, 0);
		expect(match?.raw ?? null).toBe(raw);
		if (raw !== null) expect(match?.display).toBe(display);
	});

	it('finds the same spans as the patterns with the closing test inside them', () => {
		// The dollar forms as single patterns with their closing lookahead.
		const dollar = /\$((?:[^\n$\\]|\\[^\n])+)\$(?![\p{L}\p{N}_{(])/uy;
		const display = /\$\$([\s\S]+?)\$\$(?![\p{L}\p{N}_{(])/uy;
		const at = (pattern: RegExp, src: string, pos: number) => {
			pattern.lastIndex = pos;
			return pattern.exec(src)?.[0] ?? null;
		};
		const next = random(7);
		const alphabet = ['$', '$', '$', '\\', 'a', '1', ' ', '\n', '_', '(', 'é', '\u{1D465}', '.', '`'];
		for (let n = 0; n < 3000; n++) {
			let src = '';
			for (let k = 1 + Math.floor(next() * 12); k > 0; k--) src += alphabet[Math.floor(next() * alphabet.length)];
			for (let pos = src.indexOf('$'); pos >= 0; pos = src.indexOf('$', pos + 1)) {
				const double = at(display, src, pos);
				const span = double ?? at(dollar, src, pos);
				const match = matchMath(src, pos);
				if (match || span === null) {
					expect(match?.consumed ?? null, JSON.stringify([src, pos])).toBe(span);
					continue;
				}
				// A span found but not taken: its inner text is one math refuses.
				const inner = double ? span.slice(2, -2) : span.slice(1, -1);
				expect(!inner.trim() || inner.includes('`') || (double ? /\n[ \t]*\n/ : /^\s|\s$/).test(inner), JSON.stringify([src, pos])).toBe(true);
			}
		}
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
