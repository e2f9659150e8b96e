import { afterEach, describe, expect, it, vi } from 'vitest';
import { taskOffsetSource } from '../../markdown';
import { splitFrontmatter } from '../../markdown';
import { partBounds } from '../render-note';
import {
	resettleParts,
	settlePart,
	createPartSizer,
	LATER_PART_CHARS,
	PART_BUDGET_MS,
	enhanceReadingBody,
	mountReadingBody,
	planReading,
	planReadingParts,
	READING_PART_CLASS,
	renderReadingBody
} from './reading-render';
import { fakeParseWorker, type FakeParseWorker } from './fake-parse-worker';

afterEach(() => vi.restoreAllMocks());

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

	it('lets the web view skip every part but the newest, each at the height it was laid out at', () => {
		// Outside a browser nothing is laid out: every part reports the same height.
		vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 700, 480));
		const root = document.createElement('div');
		const mount = mountReadingBody(root, longNote('\n'), { later: () => () => undefined });
		mount.flush();
		const parts = [...root.querySelectorAll<HTMLElement>(`.${READING_PART_CLASS}`)];
		expect(parts.length).toBeGreaterThan(2);
		const skipped = parts.filter((p) => p.style.getPropertyValue('content-visibility') === 'auto');
		expect(skipped).toEqual(parts.slice(0, -1));
		for (const part of skipped) expect(part.style.getPropertyValue('contain-intrinsic-height')).toMatch(/^auto \d+(\.\d+)?px$/);
	}, 30_000);

	// The parts after the first step's are parsed ahead in the worker; whatever it answers, and when, the page shows one pass.
	it.each([
		['answers before each step', (w: FakeParseWorker) => w.answer(), (_w: FakeParseWorker) => {}],
		['answers only after the fill (each part parsed on the page at its turn)', () => {}, (w: FakeParseWorker) => w.answer()],
		['fails to load', (w: FakeParseWorker) => w.fail(), () => {}]
	])('gives one pass when the parse worker %s', (name, beforeStep, afterFill) => {
		const text = longNote('\n');
		const worker = fakeParseWorker((html) => html.replace(/<h2\b/g, '<h2 title="parsed ahead"'));
		const root = document.createElement('div');
		const tasks: (() => void)[] = [];
		// The same cuts in both, so the parts compare box by box.
		const partChars = () => ({ first: 8_000, next: () => 12_000 });
		const mount = mountReadingBody(root, text, { later: (work) => (tasks.push(work), () => undefined), worker: worker as unknown as Worker, partChars: partChars() });
		while (tasks.length) {
			beforeStep(worker);
			tasks.shift()?.();
		}
		expect(mount.complete).toBe(true);
		afterFill(worker);
		const parsedAhead = root.querySelectorAll('h2[title="parsed ahead"]').length;
		for (const h of root.querySelectorAll('h2')) h.removeAttribute('title');
		const plain = document.createElement('div');
		const plainTasks: (() => void)[] = [];
		mountReadingBody(plain, text, { later: (work) => (plainTasks.push(work), () => undefined), worker: null, partChars: partChars() });
		while (plainTasks.length) plainTasks.shift()?.();
		// Each parse names its tables' box sources afresh.
		const html = (el: Element) => el.innerHTML.replace(/data-pl-checkbox-source="[^"]*"/g, '');
		expect(html(root)).toBe(html(plain));
		if (name.startsWith('answers before')) {
			// Only the first screen and the first step's part are parsed on the page.
			const onPage = [...root.querySelectorAll(`.${READING_PART_CLASS}`)].slice(0, 2).reduce((n, part) => n + part.querySelectorAll('h2').length, 0);
			expect(parsedAhead).toBe(root.querySelectorAll('h2').length - onPage);
			expect(parsedAhead).toBeGreaterThan(0);
		} else expect(parsedAhead).toBe(0);
	}, 60_000);

	// Leaving a long note's view (or mounting another text on the same body) must leave nothing behind
	// that holds its parts: a window that reads notes one after another would carry every earlier one.
	it.each([
		['before its first step', 0, false],
		['halfway, with parts handed to the worker unanswered', 3, false],
		['after a flush', 2, true],
		['once the whole note is in', Infinity, false]
	])('leaves no observer, worker request or scheduled step behind when left %s', (_when, steps, flush) => {
		const watched = new Set<Element>();
		let observers = 0;
		class Recorder {
			private targets = new Set<Element>();
			constructor() {
				observers++;
			}
			observe(target: Element) {
				this.targets.add(target);
				watched.add(target);
			}
			unobserve(target: Element) {
				this.targets.delete(target);
				watched.delete(target);
			}
			disconnect() {
				for (const target of this.targets) watched.delete(target);
				this.targets.clear();
			}
			takeRecords() {
				return [];
			}
		}
		const view = window as unknown as Record<string, unknown>;
		const saved = { IntersectionObserver: view.IntersectionObserver, ResizeObserver: view.ResizeObserver };
		view.IntersectionObserver = Recorder;
		view.ResizeObserver = Recorder;
		try {
			const text = longNote('\n');
			const worker = fakeParseWorker();
			const scheduled = new Set<() => void>();
			const later = (work: () => void) => {
				const entry = () => {
					scheduled.delete(entry);
					work();
				};
				scheduled.add(entry);
				return () => void scheduled.delete(entry);
			};
			const reused = document.createElement('div');
			for (let round = 0; round < 3; round++) {
				// The last round mounts on the body the round before filled, as a changed text does.
				const root = round === 2 ? reused : round === 1 ? reused : document.createElement('div');
				document.body.append(root);
				const mount = mountReadingBody(root, text, { later, worker: worker as unknown as Worker, partChars: { first: 8_000, next: () => 8_000 } });
				for (let i = 0; i < steps && scheduled.size; i++) [...scheduled][0]!();
				if (flush) mount.flush();
				expect(watched.size).toBeGreaterThan(0);
				if (steps > 0 && !mount.complete) expect(worker.listening()).toBeGreaterThan(0);
				mount.destroy();
				expect(watched.size).toBe(0);
				expect(scheduled.size).toBe(0);
				expect(worker.listening()).toBe(0);
				expect(root.hasAttribute('data-filling')).toBe(false);
				// A late answer for a part of the view that was left changes nothing there.
				const shown = root.innerHTML;
				worker.answer();
				expect(root.innerHTML).toBe(shown);
				if (round !== 1) root.remove();
			}
			expect(observers).toBeGreaterThan(0);
		} finally {
			Object.assign(view, saved);
		}
	}, 60_000);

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

