import { describe, expect, it } from 'vitest';
import { liftPreservedBlocks } from './preserved-blocks';
import { durableToken, durableWordFor } from './durable-token';
import { markdownToEditorHtml } from './markdown-to-html';
import { replacePlaceholders, restoreDurableBlocks } from './preserved-restore';
import { random } from './random-notes';
import { chipsToComments, linkDefinitionLabels, textWithComments } from './comment-chips';
import { describePreservedBlock, durableBlockLabel, preservedBlockInner, preservedBlockKind } from './preserved-chips';

const W = 'PLDURABLE';
const t = (id: number) => durableToken(id, W);

describe('liftPreservedBlocks', () => {
	const cases: [string, string, string, [number, string][]][] = [
		['a mermaid fence', 'a\n\n```mermaid\ng\n```\n', `a\n\n${t(0)}\n`, [[0, '```mermaid\ng\n```']]],
		['a $$ block', '$$\nx^2\n$$', t(0), [[0, '$$\nx^2\n$$']]],
		['a fence with two info words', '```js title\nx\n```', t(0), [[0, '```js title\nx\n```']]],
		['a plain code fence stays', '```js\nx\n```', '```js\nx\n```', []],
		['an unclosed code fence stays', '```\nx\n\ny', '```\nx\n\ny', []],
		['an unclosed $$ stays text', '$$\nx', '$$\nx', []],
		['a \\[ fence without TeX stays text', '\\[\nword\n\\]', '\\[\nword\n\\]', []],
		['a comment on its own line', 'a\n<!-- c -->\nb', `a\n${t(0)}\nb`, [[0, '<!-- c -->']]],
		['a multi-line comment', '<!-- a\nb -->\nc', `${t(0)}\nc`, [[0, '<!-- a\nb -->']]],
		['a comment with text after it stays', '<!-- a --> b', '<!-- a --> b', []],
		['an unclosed comment runs to the end', 'a\n\n<!-- x\ny', `a\n\n${t(0)}`, [[0, '<!-- x\ny']]],
		['a comment inside a fence stays', '```\n<!-- x -->\n```', '```\n<!-- x -->\n```', []],
		['a div block', '<div>\nhi\n</div>\n\nafter', `${t(0)}\n\nafter`, [[0, '<div>\nhi\n</div>']]],
		['a paragraph with a span', 'x <span>y</span>\n\nz', `${t(0)}\n\nz`, [[0, 'x <span>y</span>']]],
		['an unknown tag stays', 'x <foo> y', 'x <foo> y', []],
		[
			'two footnotes in one paragraph',
			'[^a]: one\n[^b]: two\n    more',
			`${t(0)}\n${t(1)}`,
			[
				[0, '[^a]: one'],
				[1, '[^b]: two\n    more']
			]
		],
		['a link definition', '[x]: https://a.b\n\ntext [x]', `${t(0)}\n\ntext [x]`, [[0, '[x]: https://a.b']]],
		[
			'a list swallowing a lifted fence',
			'- a <b>x</b>\n  ```mermaid\n  g\n  ```\n',
			`${t(1)}\n`,
			[[1, '- a <b>x</b>\n  ```mermaid\n  g\n  ```']]
		]
	];
	it.each(cases)('%s', (_name, body, text, blocks) => {
		const lifted = liftPreservedBlocks(body, 0, W);
		expect(lifted.text).toBe(text);
		expect([...lifted.blocks]).toEqual(blocks);
	});

	it('keeps the indentation of a fence inside a list item', () => {
		const lifted = liftPreservedBlocks('- item\n\n  ```mermaid\n  g\n  ```\n', 0, W);
		expect(lifted.text).toBe(`- item\n\n  ${t(0)}\n`);
		expect(lifted.blocks.get(0)).toBe('  ```mermaid\n  g\n  ```');
	});

	it('chooses a placeholder word the note does not contain', () => {
		expect(durableWordFor('plain')).toBe('PLDURABLE');
		expect(durableWordFor('talks about PLDURABLE and PLDURABLEQ')).toBe('PLDURABLEQQ');
	});
});

