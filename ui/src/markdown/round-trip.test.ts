import { afterEach, describe, expect, it, vi } from 'vitest';
import { markdownToEditorHtml } from './markdown-to-html';
import { editorHtmlToMarkdown } from './round-trip';
import { HtmlToMarkdownConversionError } from './html-to-markdown';
import { ROUND_TRIP_CORPUS } from './round-trip-corpus';
import { random, randomNoteGenerator as generator } from './random-notes';

function roundTrip(text: string, edit?: (root: HTMLElement) => void): string {
	const { html, context } = markdownToEditorHtml(text);
	if (!edit) return editorHtmlToMarkdown(html, context);
	const template = document.createElement('template');
	template.innerHTML = html;
	const root = document.createElement('div');
	root.append(template.content);
	edit(root);
	return editorHtmlToMarkdown(root.innerHTML, context);
}

const BLOCK = /^(P|H[1-6]|UL|OL|LI|TABLE|THEAD|TBODY|TR|TD|TH|BLOCKQUOTE|PRE|DIV|HR)$/;

/**
 * The HTML an editor hands back differs from what was loaded: no whitespace
 * between blocks, every list item and table cell wrapped in a paragraph.
 */
function editorShaped(root: HTMLElement): void {
	const walk = (node: Node) => {
		const children = [...node.childNodes];
		const blocks = children.some((c) => c instanceof Element && BLOCK.test(c.tagName));
		for (const child of children) {
			if (blocks && child.nodeType === 3 && !(child.textContent ?? '').trim()) child.remove();
			else if (child instanceof Element && child.tagName !== 'PRE') walk(child);
		}
	};
	walk(root);
	for (const item of root.querySelectorAll('li:not([data-type])')) {
		const inline = [...item.childNodes].filter((c) => !(c instanceof Element && BLOCK.test(c.tagName)));
		if (!inline.length) continue;
		const p = document.createElement('p');
		item.insertBefore(p, inline[0] ?? null);
		p.append(...inline);
	}
	for (const cell of root.querySelectorAll('td, th')) {
		if (cell.querySelector('p')) continue;
		const p = document.createElement('p');
		p.append(...cell.childNodes);
		cell.append(p);
	}
}

describe('a note opened and saved without an edit', () => {
	const corpus = Object.entries(ROUND_TRIP_CORPUS);

	it('has a corpus of at least fifty notes', () => {
		expect(corpus.length).toBeGreaterThanOrEqual(50);
	});

	it.each(corpus)('comes back byte for byte: %s', (_name, text) => {
		expect(roundTrip(text)).toBe(text);
	});

	it.each(corpus)('comes back byte for byte from editor-shaped HTML: %s', (_name, text) => {
		expect(roundTrip(text, editorShaped)).toBe(text);
	});

	const canonicalised: [string, string, string][] = [
		['bullets become dashes', '* one\n+ two\n', '- one\n- two\n'],
		['front matter gets one blank line', '---\ntitle: A\n---\nBody', '---\ntitle: A\n---\n\nBody'],
		['runs of blank lines shrink to one', 'a\n\n\n\nb\n', 'a\n\nb\n'],
		['underscore emphasis becomes stars', '_em_ and __strong__\n', '*em* and **strong**\n'],
		['setext headings become hashes', 'Title\n=====\n', '# Title\n'],
		['tilde and indented code become backtick fences', '~~~\nx\n~~~\n\n    indented\n', '```\nx\n```\n\n```\nindented\n```\n'],
		['ordered lists are numbered', '1. a\n1. b\n', '1. a\n2. b\n'],
		['padded tables are tightened', '| a   | b |\n| --- | - |\n| 1   | 2 |\n', '| a | b |\n|---|---|\n| 1 | 2 |\n'],
		['deep bullets sit under their parent', '- a\n    - b\n', '- a\n  - b\n'],
		['one bare LF among CRLFs makes an LF note', 'a\r\nb\nc\r\n', 'a\nb\nc\n']
	];
	it.each(canonicalised)('is written in canonical form: %s', (_name, text, expected) => {
		expect(roundTrip(text)).toBe(expected);
	});

	// Conversions share one converter: each must write with its own placeholder word and marker, whatever ran before.
	it('comes back byte for byte whichever notes were converted before it', () => {
		const notes = [
			'Plain text with a <!-- kept --> comment.\n\n<!-- alone -->\n',
			'A note that says PLDURABLE, with a comment:\n\n<!-- alone -->\n\nAnd `*code*` after it.\n',
			'A note holding \uE001 and \uE002, with *emphasis* and a <!-- kept --> comment.\n'
		];
		for (const order of [notes, [...notes].reverse(), [notes[1]!, notes[0]!, notes[2]!, notes[1]!]]) {
			for (const text of order) expect(roundTrip(text)).toBe(text);
		}
	});
});

