/**
 * The converter's rules: how each element of the editing HTML is written as
 * Markdown. Rules added later win over earlier ones when both match a node.
 */
import type { ConversionState } from './conversion-state';
import { escapeText, normalizeLabel } from './text-escape';
import { readMathSource } from './math';
import { KNOWN_HTML_TAGS, tagNameOf } from './html-tags';
import { dataBlockFenceFor } from './data-block';
import { durableToken, DURABLE_WORD } from './durable-token';
import { markdownParser } from './markdown-parser';
import { writeTree, type Replacement, type TreeRules } from './tree-writer';

/** Thrown when the editor's HTML cannot be written as Markdown without losing content. */
export class HtmlToMarkdownConversionError extends Error {
	constructor(options?: { cause?: unknown }) {
		super('Could not convert the editor content safely', options);
		this.name = 'HtmlToMarkdownConversionError';
	}
}

interface Entry {
	name: string;
	test: (node: HTMLElement) => boolean;
	replacement: Replacement;
}

const HEADINGS = ['H1', 'H2', 'H3', 'H4', 'H5', 'H6'];

/**
 * The program's rules, looked up by element name, so a node costs one lookup
 * and the tests of its own name's rules. Within a name, later rules win.
 */
class RuleTable {
	private readonly byName = new Map<string, Entry[]>();

	add(name: string, elements: string[], test: (node: HTMLElement) => boolean, replacement: Replacement): void {
		for (const element of elements) {
			const list = this.byName.get(element) ?? [];
			list.unshift({ name, test, replacement });
			this.byName.set(element, list);
		}
	}

	find(node: HTMLElement): Replacement | null {
		const list = this.byName.get(node.nodeName);
		if (!list) return null;
		for (const entry of list) if (entry.test(node)) return entry.replacement;
		return null;
	}
}

function is(node: Node | null | undefined, ...names: string[]): boolean {
	return node instanceof Element && names.includes(node.nodeName);
}

const literalCheckboxes = new Map<string, RegExp>();

/** A task box the user typed as text at an item's start (`[ ]` with the brackets marked), by marker character. */
function literalCheckbox(mark: string): RegExp {
	let pattern = literalCheckboxes.get(mark);
	if (!pattern) {
		pattern = new RegExp(`^${mark}\\[([ xX])${mark}\\](?=[ \\t]+\\S)`);
		literalCheckboxes.set(mark, pattern);
	}
	return pattern;
}

/** A paragraph with children that are all line breaks or blank text: read child by child, stopping at the first other. */
function holdsOnlyBreaks(paragraph: Node): boolean {
	if (!paragraph.firstChild) return false;
	for (let child: ChildNode | null = paragraph.firstChild; child; child = child.nextSibling) {
		if (child.nodeName !== 'BR' && !(child.nodeType === 3 && !(child.textContent ?? '').trim())) return false;
	}
	return true;
}

function trimNewlines(text: string): string {
	return text.replace(/^\n+/, '').replace(/\n+$/, '');
}

function closestCell(node: Node): Element | null {
	return node.parentElement?.closest('td, th') ?? null;
}

// --- lists -----------------------------------------------------------------------

function itemNumber(item: Element): number {
	const list = item.parentElement;
	if (!list) return 1;
	const items = [...list.children].filter((c) => c.nodeName === 'LI');
	const reversed = list.hasAttribute('reversed');
	const start = Number.parseInt(list.getAttribute('start') ?? '', 10);
	let number = Number.isFinite(start) ? start : reversed ? items.length : 1;
	for (let i = 0; i < items.length; i++) {
		const value = Number.parseInt(items[i]?.getAttribute('value') ?? '', 10);
		if (Number.isFinite(value)) number = value;
		else if (i > 0) number += reversed ? -1 : 1;
		if (items[i] === item) return number;
	}
	return number;
}

function listMarker(item: Element): string {
	const list = item.parentElement;
	if (list?.nodeName !== 'OL') return '- ';
	const delimiter = list.getAttribute('data-pl-list-delimiter') === ')' ? ')' : '.';
	return `${itemNumber(item)}${delimiter} `;
}

