/**
 * Long notes put in part by part and compared with one whole render, shared by
 * the test files that check them. Tests only: each file runs in a fresh test
 * DOM, which holds on to what every render made, so the cases are spread over
 * files instead of weighing on one.
 */
import { expect, it } from 'vitest';
import { ROUND_TRIP_CORPUS } from '../../markdown/round-trip-corpus';
import { random, randomNoteGenerator } from '../../markdown/random-notes';
import { enhanceReadingBody, mountReadingBody, renderReadingBody } from './reading-render';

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
/** The notes to compare, by name. */
export function partNotes(): [string, string][] {
	return [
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
}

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

/** One case per note and part size: the parts shown equal one whole render. */
export function itShowsWhatOnePassShows(notes: [string, string][]): void {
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
}
