import { describe, expect, it } from 'vitest';
import type { Token } from 'markdown-it';
import { parseBlocks, parseMarkdown } from './markdown-parser';
import { markdownToEditorHtml } from './markdown-to-html';
import { joinedText } from './soft-wraps';
import { linesHolding, linesWithTagStart } from './line-scan';
import { mayOpenCode, mayOpenMath } from './fences';
import { durableToken, durableTokenPattern, durableWordFor, expandPlaceholders, isPlaceholderLine, loneDurableId, replaceLoneDurable } from './durable-token';
import { chipPart, describePreservedBlock, durableBlockLabel } from './preserved-chips';
import { holdsLossyHtml, liftPreservedBlocks, paragraphHoldsLossyHtml } from './preserved-blocks';
import { sampleNotes } from './test-note-set';
import MarkdownIt from 'markdown-it';
import { markdownParser } from './markdown-parser';
import { linedState } from './parser-states';

const SEP = '\u2063';

/** Lines at the edges of what the quick tests look at. */
const EDGE_LINES = [
	'', ' ', '\t', '```', '   ```js', '\t~~~', '``', '~~', '`~`', ' `` `', 'text ```', '````', '$$', '  $$  ', '$$\t', '\\[', '- $$', '1. \\[ ',
	'$ $', '$', '[', 'a$$', 'a\\[', '\\\\[', '\u00A0```', '```\u00A0', '$$\u00A0', '<', '<a', '</', '</b', '<!', '</!', '<1', '< a', 'x <br>',
	'a<\nb', '<<a', `${'PLDURABLE'}${SEP}3${SEP}`, `  PLDURABLE${SEP}12${SEP}\t `, `PLDURABLE${SEP}1${SEP} PLDURABLE${SEP}2${SEP}`,
	`PLDURABLEQ${SEP}4${SEP}`, `PLDURABLE${SEP}${SEP}`, `PLDURABLE${SEP}007${SEP}`, `PLDURABLE${SEP}99${SEP}x`, `x PLDURABLE${SEP}5${SEP}`,
	`\u00A0PLDURABLE${SEP}5${SEP}`, `PLDURABLE${SEP}5${SEP}\u00A0`, `PLDURABLE${SEP}${'9'.repeat(20)}${SEP}`, `PLDURABLE${SEP}٣${SEP}`, `PLDURABLE-${SEP}5${SEP}`
];

function notes(): string[] {
	return sampleNotes(2311, 60, [EDGE_LINES.join('\n')]);
}

describe('line scans over the whole text', () => {
	it('flag the lines a search of each line finds', () => {
		for (const text of notes()) {
			const lines = text.split('\n');
			for (const needle of ['<', '<!--', 'PLDURABLE', '|', ' ', '```', 'zzz-not-there']) {
				expect([...linesHolding(text, needle, lines.length)], needle).toEqual(lines.map((l) => (l.includes(needle) ? 1 : 0)));
			}
			expect([...linesWithTagStart(text, lines.length)]).toEqual(lines.map((l) => (/<\/?[A-Za-z!]/.test(l) ? 1 : 0)));
		}
	});
});

describe('the block lexer\'s line tables', () => {
	it('are the tables markdown-it builds, edges included', () => {
		const Stock = new MarkdownIt().block.State;
		const edges = [
			'', '\n', '\n\n', 'a', 'a\n', 'a\n\n', ' ', '  \t', 'a\n   ', 'a\n  b', 'a  ', '\t\tx', ' \t x\n\t', '  \n  \n',
			'x\r\ny', '\u00A0a', 'a\0b\n', `${SEP}x\n ${SEP}`, '\t \t\t  - item\n\t\tcode'
		];
		const tables = (state: InstanceType<typeof Stock>) => [state.bMarks, state.eMarks, state.tShift, state.sCount, state.bsCount, state.lineMax];
		for (const text of [...edges, ...notes()]) {
			const stock = new Stock(text, markdownParser, {}, []);
			const ours = linedState(markdownParser, text, {}, []);
			expect(tables(ours), JSON.stringify(text.slice(0, 80))).toEqual(tables(stock));
			expect(ours.src).toBe(text);
		}
	});
});