function indentItem(prefix: string, content: string, width: number, next: boolean): string {
	const pad = ' '.repeat(width);
	const trimmed = trimNewlines(content);
	// Most items are one line, with nothing to indent.
	const body = !trimmed.includes('\n')
		? trimmed
		: trimmed
				.replace(/\n{3,}/g, '\n\n')
				.split('\n')
				.map((line, i) => (i === 0 || line === '' ? line : pad + line))
				.join('\n');
	return (body ? prefix + body : prefix.trimEnd()) + (next ? '\n' : '');
}

function hasNextItem(node: Element): boolean {
	let next = node.nextSibling;
	while (next && next.nodeType === 3 && !(next.textContent ?? '').trim()) next = next.nextSibling;
	return next !== null;
}

function isNestedList(node: Element): boolean {
	const parent = node.parentElement;
	return is(parent, 'LI') || (is(parent, 'DIV') && parent?.parentElement?.getAttribute('data-type') === 'taskItem');
}

function isTaskCheckbox(node: HTMLElement): boolean {
	const parent = node.parentElement;
	if (node.nodeName === 'LABEL') return parent?.getAttribute('data-type') === 'taskItem';
	if (node.nodeName !== 'INPUT') return false;
	const item = parent?.nodeName === 'LABEL' ? parent.parentElement : parent;
	return item?.getAttribute('data-type') === 'taskItem';
}

// --- tables ------------------------------------------------------------------------

function cellText(content: string, state: ConversionState): string {
	const text = content
		.replace(/^[ \t\n]+|[ \t\n]+$/g, '')
		.replace(/[ \t]*\n+[ \t]*/g, '<br>')
		.replace(/\|/g, '\\|');
	if (!text.includes(state.mark)) return text;
	// Pipes inside kept tag sources would split the cell too.
	return text.replace(state.pattern('T'), (m, n: string) => {
		const source = state.tagSources[Number(n)];
		if (source === undefined) return m;
		state.tagSources[Number(n)] = source.replace(/(^|[^\\])((?:\\\\)*)\|/g, '$1$2\\|');
		return m;
	});
}

function separatorCell(cell: Element): string {
	const align = cell.getAttribute('data-pl-align');
	if (align === 'left') return ':---';
	if (align === 'center') return ':---:';
	if (align === 'right') return '---:';
	return '---';
}

// --- links and images ----------------------------------------------------------------

function linkDestination(href: string): string {
	if (/[\s<>]/.test(href)) return `<${href.replace(/([<>])/g, '\\$1')}>`;
	return href.replace(/([()])/g, '\\$1');
}

function linkTitle(title: string | null): string {
	if (!title) return '';
	return ` "${title.replace(/(\n+\s*)+/g, '\n').replace(/(["\\])/g, '\\$1')}"`;
}

function imageDestination(src: string): string {
	let depth = 0;
	let balanced = true;
	for (const c of src) {
		if (c === '(') depth++;
		else if (c === ')' && --depth < 0) balanced = false;
	}
	let dest = balanced && depth === 0 ? src : src.replace(/\(/g, '%28').replace(/\)/g, '%29');
	dest = dest.replace(/[\s<>]/g, (c) => encodeURIComponent(c));
	return dest;
}

