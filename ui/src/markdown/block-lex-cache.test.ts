import { describe, expect, it } from 'vitest';
import type { Token } from 'markdown-it';
import { BlockLexer } from './block-lex-cache';
import { parseBlocks } from './markdown-parser';
import { liftPreservedBlocks } from './preserved-blocks';
import { markdownToEditorHtml } from './markdown-to-html';
import { durableWordFor } from './durable-token';
import { random } from './random-notes';
import { sampleNotes } from './test-note-set';

const notes = (seed: number, count: number) => sampleNotes(seed, count);

function shape(tokens: Token[]) {
	return tokens.map((t) => ({
		type: t.type,
		tag: t.tag,
		nesting: t.nesting,
		level: t.level,
		map: t.map,
		content: t.content,
		info: t.info,
		markup: t.markup,
		meta: t.meta,
		hidden: t.hidden,
		attrs: t.attrs
	}));
}

/** Lines that change the structure around them the most: openers that run on, lazy lines, rules, underlines. */
const INSERTS = [
	'', ' ', '```', '  ```', '~~~ js', '<div>', '</div>', '<pre>', '<script>', '</script>', '<!--', '-->', '<?x', '?>', '<a>',
	'---', '===', '- item', '* b', '+ c', '1. one', '2) z', '- [ ] t', '  - nested', '> quote', '>', '    code', '\t\tx',
	'| a | b |', '|---|---|', '[ref]: /url "title', '"title"', '   [x]: y', '[^1]: foot', 'plain text', '  indented lazy', '# Heading', 'PLDURABLE-7'
];

/** A few places cut, replaced or added to, as the lifting passes do. */
function edit(text: string, next: () => number): string {
	const lines = text.split('\n');
	for (let k = 0, n = 1 + Math.floor(next() * 4); k < n; k++) {
		const at = Math.floor(next() * (lines.length + 1));
		const added = Array.from({ length: Math.floor(next() * 3) }, () => INSERTS[Math.floor(next() * INSERTS.length)] as string);
		lines.splice(at, Math.floor(next() * 4), ...added);
	}
	return lines.join('\n');
}

describe('BlockLexer', () => {
	it('gives the full lexer’s tokens for every text of a run of edited notes', () => {
		const next = random(780);
		const pool = notes(780, 200);
		// Long notes, where most blocks are reused and the changes sit between them.
		for (let doc = 0; doc < 40; doc++) {
			const parts = Array.from({ length: 20 }, () => pool[Math.floor(next() * pool.length)] as string);
			let text = parts.join(next() < 0.5 ? '\n\n' : '\n');
			const lexer = new BlockLexer();
			for (let round = 0; round < 20; round++) {
				expect(shape(lexer.lex(text)), JSON.stringify(text)).toEqual(shape(parseBlocks(text)));
				text = edit(text, next);
			}
		}
	});

	// A block's tokens can hang on lines past its own: each case changes only such a line.
	it.each([
		['a table header under a paragraph loses its delimiter row', 'p\n| a | b |\n|---|---|', 'p\n| a | b |\nxx'],
		['a line after a list becomes its continuation', '- a\n\nfoo', '- a\n\n  foo'],
		['a line after indented code becomes code', '    a\n\nfoo', '    a\n\n    foo'],
		['a quote’s lazy line becomes a rule', '> a\nb', '> a\n***'],
		['a title under a reference closes', '[r]: /u\n"t', '[r]: /u\n"t"'],
		['a title three lines under a reference closes', '[r]: /u\n"t\nmore\nmore', '[r]: /u\n"t\nmore\nmore"'],
		['a fence closer goes', '```\ncode\n```\n\nafter', '```\ncode\n``\n\nafter'],
		['an HTML block’s closing blank line goes', '<div>\na\n\nb', '<div>\na\nx\nb']
	])('relexes what hangs on a changed line: %s', (_name, before, after) => {
		const around = (body: string) => `# Top\n\nlead paragraph\n\n${body}\n\ntail paragraph\n\n- end`;
		const lexer = new BlockLexer();
		lexer.lex(around(before));
		expect(shape(lexer.lex(around(after)))).toEqual(shape(parseBlocks(around(after))));
	});

	// The lexer finds its way back after a change by the first lines of the blocks ahead: near ones
	// first, any of them once the near ones failed. Each change must cost a few lines, however far
	// the old block it resumes at.
	const paragraphs = Array.from({ length: 600 }, (_, i) => `paragraph ${i}\nits second line`).join('\n\n');
	it.each([
		// Real notes hold long lists and tables, which are relexed whole.
		['one line replaced in a long note', notes(5, 40).join('\n\n'), (lines: string[]) => lines.splice(Math.floor(lines.length / 2), 1, 'PLACEHOLDER-1'), 0.1],
		['a run of many blocks replaced by one line', paragraphs, (lines: string[]) => lines.splice(300, 180, 'PLACEHOLDER-1'), 30],
		['many blocks put in', paragraphs, (lines: string[]) => lines.splice(300, 0, ...Array.from({ length: 40 }, (_, i) => `new ${i}\n`)), 150],
		['a block from before repeated after the change', paragraphs, (lines: string[]) => lines.splice(300, 30, 'paragraph 200', 'its second line', '', 'x'), 30]
	])('lexes again only around the changes: %s', (_name, note, change, most) => {
		const lexer = new BlockLexer();
		lexer.lex(note);
		const before = lexer.relexedLines;
		const lines = note.split('\n');
		change(lines);
		const edited = lines.join('\n');
		expect(shape(lexer.lex(edited))).toEqual(shape(parseBlocks(edited)));
		expect(lexer.relexedLines - before).toBeLessThan(most < 1 ? lines.length * most : most);
	});

	// The passes lift blocks out and a later one puts them back: that text is the earlier one's
	// again, whose tokens the texts between have moved meanwhile.
	const cut = (text: string, every: number) =>
		text
			.split('\n\n')
			.map((block, i) => (i % every === 0 ? `PLACEHOLDER-${i}` : block))
			.join('\n\n');
	const changed = (text: string) => text.replace('paragraph 301\n', 'paragraph 301 changed\n');
	it.each([
		['blocks lifted, then put back with one change', [paragraphs, cut(paragraphs, 3), changed(paragraphs)]],
		['lifted twice, then put back', [paragraphs, cut(paragraphs, 3), cut(cut(paragraphs, 3), 2), changed(paragraphs)]],
		['lifted, put back, lifted again', [paragraphs, cut(paragraphs, 3), changed(paragraphs), cut(changed(paragraphs), 3)]],
		['a note and its lifted form in turn', [notes(7, 30).join('\n\n'), cut(notes(7, 30).join('\n\n'), 4), notes(7, 30).join('\n\n'), cut(notes(7, 30).join('\n\n'), 4)]]
	])('reuses an earlier text than the last: %s', (_name, texts) => {
		const lexer = new BlockLexer();
		let before = 0;
		for (const text of texts) {
			before = lexer.relexedLines;
			expect(shape(lexer.lex(text)), JSON.stringify(text.slice(0, 200))).toEqual(shape(parseBlocks(text)));
		}
		// The last text differs from an earlier one in one place at most.
		expect(lexer.relexedLines - before).toBeLessThan(30);
	});
});

