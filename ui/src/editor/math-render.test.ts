import { describe, expect, it } from 'vitest';
import { renderInlineMath, renderMathInto } from './math-render';
import { renderNoteContentHtml } from './render-note';

function rendered(markdown: string): HTMLDivElement {
	const root = document.createElement('div');
	root.innerHTML = renderNoteContentHtml(markdown, { inertImages: true });
	document.body.append(root);
	return root;
}

describe('renderInlineMath', () => {
	it('renders inline and display math and marks each span', async () => {
		const root = rendered('Inline $x^2$ and display $$\\sum_{k=0}^{n} k$$ here.');
		await renderInlineMath(root);
		const spans = [...root.querySelectorAll('span[data-math-encoded]')];
		expect(spans.map((s) => s.getAttribute('data-math-rendered'))).toEqual(['true', 'true']);
		expect(spans[0]?.querySelector('.katex')).not.toBeNull();
		expect(spans[0]?.querySelector('.katex-display')).toBeNull();
		expect(spans[1]?.querySelector('.katex-display')).not.toBeNull();
		root.remove();
	});

	it.each([
		['invalid TeX', '$\\frac{1}{$', null],
		['a span whose text no longer matches its source', '$y+1$', 'y+2'],
	])('leaves %s as source text', async (_name, markdown, changedText) => {
		const root = rendered(`Text ${markdown} end`);
		const span = root.querySelector('span[data-math-encoded]');
		expect(span).not.toBeNull();
		if (changedText !== null && span) span.textContent = `$${changedText}$`;
		const before = span?.textContent;
		await renderInlineMath(root);
		expect(span?.getAttribute('data-math-rendered')).toBe('failed');
		expect(span?.textContent).toBe(before);
		expect(span?.querySelector('.katex')).toBeNull();
		root.remove();
	});

	it('does not try a span twice', async () => {
		const root = rendered('A $z$ b');
		await renderInlineMath(root);
		const first = root.querySelector('.katex');
		await renderInlineMath(root);
		expect(root.querySelector('.katex')).toBe(first);
		root.remove();
	});
});

describe('renderMathInto', () => {
	it('renders into an element and refuses links and bad input without touching it', async () => {
		const el = document.createElement('div');
		expect(await renderMathInto(el, 'a^2 + b^2', { displayMode: true })).toBe(true);
		expect(el.querySelector('.katex-display')).not.toBeNull();
		const link = document.createElement('span');
		link.textContent = 'kept';
		// Links in TeX are not trusted: rendered as an error-coloured text, never as a link.
		await renderMathInto(link, '\\href{javascript:alert(1)}{x}');
		expect(link.querySelector('a')).toBeNull();
		const bad = document.createElement('span');
		bad.textContent = 'kept';
		expect(await renderMathInto(bad, '\\frac{')).toBe(false);
		expect(bad.textContent).toBe('kept');
	});
});