function replaceText(root: HTMLElement, from: string, to: string): void {
	const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
	for (let node = walker.nextNode(); node; node = walker.nextNode()) {
		if (node.nodeValue?.includes(from)) {
			node.nodeValue = node.nodeValue.replace(from, to);
			return;
		}
	}
	throw new Error(`text not found: ${from}`);
}

describe('an edit changes only what the user changed', () => {
	const longNote = [
		'---',
		'title: Long',
		'---',
		'',
		// The tight list is left out: the same two lines with two different gaps cannot both be kept.
		...Object.entries(ROUND_TRIP_CORPUS)
			.filter(([name, t]) => name !== 'tight list' && !t.startsWith('---') && !t.startsWith('\uFEFF') && !t.includes('\r') && t.endsWith('\n'))
			.map(([, t]) => t)
			.map((t) => t.replace(/\n$/, ''))
			.flatMap((t, i) => [`Paragraph number ${i} sits here`, `and wraps onto a second line.`, '', t, ''])
	].join('\n');

	it('opens and saves the long note unchanged', () => {
		expect(roundTrip(longNote)).toBe(longNote);
	});

	it.each([3, 17, 40])('rewrites only paragraph %i', (n) => {
		const out = roundTrip(longNote, (root) => replaceText(root, `Paragraph number ${n} sits`, `Paragraph number ${n} now stands`));
		const before = `Paragraph number ${n} sits here\nand wraps onto a second line.`;
		expect(out).toBe(longNote.replace(before, `Paragraph number ${n} now stands here and wraps onto a second line.`));
	});

	it('keeps a paragraph glued to the list under it after editing the paragraph', () => {
		const text = '# Plan\n\nThings to buy:\n- milk\n- bread\n\nDone.\n';
		expect(roundTrip(text, (root) => replaceText(root, 'Things to buy', 'Things we need'))).toBe(
			'# Plan\n\nThings we need:\n- milk\n- bread\n\nDone.\n'
		);
	});

	it('keeps two paragraphs when the user splits a wrapped paragraph at its wrap', () => {
		const text = 'first half\nsecond half\n\nafter\n';
		const out = roundTrip(text, (root) => {
			const p = root.querySelector('p') as HTMLElement;
			p.outerHTML = '<p>first half</p><p>second half</p>';
		});
		expect(out).toBe('first half\n\nsecond half\n\nafter\n');
	});

	it('changes exactly one character when one table checkbox is ticked', () => {
		const text = '# Chores\n\n|  Task  | Done |\n|:--|--|\n| Dishes | [ ] |\n| Laundry | - [ ] a<br>[x] b |\n\nEnd.\n';
		const out = roundTrip(text, (root) => {
			const boxes = root.querySelectorAll('span[data-type="cellCheckbox"]');
			const box = boxes[1] as HTMLElement;
			box.setAttribute('data-marker', '- [x]');
			box.querySelector('input')?.setAttribute('checked', 'checked');
		});
		expect(out.length).toBe(text.length);
		const changed = [...text].flatMap((c, i) => (c === out[i] ? [] : [i]));
		expect(changed).toEqual([text.indexOf('- [ ] a') + 3]);
	});

	it('keeps every tick of a table whose text was edited too', () => {
		const text = '| Task | Done |\n|---|---|\n| Dishes | [x] |\n| Laundry | [ ] |\n';
		const out = roundTrip(text, (root) => {
			replaceText(root, 'Dishes', 'Plates');
			const box = root.querySelectorAll('span[data-type="cellCheckbox"]')[1] as HTMLElement;
			box.setAttribute('data-marker', '[x]');
			box.querySelector('input')?.setAttribute('checked', 'checked');
		});
		expect(out).toBe(text.replace('Dishes', 'Plates').replace('[ ]', '[x]'));
	});

	it.each([
		['as written', 'PLCHECKBOXTABLE0END'],
		['spelled with a numeric reference', '&#80;LCHECKBOXTABLE0END']
	])('keeps a note word that looks like the stand-in of a ticked table (%s)', (_name, word) => {
		const text = '| Task | Done |\n|--|--|\n| Dishes | [ ] |\n\nPLCHECKBOXTABLE0END\n';
		const { html, context } = markdownToEditorHtml(text);
		expect(html).toContain('>PLCHECKBOXTABLE0END<');
		const edited = html.replace('data-marker="[ ]"', 'data-marker="[x]"').replace('>PLCHECKBOXTABLE0END<', `>${word}<`);
		expect(editorHtmlToMarkdown(edited, context)).toBe(text.replace('[ ]', '[x]'));
	});

	it('re-wraps neither copy of a repeated paragraph once one copy is edited', () => {
		const text = 'same words here\nand there\n\nsame words\nhere and there\n';
		expect(roundTrip(text)).toBe(text);
		const out = roundTrip(text, (root) => replaceText(root, 'same', 'other'));
		expect(out).toBe('other words here and there\n\nsame words here and there\n');
	});

	it('drops a preserved block whose chip the user deleted, even when the note mentions the placeholder word', () => {
		const text = 'Notes about PLDURABLE tokens.\n\n<!-- remove me -->\n\nEnd.\n';
		const out = roundTrip(text, (root) => root.querySelector('div[data-durable-block]')?.remove());
		expect(out).toBe('Notes about PLDURABLE tokens.\n\nEnd.\n');
	});

	it('re-appends preserved blocks whose placeholder was damaged', () => {
		const text = 'Before.\n\n```mermaid\ngraph\n```\n\nAfter.\n';
		const { html, context } = markdownToEditorHtml(text);
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const damaged = html.replace(/<div data-durable-block[^>]*>[^<]*<\/div>/, `<p>${context.durableWord}\u20630</p>`);
		const out = editorHtmlToMarkdown(damaged, context);
		expect(out).toBe(`Before.\n\n${context.durableWord}\u20630\n\nAfter.\n\n\`\`\`mermaid\ngraph\n\`\`\`\n`);
		expect(warn).toHaveBeenCalledWith(expect.stringContaining('[durableBlocks] Recovered 1 preserved block(s)'), [0]);
	});
});

