/**
 * The program's core rules for the shared parser: task items, table-cell
 * context, list details for the editor, chips for placeholder paragraphs and
 * the blanks around inline comments.
 */
import type { StateCore, Token } from 'markdown-it';
import { durableTokenPattern, loneDurableId } from './durable-token';
import { envOf, setMeta, type DefinitionSpan, type TaskMeta } from './markdown-env';

const TASK_MARKER = /^\[([ xX])\][ \t]+(?=\S)/;

export function recordDefinitions(state: StateCore): void {
	// A definition's label closes with `]:` on one line; a note with none needs no walk of its tokens.
	envOf(state).definitions = state.src.includes(']:') ? definitionSpans(state.tokens) : [];
}

/** The top-level link reference definitions among block tokens, in order. */
export function definitionSpans(tokens: Token[]): DefinitionSpan[] {
	const list: DefinitionSpan[] = [];
	for (const token of tokens) {
		if (token.type === 'reference_definition' && token.level === 0 && token.map) {
			list.push({ label: String((token.meta as { label?: string } | null)?.label ?? ''), start: token.map[0], end: token.map[1] });
		}
	}
	return list;
}

export function markTaskItems(state: StateCore): void {
	const tokens = state.tokens;
	// The task meta of each open item, so its close is given the same.
	const open: (TaskMeta | null)[] = [];
	for (let i = 0; i < tokens.length; i++) {
		const item = tokens[i] as Token;
		if (item.type === 'list_item_close') {
			const task = open.pop();
			if (task) setMeta(item, { ...(item.meta ?? {}), task });
			continue;
		}
		if (item.type !== 'list_item_open') continue;
		open.push(null);
		const paragraph = tokens[i + 1];
		const inline = tokens[i + 2];
		if (paragraph?.type !== 'paragraph_open' || inline?.type !== 'inline') continue;
		const match = TASK_MARKER.exec(inline.content);
		if (!match) continue;
		const meta: TaskMeta = { checked: match[1] !== ' ' };
		open[open.length - 1] = meta;
		setMeta(item, { ...(item.meta ?? {}), task: meta });
		inline.content = inline.content.slice(match[0].length);
		paragraph.hidden = false;
		const close = findClose(tokens, i + 1);
		if (close) close.hidden = false;
	}
}

function findClose(tokens: Token[], openIndex: number): Token | undefined {
	const open = tokens[openIndex];
	if (!open) return undefined;
	const closeType = open.type.replace(/_open$/, '_close');
	for (let i = openIndex + 1; i < tokens.length; i++) {
		const t = tokens[i];
		if (t?.type === closeType && t.level === open.level) return t;
	}
	return undefined;
}

/** Parses inline content, telling the cell-checkbox rule when it is inside a table cell. */
export function parseInline(state: StateCore): void {
	const e = envOf(state);
	let inCell = false;
	for (const token of state.tokens) {
		if (token.type === 'th_open' || token.type === 'td_open') inCell = true;
		else if (token.type === 'th_close' || token.type === 'td_close') inCell = false;
		else if (token.type === 'inline') {
			e.inCell = inCell;
			token.children ??= [];
			state.md.inline.parse(token.content, state.md, state.env, token.children);
		}
	}
	e.inCell = false;
}

export function markListDetails(state: StateCore): void {
	if (!envOf(state).editor) return;
	const tokens = state.tokens;
	for (let i = 0; i < tokens.length; i++) {
		const list = tokens[i];
		if (list?.type !== 'ordered_list_open' && list?.type !== 'bullet_list_open') continue;
		if (list.type === 'ordered_list_open' && list.markup === ')') list.attrSet('data-pl-list-delimiter', ')');
		const previous = tokens[i - 1];
		if (list.type !== 'ordered_list_open' || previous?.type !== 'paragraph_close' || previous.level !== list.level) continue;
		const paragraph = tokens[i - 3];
		if (paragraph?.type === 'paragraph_open' && paragraph.map && list.map && paragraph.map[1] === list.map[0]) {
			list.attrSet('data-pl-list-gap', '0');
		}
	}
}

function isChipFiller(token: Token): boolean {
	if (token.type === 'softbreak' || token.type === 'hardbreak') return true;
	if (token.type === 'text') return token.content.trim() === '';
	return token.type === 'html_inline' && /^<br\s*\/?>$/i.test(token.content);
}

