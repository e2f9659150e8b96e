import { describe, expect, it } from 'vitest';
import { createDataLinePainter, insertedLines } from './data-marks';
import { lineDiff } from './unified-diff';

const OLD = 'title: Tasks\nstatus: open\n';
const NEW = 'title: Tasks\nstatus: done\nowner: sam\n';

function viewer(html: string): HTMLElement {
	const pre = document.createElement('pre');
	pre.innerHTML = `<code>${html}</code>`;
	document.body.append(pre);
	return pre;
}
const marked = (pre: HTMLElement) => [...pre.querySelectorAll('.diff-insert')].map((el) => el.textContent).join('|');

describe('the last changes in a data viewer', () => {
	it.each([
		['the newer side shown', NEW, [1, 2]],
		['CRLF endings count the same lines', NEW.replace(/\n/g, '\r\n'), [1, 2]],
		['a cut-off text is not marked', 'title: Tasks\n', null]
	])('%s', (_label, shown, expected) => {
		expect(insertedLines(lineDiff(OLD, NEW).segments, shown)).toEqual(expected);
	});

	it('wraps each added line across the colouring tokens and clears the marks again', async () => {
		const pre = viewer('<span class="k">title:</span> Tasks\n<span class="k">status:</span> <span class="s">done</span>\n<span class="k">owner:</span> sam\n');
		const paint = createDataLinePainter();
		await paint(pre, lineDiff(OLD, NEW).segments, () => true);
		expect(pre.getAttribute('data-version-highlight')).toBe('true');
		expect(marked(pre)).toBe('status:| |done|owner:| sam');
		expect(pre.textContent).toBe(NEW);
		await paint(pre, null, () => true);
		expect(pre.querySelectorAll('.diff-insert')).toHaveLength(0);
		expect(pre.hasAttribute('data-version-highlight')).toBe(false);
		expect(pre.textContent).toBe(NEW);
	});

	it('marks again when the viewer draws its text anew', async () => {
		const pre = viewer(NEW);
		const paint = createDataLinePainter();
		await paint(pre, lineDiff(OLD, NEW).segments, () => true);
		expect(marked(pre)).toBe('status: done|owner: sam');
		// The viewer colours the text a moment later: new nodes, no marks.
		(pre.querySelector('code') as HTMLElement).innerHTML = '<span class="k">title:</span> Tasks\nstatus: done\nowner: sam\n';
		await new Promise((resolve) => setTimeout(resolve, 20));
		expect(marked(pre)).toBe('status: done|owner: sam');
	});
});
