import { afterEach, describe, expect, it, vi } from 'vitest';
import { appendMarkdownToEditorContext, markdownToEditorHtml, markdownToHtml, protectSoftWrap } from './markdown-to-html';
import { parseMarkdown, renderTokens } from './markdown-parser';
import { ROUND_TRIP_CORPUS } from './round-trip-corpus';
import { random, randomNoteGenerator } from './random-notes';
import { markdownParser } from './markdown-parser';
import { recordBlockSeparation } from './block-separation';
import { cloneEditorMarkdownContext } from './editor-context';

function editorHtml(markdown: string): string {
	return markdownToHtml(markdown, { editor: true });
}

describe('markdownToHtml in editor mode', () => {
	const cases: [string, string, string][] = [
		[
			'inline math',
			'$x^2$',
			'<p><span data-type="inlineMath" data-math-encoded="%24x%5E2%24" class="inline-math">$x^2$</span></p>'
		],
		['prices stay text', '$5 and $6', '<p>$5 and $6</p>'],
		[
			'display math inside a line',
			'a $$b+c$$ d',
			'<p>a <span data-type="inlineMath" data-math-encoded="%24%24b%2Bc%24%24" class="inline-math inline-math-display">$$b+c$$</span> d</p>'
		],
		[
			'wikilink with heading and label',
			'[[Note#Part|label]]',
			'<p><span data-type="wikiLink" data-target="Note" data-heading="Part">label</span></p>'
		],
		['wikilink alone', '[[Note]]', '<p><span data-type="wikiLink" data-target="Note">Note</span></p>'],
		[
			'footnote reference',
			'a[^1]',
			'<p>a<sup data-type="footnoteRef" data-label="1" contenteditable="false">1</sup></p>'
		],
		['no footnote with a blank label', '[^a b]', '<p>[^a b]</p>'],
		['unknown tag shows as text', '<foo> x', '<p>&lt;foo&gt; x</p>'],
		[
			'task and plain items nested in each other close as they opened',
			'- [ ] a\n  - b\n  - [x] c\n- d\n  - [ ] e',
			'<ul data-type="taskList"> <li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p>a</p> <ul> <li>b</li> <li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked="checked"><span></span></label><div><p>c</p> </div></li> </ul> </div></li> <li>d\n<ul data-type="taskList"> <li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p>e</p> </div></li> </ul> </li> </ul>'
		],
		['a fence takes its info string\'s first word as its language', '```js title="x"\nv\n```', '<pre><code class="language-js">v</code></pre>'],
		['a data fence is told by its first word in any case', '```DATA x\ntype: bar\n```', '<div data-type="dataBlock" data-config="type%3A%20bar">type: bar</div>'],
		['a longer first word is no data fence', '```datax\nv\n```', '<pre><code class="language-datax">v</code></pre>'],
		[
			'text and attributes escape all four characters',
			'![a & "b" <c> >](i.png "t&\\"") `<&>` \\< [[a&b|"x" <y>]]',
			'<p><img src="i.png" alt="a &amp; &quot;b&quot; &lt;c&gt; &gt;" title="t&amp;&quot;"> <code>&lt;&amp;&gt;</code> <span data-pl-escape="">&lt;</span> <span data-type="wikiLink" data-target="a&amp;b">&quot;x&quot; &lt;y&gt;</span></p>'
		],
		['entity-written tag stays text', '&lt;b&gt;', '<p>&lt;b&gt;</p>'],
		['authored escape', 'a \\* b', '<p>a <span data-pl-escape="">*</span> b</p>'],
		['two-backtick code span', '``a``', '<p><code data-code-ticks="2">a</code></p>'],
		['one-backtick code span', '`a`', '<p><code>a</code></p>'],
		['space-only code span', '`  `', '<p><code data-code-space-only="true">\uE000</code></p>'],
		['unsafe link stays literal', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
		['blank link label stays literal', '[](https://a.b)', '<p>[](https://a.b)</p>'],
		['unsafe autolink stays literal', '<javascript:alert(1)>', '<p>&lt;javascript:alert(1)&gt;</p>'],
		['safe link', '[x](note:abc "t")', '<p><a href="note:abc" title="t">x</a></p>'],
		[
			'list interrupting a paragraph',
			'para\n1) a',
			'<p>para</p> <ol data-pl-list-delimiter=")" data-pl-list-gap="0"> <li>a</li> </ol>'
		],
		['empty paragraph marker', 'a\n\n\u200B\n\nb', '<p>a</p> <p><br></p> <p>b</p>'],
		['empty paragraph marker as an entity', 'a\n\n&#8203;\n\nb', '<p>a</p> <p><br></p> <p>b</p>'],
		[
			'image alt keeps raw text',
			'![a *b* $x$](i.png)',
			'<p><img src="i.png" alt="a b $x$"></p>'
		],
		['fenced code', '```js\nx\n```', '<pre><code class="language-js">x</code></pre>'],
		[
			'data block',
			'```data\ntype: bar\n```',
			'<div data-type="dataBlock" data-config="type%3A%20bar">type: bar</div>'
		],
		[
			'data block written in another spelling loads in the fixed form',
			'```data\n{type: bar, data: [{label: A, value: 1}]}\n```',
			'<div data-type="dataBlock" data-config="type%3A%20bar%0Adata%3A%0A%20%20-%20label%3A%20A%0A%20%20%20%20value%3A%201">type: bar\ndata:\n  - label: A\n    value: 1</div>'
		],
		['invalid data block stays code', '```data\ntype: pie\n```', '<pre><code class="language-data">type: pie</code></pre>']
	];
	it.each(cases)('%s', (_name, markdown, html) => {
		expect(editorHtml(markdown).trim()).toBe(html);
	});

	it('keeps a data block as code when its fixed form would exceed the payload limit', () => {
		// Compact JSON grows several times over as block YAML; saving could never write it.
		const row = `[${Array(100).fill(1).join(',')}]`;
		const payload = `{"type":"table","rows":[${Array(1400).fill(row).join(',')}]}`;
		expect(payload.length).toBeLessThan(300000);
		const html = editorHtml(`\`\`\`data\n${payload}\n\`\`\``);
		expect(html.startsWith('<pre><code class="language-data">')).toBe(true);
	});

	it('renders bold HTML as bold outside the editor', () => {
		expect(markdownToHtml('<b>x</b>').trim()).toBe('<p><b>x</b></p>');
	});
});

describe('markdownToHtml failure', () => {
	afterEach(() => {
		vi.restoreAllMocks();
	});

	it('shows the input escaped, never as live HTML', () => {
		vi.spyOn(markdownParser, 'parse').mockImplementation(() => {
			throw new Error('boom');
		});
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		expect(markdownToHtml('<img src=x onerror=alert(1)> *a*')).toBe('<p>&lt;img src=x onerror=alert(1)&gt; *a*</p>');
		expect(error).toHaveBeenCalledWith('Error converting markdown to HTML:', expect.any(Error));
	});

	it('keeps a note that cannot be rendered whole, as one preserved block', () => {
		// Every load renders; the whole parse need not go through the parser's own entry.
		vi.spyOn(markdownParser.renderer, 'render').mockImplementation(() => {
			throw new Error('boom');
		});
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const { html, context } = markdownToEditorHtml('---\na: 1\n---\n\n# Title\n<b>x</b>\n');
		expect(html).toContain('data-durable-block=""');
		expect([...context.durableBlocks.values()]).toEqual(['# Title\n<b>x</b>']);
	});
});

describe('markdownToEditorHtml', () => {
	it('records what the HTML cannot carry', () => {
		const { context } = markdownToEditorHtml('\uFEFF---\r\nt: 1\r\n---\r\n\r\nA\r\nwrapped\r\n\r\n<!-- c -->\r\n');
		expect(context.eol).toBe('\r\n');
		expect(context.endsWithNewline).toBe(true);
		expect(context.frontmatter).toBe('\uFEFF---\nt: 1\n---\n');
		expect([...context.softWrappedParagraphs]).toEqual([['A wrapped', ['A\nwrapped']]]);
		expect([...context.durableBlocks]).toEqual([[0, '<!-- c -->']]);
	});

	it('stamps task items with their body line, front matter excluded', () => {
		const { html } = markdownToEditorHtml('---\na: 1\n---\n\nText\n\n- [ ] one\n- [x] two\n');
		// The body starts with the blank line after the block.
		expect(html).toContain('data-type="taskItem" data-checked="false" data-pl-task-line="3"');
		expect(html).toContain('data-checked="true" data-pl-task-line="4"');
		expect(html).toContain('<ul data-type="taskList">');
	});

	it('stamps no task lines in a note that mentions the attribute', () => {
		const { html } = markdownToEditorHtml('Uses data-pl\\-task-line here.\n\n- [ ] one\n');
		expect(html).not.toContain('data-pl-task-line=');
	});

	it('renders an ordered task list as numbered task items', () => {
		const { html } = markdownToEditorHtml('1. [ ] a\n2. [x] b\n');
		expect(html).toMatch(/^<ol> <li data-type="taskItem" data-checked="false"/);
	});
});

describe('appendMarkdownToEditorContext', () => {
	it('adds pasted preserved blocks with ids above the context', () => {
		const { context } = markdownToEditorHtml('a\n\n<!-- one -->\n');
		const pasted = appendMarkdownToEditorContext('b\n\n```mermaid\ng\n```\n', context);
		expect(pasted.html).toContain('data-token-ids="1"');
		expect([...pasted.context.durableBlocks]).toEqual([
			[0, '<!-- one -->'],
			[1, '```mermaid\ng\n```']
		]);
		expect(context.durableBlocks.size).toBe(1);
	});

	it('returns the same context when nothing was lifted', () => {
		const { context } = markdownToEditorHtml('a\n');
		const pasted = appendMarkdownToEditorContext('1) b', context);
		expect(pasted.context).toBe(context);
		expect(pasted.html).not.toContain('data-pl-list-gap');
	});

	it('refuses pasted text holding the note placeholder word', () => {
		const { context } = markdownToEditorHtml('a\n\n<!-- one -->\n');
		expect(() => appendMarkdownToEditorContext(`x ${context.durableWord}\u20630\u2063`, context)).toThrow();
	});
});

describe('the blank-line record of a loaded note', () => {
	const note = '# Title\nText under it.\n\n- a\n- b\nAfter the list.\n';

	it('is the record of the note whatever copy reads it first, and copies stay apart', () => {
		const expected = recordBlockSeparation(note.replace(/\n$/, ''));
		for (const readFirst of ['original', 'copy'] as const) {
			const { context } = markdownToEditorHtml(note);
			const copy = cloneEditorMarkdownContext(context);
			const [first, second] = readFirst === 'original' ? [context, copy] : [copy, context];
			expect(first.authoredBlockSeparation).toEqual(expected);
			first.authoredBlockSeparation.clear();
			expect(second.authoredBlockSeparation).toEqual(expected);
			expect(second.authoredBlockSeparation.size).toBeGreaterThan(0);
		}
	});

	it('can be replaced', () => {
		const { context } = markdownToEditorHtml(note);
		const replacement = new Map([['a\nb', { gap: 0, occurrences: 1 }]]);
		context.authoredBlockSeparation = replacement;
		expect(context.authoredBlockSeparation).toBe(replacement);
		expect(cloneEditorMarkdownContext(context).authoredBlockSeparation).toEqual(replacement);
	});
});

describe('breaks between tags', () => {
	// The plain form: every break before a tag goes, except one before a comment that follows a block tag.
	function oneMatchAtATime(html: string): string {
		return html
			.split(/(<pre[\s>][\s\S]*?<\/pre>)/)
			.map((part, i) =>
				i % 2 === 1
					? part
					: part.replace(/>\n(?: {2})?</g, (match, offset: number) => {
							if (part.slice(offset + match.length - 1, offset + match.length + 3) === '<!--') {
								const before = part.slice(Math.max(0, part.lastIndexOf('<', offset)), offset + 1);
								if (/^<\/?(?:p|h[1-6]|ul|ol|li|table|thead|tbody|tfoot|tr|td|th|blockquote|pre|hr|div|figure|section|article)\b/i.test(before)) return match;
							}
							return '> <';
						})
			)
			.join('');
	}
	const FIXTURES = import.meta.glob('./fixtures/notes/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
	const next = random(20261227);
	const notes = [
		...Object.values(ROUND_TRIP_CORPUS),
		...Object.values(FIXTURES),
		...Array.from({ length: 100 }, randomNoteGenerator(next)),
		'<div>\n<!-- a -->\n</div>\n\n<span>x</span>\n<!-- b -->\n\n<p>\n  <!-- c -->\n</p>\n\n<b>\n  <!-- d --></b>\n\n```\n<p>\n<!-- e -->\n```'
	];
	it('come out as the one-match-at-a-time form over every test note', () => {
		for (const note of notes) {
			for (const editor of [true, false]) {
				const env = { editor };
				const html = renderTokens(parseMarkdown(note, env), env);
				expect(protectSoftWrap(html), JSON.stringify(note)).toBe(oneMatchAtATime(html));
			}
		}
	});
});
