/**
 * Where a click in the reading view should put the caret once the editor is
 * there: the enclosing block (found again like a scroll anchor) and the
 * number of characters from its start.
 */
import { ANCHOR_TAGS, anchorText, findAnchor, type ModeTransitionAnchor } from './scroll-anchors';

export type StaticCaretTarget = Omit<ModeTransitionAnchor, 'offset'> & { offset: number };

const SELECTOR = ANCHOR_TAGS.join(',');

function caretAt(doc: Document, x: number, y: number): { node: Node; offset: number } | null {
	const withPosition = doc as Document & { caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null };
	if (typeof withPosition.caretPositionFromPoint === 'function') {
		const pos = withPosition.caretPositionFromPoint(x, y);
		if (pos) return { node: pos.offsetNode, offset: pos.offset };
	}
	const withRange = doc as Document & { caretRangeFromPoint?: (x: number, y: number) => Range | null };
	if (typeof withRange.caretRangeFromPoint === 'function') {
		const range = withRange.caretRangeFromPoint(x, y);
		if (range) return { node: range.startContainer, offset: range.startOffset };
	}
	return null;
}

/** The block under the point in the static body and the caret's character offset in it. */
export function staticCaretTarget(body: Element, x: number, y: number): StaticCaretTarget | null {
	const caret = caretAt(body.ownerDocument, x, y);
	if (!caret || !body.contains(caret.node)) return null;
	const start = caret.node.nodeType === Node.ELEMENT_NODE ? (caret.node as Element) : caret.node.parentElement;
	const block = start?.closest(SELECTOR);
	if (!block || !body.contains(block)) return null;
	return blockTarget(body, block, caret);
}

/** The start of the text of `element` (or of the first block holding it), as a caret target. */
export function staticBlockTarget(body: Element, element: Element): StaticCaretTarget | null {
	const block = element.matches(SELECTOR) ? element : element.querySelector(SELECTOR) ?? element.closest(SELECTOR);
	if (!block || !body.contains(block)) return null;
	return blockTarget(body, block, null);
}

function blockTarget(body: Element, block: Element, caret: { node: Node; offset: number } | null): StaticCaretTarget {
	const tag = block.tagName.toLowerCase();
	const text = anchorText(block);
	let depth = 0;
	for (let p = block.parentElement; p && p !== body; p = p.parentElement) if (p.matches(SELECTOR)) depth++;
	const sameTag = [...body.querySelectorAll(tag)];
	const ordinal = sameTag.indexOf(block);
	const textOrdinal = Math.max(0, sameTag.filter((el) => anchorText(el) === text).indexOf(block));
	if (!caret) return { tag, ordinal, text, depth, textOrdinal, offset: 0 };
	const range = body.ownerDocument.createRange();
	range.selectNodeContents(block);
	try {
		range.setEnd(caret.node, caret.offset);
	} catch {
		return { tag, ordinal, text, depth, textOrdinal, offset: 0 };
	}
	return { tag, ordinal, text, depth, textOrdinal, offset: range.toString().length };
}

/** The DOM point in the editor's content for a target recorded in the reading view. */
export function domPointFor(editorRoot: Element, target: StaticCaretTarget): { node: Node; offset: number } | null {
	const block = findAnchor(editorRoot, target);
	if (!block) return null;
	const walker = block.ownerDocument.createTreeWalker(block, NodeFilter.SHOW_TEXT);
	let left = target.offset;
	let last: Text | null = null;
	for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
		last = node;
		if (left <= node.data.length) return { node, offset: left };
		left -= node.data.length;
	}
	return last ? { node: last, offset: last.data.length } : { node: block, offset: 0 };
}
