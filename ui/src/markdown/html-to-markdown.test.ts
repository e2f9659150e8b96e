import { afterEach, describe, expect, it, vi } from 'vitest';
import { HtmlToMarkdownConversionError, htmlToMarkdown, parseHtmlRoot } from './html-to-markdown';
import { canonicalizeMarkdown } from './canonicalize';
import { markdownToHtml } from './markdown-to-html';

describe('htmlToMarkdown', () => {
	const cases: [string, string, string][] = [
		['literal stars that stay literal', '<p>2 * 3 * 4</p>', '2 * 3 * 4'],
		['literal stars that would be emphasis', '<p>*a*</p>', '\\*a\\*'],
		['underscores inside words', '<p>snake_case_name</p>', 'snake_case_name'],
		['a typed known tag', '<p>a &lt;b&gt; tag</p>', 'a &lt;b&gt; tag'],
		['a typed unknown tag', '<p>a &lt;foo&gt; tag</p>', 'a <foo> tag'],
		// At a line start these open an HTML block, where the escapes after them would stay literal.
		['a typed declaration before brackets', '<p>&lt;!x a&gt; [b]`</p>', '\\<!x a> [b]`'],
		['a typed comment', '<p>a &lt;!-- b --&gt; c</p>', 'a \\<!-- b --> c'],
		['an empty paragraph between two', '<p>a</p><p></p><p>b</p>', 'a\n\n\u200B\n\nb'],
		['the only empty paragraph', '<p></p>', ''],
		['a pipe in a cell', '<table><tr><th>h</th></tr><tr><td>a | b</td></tr></table>', '| h |\n|---|\n| a \\| b |'],
		['a code span holding a backtick', '<p><code>a`b</code></p>', '``a`b``'],
		['a code span of blanks', '<p>a <code data-code-space-only="true" data-code-ticks="2">\uE000\uE000</code> b</p>', 'a `` `` b'],
		['bullets', '<ul><li>one</li><li>two</li></ul>', '- one\n- two'],
		['nested bullets sit under the text', '<ol><li><p>a</p><ul><li>b</li></ul></li></ol>', '1. a\n   - b'],
		['an ordered list from its start', '<ol start="3"><li>c</li><li>d</li></ol>', '3. c\n4. d'],
		['a parenthesis list under a paragraph', '<p>para</p><ol data-pl-list-delimiter=")" data-pl-list-gap="0"><li>x</li></ol>', 'para\n1) x'],
		['a list that cannot interrupt stays apart', '<p>para</p><ol start="2" data-pl-list-gap="0"><li>x</li></ol>', 'para\n\n2. x'],
		['literal brackets that look like a task', '<ul><li>[ ] not a task</li></ul>', '- \\[ ] not a task'],
		[
			'an ordered task list keeps its numbers',
			'<ol><li data-type="taskItem" data-checked="true"><label><input type="checkbox"></label><div><p>a</p></div></li><li data-type="taskItem" data-checked="false"><label><input type="checkbox"></label><div><p>b</p></div></li></ol>',
			'1. [x] a\n2. [ ] b'
		],
		// The editor's own task items: a label around the box and a mark beside it, which are written as nothing.
		[
			'task items without text keep their boxes',
			'<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p></p></div></li><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked="checked"><span></span></label><div><p>b</p></div></li></ul>',
			'- [ ]\n- [x] b'
		],
		['a task item with nothing in it before a paragraph', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox"><span></span></label><div></div></li></ul><p>after</p>', '- [x]\n\nafter'],
		['a blank task item under an item', '<ul><li><p>a</p><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p> </p></div></li></ul></li></ul>', '- a\n  - [ ]'],
		['a heading that starts like a list', '<h2>- not a list</h2>', '## - not a list'],
		['a paragraph that starts like a list', '<p>- not a list</p>', '\\- not a list'],
		['a paragraph that starts like a number', '<p>1. not a list</p>', '1\\. not a list'],
		['a minus that cannot start a list', '<p>-5 degrees</p>', '-5 degrees'],
		['a link with a title and parentheses', '<p><a href="https://a.b/x(1)" title="say &quot;hi&quot;">t</a></p>', '[t](https://a.b/x\\(1\\) "say \\"hi\\"")'],
		['a link with a blank in its address', '<p><a href="my note.md">n</a></p>', '[n](<my note.md>)'],
		['a bare web address', '<p><a href="https://a.b/c">https://a.b/c</a></p>', 'https://a.b/c'],
		['an image', '<p><img src="a b.png" alt="x*y _z a_b" title="t"></p>', '![x\\*y \\_z a_b](a%20b.png "t")'],
		['typed link text', '<p>[a](b) and [c][d]</p>', '\\[a\\](b) and \\[c\\]\\[d\\]'],
		// Escaped brackets `\[\[Note\]\]` would read as display math, so `[` is a character reference.
		['typed wikilink text', '<p>[[Note]]</p>', '&#91;&#91;Note\\]\\]'],
		['typed footnote text', '<p>[^1] and [x]</p>', '\\[^1\\] and \\[x\\]'],
		['typed math', '<p>$x^2$ costs $5</p>', '\\$x^2\\$ costs \\$5'],
		['a wikilink', '<p><span data-type="wikiLink" data-target="N" data-heading="H">shown</span></p>', '[[N#H|shown]]'],
		['math from its source', '<p><span data-math-encoded="%24a_1%24">$a_1$</span></p>', '$a_1$'],
		['math whose text was edited', '<p><span data-math-encoded="%24a_1%24">$b_1$</span></p>', '\\$b_1\\$'],
		['strong split in two', '<p><strong>a</strong><strong>b</strong></p>', '**ab**'],
		['a bold word at the end of italic text', '<p><em>some </em><strong><em>examples</em></strong></p>', '*some **examples***'],
		['a bold word inside italic text', '<p><em>a </em><strong><em>b</em></strong><em>, c</em></p>', '*a **b**, c*'],
		// Next to punctuation a delimiter touching a word can neither close nor open; a character reference beside it can.
		['bold ending in a full stop, a word right after it', '<p><strong>POSIX.</strong>Compared</p>', '**POSIX.**&#67;ompared'],
		['italic ending in an address, a word right after it', '<p><em>see <a href="https://e.com/x.">https://e.com/x.</a></em>If</p>', '*see <https://e.com/x.>*&#73;f'],
		['italic starting with a bracket, right after a word', '<p>word<em>(a)</em> b</p>', 'wor&#100;*(a)* b'],
		['italic ending in a full stop, a blank after it', '<p>a <em>b.</em> c</p>', 'a *b.* c'],
		['formatting inside code moves out', '<p><code><em>x</em></code></p>', '*`x`*'],
		['a hard break', '<p>a<br>b</p>', 'a  \nb'],
		['an empty list item keeps its marker', '<ul><li>a</li><li></li><li>c</li></ul>', '- a\n-\n- c'],
		['a table with alignment and an empty cell', '<table><thead><tr><th style="text-align:right">a</th><th>b</th></tr></thead><tbody><tr><td></td><td>x</td></tr></tbody></table>', '| a | b |\n|---:|---|\n| | x |'],
		['a list in a table cell', '<table><tr><th>h</th></tr><tr><td><ul><li>a</li><li>b</li></ul></td></tr></table>', '| h |\n|---|\n| - a<br>- b |'],
		['a chip in a table cell lands below the table', '<table><tr><th>h</th></tr><tr><td><div data-durable-block="" data-token-ids="4">x</div></td></tr></table>', '| h |\n|---|\n| |\n\nPLDURABLE\u20634\u2063'],
		['a quote', '<blockquote><p>a</p><p>b</p></blockquote>', '> a\n>\n> b'],
		['an authored escape', '<p><span data-pl-escape="">#</span> not a heading</p>', '\\# not a heading'],
		['fenced code around backticks', '<pre><code class="language-md">```\nx\n```</code></pre>', '````md\n```\nx\n```\n````'],
		// Each step is left out when the HTML names none of its elements; tags in capitals name them too.
		['steps for elements named in capitals', '<P><B>a</B><B/>b</B> <CODE><EM>x</EM></CODE></P><UL><LI>a</LI><LI></LI></UL>', '**ab** *`x`*\n\n- a\n-'],
		['a preformatted cell beside no code span', '<table><tr><th>h</th></tr><tr><td><pre>a\nb</pre></td></tr></table>', '| h |\n|---|\n| `a`<br>`b` |']
	];
	it.each(cases)('%s', (_name, html, markdown) => {
		expect(htmlToMarkdown(html)).toBe(markdown);
	});

	it('keeps link-shaped text that would render as text anyway', () => {
		const references = { BAD: { href: 'javascript:x', title: '' } };
		expect(htmlToMarkdown('<p>[a](javascript:x) and [b][bad]</p>', { references })).toBe('[a](javascript:x) and [b][bad]');
		expect(htmlToMarkdown('<p><a href="https://e.f">x [a](javascript:x)</a></p>')).toBe('[x \\[a\\](javascript:x)](https://e.f)');
	});

	it('writes a reference link as it was written while the definition still matches', () => {
		const references = { DOCS: { href: 'https://d.e', title: '' } };
		expect(htmlToMarkdown('<p><a href="https://d.e" data-pl-ref="[docs]">the docs</a></p>', { references })).toBe('[the docs][docs]');
		expect(htmlToMarkdown('<p><a href="https://other" data-pl-ref="[docs]">the docs</a></p>', { references })).toBe('[the docs](https://other)');
		// A shortcut whose text was edited names the definition of its address by the label as written there.
		const labelled = { DOCS: { href: 'https://d.e', title: '', label: 'Docs' } };
		expect(htmlToMarkdown('<p><a href="https://d.e" data-pl-ref="">the Docs</a></p>', { references: labelled })).toBe('[the Docs][Docs]');
		expect(htmlToMarkdown('<p><a href="https://d.e" title="T" data-pl-ref="[]">the Docs</a></p>', { references: labelled })).toBe('[the Docs](https://d.e "T")');
	});

	it('writes a hand-written data block back while its payload is unchanged', () => {
		const source = '```data\n# comment\ntype: bar\n```';
		const html = '<div data-type="dataBlock" data-config="type%3A%20bar">type: bar</div>';
		expect(htmlToMarkdown(html, { dataBlockSources: [{ config: 'type: bar', source }] })).toBe(source);
		expect(htmlToMarkdown(html)).toBe('```data\ntype: bar\n```');
	});

	it('hands each hand-written data block its own source in note order when payloads repeat', () => {
		const block = (config: string) => `<div data-type="dataBlock" data-config="${encodeURIComponent(config)}">${config}</div>`;
		const html = block('type: bar') + block('type: pie') + block('type: bar') + block('type: bar');
		const dataBlockSources = [
			{ config: 'type: bar', source: '```data\n# first\ntype: bar\n```' },
			{ config: 'type: pie', source: '```data\n# pie\ntype: pie\n```' },
			{ config: 'type: bar', source: '```data\n# second\ntype: bar\n```' }
		];
		// The third bar has no source of its own left, so it is written afresh.
		expect(htmlToMarkdown(html, { dataBlockSources })).toBe(
			['```data\n# first\ntype: bar\n```', '```data\n# pie\ntype: pie\n```', '```data\n# second\ntype: bar\n```', '```data\ntype: bar\n```'].join('\n\n')
		);
	});
});

describe('htmlToMarkdown of a parsed root and the HTML it came from', () => {
	// The converter's marker comes from this range; text that holds it must come through as typed.
	const cases: [string, string][] = [
		['plain text', '<p>*a* and _b_ [c]</p>'],
		['a code span of blanks beside a typed marker character', '<p>a <code data-code-space-only="true">\uE000</code> \uE001*b*</p>'],
		['the first marker character typed', '<p>\uE001*a*\uE001 [b]</p>'],
		['several marker characters typed', '<p>\uE001\uE002\uE003 *a* `x`</p>'],
		['a marker character as a reference', '<p>&#xE001;*a* &#57345;</p>'],
		['a marker character in an address', '<p><a href="https://a.b/&#xE001;">*t*</a></p>']
	];
	it.each(cases)('%s', (_name, html) => {
		const scanned = htmlToMarkdown(parseHtmlRoot(html));
		expect(htmlToMarkdown(parseHtmlRoot(html), {}, html)).toBe(scanned);
		const typed = (parseHtmlRoot(html).textContent ?? '').match(/[\uE001-\uF8FF]/g) ?? [];
		for (const char of typed) expect(scanned).toContain(char);
	});
});

describe('htmlToMarkdown refusals', () => {
	afterEach(() => {
		vi.restoreAllMocks();
	});

	const refused: [string, string][] = [
		['a chip without a token id', '<div data-durable-block="" data-token-ids="">x</div>'],
		['a chip naming no known id', '<div data-durable-block="" data-token-ids="9">x</div>'],
		['a data block that does not validate', '<div data-type="dataBlock" data-config="type%3A%20pie">x</div>'],
		['a data block with a broken payload', '<div data-type="dataBlock" data-config="%E0%A4%A">x</div>'],
		['a cell checkbox with an unknown marker', '<table><tr><td><span data-type="cellCheckbox" data-marker="[-]"></span></td></tr></table>']
	];
	it.each(refused)('%s', (_name, html) => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		expect(() => htmlToMarkdown(html, { knownDurableIds: new Set([1]) })).toThrow(HtmlToMarkdownConversionError);
		expect(error).toHaveBeenCalledWith('[markdown] HTML-to-Markdown conversion failed; refusing to serialize', expect.objectContaining({ htmlBytes: new TextEncoder().encode(html).length }));
	});
});

