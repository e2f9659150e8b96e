import { describe, expect, it } from 'vitest';
import { colourDataBlock, dataText, initialColourState, parsesAs, truncationNotice, SHOWN_LIMIT } from './data-view';

describe('showing a data file', () => {
	it('caps a file over 1,000,000 bytes and says how large it is', () => {
		const big = `{"a": "${'x'.repeat(2 * 1024 * 1024)}"}`;
		const view = dataText(big);
		expect([view.truncated, view.shown.length]).toEqual([true, SHOWN_LIMIT]);
		expect(truncationNotice(view.bytes, false)).toBe('File is 2.0 MB — showing the first 1MB.');
		expect(truncationNotice(view.bytes, true)).toBe('File is 2.0 MB — showing and searching the first 1MB.');
		expect(initialColourState(view.bytes)).toBe('capped');
		// Counted in UTF-8 bytes, not characters.
		expect(dataText('é'.repeat(600_000)).truncated).toBe(true);
	});

	it.each([
		['a.json', '\uFEFF{"a": [1, 2]}', true],
		['a.json', '{"a": [1, 2}', false],
		['a.yaml', 'title: x\nitems:\n  - a\n', true],
		['a.yml', 'key: [unclosed\n', false],
		['a.yaml', 'a: 1\na: 2\n', false]
	])('%s %j parses: %s', (name, text, ok) => {
		expect(parsesAs(name, text)).toBe(ok);
	});

	it('an invalid 50 KB YAML file stays plain text, unchanged', async () => {
		const text = `${'key: value\n'.repeat(4600)}bad: [\n`;
		expect(text.length).toBeGreaterThan(50_000);
		const code = document.createElement('code');
		code.textContent = text;
		expect(initialColourState(text.length)).toBe('pending');
		expect(await colourDataBlock(code, 'big.yaml', text, () => true)).toBe('plain');
		expect(code.textContent).toBe(text);
	});

	it('valid JSON is coloured without changing a character', async () => {
		const text = '{\n  "name": "x",\n  "n": [1, true, null]\n}\n';
		const code = document.createElement('code');
		code.textContent = text;
		expect(await colourDataBlock(code, 'a.json', text, () => true)).toBe('tokens');
		expect(code.textContent).toBe(text);
		expect(code.querySelector('span')).not.toBeNull();
	});
});
