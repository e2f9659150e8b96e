import { describe, expect, it } from 'vitest';
import { blockStructureSignature, sameStretchByLines } from './block-separation';
import { random } from './random-notes';
import { sampleNotes } from './test-note-set';

// Lines around which a blank line is known to matter, mixed into the notes below.
const AWKWARD = [
	'- a\n  b', '- a\nb', 'a\n---', 'a\n===', '-\n  - b', '1.\n   # h', 'para\n2. b', '> a\n> b', '<div>\n- a', '<div>\n# h', 'para\n    - b',
	'# h\n- a\n  b', '- # h\n  - a', '* a\n+ b\n- c', '  - a\n  - b', '   - a\n    - b', '- a\n\t- b', '- - -\n- a', '> - a\n- b', '-\n# h',
	'```\n- a\n- b\n```', '$$\n- a\n$$', '| a |\n|---|\n- b', 'a\n\u00A0\n- b', '[x]: /u\n- b', '- [ ] a\n- [x] b', '#not\n- a', '#\n- a'
];

function notes(): string[] {
	return sampleNotes(2519, 80, [AWKWARD.join('\n'), AWKWARD.join('\n\n')]);
}

function nonBlank(lines: string[]): number[] {
	return lines.flatMap((line, i) => (line.trim() ? [i] : []));
}

/** The line-shape check on two texts that differ in blank lines alone, taken whole as one stretch. */
function sameByLines(a: string[], b: string[]): boolean {
	const ia = nonBlank(a);
	return sameStretchByLines(a, b, ia, nonBlank(b), 0, ia.length);
}

/** `lines` with the blank lines before non-blank line `k` taken out, or one put in where there was none. */
function withGapToggled(lines: string[], at: number[], k: number): string[] {
	const before = at[k - 1] ?? 0;
	const after = at[k] ?? 0;
	return after - before > 1 ? [...lines.slice(0, before + 1), ...lines.slice(after)] : [...lines.slice(0, after), '', ...lines.slice(after)];
}

describe('the line-shape check of a stretch whose gaps differ', () => {
	it('says the structure is the same only where parsing both says so', () => {
		let decided = 0;
		let gaps = 0;
		for (const note of notes()) {
			const lines = note.split('\n');
			const at = nonBlank(lines);
			for (let k = 1; k < at.length; k++) {
				// Windows around the gap, and the whole note: any text is a stretch the check may be asked about.
				for (const reach of [2, 6, Infinity]) {
					const from = Math.max(0, (at[k - 1] ?? 0) - reach);
					const window = lines.slice(from, Math.min(lines.length, (at[k] ?? 0) + reach + 1));
					const a = window;
					const b = withGapToggled(window, nonBlank(window), nonBlank(window).indexOf((at[k] ?? 0) - from));
					gaps++;
					if (!sameByLines(a, b)) continue;
					decided++;
					expect(blockStructureSignature(b.join('\n')), `${a.join('\n')}\n----\n${b.join('\n')}`).toBe(blockStructureSignature(a.join('\n')));
				}
			}
		}
		// It spares many parses, or it would spare nothing.
		expect(decided).toBeGreaterThan(gaps / 20);
	});

	it('agrees with the parse on random runs of awkward lines', () => {
		const pool = [
			'- a', '  - b', '   - b', '    - c', '1. x', '2. y', '1) z', '-', '  -', '- -', '1. - y', '> q', '>', '> - i', '>     code', '# h', '## h',
			'   # h', '#not', 'text', '  text', '    code', '---', '===', '***', '* * *', '- [ ] t', '* star', '+ plus', '\t- tab', '| a | b |',
			'|---|---|', '<div>', '</div>', '<!-- c', '-->', '```', '~~~', '$$', '\\[', '[x]: /u', '"title"', 'a\u00A0', '\u00A0'
		];
		const next = random(31);
		let decided = 0;
		for (let run = 0; run < 4000; run++) {
			const lines = Array.from({ length: 2 + Math.floor(next() * 6) }, () => pool[Math.floor(next() * pool.length)] as string);
			const at = nonBlank(lines);
			for (let k = 1; k < at.length; k++) {
				const b = withGapToggled(lines, at, k);
				if (!sameByLines(lines, b)) continue;
				decided++;
				expect(blockStructureSignature(b.join('\n')), `${lines.join('\n')}\n----\n${b.join('\n')}`).toBe(blockStructureSignature(lines.join('\n')));
			}
		}
		expect(decided).toBeGreaterThan(1000);
	});

	it('leaves to the parse each gap whose blank line changes the blocks', () => {
		const cases: [string, string][] = [
			// A blank line between two paragraphs of one item.
			['- a\n  b', '- a\n\n  b'],
			// A lazy continuation line, and the same after a task item.
			['- a\nb', '- a\n\nb'],
			['- [ ] a\nb', '- [ ] a\n\nb'],
			// Setext underlines.
			['a\n---', 'a\n\n---'],
			['a\n===', 'a\n\n==='],
			// A fence the HTML block takes in one and not the other.
			['<div>\n```\nx\n```', '<div>\n\n```\nx\n```'],
			['<div>\n- a', '<div>\n\n- a'],
			['<div>\n# h', '<div>\n\n# h'],
			// An empty item takes the indented line after it, but not after a blank.
			['-\n  - b', '-\n\n  - b'],
			['- -\n    - b', '- -\n\n    - b'],
			// Numbers other than 1 do not interrupt a paragraph; deep indents continue it.
			['para\n2. b', 'para\n\n2. b'],
			['para\n    - b', 'para\n\n    - b'],
			// A blank line splits a quote.
			['> a\n> b', '> a\n\n> b'],
			['> a\nlazy\n> b', '> a\nlazy\n\n> b']
		];
		for (const [a, b] of cases) {
			expect(blockStructureSignature(a), a).not.toBe(blockStructureSignature(b));
			expect(sameByLines(a.split('\n'), b.split('\n')), a).toBe(false);
		}
		// And what it does decide: items, tasks and headings glued or apart.
		const decided: [string, string][] = [
			['- item\n- [ ] task', '- item\n\n- [ ] task'],
			['para\n* item', 'para\n\n* item'],
			['# h\ntext', '# h\n\ntext'],
			['text\n# h', 'text\n\n# h'],
			['1. a\n   - b\n1. c', '1. a\n\n   - b\n\n1. c']
		];
		for (const [a, b] of decided) expect(sameByLines(a.split('\n'), b.split('\n')), a).toBe(true);
	});
});