describe('canonicalizeMarkdown', () => {
	const cases: [string, string, string][] = [
		['bullets', '* a\n+ b\n', '- a\n- b\n'],
		['nested bullets under the parent text', '1. a\n      - b\n', '1. a\n   - b\n'],
		['blank lines collapse and trail away', 'a\n\n\n\nb\n\n\n', 'a\n\nb\n'],
		['blank lines between items of one list', '- a\n\n- b\n', '- a\n- b\n'],
		['a blank line between lists of two kinds stays', '- a\n\n1. b\n', '- a\n\n1. b\n'],
		['a blank line after a rule stays', '---\n\n- a\n', '---\n\n- a\n'],
		['separator rows', '| a | b |\n| :-- | --: |\n', '| a | b |\n|:---|---:|\n'],
		['blank references', 'a&#32;b&nbsp;c\n', 'a b\u00A0c\n'],
		['strong with inner blanks', 'x ** y ** z\n', 'x  **y**  z\n'],
		['two strong runs stay', '**a** b **c**\n', '**a** b **c**\n'],
		['plaintext fences lose their info', '```PlainText\nx\n```\n', '```\nx\n```\n'],
		['code inside fences is left alone', '```\n* a\n\n\n\n```\n', '```\n* a\n\n\n\n```\n'],
		['line endings', 'a\r\nb\rc', 'a\nb\nc\n'],
		['a quote holding a list', '> * a\n> * b\n', '> - a\n> - b\n']
	];
	it.each(cases)('%s', (_name, input, output) => {
		expect(canonicalizeMarkdown(input)).toBe(output);
	});

	it('leaves canonical text unchanged', () => {
		const text = '# T\n\n- a\n  - b\n    1. c\n\n> q\n>\n> - x\n\n| a |\n|---|\n| b |\n';
		expect(canonicalizeMarkdown(text)).toBe(text);
	});
});

