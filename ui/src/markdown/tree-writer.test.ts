import { describe, expect, it } from 'vitest';
import TurndownService from 'turndown';
import { writeTree, type Replacement, type TreeRules } from './tree-writer';
import { parseHtmlRoot } from './html-to-markdown';
import { treeRulesFor } from './converter-rules';
import { ConversionState } from './conversion-state';
import { markdownToEditorHtml } from './markdown-to-html';
import { sampleNotes } from './test-note-set';

/** The same rules run by turndown itself, whose reading of a tree the writer keeps. */
function throughTurndown(html: string, rules: TreeRules): string {
	const service = new TurndownService({
		rules: {},
		preformattedCode: true,
		blankReplacement: (content: string, node: TurndownService.Node) => rules.blank(content, node as HTMLElement)
	} as TurndownService.Options);
	service.escape = (text: string) => rules.escape(text);
	service.addRule('rules', {
		filter: (node) => rules.find(node) !== null,
		replacement: (content, node) => (rules.find(node as HTMLElement) as Replacement)(content, node as HTMLElement)
	});
	return service.turndown(parseHtmlRoot(html));
}

const INLINE = new Set(['EM', 'STRONG', 'SPAN', 'A', 'CODE', 'LABEL', 'SUP']);

/** Rules that show what they are handed: each text node, each inline element's content, blank elements by name. */
const showing: TreeRules = {
	find(node) {
		const name = node.nodeName;
		if (name === 'P' || name === 'DIV') return (content) => `\n\n${content}\n\n`;
		if (name === 'SECTION') return (content) => `\n\n\n\n${content}\n\n\n`;
		if (name === 'BR') return () => '  \n';
		if (name === 'HR') return () => '\n\n\n\n';
		if (name === 'LI') return (content) => `* ${content}\n`;
		if (INLINE.has(name)) return (content) => `<${name}:${content}>`;
		return null;
	},
	blank: (_content, node) => `(blank ${node.nodeName})`,
	escape: (text) => `«${text}»`
};

describe('writeTree', () => {
	const cases: [string, string][] = [
		['runs of blanks, tabs and line ends', '<p>  a \t\r\n b  <em> c </em>  d </p>'],
		['a space kept on one side of an inline element only', '<p>a <em> b</em> <strong>c </strong> d<em> e </em>f</p>'],
		// After a void element the space starting the next text stays, so both sides of the edge hold one.
		['a space on both sides of an edge', '<p><span>a <img src="x"></span><em> b</em> <em>c <img src="x"></em> d</p>'],
		['spaces beside neighbours that are elements', '<p><em>a </em><strong> b</strong><code> c </code><span> d</span></p>'],
		['white space other than ASCII at the edges', '<p>x<em>\u2003y\u2003</em>z a\u00A0<em>\u00A0 b \u00A0</em> c <em>\u2003d\u2003 </em> e<span> \u00A0 </span>f</p>'],
		['code keeps its text and its edges', '<p>a <code>  x   y  </code> b <code><em> z </em></code></p><pre><code>one\n\n\n two\n</code></pre><p>after</p>'],
		['blank elements and those that never are', '<p><span> </span><span><img src="x"></span><a></a><span><br></span><em>\u00A0</em></p><div>  </div><ul><li> </li></ul><table><tr><td> </td></tr></table>'],
		['white space between blocks', '<ul>\n <li> one </li>\n <li><p>two</p>\n\n</li>\n</ul>\n\n<p> three </p> '],
		['newlines where pieces meet', '<section>a</section><section></section><p>b</p><section><p>c</p></section>x<br><br>y<div><span>a<hr><hr></span>b</div>'],
		['breaks, void elements and preformatted text inline', '<p>a <br> b <input> c <span>d </span><input> e</p><span>f <input>  g</span>'],
		['comments', '<p>a<!-- c --> b</p><pre>x<!-- y -->z</pre><p><code>u<!-- v -->w</code></p>'],
		['nested blocks with text between', '<div><div><p> x </p></div> y <em> z </em> </div> tail '],
		['text at the end of the tree', '<p>a</p><em>b </em> \u00A0'],
		['only white space', ' \n <span> </span> ']
	];
	it.each(cases)('reads %s as turndown does', (_name, html) => {
		expect(writeTree(parseHtmlRoot(html), showing)).toBe(throughTurndown(html, showing));
	});

	it("writes every note's editing HTML through the converter's rules as turndown does", () => {
		for (const note of sampleNotes(20240613, 40)) {
			const { html } = markdownToEditorHtml(note);
			const written = writeTree(parseHtmlRoot(html), treeRulesFor(new ConversionState(html, {})));
			expect(written, note).toBe(throughTurndown(html, treeRulesFor(new ConversionState(html, {}))));
		}
	});
});
