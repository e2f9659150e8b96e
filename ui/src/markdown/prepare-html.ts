/**
 * Tidying the editor's HTML before it is converted: shapes Markdown cannot
 * write (lists and paragraphs in table cells, chips in cells, split formatting)
 * are turned into ones it can, so nothing is dropped on the way.
 */
import type { ConversionState } from './conversion-state';
import { isValidTaskMarker } from './source-positions';
import { timed } from './phases';

const FORMATTING = new Set(['EM', 'I', 'STRONG', 'B', 'S', 'DEL', 'STRIKE']);
const TABLE_PARTS = 'table, thead, tbody, tfoot, tr, th, td';

function children(element: Element): Element[] {
	return [...element.children];
}

function alignmentOf(cell: Element): string {
	const style = (cell.getAttribute('style') ?? '').toLowerCase();
	const fromStyle = /text-align\s*:\s*(left|center|right)/.exec(style)?.[1];
	return fromStyle ?? (cell.getAttribute('align') ?? '').toLowerCase();
}

/** Replaces cell checkboxes by placeholders that the last step turns back into their markers. */
export function replaceCellCheckboxes(root: Element, state: ConversionState): void {
	for (const span of root.querySelectorAll('span[data-type="cellCheckbox"]')) {
		const marker = span.getAttribute('data-marker') ?? '';
		if (!isValidTaskMarker(marker)) throw new Error('Invalid cell checkbox marker');
		span.replaceWith(root.ownerDocument.createTextNode(state.storeCellMarker(marker)));
	}
}

function topLevelBlock(element: Element, root: Element): Element {
	let block = element;
	while (block.parentElement && block.parentElement !== root) block = block.parentElement;
	return block;
}

function prepareCell(cell: Element): void {
	const doc = cell.ownerDocument;
	if (cell.hasAttributes()) {
		cell.removeAttribute('colspan');
		cell.removeAttribute('rowspan');
	}
	// Most cells hold text and inline marks alone, with nothing below to flatten.
	if (!cell.firstElementChild || !cell.querySelector('pre, ul, ol, p')) return;
	for (const pre of [...cell.querySelectorAll('pre')]) {
		const lines = (pre.textContent ?? '').replace(/\n$/, '').split('\n');
		const fragment = doc.createDocumentFragment();
		lines.forEach((line, i) => {
			const code = doc.createElement('code');
			code.textContent = line;
			fragment.append(code);
			if (i < lines.length - 1) fragment.append(doc.createElement('br'));
		});
		if (pre.nextSibling) fragment.append(doc.createElement('br'));
		pre.replaceWith(fragment);
	}
	for (const list of [...cell.querySelectorAll('ul, ol')].reverse()) {
		if (list.getAttribute('data-type') === 'taskList' || list.querySelector('li[data-type="taskItem"]')) continue;
		const ordered = list.tagName === 'OL';
		const reversed = list.hasAttribute('reversed');
		let number = Number(list.getAttribute('start') ?? (reversed ? children(list).length : 1));
		const fragment = doc.createDocumentFragment();
		children(list).forEach((item, i) => {
			const value = item.getAttribute('value');
			if (value !== null && /^-?\d+$/.test(value)) number = Number(value);
			if (i > 0) fragment.append(doc.createElement('br'));
			fragment.append(doc.createTextNode(ordered ? `${number}. ` : '- '));
			for (const p of [...item.querySelectorAll('p')]) p.replaceWith(...p.childNodes);
			fragment.append(...item.childNodes);
			number += reversed ? -1 : 1;
		});
		if (list.nextSibling) fragment.append(doc.createElement('br'));
		list.replaceWith(fragment);
	}
	for (const p of [...cell.querySelectorAll('p')]) {
		const more = p.nextSibling !== null;
		const parts: Node[] = [...p.childNodes];
		if (more) parts.push(doc.createElement('br'));
		p.replaceWith(...parts);
	}
}