describe('preserved-block lifting with the shared lexer', () => {
	it('lifts the same blocks as with a full lex per pass', () => {
		const long = notes(3, 30).join('\n\n');
		for (const note of [...notes(23, 80), long]) {
			const word = durableWordFor(note);
			const full = liftPreservedBlocks(note, 0, word, true, undefined, parseBlocks);
			expect(liftPreservedBlocks(note, 0, word), JSON.stringify(note)).toEqual(full);
		}
	});
});

describe('a load that reuses block lexes', () => {
	const nested = (depth: number) => Array.from({ length: depth }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n');
	const special = [
		'> [quoted]: https://example.com/q\n\nSee [x][quoted] and [y][outer].\n\n[outer]: /o "Title"\n',
		'A\r\nB with\0nul\r\n\r\n[r]: /u\r\n\r\n[r]\r\n',
		`Before\n\n${nested(120)}\n\nAfter the deep list [r].\n\n[r]: /u\n`,
		'Text <span>inline</span>\n\n<div>\nblock\n</div>\n\n<!-- c -->\n\n[^1]: foot\n\n```data\ntype: bar\n```\n'
	];

	it('gives the same HTML and context as whole lexes', () => {
		const pool = notes(31, 80);
		const long = Array.from({ length: 6 }, (_, i) => pool.slice(i * 12, i * 12 + 30).join(i % 2 ? '\n' : '\n\n'));
		for (const note of [...pool, ...long, ...special]) {
			const reused = markdownToEditorHtml(note);
			const whole = markdownToEditorHtml(note, { wholeLexes: true });
			expect(reused.html, JSON.stringify(note)).toBe(whole.html);
			const { context: a } = reused;
			const { context: b } = whole;
			expect([a.durableBlocks, a.lossyHtmlBlockIds, a.blockSources, a.checkboxTables, a.dataBlockSources, a.softWrappedParagraphs, a.softWrappedListItems]).toEqual([
				b.durableBlocks,
				b.lossyHtmlBlockIds,
				b.blockSources,
				b.checkboxTables,
				b.dataBlockSources,
				b.softWrappedParagraphs,
				b.softWrappedListItems
			]);
		}
	});
});