describe('a note the converter cannot represent', () => {
	afterEach(() => {
		vi.restoreAllMocks();
	});

	const refusals: [string, string, (html: string) => string][] = [
		['a chip naming an unknown block', 'a\n\n<!-- c -->\n', (h) => h.replace('data-token-ids="0"', 'data-token-ids="7"')],
		['a chip without a valid id', 'a\n\n<!-- c -->\n', (h) => h.replace('data-token-ids="0"', 'data-token-ids="x"')],
		['a data block that no longer validates', '```data\ntype: bar\n```\n', (h) => h.replace(/data-config="[^"]*"/, 'data-config="type%3A%20pie"')],
		['a cell checkbox with a bad marker', '| a |\n|---|\n| [ ] |\n', (h) => h.replace('data-marker="[ ]"', 'data-marker="[?]"')]
	];
	it.each(refusals)('is refused, logged and not written: %s', (_name, text, damage) => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const { html, context } = markdownToEditorHtml(text);
		expect(() => editorHtmlToMarkdown(damage(html), context)).toThrow(HtmlToMarkdownConversionError);
		expect(() => editorHtmlToMarkdown(damage(html), context)).toThrow('Could not convert the editor content safely');
		expect(error).toHaveBeenCalledWith(
			'[markdown] HTML-to-Markdown conversion failed; refusing to serialize',
			expect.objectContaining({ htmlBytes: expect.any(Number) })
		);
	});
});

// --- property test ----------------------------------------------------------------

describe('seeded random notes', () => {
	const seed = Number(process.env.ROUND_TRIP_SEED ?? Math.floor(Math.random() * 2 ** 31));
	console.log(`[round-trip] property seed ${seed} (set ROUND_TRIP_SEED to repeat)`);
	const next = random(seed);
	const note = generator(next);
	const notes = Array.from({ length: Number(process.env.ROUND_TRIP_NOTES ?? 150) }, note);

	it(`come back byte for byte (seed ${seed})`, () => {
		for (const text of notes) expect(roundTrip(text), JSON.stringify(text)).toBe(text);
	});

	it(`change only the edited paragraph (seed ${seed})`, () => {
		for (const text of notes) {
			const lf = text.replace(/\r\n/g, '\n');
			const match = /(?:^|\n\n|\n)(u(\d+) [^\n]*(?:\n(?!\n)[^\n]*)*)/.exec(lf.replace(/^\uFEFF?---\n[\s\S]*?\n---\n\n/, ''));
			if (!match) continue;
			const paragraph = match[1] ?? '';
			const marker = `u${match[2] ?? ''} `;
			const lines = paragraph.split('\n');
			const end = lines.findIndex((l, i) => i > 0 && /^(?:- |\d+\. |#|>|```|\||<|\[\^)/.test(l));
			const own = (end < 0 ? lines : lines.slice(0, end)).filter((l, i) => i === 0 || l !== '');
			const out = roundTrip(text, (root) => replaceText(root, marker, `${marker}edited `));
			const joined = own.join('\n').replace(marker, `${marker}edited `).replace(/\n/g, ' ');
			const crlf = text.includes('\r\n');
			const expected = lf.replace(own.join('\n'), joined);
			expect(out, JSON.stringify(text)).toBe(crlf ? expected.replace(/\n/g, '\r\n') : expected);
		}
	});
});