describe('the parser\'s own states', () => {
	it('give the tokens and environment markdown-it\'s classes give', () => {
		const md = markdownParser;
		const lined = [md.core.State, md.block.State, md.inline.State] as const;
		const stock = new MarkdownIt();
		const parse = (text: string) => {
			const env = { editor: true, durableWord: 'PLDURABLE', durableBlocks: new Map(), lossyHtmlBlockIds: new Set<number>() };
			return { tokens: parseMarkdown(text, env), env };
		};
		const made = ['', 'a', '  \n\t', '> - [ ] a\n>   b *c* `d` [e](f) <b>g</b> h\\\ni', '| a | b |\n|---|---|\n| [x] | ~~y~~ |', '[r]: /u\n\n[r] www.example.com'];
		for (const text of [...made, ...notes()]) {
			const ours = parse(text);
			[md.core.State, md.block.State, md.inline.State] = [stock.core.State, stock.block.State, stock.inline.State];
			try {
				expect(ours, JSON.stringify(text.slice(0, 80))).toStrictEqual(parse(text));
			} finally {
				[md.core.State, md.block.State, md.inline.State] = lined;
			}
		}
		const tokens = parseMarkdown('- a *b* [c](d)');
		expect([...tokens, ...tokens.flatMap((t) => t.children ?? [])].every((t) => t instanceof MarkdownIt.Token)).toBe(true);
	});
});