describe('chips', () => {
	function chip(markdown: string): string {
		return markdownToEditorHtml(markdown).html.trim();
	}
	it('labels and describes what they stand for', () => {
		expect(chip('<div>\nhi\n</div>')).toBe(
			'<div data-durable-block="" data-token-ids="0" data-durable-label="HTML block" data-durable-kind="html-block" data-pl-task-line="0">&lt;div&gt; hi &lt;/div&gt;</div>'
		);
		expect(chip('```mermaid\ng\n```')).toBe(
			'<div data-durable-block="" data-token-ids="0" data-durable-label="Mermaid diagram" data-pl-task-line="0">🔒 Mermaid diagram (preserved)</div>'
		);
		expect(chip('<!-- BEGIN x -->')).toBe(
			'<div data-durable-block="" data-token-ids="0" data-durable-label="HTML comment" data-durable-kind="comment-begin" data-comment-source-encoded="%3C!--%20BEGIN%20x%20--%3E" data-pl-task-line="0">BEGIN x</div>'
		);
	});

	it('joins two footnotes into one chip', () => {
		expect(chip('[^a]: one\n[^b]: two')).toBe(
			'<div data-durable-block="" data-token-ids="0,1" data-durable-label="Footnote + Footnote" data-durable-kind="footnote" data-pl-task-line="0">[a] one · [b] two</div>'
		);
	});

	it('turns a comment inside a paragraph into an inline chip with its blanks', () => {
		expect(chip('text <!-- note --> text')).toBe(
			'<p>text<span data-inline-html-comment="" data-comment-source="&lt;!-- note --&gt;" data-comment-source-encoded="%3C!--%20note%20--%3E" data-comment-prefix=" " data-comment-suffix=" " contenteditable="false" class="inline-html-comment-chip" aria-label="Preserved HTML comment" data-comment-kind="comment">note</span>text</p>'
		);
	});

	it('shortens a long HTML block and keeps the full text in the title', () => {
		const source = `<div>${'word '.repeat(30)}</div>`;
		const { text, full } = describePreservedBlock([{ source, lossy: false }]);
		expect(text).toHaveLength(80);
		expect(text.endsWith('…')).toBe(true);
		expect(full).toBe(source.replace(/\s+/g, ' ').trim());
	});

	const labels: [string, string][] = [
		['```js title\nx\n```', 'Code block (js)'],
		['$$\nx\n$$', 'Math equation'],
		['```html_dashboard\nx\n```', 'HTML dashboard'],
		['[x]: /y', 'Link reference'],
		['```\nx\n```', 'Preserved block']
	];
	it.each(labels)('labels %j', (source, label) => {
		expect(durableBlockLabel(source)).toBe(label);
	});

	it('reads the inner text and kind of a fence', () => {
		expect(preservedBlockInner('```mermaid\na\nb\n```')).toBe('a\nb');
		expect(preservedBlockInner('$$\nx\n$$')).toBe('x');
		expect(preservedBlockInner('<div>x</div>')).toBe('<div>x</div>');
		expect(preservedBlockKind('\\[\nx\n\\]')).toBe('math');
		expect(preservedBlockKind('```Mermaid\n```')).toBe('mermaid');
	});
});

describe('restoreDurableBlocks', () => {
	const blocks = new Map([
		[0, '<!-- a -->'],
		[1, '```mermaid\ng\n```']
	]);
	const cases: [string, string, number[], string, number[]][] = [
		['in place', `x\n\n${t(0)}\n\n${t(1)}\n`, [0, 1], 'x\n\n<!-- a -->\n\n```mermaid\ng\n```\n', []],
		['moved off a line with text', `x ${t(0)} y\n`, [0], 'x\n<!-- a -->\ny\n', []],
		['a deleted chip drops its block', `x\n\n${t(1)}\n`, [1], 'x\n\n```mermaid\ng\n```\n', []],
		['a lost placeholder whose chip is present is re-appended', 'x\n', [0], 'x\n\n<!-- a -->\n', [0]],
		['a damaged placeholder re-appends every missing block', `x ${W}\u20631\n`, [], `x ${W}\u20631\n\n<!-- a -->\n\n\`\`\`mermaid\ng\n\`\`\`\n`, [0, 1]]
	];
	it.each(cases)('%s', (_name, markdown, present, text, recovered) => {
		const result = restoreDurableBlocks(markdown, blocks, new Set(present), W);
		expect(result.text).toBe(text);
		expect(result.recovered).toEqual(recovered);
	});

	it('replaces placeholders, with their blanks and line break, as one pattern over the text does', () => {
		// The replacement as a single pattern that opens on the blanks before the word.
		const byPattern = (text: string, sources: ReadonlyMap<number, string>) =>
			text.replace(new RegExp(`[ \\t]*${W}\\u2063(\\d+)\\u2063[ \\t]*(\\n)?`, 'g'), (match, id: string, lf: string | undefined) => {
				const source = sources.get(Number(id));
				return source === undefined ? match : source + (source.endsWith('\n') ? '' : (lf ?? ''));
			});
		const sources = new Map([...blocks, [2, 'ends with a break\n'], [3, '']]);
		// Blanks between placeholders on one line, unknown and broken tokens, breaks and tabs around them.
		const pieces = [W, '\u2063', '0', '1', '2', '3', '9', ' ', '\t', '\n', 'x', `${W}\u20639\u2063 `, `${t(1)} `, ` ${t(2)}\t`];
		const next = random(7);
		for (let n = 0; n < 3000; n++) {
			const text = Array.from({ length: 1 + Math.floor(next() * 12) }, () => pieces[Math.floor(next() * pieces.length)]).join('');
			expect(replacePlaceholders(text, sources, W).text, JSON.stringify(text)).toBe(byPattern(text, sources));
		}
	});
});

describe('comment helpers', () => {
	it('lists the labels a text defines', () => {
		expect([...linkDefinitionLabels('[Big  Label]: /a\r\n[x]: /b\r\n\r\ntext')]).toEqual(['big label', 'x']);
		expect(linkDefinitionLabels('no definitions').size).toBe(0);
	});

	it('reads comments, comment chips and cell checkboxes as source', () => {
		const { html } = markdownToEditorHtml('a <!-- x --> b\n\n<!-- own -->\n\n| c |\n|---|\n| [x] d |\n');
		const root = document.createElement('div');
		root.innerHTML = html;
		root.append(document.createComment(' raw '));
		expect(textWithComments(root).replace(/\s+/g, ' ').trim()).toBe('a <!-- x --> b <!-- own --> c [x] d <!-- raw -->');
	});

	it('turns chips back into comments and drops a chip that holds no whole comment', () => {
		const root = document.createElement('div');
		root.innerHTML =
			'<p>a<span data-inline-html-comment="" data-comment-source="&lt;!-- x --&gt;" data-comment-prefix=" " data-comment-suffix=" ">x</span>b' +
			'<span data-inline-html-comment="" data-comment-source="&lt;!-- x --&gt; y">bad</span></p>' +
			'<span data-type="cellCheckbox" data-marker="☐"></span>';
		chipsToComments(root);
		expect(root.innerHTML).toBe('<p>a <!-- x --> b</p>☐');
	});
});
