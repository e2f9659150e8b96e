/**
 * The editor's HTML as plain text styled with Unicode letters, for pasting
 * into places that take no formatting (social posts).
 */
import { parseHtmlRoot } from '../markdown';

type Style = 'bold' | 'italic' | 'boldItalic' | 'code';

const BLANK_KEEPER = '\u2800';

function mapAscii(text: string, style: Style): string {
	let out = '';
	for (const ch of text) {
		const c = ch.codePointAt(0) ?? 0;
		const upper = c >= 65 && c <= 90;
		const lower = c >= 97 && c <= 122;
		const digit = c >= 48 && c <= 57;
		let mapped: number | null = null;
		if (style === 'bold') {
			if (upper) mapped = 0x1d400 + c - 65;
			else if (lower) mapped = 0x1d41a + c - 97;
			else if (digit) mapped = 0x1d7ce + c - 48;
		} else if (style === 'italic') {
			if (ch === 'h') mapped = 0x210e;
			else if (upper) mapped = 0x1d434 + c - 65;
			else if (lower) mapped = 0x1d44e + c - 97;
		} else if (style === 'boldItalic') {
			if (upper) mapped = 0x1d468 + c - 65;
			else if (lower) mapped = 0x1d482 + c - 97;
			else if (digit) mapped = 0x1d7ce + c - 48;
		} else {
			if (upper) mapped = 0x1d670 + c - 65;
			else if (lower) mapped = 0x1d68a + c - 97;
			else if (digit) mapped = 0x1d7f6 + c - 48;
		}
		out += mapped === null ? ch : String.fromCodePoint(mapped);
	}
	return out;
}

interface Marks {
	bold: boolean;
	italic: boolean;
	code: boolean;
	raw: boolean;
}

function styled(text: string, marks: Marks): string {
	// eslint-disable-next-line no-control-regex
	if (marks.raw || !/^[\x00-\x7f]*$/.test(text)) return text;
	if (marks.code) return mapAscii(text, 'code');
	if (marks.bold && marks.italic) return mapAscii(text, 'boldItalic');
	if (marks.bold) return mapAscii(text, 'bold');
	if (marks.italic) return mapAscii(text, 'italic');
	return text;
}

const CIRCLED_FIRST = 0x2460;

function prepare(root: HTMLElement): void {
	for (const box of [...root.querySelectorAll('td input[type="checkbox"], th input[type="checkbox"]')]) {
		box.replaceWith(root.ownerDocument.createTextNode(box.hasAttribute('checked') ? '☑' : '☐'));
	}
	for (const span of [...root.querySelectorAll('[data-code-space-only]')]) span.textContent = (span.textContent ?? '').replace(/\uE000/g, ' ');
}

function linkSuffix(link: Element, text: string): string {
	const href = link.getAttribute('href') ?? '';
	if (!href || href.startsWith('#')) return '';
	if (href.replace(/^(?:https?:\/\/|mailto:)/i, '') === text.trim()) return '';
	return ` (${href})`;
}

function inlineText(node: Node, marks: Marks): string {
	if (node.nodeType === 3) return styled((node.textContent ?? '').replace(/\s*\n\s*/g, ' '), marks);
	if (node.nodeType !== 1) return '';
	const el = node as Element;
	const tag = el.tagName.toLowerCase();
	if (tag === 'br') return '\n';
	if (tag === 'img') return el.getAttribute('alt') ?? '';
	const next: Marks = {
		bold: marks.bold || tag === 'strong' || tag === 'b',
		italic: marks.italic || tag === 'em' || tag === 'i',
		code: marks.code || tag === 'code',
		raw: marks.raw || el.hasAttribute('data-type')
	};
	const inner = [...el.childNodes].map((c) => inlineText(c, next)).join('');
	if (tag === 'a') return inner + linkSuffix(el, el.textContent ?? '');
	return inner;
}

const NO_MARKS: Marks = { bold: false, italic: false, code: false, raw: false };
const BLOCK = /^(P|H[1-6]|UL|OL|LI|TABLE|THEAD|TBODY|TR|BLOCKQUOTE|PRE|HR|DIV)$/;