describe('quick line tests', () => {
	it('never turn away a line the fence patterns take', () => {
		const code = /^([ \t]*)(`{3,}|~{3,})(.*)$/;
		const math = /^([ \t]*)(\$\$|\\\[)[ \t]*$/;
		const listMath = /^([ \t]*)((?:[-*+]|\d{1,9}[.)])[ \t]+)(\$\$|\\\[)[ \t]*$/;
		for (const text of notes()) {
			for (const line of text.split('\n')) {
				if (code.test(line)) expect(mayOpenCode(line), line).toBe(true);
				if (math.test(line) || listMath.test(line)) expect(mayOpenMath(line), line).toBe(true);
			}
		}
		// And they do turn lines away, or they would save nothing.
		expect(['text ```', '`~`', 'a', '- x'].map(mayOpenCode)).toEqual([false, false, false, false]);
		expect(['costs $5', '$ $', 'a[', '- $x'].map(mayOpenMath)).toEqual([false, false, false, false]);
	});

	it('read a lone placeholder line as the patterns do', () => {
		const blocks = new Map([
			[3, 'three'],
			[7, 'seven\nlines'],
			[12, 'twelve']
		]);
		const lines = [...EDGE_LINES, ...[0, 3, 7, 12, 99].map((id) => durableToken(id)), ...notes().flatMap((n) => n.split('\n'))];
		let lone = 0;
		for (const line of lines) {
			const id = loneDurableId(line, 'PLDURABLE');
			if (id === null) continue;
			lone++;
			const ids = [...line.matchAll(durableTokenPattern('PLDURABLE'))].map((m) => Number(m[1]));
			expect(ids, line).toEqual([id]);
			expect(isPlaceholderLine(line, 'PLDURABLE'), line).toBe(true);
			expect(expandPlaceholders(line, blocks, 'PLDURABLE'), line).toBe(blocks.get(id) ?? line);
			expect(replaceLoneDurable(line, 'PLDURABLE', 'a\nb'), line).toBe(line.replace(durableTokenPattern('PLDURABLE'), 'a\nb'));
		}
		expect(lone).toBeGreaterThanOrEqual(9);
		for (const line of [`PLDURABLEQ${SEP}4${SEP}`, `PLDURABLE${SEP}1${SEP} PLDURABLE${SEP}2${SEP}`, `\u00A0PLDURABLE${SEP}5${SEP}`, `PLDURABLE${SEP}${'9'.repeat(20)}${SEP}`]) {
			expect(loneDurableId(line, 'PLDURABLE'), line).toBeNull();
		}
		expect(loneDurableId(`PLDURABLEQ${SEP}4${SEP}`, 'PLDURABLEQ')).toBe(4);
	});
});

describe('chip labels and descriptions', () => {
	it('are what the label and the description of the source give', () => {
		const sources = [
			'', '<!-- c -->', '  <!--\nBEGIN x\n-->', '<!---->', '<div>\n<p>x</p>\n</div>', '  <details>', '<span>x</span>', '<!-- <div> -->',
			'[^n]: foot', '   [^n]:', '[^n]:\n    more', '[x]: /url', '    [x]: /url', '```mermaid\ng\n```', '~~~ Math', '$$\nx\n$$', '\\[\nx\n\\]',
			'```js extra\nx\n```', '```', '````\n```\n````', 'plain', '  \n```katex', '<DIV class="a">' + 'x '.repeat(80)
		];
		for (const note of notes()) {
			sources.push(...liftPreservedBlocks(note, 0, durableWordFor(note)).blocks.values());
		}
		for (const source of sources) {
			for (const lossy of [false, true]) {
				expect(chipPart(source, lossy), source).toEqual({ label: durableBlockLabel(source, lossy), part: describePreservedBlock([{ source, lossy }]) });
			}
		}
	});
});

describe('chips of lone placeholder paragraphs', () => {
	it('are the chips the placeholders split out as tokens give', () => {
		const shape = (tokens: Token[]) =>
			tokens.filter((t) => t.type !== 'inline').map((t) => ({ type: t.type, map: t.map, level: t.level, meta: t.type === 'durable_chip' ? t.meta : null }));
		let chips = 0;
		for (const note of notes()) {
			const word = durableWordFor(note);
			const lifted = liftPreservedBlocks(note, 0, word);
			// A break after each placeholder keeps it a chip, but no longer a paragraph of one text.
			const broken = lifted.text.replace(new RegExp(`${word}\\u2063\\d+\\u2063`, 'g'), '$&<br>');
			const env = () => ({ editor: true, durableWord: word, durableBlocks: lifted.blocks, lossyHtmlBlockIds: lifted.lossyIds });
			const tokens = parseMarkdown(lifted.text, env());
			chips += tokens.filter((t) => t.type === 'durable_chip').length;
			expect(shape(tokens), note).toEqual(shape(parseMarkdown(broken, env())));
		}
		expect(chips).toBeGreaterThan(100);
	});
});

describe('lossy HTML in a top-level paragraph', () => {
	it('is what the whole parse of its lines finds', () => {
		const made = [
			'Text <b>bold</b> and <span>x</span>', 'a <br> b', '<!-- <div> --> after', 'x <!-- plain --> y', '<foo>x</foo> y', '`<b>` code',
			'$<b>$ math', '[<b>](u) link', '<https://x.y/z> auto', 'a\0<b>x</b>', '\\<b>x</b>', '&lt;b&gt; and <i>i</i>', 'one\n<b>two</b>\nthree',
			'[x]: /u\n\n[<b>x</b>][x]', 'a <img src="i"> b', 'a < b > c', '<?php x ?> y', '<![CDATA[x]]> y', 'a </b> b'
		];
		let lossy = 0;
		for (const text of [...notes(), ...made]) {
			const lines = text.split('\n');
			const tokens = parseBlocks(text);
			tokens.forEach((token, i) => {
				if (token.type !== 'paragraph_open' || token.level !== 0 || !token.map) return;
				const raw = lines.slice(token.map[0], token.map[1]).join('\n');
				const whole = holdsLossyHtml(parseMarkdown(raw));
				if (whole) lossy++;
				expect(paragraphHoldsLossyHtml(tokens[i + 1] as Token, raw), raw).toBe(whole);
			});
		}
		expect(lossy).toBeGreaterThan(20);
	});
});

describe('joined paragraph text', () => {
	/** The join written with patterns, as it was before it was read character by character. */
	function joinedByPatterns(lines: string[]): string {
		let out = '';
		lines.forEach((raw, i) => {
			let line = i === 0 ? raw : raw.replace(/^[ \t]+/, '');
			const last = i === lines.length - 1;
			const run = /\\+$/.exec(line)?.[0].length ?? 0;
			const hard = last ? null : / {2,}$/.test(line) ? 'blanks' : run % 2 === 1 ? 'backslash' : null;
			if (hard === 'backslash') line = line.slice(0, -1);
			line = line.replace(/[ \t]+$/, '');
			out += last ? line : line + (hard ? '  \n' : ' ');
		});
		return out;
	}

	it('is the join the patterns give', () => {
		const ends = ['', ' ', '  ', '\t', ' \t ', '\\', '\\\\', '\\\\\\', '\\ ', ' \\', '  \\', '\\  ', '\t\\'];
		const cases: string[][] = [];
		for (const a of ends) for (const b of ends) cases.push([`one${a}`, `${b}two${a}`, `${a}${b}`, `  three${b}`], [a, b], [`\t${a}x`]);
		for (const note of notes()) {
			const lines = note.split('\n');
			for (let i = 0; i + 3 <= lines.length; i += 3) cases.push(lines.slice(i, i + 3));
		}
		for (const lines of cases) expect(joinedText(lines), JSON.stringify(lines)).toBe(joinedByPatterns(lines));
	});
});

describe('core rules that look for what the text lacks', () => {
	it('find a comment opening or a definition only in a text that holds one', () => {
		// Inline content is cut from lines: pipes, quote markers and indents taken out never join one.
		const made = ['| <!\\|-- | b |\n|---|---|\n| x | y |', '> <!\n> --', '- <!\n  --', '&lt;!-- x', '<!&#45;- x', '[a]\\: /u', '[a\n]: /u', '> [a]:\n> /u', '[a]\\\n: /u'];
		for (const text of [...notes(), ...made]) {
			const tokens = parseMarkdown(text, { editor: true });
			const inline = tokens.filter((t) => t.type === 'inline');
			if (!text.includes('<!--')) expect(inline.filter((t) => t.content.includes('<!--')), text).toEqual([]);
			if (!text.includes(']:')) expect(parseBlocks(text).filter((t) => t.type === 'reference_definition'), text).toEqual([]);
		}
	});
});

describe('stamp counts the renderer keeps', () => {
	it('give the HTML the counts in it give', () => {
		const table = '| Task | Done |\n|---|---|\n| a | [x] |\n| b | [ ] |';
		const made = [
			`${table}\n\n<span data-pl-cell-offset="PLCELLSOURCE:3">x</span>`,
			`- [ ] task\n\n<!-- c -->\n\n<div data-durable-block="">raw</div>\n\n- [x] done`,
			`- [ ] task\n\n<!-- c -->\n\nText <b data-pl-task-line="2">raw</b>`,
			`- [ ] task\n\n<!-- c -->\n\n[r]: /u\n\nSee [r].`,
			`${table}\n\n- [ ] task\n\n<!-- c -->\n\n\`\`\`mermaid\ng\n\`\`\``
		];
		// The made notes hold the attribute names, where the HTML is counted after all.
		for (const text of [...notes(), ...made]) {
			const counted = markdownToEditorHtml(text, { countStamps: true });
			const kept = markdownToEditorHtml(text);
			expect(kept.html, text).toBe(counted.html);
			expect([kept.phases.cellStampRerenderCount, kept.phases.taskStampRerenderCount], text).toEqual([counted.phases.cellStampRerenderCount, counted.phases.taskStampRerenderCount]);
		}
	});
});
