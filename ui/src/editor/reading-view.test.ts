import { describe, expect, it, vi } from 'vitest';

vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg viewBox="0 0 10 10"></svg>' })) } }));

import { mountReadingContent } from './reading-view';
import { planNoteParts, renderNoteContentHtml, safeCutLines } from './render-note';

function filler(tag: string, count: number): string {
	return Array.from({ length: count }, (_, i) => `Paragraph ${tag} ${i} ${'words '.repeat(40)}`).join('\n\n');
}

// Long enough to be shown in parts; the pieces that tie parts together sit far apart.
const LONG_NOTE = [
	'---\ntitle: Long\n---',
	'# Intro',
	'See [the reference][ref] and a note[^n].',
	filler('a', 80),
	'# Intro',
	'```js\nconst x = 1;\n\nconst y = 2;\n```',
	'<script>alert(1)</script>',
	filler('b', 400),
	'```data\ntype: bar\ntitle: "<img src=x onerror=alert(1)>"\ndata:\n  - label: A\n    value: 3\n```',
	'# Intro',
	'[ref]: https://example.com/ref',
	'[^n]: The note.'
].join('\n\n');

describe('mountReadingContent', () => {
	it('shows a long note in parts that add up to the one-pass rendering', async () => {
		expect(planNoteParts(LONG_NOTE).count).toBeGreaterThan(1);
		const root = document.createElement('div');
		document.body.append(root);
		const first = vi.fn(() => root.childNodes.length);
		const mount = mountReadingContent(root, LONG_NOTE, { onFirstContent: first });
		expect(first).toHaveReturnedWith(expect.any(Number));
		expect(root.querySelectorAll('p').length).toBeLessThan(100);
		mount.flush();
		const whole = document.createElement('div');
		whole.innerHTML = renderNoteContentHtml(LONG_NOTE, { inertImages: true });
		expect(root.textContent?.replace(/\s+/g, ' ')).toContain('Paragraph b 399');
		expect([...root.querySelectorAll('h1')].map((h) => h.id)).toEqual(['intro', 'intro-1', 'intro-2']);
		expect(root.querySelector('a[href="https://example.com/ref"]')?.textContent).toBe('the reference');
		expect(root.querySelectorAll('.footnote-list')).toHaveLength(1);
		expect(root.lastElementChild?.className).toBe('footnote-list');
		expect(root.querySelector('script, img')).toBeNull();
		expect(root.querySelector('figcaption')?.textContent).toBe('<img src=x onerror=alert(1)>');
		expect(root.querySelectorAll('p').length).toBe(whole.querySelectorAll('p').length);
		mount.destroy();
		root.remove();
	});

	it('inserts the rest of a long note over later tasks by itself', async () => {
		const root = document.createElement('div');
		document.body.append(root);
		const complete = new Promise<void>((resolve) => mountReadingContent(root, LONG_NOTE, { onComplete: resolve }));
		await complete;
		expect(root.textContent).toContain('Paragraph b 399');
		root.remove();
	});
});

describe('mountReadingContent before printing', () => {
	it('inserts the whole note', () => {
		const root = document.createElement('div');
		document.body.append(root);
		const mount = mountReadingContent(root, LONG_NOTE);
		expect(root.textContent).not.toContain('Paragraph b 399');
		window.dispatchEvent(new Event('beforeprint'));
		expect(root.textContent).toContain('Paragraph b 399');
		mount.destroy();
		root.remove();
	});
});

describe('safeCutLines', () => {
	it.each([
		['between paragraphs', 'a\n\nb\n\nc', [2, 4]],
		['never inside a fence', 'a\n\n```\nx\n\ny\n```\n\nb', [8]],
		['never inside a raw pre block', 'a\n\n<pre>\nx\n\ny\n</pre>\n\nb', [8]],
		['never inside an HTML comment', 'a\n\n<!-- x\n\ny\n-->\n\nb', [7]],
		['never into a list or a quote', '- a\n\n- b\n\n> q\n\n  c\n\nd', [8]],
		['nothing after a fence that never closes', 'a\n\n```\nx\n\ny', []]
	])('%s', (_name, text, cuts) => {
		expect(safeCutLines(text.split('\n'))).toEqual(cuts);
	});
});
