import { describe, expect, it } from 'vitest';
import { markdownToEditorHtml } from '../markdown';
import { expandPreservedFences } from './preserved-fences';
import { renderReadingHtml } from './reading-html';
import { sanitizeNoteFragment } from './sanitize';

function readingBody(text: string): HTMLDivElement {
	const { html, context } = markdownToEditorHtml(text);
	const root = document.createElement('div');
	root.append(sanitizeNoteFragment(renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, text), { inertImages: true }));
	expandPreservedFences(root, context.durableBlocks);
	return root;
}

describe('expandPreservedFences', () => {
	it('turns diagram and math chips into code blocks for their renderers, as text', () => {
		const root = readingBody('```mermaid\ngraph LR\n  A["<img src=x onerror=alert(1)>"] --> B\n```\n\n$$\n\\int_0^1 x\\,dx\n$$\n\n```js title\nlet a;\n```\n');
		const blocks = [...root.querySelectorAll('pre[data-durable-fence] > code')].map((c) => [c.className, c.textContent]);
		expect(blocks).toEqual([
			['language-mermaid', 'graph LR\n  A["<img src=x onerror=alert(1)>"] --> B'],
			['language-math', '\\int_0^1 x\\,dx']
		]);
		expect(root.querySelector('img')).toBeNull();
		// A fence the editor keeps for another reason stays a chip.
		expect(root.querySelectorAll('[data-durable-block]')).toHaveLength(1);
	});
});
