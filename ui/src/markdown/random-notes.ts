/** Seeded random notes for the round-trip tests: every kind of block the pipeline knows, in random order. */

export function random(seed: number): () => number {
	let state = seed >>> 0;
	return () => {
		state = (state + 0x6d2b79f5) >>> 0;
		let t = state;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
}

const WORDS = ['alpha', 'beta', 'gamma', 'delta', 'river', 'stone', 'cloud', 'paper', 'light', 'north', 'quiet', 'maple'];
const INLINE = ['*stressed*', '**bold**', '`code`', '[link](https://example.com/a)', '[[Page]]', '[[Page#Part|label]]', '$x^2$', '2 * 3', 'snake_case', '\\*', '~~gone~~', '[^1]', '$5 and $6'];

export function randomNoteGenerator(next: () => number) {
	const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)] as T;
	const count = (min: number, max: number) => min + Math.floor(next() * (max - min + 1));
	let unique = 0;
	const words = (n: number) =>
		Array.from({ length: n }, () => (next() < 0.15 ? pick(INLINE) : pick(WORDS))).join(' ');
	const line = () => `${pick(WORDS)} ${words(count(2, 6))}`;
	const blocks: Record<string, () => string> = {
		paragraph: () => [`u${unique++} ${line()}`, ...Array.from({ length: count(0, 2) }, line)].join('\n'),
		heading: () => `${'#'.repeat(count(1, 3))} ${line()}`,
		bullets: () => Array.from({ length: count(1, 4) }, () => `- ${line()}${next() < 0.2 ? `\n  - ${line()}` : ''}`).join('\n'),
		numbers: () => Array.from({ length: count(1, 4) }, (_, i) => `${i + 1}. ${line()}`).join('\n'),
		tasks: () => Array.from({ length: count(1, 3) }, () => `- [${next() < 0.5 ? 'x' : ' '}] ${line()}`).join('\n'),
		quote: () => Array.from({ length: count(1, 2) }, () => `> ${line()}`).join('\n'),
		table: () => `| ${pick(WORDS)} | ${pick(WORDS)} |\n|---|---|\n| ${pick(WORDS)} | ${next() < 0.5 ? '[ ]' : pick(WORDS)} |`,
		code: () => `\`\`\`${pick(['js', 'py', ''])}\n${line()}\n${line()}\n\`\`\``,
		mermaid: () => '```mermaid\ngraph TD\n  A --> B\n```',
		math: () => '$$\na^2 + b^2\n$$',
		html: () => `<div>\n${line()}\n</div>`,
		comment: () => `<!-- ${line()} -->`,
		data: () => `\`\`\`data\ntype: bar\ndata:\n  - label: ${pick(WORDS)}\n    value: ${count(1, 9)}\n\`\`\``,
		footnote: () => `[^1]: ${line()}`,
		rule: () => '---',
		wrappedItems: () => Array.from({ length: count(1, 3) }, () => `- ${line()}\n  ${line()}`).join('\n'),
		hardBreaks: () => `${line()}  \n${line()}\\\n${line()}`,
		references: () => `See [${pick(WORDS)}][r${unique}] here.\n\n[r${unique++}]: https://example.com/${pick(WORDS)}`,
		inlineHtml: () => `${line()} <span>${pick(WORDS)}</span> ${line()}`,
		inlineComment: () => `${line()} <!-- ${pick(WORDS)} --> ${line()}`,
		nestedQuote: () => `> ${line()}\n>\n> > ${line()}\n> > ${line()}`,
		escapes: () => `\\# not a heading \\- and \\[x\\] and a \\_b\\_ ${line()}`,
		cellTable: () => `| a | b |\n|---|---|\n| - [ ] ${pick(WORDS)}<br>[x] ${pick(WORDS)} | ${pick(WORDS)} |`
	};
	const kinds = Object.keys(blocks);
	return (): string => {
		const parts: string[] = [];
		let previous = '';
		for (let n = count(1, 8); n > 0; n--) {
			let kind = pick(kinds);
			// Two lists of one kind in a row would be one list.
			if (kind === previous && ['bullets', 'numbers', 'tasks', 'quote', 'wrappedItems', 'nestedQuote'].includes(kind)) kind = 'paragraph';
			if (['bullets', 'tasks', 'wrappedItems'].includes(kind) && ['bullets', 'tasks', 'wrappedItems'].includes(previous)) kind = 'paragraph';
			if (['quote', 'nestedQuote'].includes(kind) && ['quote', 'nestedQuote'].includes(previous)) kind = 'paragraph';
			const block = (blocks[kind] as () => string)();
			const glued = parts.length > 0 && ((previous === 'heading' && kind === 'paragraph') || (previous === 'paragraph' && kind === 'bullets')) && next() < 0.5;
			parts.push(parts.length ? (glued ? '\n' : '\n\n') : '', block);
			previous = kind;
		}
		let text = parts.join('');
		if (next() < 0.3) text = `---\ntitle: ${pick(WORDS)}\n---\n\n${text}`;
		if (next() < 0.05) text = `\uFEFF${text}`;
		if (next() < 0.8) text += '\n';
		if (next() < 0.25) text = text.replace(/\n/g, '\r\n');
		return text;
	};
}
