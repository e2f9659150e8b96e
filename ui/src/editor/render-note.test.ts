import { describe, expect, it } from 'vitest';
import { assignReadingTaskOffsets, cellSourceWord, markdownToEditorHtml } from '../markdown';
import { renderReadingHtml } from './reading-html';
import { renderNoteContentHtml, renderNoteHtml } from './render-note';
import { sanitizeNoteFragment, sanitizeNoteHtml } from './sanitize';

function dom(html: string): HTMLDivElement {
	const div = document.createElement('div');
	div.innerHTML = html;
	return div;
}

describe('sanitizeNoteHtml', () => {
	it.each([
		['script tag', '<p>a</p><script>alert(1)</script>', 'script'],
		['event attribute', '<p onclick="alert(1)">a</p>', '[onclick]'],
		['javascript link', '<a href="javascript:alert(1)">x</a>', '[href]'],
		['tab-split javascript link', '<a href="java\tscript:alert(1)">x</a>', '[href]'],
		['svg with handler', '<svg onload="alert(1)"><circle/></svg>', 'svg'],
		['iframe', '<iframe src="https://evil.example"></iframe>', 'iframe'],
		['style', '<style>body{display:none}</style>', 'style'],
		['src on a div', '<div src="https://evil.example/x">x</div>', '[src]'],
		['forbidden task offset', '<li data-task-offset="3">x</li>', '[data-task-offset]'],
		['inline style', '<p style="background:url(https://evil.example/t)">a</p>', '[style]'],
		['image error handler', '<img src="x.png" onerror="alert(1)">', '[onerror]'],
		['data attribute reading does not use', '<p data-rendered="true" data-processed="">a</p>', '[data-rendered], [data-processed]']
	])('removes %s', (_name, html, selector) => {
		expect(dom(sanitizeNoteHtml(html)).querySelector(selector)).toBeNull();
	});

	it('keeps safe links and task lines', () => {
		const out = dom(sanitizeNoteHtml('<a href="https://example.com" data-pl-task-line="4">x</a>'));
		const a = out.querySelector('a');
		expect(a?.getAttribute('href')).toBe('https://example.com');
		expect(a?.getAttribute('data-pl-task-line')).toBe('4');
	});

	it.each([
		['_blank', 'opener', 'noopener noreferrer'],
		['other', 'nofollow', 'nofollow noopener noreferrer'],
		['_self', '', null]
	])('target %s gets the right rel', (target, rel, expected) => {
		const html = `<a href="https://x.example" target="${target}"${rel ? ` rel="${rel}"` : ''}>x</a>`;
		expect(dom(sanitizeNoteHtml(html)).querySelector('a')?.getAttribute('rel')).toBe(expected);
	});

	it.each([
		['unsafe scheme', '<img src="javascript:alert(1)" alt="a">', true, 'javascript:alert(1)'],
		['remote', '<img src="https://remote.example/p.png" alt="p" title="t">', true, 'https://remote.example/p.png'],
		['windows drive', '<img src="C:%5Cpics%5Cx.png" alt="w">', 'resolvable' as const, 'C:%5Cpics%5Cx.png']
	])('an inert image (%s) becomes a chip and never an img', (_name, html, inertImages, src) => {
		const out = dom(sanitizeNoteHtml(html, { inertImages }));
		expect(out.querySelector('img')).toBeNull();
		const chip = out.querySelector('span.markdown-image-chip');
		expect(chip?.getAttribute('data-type')).toBe('markdownImage');
		expect(chip?.getAttribute('data-src')).toBe(src);
		expect(chip?.textContent).toContain(`](`);
	});

	it('drops the source of an unsafe image when images are live', () => {
		const out = dom(sanitizeNoteHtml('<img src="javascript:alert(1)" alt="a">'));
		expect(out.querySelector('img')?.hasAttribute('src')).toBe(false);
	});

	it('numbers duplicate heading ids and hashes punctuation-only headings', () => {
		const out = dom(sanitizeNoteHtml('<h1 id="intro-1">Taken</h1><h2>Intro</h2><h2>Intro</h2><h3>?!</h3>'));
		const ids = [...out.querySelectorAll('h2, h3')].map((h) => h.id);
		expect(ids.slice(0, 2)).toEqual(['intro', 'intro-2']);
		expect(ids[2]).toMatch(/^heading-[0-9a-z]+$/);
	});

	it('points note links to the shared page', () => {
		expect(dom(sanitizeNoteHtml('<a href="note://ab12-cd">n</a>')).querySelector('a')?.getAttribute('href')).toBe('/s/ab12-cd');
	});
});

