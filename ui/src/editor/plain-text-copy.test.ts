import { describe, expect, it } from 'vitest';
import { editorHtmlToPlainText } from './plain-text-copy';

describe('editorHtmlToPlainText', () => {
	it.each([
		['bold letters and digits', '<p><strong>Hello 2</strong></p>', '𝐇𝐞𝐥𝐥𝐨 𝟐'],
		['non-ASCII text stays unstyled', '<p><strong>Héllo</strong></p>', 'Héllo'],
		['italic small h', '<p><em>ah</em></p>', '𝑎ℎ'],
		['bold italic', '<p><strong><em>A1</em></strong></p>', '𝑨𝟏'],
		['monospace code', '<p><code>x9</code></p>', '𝚡𝟿'],
		['a link equal to its address', '<p><a href="https://example.com">example.com</a></p>', 'example.com'],
		['a link with other text', '<p><a href="https://x.example/docs">docs</a></p>', 'docs (https://x.example/docs)'],
		['headings in bold, then paragraphs', '<h1>Hi</h1><p>a</p><p>b</p>', '𝐇𝐢\n\na\n\nb'],
		['a rule and a quote', '<p>a</p><hr><blockquote><p>q</p></blockquote>', 'a\n\n───────────────\n\n│ q'],
		['nested bullets', '<ul><li><p>a</p><ul><li><p>b</p></li></ul></li></ul>', '• a\n   ◦ b'],
		['a table', '<table><tr><th>K</th><th>V</th></tr><tr><td>a</td><td>1</td></tr></table><p>x</p>', 'K | V\na | 1\n\u2800\nx'],
		['code blocks unstyled', '<pre><code>**a**\nb</code></pre>', '```\n**a**\nb\n```']
	])('%s', (_name, html, expected) => {
		expect(editorHtmlToPlainText(html)).toBe(expected);
	});

	it('numbers 20 items with circled digits and the 21st with a dot', () => {
		const items = Array.from({ length: 21 }, (_, i) => `<li><p>i${i + 1}</p></li>`).join('');
		const lines = editorHtmlToPlainText(`<ol>${items}</ol>`).split('\n');
		expect(lines[0]).toBe('① i1');
		expect(lines[19]).toBe('⑳ i20');
		expect(lines[20]).toBe('21. i21');
	});
});