describe('seeded random text typed in the editor', () => {
	const seed = Number(process.env.ESCAPE_SEED ?? Math.floor(Math.random() * 2 ** 31));
	console.log(`[escape] property seed ${seed} (set ESCAPE_SEED to repeat)`);
	let state = seed >>> 0;
	const next = () => {
		state = (state + 0x6d2b79f5) >>> 0;
		let t = Math.imul(state ^ (state >>> 15), state | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
	const pieces = ['*', '_', '`', '\\', '[', ']', '(', ')', '~', '$', '&amp;', '#', '-', '+', '=', '>', '<', '.', '!', '|', '^', ':', 'a', 'b1', 'x_y', '1.', '2)', 'http://x.y', '<b>', '<foo>', '&', ' '];
	const texts = Array.from({ length: Number(process.env.ESCAPE_TEXTS ?? 400) }, () => {
		let text = '';
		for (let n = 1 + Math.floor(next() * 12); n > 0; n--) text += pieces[Math.floor(next() * pieces.length)] ?? '';
		return text.replace(/\s+/g, ' ').trim() || 'a';
	});

	function shape(html: string): string {
		const root = document.createElement('div');
		root.innerHTML = html;
		// A lone paragraph in a list item is the same text, only spaced differently.
		for (const p of [...root.querySelectorAll('li > p:only-child')]) p.replaceWith(...p.childNodes);
		const walk = (node: Node): string =>
			[...node.childNodes]
				.map((c) => (c.nodeType === 3 ? ((c.textContent ?? '').trim() ? JSON.stringify((c.textContent ?? '').trim()) : '') : c instanceof Element ? `${c.tagName}(${walk(c)})` : ''))
				.filter(Boolean)
				.join(',');
		return walk(root);
	}
	const wrappers: ((text: string) => string)[] = [
		(t) => `<h2>${t}</h2>`,
		(t) => `<ul><li>${t}</li><li>${t}</li></ul>`,
		(t) => `<ol><li>${t}</li></ol>`,
		(t) => `<blockquote><p>${t}</p></blockquote>`,
		(t) => `<p>x <em>${t}</em> y</p>`,
		(t) => `<p><strong>${t}</strong></p>`,
		(t) => `<p>a<br>${t}</p>`,
		(t) => `<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>${t}</td></tr></tbody></table>`,
		(t) => `<p><a href="https://e.f/">${t}</a></p>`
	];

	it(`keeps its place in headings, lists, quotes, cells and formatting (seed ${seed})`, () => {
		texts.forEach((text, i) => {
			const escaped = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
			const html = (wrappers[i % wrappers.length] as (t: string) => string)(escaped);
			const markdown = htmlToMarkdown(html);
			expect(shape(markdownToHtml(markdown)), `${html} → ${JSON.stringify(markdown)}`).toBe(shape(html));
		});
	});

	it(`stays literal text after a round through Markdown (seed ${seed})`, () => {
		for (const text of texts) {
			const paragraph = document.createElement('p');
			paragraph.textContent = text;
			const markdown = htmlToMarkdown(paragraph.outerHTML);
			const html = markdownToHtml(markdown).trim();
			expect(html, `${JSON.stringify(text)} → ${JSON.stringify(markdown)}`).toBe(paragraph.outerHTML);
		}
	});
});