describe('a note cannot forge the program\'s nodes', () => {
	// Each line is raw HTML a note may hold; the attribute is one the reading view acts on.
	const forged: [string, string, string][] = [
		['wikilink', '<span data-type="wikiLink" data-target="Secret">Home</span>', '[data-type], [data-target]'],
		['image chip', '<span class="markdown-image-chip" data-type="markdownImage" data-src="/etc/hosts">x</span>', '[data-type], [data-src]'],
		['data block', '<div data-type="dataBlock" data-config="type%3A%20bar">x</div>', '[data-type], [data-config]'],
		['footnote chip', '<div data-durable-block data-durable-kind="footnote">x</div>', '[data-durable-kind="footnote"]'],
		['math', 'a <span data-type="inlineMath" data-math-encoded="%5Cfrac12">m</span>', '[data-math-encoded]'],
		['task item', '<ul><li data-type="taskItem" data-checked="true">x</li></ul>', '[data-type], [data-checked]'],
		['slash-separated attribute', '<span/data-type="wikiLink">x</span>', '[data-type]'],
		['attribute after a quoted >', '<span title="a>b" data-type="wikiLink">x</span>', '[data-type]'],
		['upper-case attribute', '<span DATA-TYPE="wikiLink">x</span>', '[data-type]']
	];

	it.each(forged)('a forged %s in a note is inert in every reading render', (_name, raw, selector) => {
		const note = `Before\n\n${raw}\n\nAnd ${raw} inline.\n`;
		const rendered = dom(renderNoteContentHtml(note, { inertImages: true }));
		expect(rendered.querySelector(selector)).toBeNull();
		const { html, context } = markdownToEditorHtml(note);
		const reading = dom(sanitizeNoteHtml(renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, note), { inertImages: 'resolvable' }));
		expect(reading.querySelector(selector)).toBeNull();
		expect(reading.querySelector('.footnote-list')).toBeNull();
	});

	it('keeps the nodes the program writes itself', () => {
		const note = 'See [[Other note]] and $x^2$.\n\n- [ ] task\n\n![pic](pic.png)\n';
		const out = dom(renderNoteContentHtml(note, { inertImages: true }));
		expect(out.querySelector('span[data-type="wikiLink"]')?.getAttribute('data-target')).toBe('Other note');
		expect(out.querySelector('[data-math-encoded]')).not.toBeNull();
		expect(out.querySelector('li[data-type="taskItem"][data-checked="false"]')).not.toBeNull();
		expect(out.querySelector('span.markdown-image-chip[data-type="markdownImage"]')?.getAttribute('data-src')).toBe('pic.png');
	});

	it('keeps the column alignment of a table as the cells\' own alignment', () => {
		const out = dom(renderNoteContentHtml('| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n'));
		expect([...out.querySelectorAll('td')].map((td) => td.getAttribute('align'))).toEqual(['left', 'center', 'right', null]);
		expect(out.querySelector('[style]')).toBeNull();
	});
});

