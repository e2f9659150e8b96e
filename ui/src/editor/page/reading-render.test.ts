import { describe, expect, it } from 'vitest';
import { taskOffsetSource } from '../../markdown';
import { splitFrontmatter } from '../../markdown';
import { partBounds } from '../render-note';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { random, randomNoteGenerator } from '../../markdown/random-notes';
import { enhanceReadingBody, mountReadingBody, planReading, planReadingParts, renderReadingBody } from './reading-render';

describe('reading body', () => {
	it.each([
		['LF', '---\ntitle: t\n---\n\n# Tasks\n\n- [ ] one\n- [x] two\n\n| a | b |\n|---|---|\n| x | [ ] |\n'],
		['CRLF', '---\r\ntitle: t\r\n---\r\n\r\n# Tasks\r\n\r\n- [ ] one\r\n- [x] two\r\n\r\n| a | b |\r\n|---|---|\r\n| x | [ ] |\r\n']
	])('gives every safe checkbox of a %s note the offset of its marker, and keeps it usable', (_eol, text) => {
		const root = document.createElement('div');
		root.append(renderReadingBody(text, document));
		enhanceReadingBody(root);
		const inputs = [...root.querySelectorAll<HTMLInputElement>('input[data-task-offset]')];
		expect(inputs.map((i) => i.getAttribute('data-task-kind'))).toEqual(['task', 'task', 'cell']);
		for (const input of inputs) {
			const kind = input.getAttribute('data-task-kind') as 'task' | 'cell';
			const view = taskOffsetSource(text, kind).text;
			const offset = Number(input.getAttribute('data-task-offset'));
			expect(view.slice(offset - 1, offset + 2)).toMatch(/^\[[ xX]\]$/);
			expect(input.disabled).toBe(false);
		}
	});
});

describe('a long note shown a part at a time', () => {
	// Tasks, cell boxes, a reference link and footnotes in every part; the
	// definitions and a fence with blank lines sit far from where they are used.
	function longNote(eol: string): string {
		const sections = Array.from({ length: 60 }, (_, i) =>
			[
				`## Section ${i}`,
				`Text of section ${i} with [a reference][ref] and a note[^n${i}]. ${'words '.repeat(200)}`,
				`- [ ] open task ${i}\n- [x] done task ${i}\n  - [ ] nested ${i}`,
				`| name | done |\n|---|---|\n| row ${i} | [ ] |\n| other ${i} | [x] |`,
				'```\nfenced\n\n## not a heading\n```',
				`[^n${i}]: Footnote ${i}.`
			].join('\n\n')
		);
		const text = ['---\ntitle: Long\n---', '# Long', ...sections, '[ref]: https://example.com/ref'].join('\n\n') + '\n';
		return text.replace(/\n/g, eol);
	}

	async function shown(text: string): Promise<HTMLElement> {
		const root = document.createElement('div');
		const tasks: (() => void)[] = [];
		const mount = mountReadingBody(root, text, { later: (work) => (tasks.push(work), () => undefined) });
		expect(mount.complete).toBe(false);
		while (tasks.length) tasks.shift()?.();
		expect(mount.complete).toBe(true);
		return root;
	}

	it.each([['LF', '\n'], ['CRLF', '\r\n']])('gives the same %s reading, task offsets included, as one pass', async (_name, eol) => {
		const text = longNote(eol);
		expect(planReadingParts(text)?.length).toBeGreaterThan(2);
		const parts = await shown(text);
		const whole = document.createElement('div');
		whole.append(renderReadingBody(text, document));
		enhanceReadingBody(whole);
		const offsets = (root: Element) =>
			[...root.querySelectorAll('input[data-task-offset]')].map((i) => `${i.getAttribute('data-task-kind')}:${i.getAttribute('data-task-offset')}`);
		expect(offsets(parts)).toEqual(offsets(whole));
		// Three tasks and two cells of each section.
		expect(offsets(parts)).toHaveLength(60 * 5);
		for (const input of parts.querySelectorAll('input[data-task-offset]')) {
			const view = taskOffsetSource(text, input.getAttribute('data-task-kind') as 'task' | 'cell').text;
			const offset = Number(input.getAttribute('data-task-offset'));
			expect(view.slice(offset - 1, offset + 2)).toMatch(/^\[[ xX]\]$/);
		}
		expect([...parts.querySelectorAll('h2')].map((h) => h.id)).toEqual([...whole.querySelectorAll('h2')].map((h) => h.id));
		expect(parts.querySelectorAll('a[href="https://example.com/ref"]').length).toBe(60);
		expect(parts.querySelectorAll('.footnote-list').length).toBe(1);
		expect(parts.lastElementChild?.className).toBe('footnote-list');
		expect(parts.textContent?.replace(/\s+/g, ' ')).toBe(whole.textContent?.replace(/\s+/g, ' '));
	}, 30_000);

	it('puts the rest in at once when flushed', () => {
		const root = document.createElement('div');
		const mount = mountReadingBody(root, longNote('\n'), { later: () => () => undefined });
		expect(root.textContent).not.toContain('Section 59');
		mount.flush();
		expect(mount.complete).toBe(true);
		expect(root.textContent).toContain('Section 59');
	}, 30_000);
});