/** Tables: one header row, rows in a body, alignment kept, chips moved below the table. */
export function prepareTables(root: Element, parsedFrom?: string): void {
	const doc = root.ownerDocument;
	const moved = new Map<Element, Element[]>();
	const colgroups = mayHold(parsedFrom, /<colgroup/i);
	const chips = mayHold(parsedFrom, /data-durable-block/i);
	for (const table of [...root.querySelectorAll('table')]) {
		if (colgroups) for (const colgroup of [...table.querySelectorAll('colgroup')]) colgroup.remove();
		// One query for every part; rows and sections move below, but no cell comes or goes.
		const parts = [...table.querySelectorAll(TABLE_PARTS)];
		const cells = parts.filter((part) => part.tagName === 'TH' || part.tagName === 'TD');
		for (const cell of cells) {
			// Alignment is read from attributes, which most cells lack.
			const align = cell.hasAttributes() ? alignmentOf(cell) : '';
			if (align) cell.setAttribute('data-pl-align', align);
		}
		for (const part of [table, ...parts]) {
			if (!part.hasAttributes()) continue;
			part.removeAttribute('style');
			part.removeAttribute('width');
		}
		const looseRows = children(table).filter((c) => c.tagName === 'TR');
		if (looseRows.length) {
			const body = doc.createElement('tbody');
			looseRows[0]?.before(body);
			body.append(...looseRows);
		}
		if (!children(table).some((c) => c.tagName === 'THEAD')) {
			const first = table.querySelector('tr');
			if (first) {
				const head = doc.createElement('thead');
				table.prepend(head);
				head.append(first);
			}
		}
		const block = topLevelBlock(table, root);
		for (const chip of chips ? [...table.querySelectorAll('div[data-durable-block]')] : []) {
			const list = moved.get(block) ?? [];
			list.push(chip);
			moved.set(block, list);
			chip.remove();
		}
		for (const cell of cells) prepareCell(cell);
	}
	for (const [block, chips] of moved) block.after(...chips);
}

/** A code span cannot hold formatting: `<code><em>x</em></code>` becomes `<em><code>x</code></em>`. */
export function liftFormattingOutOfCode(root: Element): void {
	for (const code of [...root.querySelectorAll('code')]) {
		if (code.parentElement?.tagName === 'PRE') continue;
		const only = code.childNodes.length === 1 ? code.firstElementChild : null;
		if (only && FORMATTING.has(only.tagName) && !only.hasAttribute('data-type')) {
			const formatting = only.cloneNode(false) as Element;
			code.replaceChildren(...only.childNodes);
			code.replaceWith(formatting);
			formatting.append(code);
			continue;
		}
		// Most code holds its text alone.
		if (!code.firstElementChild) continue;
		for (const nested of [...code.querySelectorAll('em, i, strong, b, s, del, strike')]) nested.replaceWith(...nested.childNodes);
	}
}

function sameFormatting(a: Element, b: Element): boolean {
	return a.tagName === b.tagName && FORMATTING.has(a.tagName) && a.attributes.length === 0 && b.attributes.length === 0;
}

/**
 * The editor keeps a link outside the formatting around it, so `*see [x](u) more*` comes as
 * `<em>see </em><a><em>x</em></a><em> more</em>`, which would be written `*see* [*x*](u) *more*`.
 * A link whose formatting runs on into a neighbour takes the formatting outside, and the
 * merge that follows makes one run of it again.
 */
export function liftFormattingOutOfLinks(root: Element): void {
	for (const link of [...root.querySelectorAll('a')]) {
		const only = link.childNodes.length === 1 ? link.firstElementChild : null;
		if (!only || !FORMATTING.has(only.tagName) || only.attributes.length !== 0) continue;
		const before = link.previousSibling;
		const after = link.nextSibling;
		if (!(before instanceof Element && sameFormatting(before, only)) && !(after instanceof Element && sameFormatting(after, only))) continue;
		const formatting = only.cloneNode(false) as Element;
		link.replaceChildren(...only.childNodes);
		link.replaceWith(formatting);
		formatting.append(link);
	}
}

/**
 * The editor nests bold outside italic, so a word of italic text made bold comes as
 * `<em>some </em><strong><em>examples</em></strong>`, which would be written
 * `*some* ***examples***` (and, with italic text after it, `***examples****`, which
 * reads back as something else). Formatting that holds only other formatting running on
 * into a neighbour swaps places with it, and the merge makes one run of it:
 * `*some **examples***`. True when it swapped.
 */
function liftedOutOfFormatting(outer: Element): boolean {
	const only = outer.childNodes.length === 1 ? outer.firstElementChild : null;
	if (!only || !FORMATTING.has(only.tagName) || only.tagName === outer.tagName || only.attributes.length !== 0 || outer.attributes.length !== 0) return false;
	const before = outer.previousSibling;
	const after = outer.nextSibling;
	if (!(before instanceof Element && sameFormatting(before, only)) && !(after instanceof Element && sameFormatting(after, only))) return false;
	const inner = outer.cloneNode(false) as Element;
	inner.append(...only.childNodes);
	only.replaceChildren(inner);
	outer.replaceWith(only);
	return true;
}

