import { describe, expect, it } from 'vitest';
import { highlightCodeBlocks, nodesFromHighlight } from './code-highlight';
import { markStaticDurableBlocks } from './diagram-scheduler';
import { enhanceNoteContent } from './enhance';
import { renderNoteContentHtml } from './render-note';

function rendered(markdown: string): HTMLDivElement {
	const root = document.createElement('div');
	root.innerHTML = renderNoteContentHtml(markdown, { inertImages: true });
	markStaticDurableBlocks(root);
	enhanceNoteContent(root, async () => undefined);
	return root;
}

describe('highlightCodeBlocks', () => {
	it.each([
		['a named language', '```js\nconst a = "x"; // note\n```\n', 'js'],
		['automatic detection', '```\ndef f(x):\n    return x + 1\n```\n', null],
		['hostile markup in the code', '```html\n<img src=x onerror=alert(1)><script>alert(2)</script>\n```\n', 'html']
	])('colours %s without changing a character', async (_name, markdown, language) => {
		const root = rendered(markdown);
		const code = root.querySelector('pre > code');
		const before = code?.textContent;
		await highlightCodeBlocks(root);
		expect(code?.classList.contains('hljs')).toBe(true);
		expect(code?.textContent).toBe(before);
		expect(root.querySelector('img, script')).toBeNull();
		expect(code?.querySelector('span[class^="hljs-"]')).not.toBeNull();
		if (language) expect(root.querySelector('pre')?.getAttribute('data-language')).toBe(language);
		expect(root.querySelector('pre')?.classList.contains('code-block')).toBe(true);
	});

	it('leaves diagram and math blocks to their renderers', async () => {
		const root = rendered('```mermaid\ngraph TD\nA-->B\n```\n\n```math\nx^2\n```\n');
		await highlightCodeBlocks(root);
		expect(root.querySelectorAll('pre.durable-static')).toHaveLength(2);
		expect(root.querySelector('code.hljs')).toBeNull();
		expect(root.querySelector('.code-block-toolbar')).toBeNull();
	});
});

describe('nodesFromHighlight', () => {
	it('keeps only text and classed spans from highlighter markup', () => {
		const nodes = nodesFromHighlight('<span class="hljs-keyword" onclick="x()">let</span> <img src=x onerror=alert(1)><b>t</b>&lt;i&gt;', document);
		const holder = document.createElement('code');
		holder.append(...nodes);
		expect(holder.querySelector('img, b, [onclick]')).toBeNull();
		expect(holder.querySelector('span.hljs-keyword')?.textContent).toBe('let');
		expect(holder.textContent).toBe('let t<i>');
	});
});