/** Splits placeholders out of text tokens; a placeholder with an unknown id stays text. */
function splitPlaceholders(children: Token[], word: string, blocks: ReadonlyMap<number, string>, make: (type: string) => Token): Token[] {
	const out: Token[] = [];
	for (const child of children) {
		if (child.type !== 'text' || !child.content.includes(word)) {
			out.push(child);
			continue;
		}
		let last = 0;
		for (const match of child.content.matchAll(durableTokenPattern(word))) {
			const id = Number(match[1]);
			if (!blocks.has(id)) continue;
			const index = match.index ?? 0;
			if (index > last) out.push(textToken(make, child.content.slice(last, index)));
			const placeholder = make('durable_placeholder');
			placeholder.meta = { id };
			placeholder.content = match[0];
			out.push(placeholder);
			last = index + match[0].length;
		}
		if (last === 0) out.push(child);
		else if (last < child.content.length) out.push(textToken(make, child.content.slice(last)));
	}
	return out;
}

function textToken(make: (type: string) => Token, content: string): Token {
	const token = make('text');
	token.content = content;
	return token;
}

function chipIds(children: Token[]): number[] | null {
	const ids: number[] = [];
	for (const child of children) {
		if (child.type === 'durable_placeholder') ids.push((child.meta as { id: number }).id);
		else if (!isChipFiller(child)) return null;
	}
	return ids.length ? ids : null;
}

/** Turns paragraphs (and table cells) that hold only placeholders into chips. */
export function placeChips(state: StateCore): void {
	const e = envOf(state);
	const word = e.durableWord;
	const blocks = e.durableBlocks;
	if (!word || !blocks || blocks.size === 0) return;
	const make = (type: string) => new state.Token(type, '', 0);
	const tokens = state.tokens;
	// Chips replace their paragraphs in place: the list is written over as it is read, not copied.
	let kept = 0;
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i] as Token;
		if (token.type === 'inline' && token.content.includes(word) && token.children) {
			const open = kept > 0 ? tokens[kept - 1] : undefined;
			const close = tokens[i + 1];
			const inParagraph = open?.type === 'paragraph_open' && close?.type === 'paragraph_close';
			// Nearly every placeholder is a paragraph of its own, which its chip replaces whole:
			// its text is not split into tokens only for them to be dropped.
			const only = token.children.length === 1 ? token.children[0] : undefined;
			const lone = inParagraph && only?.type === 'text' ? loneDurableId(only.content, word) : null;
			let ids: number[] | null;
			if (lone !== null && blocks.has(lone)) ids = [lone];
			else {
				token.children = splitPlaceholders(token.children, word, blocks, make);
				ids = chipIds(token.children);
			}
			if (ids && inParagraph && open) {
				const chip = new state.Token('durable_chip', 'div', 0);
				chip.block = true;
				chip.meta = { ids };
				chip.map = open.map;
				chip.level = open.level;
				tokens[kept - 1] = chip;
				i += 1;
				continue;
			}
			if (ids && (open?.type === 'td_open' || open?.type === 'th_open')) {
				const chip = make('durable_chip');
				chip.meta = { ids };
				token.children = [chip];
			}
		}
		tokens[kept++] = token;
	}
	// Popped rather than cut by `length`, which can leave WebKit's array in a slower form.
	while (tokens.length > kept) tokens.pop();
}

/** Gives each inline comment the blanks that stood directly around it. */
export function captureCommentBlanks(state: StateCore): void {
	if (!envOf(state).editor) return;
	// Inline content is cut from the text's own lines, so a comment in it is one in the text.
	if (!state.src.includes('<!--')) return;
	const word = envOf(state).durableWord;
	for (const token of state.tokens) {
		if (token.type !== 'inline' || !token.children || !token.content.includes('<!--')) continue;
		const children = token.children;
		children.forEach((child, i) => {
			if (child.type !== 'html_inline' || !child.content.startsWith('<!--')) return;
			if (word && child.content.includes(word)) return;
			const before = children[i - 1];
			const after = children[i + 1];
			let prefix = '';
			let suffix = '';
			if (before?.type === 'text') {
				prefix = /[ \t]*$/.exec(before.content)?.[0] ?? '';
				before.content = before.content.slice(0, before.content.length - prefix.length);
			}
			if (after?.type === 'text') {
				suffix = /^[ \t]*/.exec(after.content)?.[0] ?? '';
				after.content = after.content.slice(suffix.length);
			}
			child.meta = { prefix, suffix };
		});
	}
}

