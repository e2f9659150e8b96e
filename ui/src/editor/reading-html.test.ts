import { describe, expect, it } from 'vitest';
import { markdownToEditorHtml } from '../markdown';
import { renderReadingHtml } from './reading-html';
import { sanitizeNoteHtml } from './sanitize';

function reading(markdown: string): HTMLDivElement {
	const { html, context } = markdownToEditorHtml(markdown);
	const div = document.createElement('div');
	div.innerHTML = sanitizeNoteHtml(renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, markdown), { inertImages: true });
	return div;
}

describe('renderReadingHtml', () => {
	it('shows the editor state as reading HTML: escapes unwrapped, footnotes listed', () => {
		const div = reading('# A \\*star\\*\n\nText[^1] and `  `.\n\n[^1]: Foot.\n');
		expect(div.querySelector('[data-pl-escape]')).toBeNull();
		expect(div.querySelector('h1')?.textContent).toBe('A *star*');
		expect(div.querySelector('.footnote-list')?.textContent).toContain('Foot.');
		expect(div.querySelector('code')?.textContent).toMatch(/^ +$/);
	});

	it('never lets a script of an HTML block through', () => {
		const div = reading('Intro\n\n<div onclick="x()"><script>alert(1)</script>hi</div>\n');
		expect(div.querySelector('script, [onclick]')).toBeNull();
	});
});