describe('the first part of a long note, planned from its start', () => {
	// Small parts, so that what the first cut depends on sits around the end of
	// the start that is searched (four first parts long).
	const FIRST = 300;
	const LATER = 900;
	const prose = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i} ${'text '.repeat(12)}`).join('\n\n');
	const filler = `\n\n${prose(1200)}\n`;
	const fence = (open: string, inner: number, close: string) =>
		`${open}\n${Array.from({ length: inner }, (_, i) => `Line ${i} inside\n`).join('\n')}${close}`;
	const cases: [string, string][] = [
		['plain prose', prose(1300)],
		['a fence running past the searched start', `${prose(4)}\n\n${fence('```', 60, '```')}${filler}`],
		['a comment running past the searched start', `${prose(4)}\n\n${fence('<!--', 60, '-->')}${filler}`],
		['raw HTML running past the searched start', `${prose(4)}\n\n${fence('<pre>', 60, '</pre>')}${filler}`],
		['nothing to cut at in the searched start', `${fence('~~~', 200, '~~~')}${filler}`],
		['front matter and a definition at the end', `---\ntitle: t\n---\n${prose(1300)}\n\n[ref]: https://example.com/ref\n`],
		['a definition only inside a fence', `${prose(1300)}\n\n\`\`\`\n[ref]: https://example.com/ref\n\`\`\`\n`]
	];

	it.each(cases)('cuts where the whole note would: %s', (_name, text) => {
		const { frontmatter, body } = splitFrontmatter(text);
		const lines = body.split('\n');
		const whole = partBounds(lines, FIRST, LATER);
		const plan = planReading(text, FIRST, LATER);
		expect(plan).not.toBeNull();
		const parts = [plan!.first, ...plan!.rest()];
		const tail = /^\[ref\]:/m.test(body) && !/```\n\[ref\]/.test(body) ? '\n\n[ref]: https://example.com/ref\n' : '';
		// Part k holds the whole note's lines from one bound to the next, after the note's definitions.
		expect(parts).toHaveLength(whole.length - 1);
		parts.forEach((part, k) => {
			const own = lines.slice(whole[k], whole[k + 1]).join('\n');
			expect(part.text).toBe((k === 0 ? frontmatter : '') + own + tail);
			expect(part.line).toBe(whole[k]);
			expect(part.tailLine).toBe(tail ? (whole[k + 1] as number) - (whole[k] as number) : null);
		});
	});
});

describe('a long note put in part by part, at any sizes', () => {
	const FIXTURES = import.meta.glob('../../markdown/fixtures/notes/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
	const LONG = 70_000;
	/** `unit` repeated past the size where a note is shown in parts. */
	const repeated = (unit: (i: number) => string) => {
		let text = '';
		for (let i = 0; text.length < LONG; i++) text += unit(i);
		return text;
	};
	function mixed(seed: number): string {
		const next = random(seed);
		const note = randomNoteGenerator(next);
		// Inline HTML elements (<kbd>, <i>, <a name>) keep or lose their tags by what else the rendered
		// text holds (a short text loses them, the whole note may not): the pipeline's fault, not the
		// parts', so the notes that hold them are left out here.
		const pieces = [...Object.values(FIXTURES), ...Object.values(ROUND_TRIP_CORPUS)].filter((piece) => !/<(?:kbd|i|b|a|em|strong|sub|sup|span)\b/.test(piece));
		return repeated(() => `${pieces[Math.floor(next() * pieces.length)]}\n\n${note()}\n\n`);
	}
	const prose = `Plain words ${'of a longer paragraph '.repeat(20)}`;
	const notes: [string, string][] = [
		['real-world notes and random notes, mixed', mixed(5)],
		['another mix', mixed(21)],
		['fences holding blank lines and headings', repeated((i) => `Text ${i}\n\n\`\`\`\nfenced ${i}\n\n## not a heading\n\n\`\`\`\n\n`)],
		['comments and raw HTML over blank lines', repeated((i) => `Text ${i}\n\n<!-- a\n\nb ${i} -->\n\n<pre>\n\nraw ${i}\n\n</pre>\n\nAfter ${i}\n\n`)],
		[
			'front matter, then references and footnotes used far from their definitions',
			`---\ntitle: far\n---\n\n${repeated((i) => `See [the site][site] and [[Page ${i}]], a note[^n${i}].\n\n- [ ] task ${i}\n- [x] done ${i}\n\n| a | b |\n|---|---|\n| ${i} | [ ] |\n\n[^n${i}]: Footnote ${i}.\n\n${prose}\n\n`)}[site]: https://example.com/site\n`
		],
		['a definition that only a fence holds', repeated((i) => `Para [x][] ${i}\n\n\`\`\`\n[x]: https://example.com/not\n\`\`\`\n\n`)],
		[
			// The first definition of a label wins, also where a later part defines it again (in other case and spacing).
			'labels defined again further on',
			`Uses [one][] and [Two  Words][] before any definition.\n\n[one]: https://example.com/one-first\n\n${repeated(
				(i) =>
					`See [one][], [two words][] and [three][] in ${i}.\n\n- [ ] task ${i}\n\n${i % 7 === 3 ? `[ONE]: https://example.com/one-again-${i}\n[two   words]: https://example.com/two-again-${i}\n\n` : ''}${prose}\n\n`
			)}[two words]: https://example.com/two-first\n\n[three]: https://example.com/three-first\n\n[Three]: https://example.com/three-again\n`
		]
	];

	// Numbers of a render's own (token and table ids), the editor's notes on how the text was spelled
	// (data-pl-*, a comment's spaces, which the pipeline takes from the rest of the text it is given), and a cell box's
	// editing flag that one road keeps (neither is editable). Task lines and offsets are compared.
	const ignored = (name: string) => ['data-token-ids', 'contenteditable', 'data-comment-prefix', 'data-comment-suffix'].includes(name) || (name.startsWith('data-pl-') && name !== 'data-pl-task-line');

	/** The reading HTML with the boxes of the parts taken away, and what only a render's own numbering tells apart. */
	function comparable(root: HTMLElement): string {
		const copy = root.cloneNode(true) as HTMLElement;
		for (const box of [...copy.querySelectorAll(':scope > .reading-part')]) box.replaceWith(...box.childNodes);
		for (const element of copy.querySelectorAll('*')) {
			for (const name of element.getAttributeNames()) if (ignored(name)) element.removeAttribute(name);
		}
		// The same alignment, spelled as the sanitiser leaves it on either road.
		for (const cell of copy.querySelectorAll<HTMLElement>('th[style], td[style]')) {
			const align = /text-align:\s*(\w+)/.exec(cell.getAttribute('style') ?? '')?.[1];
			if (align) {
				cell.removeAttribute('style');
				cell.setAttribute('align', align);
			}
		}
		// Blocks of two parts meet with the line breaks of both between them.
		return serialize(copy).replace(/> +</g, '> <');
	}

	/** Markup with each element's attributes in name order: enhancing sets them in an order of its own. */
	function serialize(node: Node): string {
		if (node.nodeType === Node.TEXT_NODE) return /^\s+$/.test(node.textContent ?? '') ? ' ' : (node.textContent ?? '');
		if (!(node instanceof Element)) return '';
		const attributes = [...node.attributes].map((a) => `${a.name}="${a.value}"`).sort();
		return `<${node.localName} ${attributes.join(' ')}>${[...node.childNodes].map(serialize).join('')}</${node.localName}>`;
	}

	/** Where two long texts part, with a little of each from there (the whole texts make an unreadable failure). */
	function firstDifference(a: string, b: string): { at: number; parts: string; whole: string } | null {
		if (a === b) return null;
		let at = 0;
		while (a[at] === b[at]) at++;
		return { at, parts: JSON.stringify(a.slice(Math.max(0, at - 150), at + 150)), whole: JSON.stringify(b.slice(Math.max(0, at - 150), at + 150)) };
	}

	// With the larger parts, a note whose start holds a fence that never closes is shown in one go.
	const sizes: [string, (next: () => number) => { first: number; next(): number }, number][] = [
		['small random parts', (next) => ({ first: 300, next: () => 200 + Math.floor(next() * 3000) }), 10],
		['a window-sized first part, then larger parts', () => ({ first: 5000, next: () => 12_000 }), 0]
	];

	it.each(notes.flatMap(([name, text]) => sizes.map(([label, size, boxes]) => [name, label, text, size, boxes] as const)))(
		'shows what one pass shows: %s, %s',
		(_name, _label, text, size, boxes) => {
			const whole = document.createElement('div');
			whole.append(renderReadingBody(text, document));
			enhanceReadingBody(whole);
			const root = document.createElement('div');
			const tasks: (() => void)[] = [];
			const mount = mountReadingBody(root, text, { later: (work) => (tasks.push(work), () => undefined), partChars: size(random(3)) });
			while (tasks.length) tasks.shift()?.();
			expect(mount.complete).toBe(true);
			expect(root.querySelectorAll(':scope > .reading-part').length).toBeGreaterThanOrEqual(boxes);
			expect(firstDifference(comparable(root), comparable(whole))).toBeNull();
			// Many such notes in one run weigh on the test DOM's memory.
			mount.destroy();
			root.replaceChildren();
			whole.replaceChildren();
		},
		60_000
	);
});