function isTaskItem(li: Element): boolean {
	return li.getAttribute('data-type') === 'taskItem' || li.parentElement?.getAttribute('data-type') === 'taskList';
}

function listLines(list: Element, depth: number): string[] {
	const lines: string[] = [];
	const ordered = list.tagName === 'OL';
	let number = Number(list.getAttribute('start') ?? '1') || 1;
	for (const item of list.children) {
		if (item.tagName !== 'LI') continue;
		const indent = '   '.repeat(depth);
		const inline: string[] = [];
		const nested: string[] = [];
		for (const child of item.childNodes) {
			if (child.nodeType === 1 && /^(UL|OL)$/.test((child as Element).tagName)) nested.push(...listLines(child as Element, depth + 1));
			else if (child.nodeType === 1 && BLOCK.test((child as Element).tagName)) inline.push(...blockLines(child as Element).filter((l) => l !== ''));
			else {
				const text = inlineText(child, NO_MARKS);
				if (text.trim()) inline.push(text.trim());
			}
		}
		let marker: string;
		if (isTaskItem(item)) marker = item.getAttribute('data-checked') === 'true' || item.querySelector(':scope > label input[checked], :scope > input[checked]') ? '✓ ' : '☐ ';
		else if (ordered) marker = number >= 1 && number <= 20 ? `${String.fromCodePoint(CIRCLED_FIRST + number - 1)} ` : `${number}. `;
		else marker = depth === 0 ? '• ' : '◦ ';
		number++;
		const [first = '', ...rest] = inline;
		lines.push(`${indent}${marker}${first}`, ...rest.map((l) => `${indent}${l}`), ...nested);
	}
	return lines;
}

/** The lines of one block; a trailing "" stands for the blank line after it. */
function blockLines(el: Element): string[] {
	const tag = el.tagName;
	if (/^H[1-6]$/.test(tag)) return [inlineText(el, { ...NO_MARKS, bold: true }).trim(), ''];
	if (tag === 'P') {
		const text = inlineText(el, NO_MARKS).trim();
		return text ? [...text.split('\n'), ''] : [''];
	}
	if (tag === 'HR') return ['─'.repeat(15), ''];
	if (tag === 'PRE') return ['```', ...(el.textContent ?? '').replace(/\n$/, '').split('\n'), '```', ''];
	if (tag === 'UL' || tag === 'OL') return [...listLines(el, 0), ''];
	if (tag === 'TABLE') {
		const rows = [...el.querySelectorAll('tr')].map((tr) => [...tr.children].map((cell) => inlineText(cell, NO_MARKS).trim()).join(' | '));
		return [...rows, BLANK_KEEPER];
	}
	if (tag === 'BLOCKQUOTE') {
		const inner = childrenLines(el);
		while (inner.length && inner[inner.length - 1] === '') inner.pop();
		return [...inner.map((line) => `│ ${line}`), ''];
	}
	return childrenLines(el);
}

function childrenLines(root: Element): string[] {
	const lines: string[] = [];
	let pending = '';
	const flush = () => {
		if (pending.trim()) lines.push(...pending.trim().split('\n'));
		pending = '';
	};
	for (const child of root.childNodes) {
		if (child.nodeType === 1 && BLOCK.test((child as Element).tagName)) {
			flush();
			lines.push(...blockLines(child as Element));
		} else pending += inlineText(child, NO_MARKS);
	}
	flush();
	return lines;
}

/** Plain text with Unicode bold, italic and monospace letters; lists, quotes and rules drawn with symbols. */
export function editorHtmlToPlainText(html: string): string {
	const root = parseHtmlRoot(html);
	prepare(root);
	const lines = childrenLines(root);
	// Social sites collapse runs of empty lines; a braille blank keeps them.
	const filled = lines.map((line, i) => (line === '' && lines[i - 1] === '' ? BLANK_KEEPER : line));
	while (filled.length && /^\u2800?$/.test(filled[filled.length - 1] ?? '')) filled.pop();
	return filled.join('\n');
}
