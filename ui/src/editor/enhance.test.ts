import { describe, expect, it } from 'vitest';
import { codeCopyText, enhanceNoteContent, isExternalHttpLink } from './enhance';
import { renderNoteContentHtml } from './render-note';

function rendered(markdown: string, write?: (text: string) => Promise<void>): HTMLDivElement {
	const root = document.createElement('div');
	root.innerHTML = renderNoteContentHtml(markdown, { inertImages: true });
	enhanceNoteContent(root, write);
	return root;
}

describe('enhanceNoteContent', () => {
	it('opens web links in a new window without an opener and leaves anchors alone', () => {
		const root = rendered('[w](https://example.com) [h](#intro) [n](other.md)');
		expect([...root.querySelectorAll('a')].map((a) => [a.getAttribute('target'), a.getAttribute('rel')])).toEqual([
			['_blank', 'noopener noreferrer'],
			[null, null],
			[null, null]
		]);
	});

	it('disables task checkboxes', () => {
		const box = rendered('- [ ] todo').querySelector('input');
		expect(box?.hasAttribute('disabled')).toBe(true);
		expect(box?.getAttribute('tabindex')).toBe('-1');
	});

	it('draws charts and shows a hostile label as text', () => {
		const root = rendered('```data\ntype: bar\ntitle: "<img src=x onerror=alert(1)>"\ndata:\n  - label: "<script>x</script>"\n    value: 2\n```\n');
		expect(root.querySelector('figure.pl-data-block[data-rendered="true"] svg')).not.toBeNull();
		expect(root.querySelector('img, script')).toBeNull();
		expect(root.querySelector('figcaption')?.textContent).toBe('<img src=x onerror=alert(1)>');
		expect(root.querySelector('.pl-chart-lbl')?.textContent).toBe('<script>x</script>');
	});

	it('copies code as it is, with the copy outcome shown on the button', async () => {
		const copied: string[] = [];
		const root = rendered('```js\nconst a = 1;\n</output>\n```\n', async (text) => {
			copied.push(text);
		});
		const pre = root.querySelector('pre');
		expect(pre?.classList.contains('code-block')).toBe(true);
		expect(pre?.getAttribute('data-language')).toBe('js');
		const button = root.querySelector<HTMLButtonElement>('.code-block-copy-btn');
		expect(button?.hasAttribute('disabled')).toBe(false);
		button?.click();
		await Promise.resolve();
		await Promise.resolve();
		expect(copied).toEqual(['const a = 1;\n</output>']);
		expect(button?.classList.contains('copied')).toBe(true);
	});

	it('marks a refused clipboard', async () => {
		const root = rendered('```\nx\n```\n', () => Promise.reject(new Error('denied')));
		const button = root.querySelector<HTMLButtonElement>('.code-block-copy-btn');
		button?.click();
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(button?.classList.contains('copy-error')).toBe(true);
	});
});

describe('codeCopyText', () => {
	it.each([
		['plain code', 'a\n  b\n', 'a\n  b'],
		['fence lines around', '```py\nx = 1\n```\n', 'x = 1'],
		['a closing tag that is code', 'print()\n</result>', 'print()\n</result>']
	])('%s', (_name, code, expected) => expect(codeCopyText(code)).toBe(expected));
});

describe('isExternalHttpLink', () => {
	it.each([
		['https://x.example', true],
		[' http:\\\\x.example', true],
		['//cdn.example/a', true],
		['ht\ttps://x.example', true],
		['mailto:a@b.c', false],
		['notes/a.md', false]
	])('%s → %s', (href, expected) => expect(isExternalHttpLink(href)).toBe(expected));
});
