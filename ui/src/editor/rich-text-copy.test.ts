import { describe, expect, it } from 'vitest';
import { editorHtmlToRichHtml } from './rich-text-copy';

function styleOf(html: string, selector: string): string | null {
	const div = document.createElement('div');
	div.innerHTML = editorHtmlToRichHtml(html);
	return div.querySelector(selector)?.getAttribute('style') ?? null;
}

describe('editorHtmlToRichHtml', () => {
	it.each([
		['h2', '<h2>x</h2>', 'h2', 'font-size: 1.5em; font-weight: bold; margin: 0.83em 0;'],
		['an existing style kept first', '<p style="color: red">x</p>', 'p', 'color: red; margin: 1em 0;'],
		['td', '<table><tbody><tr><td>x</td></tr></tbody></table>', 'td', 'border: 1px solid #ccc; padding: 8px 12px; text-align: left;']
	])('styles %s', (_name, html, selector, style) => expect(styleOf(html, selector)).toBe(style));

	it('writes task items as glyphs and drops editor attributes', () => {
		const div = document.createElement('div');
		div.innerHTML = editorHtmlToRichHtml(
			'<ul data-type="taskList"><li data-type="taskItem" data-checked="true" data-pl-task-line="3"><label><input type="checkbox" checked></label><div><p>done</p></div></li></ul>'
		);
		const list = div.querySelector('ul');
		expect(list?.hasAttribute('data-type')).toBe(false);
		expect(list?.getAttribute('style')).toBe('margin: 1em 0; padding-left: 1em; list-style: none;');
		expect(div.querySelector('li')?.textContent).toBe('☑ done');
		expect(div.querySelector('[data-pl-task-line]')).toBeNull();
	});
});