function imageAlt(alt: string): string {
	return alt
		.replace(/<\/?([A-Za-z][\w:-]*)[^<>]*>/g, (tag) => (KNOWN_HTML_TAGS.has(tagNameOf(tag)) ? `&lt;${tag.slice(1, -1)}&gt;` : tag))
		.replace(/(\n+\s*)+/g, '\n')
		.replace(/([\\[\]*`~])/g, '\\$1')
		.replace(/_/g, (c, offset: number, whole: string) =>
			/[\p{L}\p{N}]/u.test(whole[offset - 1] ?? '') && /[\p{L}\p{N}]/u.test(whole[offset + 1] ?? '') ? c : '\\_'
		);
}

function imageMarkdown(src: string, alt: string, title: string | null): string {
	const dest = imageDestination(src);
	const titlePart = title ? ` "${title.replace(/(\n+\s*)+/g, '\n').replace(/"/g, '\\"')}"` : '';
	return `![${imageAlt(alt)}](${!dest && titlePart ? '<>' : dest}${titlePart})`;
}

function siblingText(node: Node | null): string {
	return node?.nodeType === 3 ? (node.textContent ?? '') : '';
}

/**
 * True when linkify turns exactly this text into a link to exactly this
 * address, also between the text around it: text typed right after a bare
 * address would otherwise become part of the link.
 */
function isBareAutolink(text: string, href: string, node?: Node): boolean {
	const before = siblingText(node?.previousSibling ?? null).slice(-20);
	const after = siblingText(node?.nextSibling ?? null).slice(0, 40);
	if (node && ((!after && node.nextSibling) || (!before && node.previousSibling))) return false;
	const matches = markdownParser.linkify.match(before + text + after);
	const match = matches?.find((m) => m.index === before.length);
	return match !== undefined && match.lastIndex === before.length + text.length && match.url === href;
}

function referenceForm(node: HTMLElement, content: string, state: ConversionState): string | null {
	const suffix = node.getAttribute('data-pl-ref');
	const references = state.options.references;
	if (suffix === null || !references) return null;
	const label = suffix.length > 2 ? suffix.slice(1, -1) : node.textContent ?? '';
	const href = node.getAttribute('href');
	const title = node.getAttribute('title') ?? '';
	const definition = references[normalizeLabel(label).toUpperCase()] ?? references[normalizeLabel(label)];
	if (!definition && suffix.length <= 2) {
		// The text of a shortcut or collapsed reference is its label: once edited it names no
		// definition, so the definition of its address and title is named.
		for (const d of Object.values(references)) if (d.label !== undefined && d.href === href && (d.title || '') === title) return `[${content}][${d.label}]`;
	}
	if (!definition || definition.href !== href || (definition.title || '') !== title) return null;
	// A collapsed or shortcut reference is looked up by its written text: once that text holds
	// markup (`[**hast**][]`) it names no definition, so the label is written out.
	if (suffix.length <= 2 && normalizeLabel(content) !== normalizeLabel(label)) return `[${content}][${label}]`;
	return `[${content}]${suffix}`;
}

// --- the converter ----------------------------------------------------------------------

const BLANK_BLOCKS = new Set(['DIV', 'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'PRE', 'TABLE', 'TR', 'TH', 'TD', 'HR']);

function onlyContent(node: HTMLElement): boolean {
	let top: HTMLElement = node;
	while (top.parentElement && !top.parentElement.hasAttribute('data-pl-root')) top = top.parentElement;
	const root = top.parentElement;
	return root !== null && root.children.length === 1 && (root.textContent ?? '').trim() === '';
}

function blankReplacement() {
	return (_content: string, node: HTMLElement): string => {
		const name = node.nodeName;
		if (name === 'CODE' && node.getAttribute('data-code-space-only') === 'true') {
			const ticks = '`'.repeat(Number.parseInt(node.getAttribute('data-code-ticks') ?? '1', 10) || 1);
			return `${ticks} ${ticks}`;
		}
		if (name === 'P') return onlyContent(node) ? '' : '\u200B\n\n';
		if (name === 'PRE' && is(node.firstChild, 'CODE')) return codeFence(node.firstChild as HTMLElement);
		if (/^H[1-6]$/.test(name)) return `\n\n${'#'.repeat(Number(name[1]))}\n\n`;
		return BLANK_BLOCKS.has(name) ? '\n\n' : '';
	};
}

function codeFence(code: HTMLElement): string {
	const language = /language-(\S+)/.exec(code.getAttribute('class') ?? '')?.[1] ?? '';
	const text = code.textContent ?? '';
	let size = 3;
	if (text.includes('```')) for (const match of text.matchAll(/^`{3,}/gm)) size = Math.max(size, match[0].length + 1);
	const fence = '`'.repeat(size);
	return text === '' ? `\n\n${fence}${language}\n${fence}\n\n` : `\n\n${fence}${language}\n${text}\n${fence}\n\n`;
}

/** A converter whose rules read the state of the conversion it serves now; `use` hands it the next one. */
interface Converter {
	rules: TreeRules;
	write(root: HTMLElement): string;
	use(next: ConversionState): void;
}

/** A converter configured with the program's rules. */
function buildConverter(initial: ConversionState): Converter {
	let state = initial;
	const rules = new RuleTable();
	const treeRules: TreeRules = {
		find: (node) => rules.find(node),
		blank: blankReplacement(),
		escape: (text) => escapeText(text, state)
	};
	rules.add('paragraph', ['P'], () => true, (content) => `\n\n${content}\n\n`);
	rules.add('lineBreak', ['BR'], () => true, () => '  \n');
	rules.add('horizontalRule', ['HR'], () => true, () => '\n\n---\n\n');
	let word = state.options.durableWord ?? DURABLE_WORD;

	rules.add('blockquote', ['BLOCKQUOTE'], (n) => n.nodeName === 'BLOCKQUOTE', (content) => {
		const body = trimNewlines(content).replace(/\n{3,}/g, '\n\n');
		return `\n\n${body.split('\n').map((l) => (l ? `> ${l}` : '>')).join('\n')}\n\n`;
	});
	rules.add('list', ['UL', 'OL'], (n) => n.nodeName === 'UL' || n.nodeName === 'OL', (content, node) =>
		isNestedList(node) ? `\n${trimNewlines(content)}\n` : `\n\n${trimNewlines(content)}\n\n`
	);
	rules.add('plainListItemCheckboxLiteral', ['LI'], (n) => n.nodeName === 'LI' && n.getAttribute('data-type') !== 'taskItem', (content, node) => {
		const prefix = listMarker(node);
		let body = trimNewlines(content);
		// Only an item that starts with a marked bracket can hold the literal.
		if (body.startsWith(state.mark)) body = body.replace(literalCheckbox(state.mark), '\\[$1]');
		return indentItem(prefix, body, prefix.length, hasNextItem(node));
	});
	rules.add('taskListItems', ['LI'], (n) => n.nodeName === 'LI' && n.getAttribute('data-type') === 'taskItem', (content, node) => {
		const prefix = listMarker(node);
		const box = node.getAttribute('data-checked') === 'true' ? '[x] ' : '[ ] ';
		return indentItem(prefix + box, trimNewlines(content).replace(/^[ \t]+/, ''), prefix.length, hasNextItem(node));
	});
	rules.add('taskCheckboxLabel', ['LABEL', 'INPUT'], isTaskCheckbox, () => '');
	rules.add('fencedCodeContent', ['PRE'], (n) => n.nodeName === 'PRE' && is(n.firstChild, 'CODE'), (_content, node) => codeFence(node.firstChild as HTMLElement));
	rules.add('preformattedText', ['PRE'], (n) => n.nodeName === 'PRE' && !is(n.firstChild, 'CODE'), (_content, node) => {
		const code = node.ownerDocument.createElement('code');
		code.textContent = node.textContent ?? '';
		return codeFence(code);
	});
	rules.add('tableCellLineBreak', ['BR'], (n) => n.nodeName === 'BR' && closestCell(n) !== null, () => '<br>');
	rules.add('tableCellPipes', ['TH', 'TD'], (n) => n.nodeName === 'TH' || n.nodeName === 'TD', (content, node) => {
		const first = node.previousElementSibling === null;
		const text = cellText(content, state);
		if (!text) return first ? '| |' : ' |';
		return `${first ? '| ' : ' '}${text} |`;
	});
	rules.add('tableRow', ['TR'], (n) => n.nodeName === 'TR', (content) => `${content.replace(/\n/g, '')}\n`);
	rules.add('tableHead', ['THEAD'], (n) => n.nodeName === 'THEAD', (content, node) => {
		const cells = [...(node.querySelector('tr')?.children ?? [])];
		return `${content}|${cells.map(separatorCell).join('|')}|\n`;
	});
	rules.add('tableBody', ['TBODY', 'TFOOT'], (n) => n.nodeName === 'TBODY' || n.nodeName === 'TFOOT', (content) => content);
	rules.add('table', ['TABLE'], (n) => n.nodeName === 'TABLE', (content) => `\n\n${trimNewlines(content)}\n\n`);
	rules.add('inlineCodeDelimiter', ['CODE'], (n) => n.nodeName === 'CODE' && !(is(n.parentNode, 'PRE') && !n.previousSibling && !n.nextSibling), (content, node) => {
		const text = content.replace(/\r?\n|\r/g, ' ');
		if (!text) return '';
		const runs = new Set((text.match(/`+/g) ?? []).map((r) => r.length));
		let size = 1;
		while (runs.has(size)) size++;
		const authored = Number.parseInt(node.getAttribute('data-code-ticks') ?? '', 10);
		if (Number.isFinite(authored) && authored > size && !runs.has(authored)) size = authored;
		const pad = /^`|`$/.test(text) || /^ .*\S.* $/.test(text) ? ' ' : '';
		const ticks = '`'.repeat(size);
		return `${ticks}${pad}${text}${pad}${ticks}`;
	});
	rules.add('linkLabelBrackets', ['A'], (n) => n.nodeName === 'A' && Boolean(n.getAttribute('href')), (content, node) => {
		const href = node.getAttribute('href') ?? '';
		const title = node.getAttribute('title');
		const text = node.textContent ?? '';
		if (!title && node.children.length === 0 && (text === href || `mailto:${text}` === href) && isBareAutolink(text, href, node)) return text;
		if (!title && node.children.length === 0 && text === href && /^[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\s]*$/.test(href)) return `<${href}>`;
		// A label starting with `^` would read as a footnote reference.
		const label = content.startsWith('^') ? `\\${content}` : content;
		return referenceForm(node, label, state) ?? `[${label}](${linkDestination(href)}${linkTitle(title)})`;
	});
	rules.add('gfmStrikethroughDelimiter', ['DEL', 'S', 'STRIKE'], (n) => ['DEL', 'S', 'STRIKE'].includes(n.nodeName), (content) => (content.trim() ? `~~${content}~~` : ''));
	rules.add('emphasis', ['EM', 'I'], (n) => n.nodeName === 'EM' || n.nodeName === 'I', (content) => (content.trim() ? `*${content}*` : ''));
	rules.add('strong', ['STRONG', 'B'], (n) => n.nodeName === 'STRONG' || n.nodeName === 'B', (content) => (content.trim() ? `**${content}**` : ''));
	rules.add('interruptingOrderedList', ['OL'], (n) => n.nodeName === 'OL' && n.getAttribute('data-pl-list-gap') === '0', (content, node) => {
		const body = isNestedList(node) ? `\n${trimNewlines(content)}\n` : `\n\n${trimNewlines(content)}\n\n`;
		const topLevel = node.parentElement?.hasAttribute('data-pl-root') ?? false;
		if (state.gapMarkerActive && topLevel && is(node.previousElementSibling, 'P')) return `\n\n${state.placeholder('G')}\n\n${trimNewlines(body)}\n\n`;
		return body;
	});
	rules.add('authoredEscape', ['SPAN'], (n) => n.nodeName === 'SPAN' && n.hasAttribute('data-pl-escape'), (content, node) => {
		if (node.children.length > 0) return content;
		const inCell = closestCell(node) !== null;
		return [...(node.textContent ?? '')]
			.map((c) => (/[!-/:-@[-`{-~]/.test(c) ? (c === '|' && inCell ? '|' : `\\${c}`) : escapeText(c, state)))
			.join('');
	});
	rules.add('taskList', ['UL'], (n) => n.nodeName === 'UL' && n.getAttribute('data-type') === 'taskList', (content, node) =>
		isNestedList(node) ? `\n${trimNewlines(content)}\n` : `\n\n${trimNewlines(content)}\n\n`
	);
	rules.add('emptyParagraph', ['P'], (n) => n.nodeName === 'P' && holdsOnlyBreaks(n), (_c, node) =>
		onlyContent(node) ? '' : '\u200B\n\n'
	);
	rules.add('durableBlockPlaceholder', ['DIV'], (n) => n.nodeName === 'DIV' && n.hasAttribute('data-durable-block'), (_c, node) => {
		const ids = (node.getAttribute('data-token-ids') ?? '').split(',').map((s) => s.trim()).filter((s) => /^\d+$/.test(s)).map(Number);
		const known = state.options.knownDurableIds;
		// A chip without a valid id has nothing to put back: refusing keeps the note intact.
		if (ids.length === 0 || (known && ids.some((id) => !known.has(id)))) throw new HtmlToMarkdownConversionError();
		return `\n\n${ids.map((id) => durableToken(id, word)).join('\n')}\n\n`;
	});
	rules.add('inlineHtmlComment', ['SPAN'], (n) => n.nodeName === 'SPAN' && n.hasAttribute('data-inline-html-comment'), (_c, node) => {
		const source = node.getAttribute('data-comment-source') ?? '';
		const prefix = node.getAttribute('data-comment-prefix') ?? '';
		const suffix = node.getAttribute('data-comment-suffix') ?? '';
		const whole = /^<!--[\s\S]*?-->$/.test(source) && source.indexOf('-->') === source.length - 3;
		if (!whole || source.includes(word) || !/^[ \t]*$/.test(prefix) || !/^[ \t]*$/.test(suffix)) return '';
		return prefix + state.storeTag(source) + suffix;
	});
	rules.add('footnoteReference', ['SUP'], (n) => n.nodeName === 'SUP' && n.getAttribute('data-type') === 'footnoteRef', (_c, node) => {
		const label = node.getAttribute('data-label') ?? '';
		return /^[^\]\s]+$/.test(label) ? `[^${label}]` : '';
	});
	rules.add('atxHeadingNoBlockEscape', HEADINGS, (n) => /^H[1-6]$/.test(n.nodeName), (content, node) => {
		const text = content.replace(/[ \t]*\n+[ \t]*/g, ' ').trim();
		return `\n\n${'#'.repeat(Number(node.nodeName[1]))}${text ? ` ${text}` : ''}\n\n`;
	});
	rules.add('wikiLink', ['SPAN'], (n) => n.nodeName === 'SPAN' && n.getAttribute('data-type') === 'wikiLink', (_c, node) => {
		const text = node.textContent ?? '';
		const target = node.getAttribute('data-target') || text;
		const heading = node.getAttribute('data-heading');
		const full = heading ? `${target}#${heading}` : target;
		return target === text ? `[[${full}]]` : `[[${full}|${text}]]`;
	});
	rules.add('inlineMath', ['SPAN'], (n) => n.nodeName === 'SPAN' && n.hasAttribute('data-math-encoded'), (_c, node) => {
		const source = readMathSource(node);
		return source !== null ? state.storeMath(source) : escapeText(node.textContent ?? '', state);
	});
	rules.add('markdownImage', ['SPAN'], (n) => n.nodeName === 'SPAN' && n.getAttribute('data-type') === 'markdownImage', (_c, node) =>
		imageMarkdown(node.getAttribute('data-src') ?? '', node.getAttribute('data-alt') ?? '', node.getAttribute('data-title'))
	);
	rules.add('rawImage', ['IMG'], (n) => n.nodeName === 'IMG', (_c, node) =>
		imageMarkdown(node.getAttribute('src') ?? '', node.getAttribute('alt') ?? '', node.getAttribute('title'))
	);
	rules.add('dataBlock', ['DIV'], (n) => n.nodeName === 'DIV' && n.getAttribute('data-type') === 'dataBlock', (_c, node) => {
		let config: string;
		try {
			config = decodeURIComponent(node.getAttribute('data-config') ?? '');
		} catch (cause) {
			throw new HtmlToMarkdownConversionError({ cause });
		}
		const kept = state.takeDataBlockSource(config);
		if (kept !== null) return `\n\n${kept}\n\n`;
		try {
			// A payload that no longer validates is refused, never written as nothing.
			return `\n\n${dataBlockFenceFor(config)}\n\n`;
		} catch (cause) {
			throw new HtmlToMarkdownConversionError({ cause });
		}
	});
	return {
		rules: treeRules,
		write: (root) => writeTree(root, treeRules),
		use(next) {
			state = next;
			word = next.options.durableWord ?? DURABLE_WORD;
		}
	};
}

let idle: Converter | null = null;

/** The rules a converter for `state` writes a tree with, on their own. */
export function treeRulesFor(state: ConversionState): TreeRules {
	return buildConverter(state).rules;
}

/**
 * The Markdown of `root`'s children, written by the rules for `state`; the
 * tree's white space is collapsed in place. Building a converter costs about a
 * fifth of a small block's whole conversion, paid per block when a note is
 * converted block by block, so one is kept and handed to each conversion in
 * turn (a conversion inside another gets one of its own).
 */
export function convertTree(state: ConversionState, root: HTMLElement): string {
	const converter = idle ?? buildConverter(state);
	idle = null;
	converter.use(state);
	try {
		return converter.write(root);
	} finally {
		idle = converter;
	}
}