describe('the size of the next part of a long note', () => {
	it.each([
		// [name, parts rendered so far as [chars, ms], the next size]
		['the first part sets the rate', [[4_000, 40]], 100 * PART_BUDGET_MS],
		['a slow part halves its weight in the rate, not the whole of it', [[4_000, 40], [4_000, 400]], Math.round(55 * PART_BUDGET_MS)],
		['never under the least a step is worth', [[1_000, 500]], 1_000],
		['never over the longest part', [[40_000, 1]], LATER_PART_CHARS]
	] as const)('%s', (_name, taken, size) => {
		const sizer = createPartSizer();
		for (const [chars, ms] of taken) sizer.took(chars, ms);
		expect(sizer.size()).toBe(size);
	});
});

describe('a part the web view may skip', () => {
	/** A part box holding blocks with the given top and bottom margins, laid out `height` px tall. */
	function part(height: number, margins: [number, number][]): HTMLElement {
		const box = document.createElement('div');
		for (const [top, bottom] of margins) {
			const block = document.createElement('p');
			block.style.margin = `${top}px 0 ${bottom}px`;
			box.append(block);
		}
		box.getBoundingClientRect = () => new DOMRect(0, 0, 700, height);
		document.body.append(box);
		return box;
	}

	it.each([
		// [name, the part before's last bottom margin, this part's first top and last bottom margin, pulled up by, height kept]
		['a heading after a paragraph: the larger margin stays, as when they merged', 14, [22, 14], 14, 236],
		['a paragraph after a heading', 8, [0, 14], 0, 214],
		['equal margins', 14, [14, 14], 14, 228]
	] as const)('%s', (_name, before, [top, bottom], pulled, kept) => {
		const first = part(100, [[0, before]]);
		const box = part(200, [
			[top, 4],
			[4, bottom]
		]);
		// The newest part, not settled itself, is pulled up already: it may be the note's last.
		settlePart(first, box);
		expect(box.style.marginTop).toBe(pulled ? `${-pulled}px` : '');
		expect(box.style.getPropertyValue('content-visibility')).toBe('');
		settlePart(box, null);
		expect(box.style.marginTop).toBe(pulled ? `${-pulled}px` : '');
		expect(box.style.getPropertyValue('content-visibility')).toBe('auto');
		// The margins that merged with the neighbours' lie inside the skipped part, so its height holds them.
		expect(box.style.getPropertyValue('contain-intrinsic-height')).toBe(`auto ${kept}px`);
	});

	it('takes the new heights and margins of the parts once the text is laid out at another size', () => {
		const root = document.createElement('div');
		document.body.append(root);
		const heights = [100, 200, 300];
		const boxes = heights.map((_, i) => {
			const box = document.createElement('div');
			box.className = READING_PART_CLASS;
			const block = document.createElement('p');
			block.style.margin = '10px 0';
			box.append(block);
			box.getBoundingClientRect = () => new DOMRect(0, 0, 700, heights[i]!);
			root.append(box);
			return box;
		});
		settlePart(boxes[0]!, boxes[1]!);
		settlePart(boxes[1]!, boxes[2]!);
		const kept = () => boxes.map((box) => box.style.getPropertyValue('contain-intrinsic-height'));
		expect(kept()).toEqual(['auto 120px', 'auto 220px', '']);
		// Larger text: every part is taller, its margins too.
		heights.splice(0, 3, 160, 310, 420);
		for (const box of boxes) (box.firstElementChild as HTMLElement).style.margin = '15px 0';
		resettleParts(root);
		expect(kept()).toEqual(['auto 190px', 'auto 340px', '']);
		expect(boxes.map((box) => box.style.getPropertyValue('content-visibility'))).toEqual(['auto', 'auto', '']);
		expect(boxes.map((box) => box.style.marginTop)).toEqual(['', '-15px', '-15px']);
		resettleParts(document.createElement('div'));
		root.remove();
	});

	it('leaves a part that was never laid out (no height) as it is', () => {
		const box = part(0, [[10, 10]]);
		settlePart(box, null);
		expect(box.getAttribute('style')).toBeNull();
	});
});