describe('renderNoteContentHtml', () => {
	it('hides front matter and drops scripts from a note', () => {
		const out = dom(renderNoteContentHtml('---\ntitle: x\n---\n# Hi\n\n<script>alert(1)</script>\n\ntext'));
		expect(out.querySelector('script')).toBeNull();
		expect(out.textContent).not.toContain('title: x');
		expect(out.querySelector('h1')?.id).toBe('hi');
	});

	it('gives two Intro headings the ids intro and intro-1', () => {
		const out = dom(renderNoteContentHtml('# Intro\n\n## Intro\n'));
		expect([...out.querySelectorAll('h1, h2')].map((h) => h.id)).toEqual(['intro', 'intro-1']);
	});

	it('collects footnotes at the end under "Footnotes"', () => {
		const out = dom(renderNoteContentHtml('Text[^1] more.\n\n[^1]: The note.\n\nAfter.'));
		const list = out.lastElementChild;
		expect(list?.className).toBe('footnote-list');
		expect(list?.querySelector('.footnote-list-heading')?.textContent).toBe('Footnotes');
		expect(list?.textContent).toContain('The note.');
	});

	it('keeps 100 data blocks drawable and leaves the 101st as YAML text', () => {
		const block = '```data\ntype: bar\ndata:\n  - label: A\n    value: 3\n```\n';
		const out = dom(renderNoteContentHtml(Array.from({ length: 101 }, () => block).join('\n')));
		const all = [...out.querySelectorAll('div')].filter((d) => d.textContent?.includes('type: bar'));
		expect(all).toHaveLength(101);
		expect(out.querySelectorAll('[data-type="dataBlock"][data-config]')).toHaveLength(100);
		expect(all[100]?.hasAttribute('data-type')).toBe(false);
	});

	it('refuses a data block whose payload does not validate', () => {
		const out = dom(renderNoteContentHtml('```data\ntype: pie\n```\n'));
		expect(out.querySelector('[data-type="dataBlock"]')).toBeNull();
		expect(out.textContent).toContain('type: pie');
	});
});

describe('renderNoteHtml task lines', () => {
	const lines = (html: string) => [...html.matchAll(/data-pl-task-line="(\d+)"/g)].map((m) => Number(m[1]));

	it.each<[string, string, number | undefined, number[]]>([
		['stamps task items with their body line plus the offset', '\n\n<!-- c -->\n\n- [ ] a\n\n  - [x] b', 10, [12, 14, 16]],
		['counts lines after the front matter', '---\nt: 1\n---\n# T\n\n- [ ] a\n- [ ] b', 0, [2, 3]],
		['stamps nothing without an offset', '- [ ] a', undefined, []],
		['stamps nothing when the note names the attribute itself', '- [ ] a data-pl-task-line', 0, []]
	])('%s', (_name, markdown, offset, expected) => {
		expect(lines(renderNoteHtml(markdown, offset === undefined ? {} : { sourceLineOffset: offset }))).toEqual(expected);
	});

	it('gives a re-rendered HTML block of the editor its own lines', () => {
		const text = '# T\n\nIntro\n\n- [ ] one <span>x</span>\n- [x] two\n';
		const { html, context } = markdownToEditorHtml(text);
		expect(lines(renderReadingHtml(html, context.durableBlocks, context.lossyHtmlBlockIds, text))).toEqual([4, 5]);
	});
});

describe('cell checkbox stamps', () => {
	function tickable(text: string, html: string): string[] {
		const holder = document.createElement('div');
		holder.append(sanitizeNoteFragment(html, { inertImages: true }));
		const lf = text.replace(/\r\n/g, '\n');
		const frontmatter = /^---\n[\s\S]*?\n---\n/.exec(lf)?.[0].length ?? 0;
		assignReadingTaskOffsets(holder, text, frontmatter, cellSourceWord(text));
		// Each box names the marker it would toggle; the state character sits one after the offset's start.
		return [...holder.querySelectorAll('input[data-task-kind="cell"]')].map((input) => {
			const offset = Number(input.getAttribute('data-task-offset'));
			return lf.slice(offset - 1, offset + 2);
		});
	}

	it.each([
		['a note read as a whole', '---\nt: 1\n---\n# T\n\n| Task | Done |\n|---|---|\n| a | [ ] |\n| b | [x] |\n', false],
		['a table the editor keeps as HTML', '# T\n\nIntro\n\n| Task <span>x</span> | Done |\n|---|---|\n| a | [ ] |\n| b | [x] |\n', true],
		['the same with CRLF line endings', '# T\r\n\r\nIntro\r\n\r\n| Task <span>x</span> | Done |\r\n|---|---|\r\n| a | [ ] |\r\n| b | [x] |\r\n', true]
	])('point at their markers in %s', (_name, text, throughEditor) => {
		let html: string;
		if (throughEditor) {
			const { html: editorHtml, context } = markdownToEditorHtml(text);
			html = renderReadingHtml(editorHtml, context.durableBlocks, context.lossyHtmlBlockIds, text);
		} else html = renderNoteHtml(text, { cellSource: { word: cellSourceWord(text) } });
		expect(tickable(text, html)).toEqual(['[ ]', '[x]']);
	});
});
