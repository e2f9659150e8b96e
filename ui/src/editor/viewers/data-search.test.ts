import { describe, expect, it, vi } from 'vitest';
import { clearSearchMarks, markSearchMatches, needlePattern } from './data-search';
import { copyViewerText, downloadViewerText, viewerMime } from './viewer-actions';

function block(html: string): HTMLElement {
	const element = document.createElement('code');
	element.innerHTML = html;
	return element;
}

describe('search marks in a data file', () => {
	it.each([
		{ name: 'plain text, case-insensitive', html: 'name: Alpha\nother: alpha', needle: 'ALPHA', count: 2 },
		{ name: 'two words across a line break and spaces', html: 'first\n   second and first second', needle: 'first second', count: 2 },
		{ name: 'a match split over coloured tokens', html: '<span class="k">na</span><span class="v">me</span>: x', needle: 'name', count: 1 },
		{ name: 'pattern characters are literal', html: 'a.b axb', needle: 'a.b', count: 1 },
		{ name: 'a blank needle marks nothing', html: 'text', needle: '   ', count: 0 }
	])('$name', ({ html, needle, count }) => {
		const element = block(html);
		const before = element.textContent;
		const found = markSearchMatches(element, needle);
		expect(found.matchCount).toBe(count);
		expect(found.anchors.map((anchor) => anchor.getAttribute('data-search-match'))).toEqual([...Array(count).keys()].map(String));
		// The text itself never changes, and clearing leaves the block as it was.
		expect(element.textContent).toBe(before);
		clearSearchMarks(element);
		expect(element.innerHTML).toBe(block(html).innerHTML);
	});

	it('marks every piece of a match that spans nodes, numbering only the first', () => {
		const element = block('<span>na</span><span>me</span>');
		markSearchMatches(element, 'name');
		expect([...element.querySelectorAll('mark')].map((mark) => [mark.textContent, mark.getAttribute('data-search-match')])).toEqual([
			['na', '0'],
			['me', null]
		]);
	});

	it('a whitespace-only needle has no pattern', () => expect(needlePattern(' \n ')).toBeNull());
});

describe('copy and download of a read-only file', () => {
	it.each([
		['data.json', 'application/json'],
		['page.html', 'text/html'],
		['conf.yml', 'application/x-yaml']
	])('%s saves as %s', (name, mime) => expect(viewerMime(name)).toBe(mime));

	it('reports the outcome of each', async () => {
		const notify = { success: vi.fn(), error: vi.fn() };
		expect(await copyViewerText('x', { clipboard: { writeText: () => Promise.resolve() }, notify })).toBe(true);
		expect(await copyViewerText('x', { clipboard: { writeText: () => Promise.reject(new Error('no')) }, notify })).toBe(false);
		const save = vi.fn(() => Promise.reject(new Error('disk')));
		expect(await downloadViewerText('a.json', '{}', { save, notify })).toBe(false);
		expect(notify.success.mock.calls).toEqual([['Copied']]);
		expect(notify.error.mock.calls).toEqual([['Failed to copy'], ['Failed to download file']]);
		expect(save.mock.calls[0]).toMatchObject([{ filename: 'a.json', mime: 'application/json', extension: 'json' }]);
	});
});