/**
 * Neighbouring `<strong>a</strong><strong>b</strong>` become one element, so no `****` is written;
 * the first round also lifts formatting out of formatting that holds only it.
 */
export function mergeAdjacentFormatting(root: Element): void {
	for (let round = 0; round < 5; round++) {
		let merged = false;
		for (const element of [...root.querySelectorAll('strong, b, em, i, s, del, strike')]) {
			if (round === 0 && liftedOutOfFormatting(element)) {
				merged = true;
				continue;
			}
			const next = element.nextSibling;
			if (next instanceof Element && element.parentNode !== null && sameFormatting(element, next)) {
				element.append(...next.childNodes);
				next.remove();
				merged = true;
			}
		}
		if (!merged) break;
	}
}

function isEmptyItem(item: Element): boolean {
	return (item.textContent ?? '').trim() === '' && !item.querySelector('img, input, video, audio, iframe, embed, object, hr');
}

/** Empty list items get a placeholder, so the converter writes their marker instead of dropping them. */
export function markEmptyListItems(root: Element, state: ConversionState): void {
	const followers = new Set(['H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'TABLE', 'HR']);
	for (const item of [...root.querySelectorAll('li')]) {
		if (!isEmptyItem(item) || item.closest('td, th')) continue;
		const list = item.parentElement;
		const parentItem = list?.parentElement?.closest('li');
		if (parentItem && list === parentItem.firstElementChild) continue;
		if (list && children(list).every(isEmptyItem)) {
			const after = list.nextElementSibling;
			if (after && (followers.has(after.tagName) || after.getAttribute('data-type') === 'taskList')) continue;
		}
		const target = item.querySelector('p') ?? item;
		target.prepend(root.ownerDocument.createTextNode(state.placeholder('E')));
	}
}

/** Space-only code spans carry U+E000 in the editor; it is a blank again here. */
export function restoreSpaceOnlyCode(root: Element): void {
	for (const code of root.querySelectorAll('code[data-code-space-only="true"]')) {
		code.textContent = (code.textContent ?? '').replace(/\uE000/g, ' ');
	}
}

/**
 * Chips and data blocks are written from their attributes alone; their shown
 * text is dropped so the converter does not escape text it will not write.
 */
function dropShownText(root: Element): void {
	for (const element of root.querySelectorAll('div[data-durable-block], div[data-type="dataBlock"]')) {
		element.textContent = '\u00B7';
	}
}

/**
 * Whether the HTML a tree was parsed from can hold what `pattern` finds (it
 * can when there is no such HTML). Each step below searches the whole tree;
 * one search of the text is far cheaper, and most notes lack most elements.
 */
export function mayHold(parsedFrom: string | undefined, pattern: RegExp): boolean {
	return parsedFrom === undefined || pattern.test(parsedFrom);
}

/**
 * All preparation steps, in order. `parsedFrom` is the HTML the tree was
 * parsed from, when the changes since added no elements but paragraphs; a step
 * for elements it does not name is left out. No step makes elements a later
 * step looks for, except code lines from preformatted cells, which hold text alone.
 */
export function prepareHtml(root: Element, state: ConversionState, markEmpty = true, parsedFrom?: string): void {
	const phases = state.options.phases;
	if (mayHold(parsedFrom, /data-durable-block|datablock/i)) timed(phases, 'save:prepare:shownText', () => dropShownText(root));
	if (mayHold(parsedFrom, /<table/i)) timed(phases, 'save:prepare:tables', () => prepareTables(root, parsedFrom));
	if (mayHold(parsedFrom, /data-code-space-only/i)) timed(phases, 'save:prepare:spaceCode', () => restoreSpaceOnlyCode(root));
	if (mayHold(parsedFrom, /<code/i)) timed(phases, 'save:prepare:code', () => liftFormattingOutOfCode(root));
	if (mayHold(parsedFrom, /<(?:strong|b|em|i|s|del|strike)[\s/>]/i)) {
		timed(phases, 'save:prepare:formatting', () => {
			if (mayHold(parsedFrom, /<a[\s>]/i)) liftFormattingOutOfLinks(root);
			mergeAdjacentFormatting(root);
		});
	}
	if (markEmpty && mayHold(parsedFrom, /<li/i)) timed(phases, 'save:prepare:emptyItems', () => markEmptyListItems(root, state));
}
