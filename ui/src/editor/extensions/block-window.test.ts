import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { closeTestEditors, nextFrame, openTestEditor } from '../test-editor';
import { DRAWN_CLASS, WINDOW_MIN_BLOCKS } from './block-window';

afterEach(() => {
	vi.restoreAllMocks();
	closeTestEditors();
});

const VIEW_HEIGHT = 400;
/** Headings are taller than paragraphs, so a wrong count of hidden blocks shows as a wrong height. */
const heightOf = (el: Element) => (el.tagName === 'H2' ? 50 : 20);

function pushed(el: Element, side: 'top' | 'bottom'): number {
	const match = (el.getAttribute('style') ?? '').match(new RegExp(`--pl-pushed-${side}:\\s*([\\d.]+)px`));
	return match ? parseFloat(match[1]!) : 0;
}

/**
 * A stand-in for the web view's layout of the editor's top-level blocks: each
 * drawn block below the one before it (no margins), a hidden one not laid
 * out, a pushed one moved by its push.
 */
let laidOut: { root: HTMLElement; boxes: Map<Element, { top: number; height: number }> } | null = null;

/** Laid out once per task: the editor reads hundreds of boxes in a row. */
function layOut(root: HTMLElement): Map<Element, { top: number; height: number }> {
	if (laidOut?.root !== root) {
		laidOut = { root, boxes: layOutNow(root) };
		queueMicrotask(() => (laidOut = null));
	}
	return laidOut.boxes;
}

function layOutNow(root: HTMLElement): Map<Element, { top: number; height: number }> {
	const boxes = new Map<Element, { top: number; height: number }>();
	const windowed = root.hasAttribute('data-block-window');
	let y = 0;
	for (const el of root.children) {
		if (windowed && !el.classList.contains(DRAWN_CLASS) && !el.classList.contains('ProseMirror-widget')) continue;
		y += pushed(el, 'top');
		boxes.set(el, { top: y, height: heightOf(el) });
		y += heightOf(el) + pushed(el, 'bottom');
	}
	return boxes;
}

/** Where each block would be with every block drawn. */
function fullTops(root: HTMLElement): Map<Element, number> {
	const tops = new Map<Element, number>();
	let y = 0;
	for (const el of root.children) {
		tops.set(el, y);
		y += heightOf(el);
	}
	return tops;
}

function note(blocks: number): string {
	const parts: string[] = [];
	for (let i = 0; i < blocks; i++) parts.push(i % 10 === 0 ? `## Heading ${i}` : `Paragraph ${i}.`);
	return parts.join('\n\n') + '\n';
}

/** A long note in a scrolling box, with the box's layout stood in for. */
async function openWindowed(blocks: number): Promise<{ editor: Editor; scroller: HTMLElement; root: HTMLElement; scrollTo(y: number): Promise<void> }> {
	const { editor } = openTestEditor(note(blocks));
	const root = editor.view.dom as HTMLElement;
	const scroller = document.createElement('div');
	scroller.style.overflowY = 'auto';
	document.body.append(scroller);
	scroller.append(root.parentElement!);
	let scrollTop = 0;
	const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 600, width: 600, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
	vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
		if (this === scroller) return rect(0, VIEW_HEIGHT);
		if (this === root) return rect(-scrollTop, 100000);
		if (this.parentElement === root) {
			const box = layOut(root).get(this);
			return box ? rect(box.top - scrollTop, box.height) : rect(0, 0);
		}
		return rect(0, 0);
	});
	vi.spyOn(HTMLElement.prototype, 'getClientRects').mockImplementation(function (this: HTMLElement) {
		const box = this.getBoundingClientRect();
		return (box.height > 0 ? [box] : []) as unknown as DOMRectList;
	});
	vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
		return this.parentElement === root ? (layOut(root).get(this)?.top ?? 0) : 0;
	});
	vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
		return this === scroller ? VIEW_HEIGHT : 0;
	});
	vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
		return this === scroller ? scrollTop : 0;
	});
	vi.spyOn(HTMLElement.prototype, 'scrollTop', 'set').mockImplementation(function (this: HTMLElement, value: number) {
		if (this === scroller) scrollTop = value;
	});
	// The window starts once the editor sits in a scrolling box.
	editor.view.dispatch(editor.state.tr);
	await nextFrame();
	await nextFrame();
	return {
		editor,
		scroller,
		root,
		async scrollTo(y: number) {
			scrollTop = y;
			scroller.dispatchEvent(new Event('scroll'));
			await nextFrame();
		}
	};
}

/** Blocks drawn, by index. */
function drawnIndices(root: HTMLElement): number[] {
	return [...root.children].flatMap((el, i) => (el.classList.contains(DRAWN_CLASS) ? [i] : []));
}

/** Drawn blocks that do not sit where they would with every block drawn: [index, off by]. */
function misplaced(root: HTMLElement): Array<[number, number]> {
	const full = fullTops(root);
	const boxes = layOut(root);
	const out: Array<[number, number]> = [];
	[...root.children].forEach((el, i) => {
		const box = boxes.get(el);
		if (box && Math.abs(box.top - full.get(el)!) > 0.5) out.push([i, box.top - full.get(el)!]);
	});
	return out;
}

function blockStart(editor: Editor, index: number): number {
	let pos = 0;
	for (let i = 0; i < index; i++) pos += editor.state.doc.child(i).nodeSize;
	return pos;
}

describe('the block window of a long note', () => {
	it('draws only the blocks around the view, each where it would be with every block drawn', async () => {
		const { root, scrollTo } = await openWindowed(2200);
		expect(root.hasAttribute('data-block-window')).toBe(true);
		const middle = fullTops(root).get(root.children[1100]!)!;
		await scrollTo(middle);
		const drawn = drawnIndices(root);
		// The caret's block (the first) and the view with two screens on each side.
		expect(drawn.length).toBeLessThan(200);
		expect(drawn).toContain(0);
		expect(drawn).toContain(1100);
		const near = drawn.filter((i) => i > 0);
		const tops = fullTops(root);
		for (const i of near) expect(Math.abs(tops.get(root.children[i]!)! - middle)).toBeLessThan(4 * VIEW_HEIGHT);
		expect(misplaced(root)).toEqual([]);
	});

	it('leaves a note under the threshold whole', async () => {
		const { root } = await openWindowed(WINDOW_MIN_BLOCKS - 10);
		expect(root.hasAttribute('data-block-window')).toBe(false);
	});

	it('draws the block a selection moves into at once, and keeps the rest in place', async () => {
		const { editor, root, scrollTo } = await openWindowed(2200);
		await scrollTo(fullTops(root).get(root.children[1100]!)!);
		const far = 2150;
		expect(root.children[far]!.classList.contains(DRAWN_CLASS)).toBe(false);
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, blockStart(editor, far) + 3)));
		// No frame in between: the caret is never in a hidden block.
		expect(root.children[far]!.classList.contains(DRAWN_CLASS)).toBe(true);
		await Promise.resolve();
		expect(misplaced(root)).toEqual([]);
	});

	it('draws what an edit far from the view changed until it is measured, then hides it where it was', async () => {
		const { editor, root, scrollTo } = await openWindowed(2200);
		await scrollTo(fullTops(root).get(root.children[1100]!)!);
		const far = 1800;
		editor.view.dispatch(editor.state.tr.insertText('more ', blockStart(editor, far) + 1));
		expect(root.children[far]!.classList.contains(DRAWN_CLASS)).toBe(true);
		await nextFrame();
		await nextFrame();
		expect(root.children[far]!.classList.contains(DRAWN_CLASS)).toBe(false);
		expect(misplaced(root)).toEqual([]);
	});

	it('keeps a block split at the view drawn, and every block below it in place', async () => {
		const { editor, root, scrollTo } = await openWindowed(2200);
		await scrollTo(fullTops(root).get(root.children[1100]!)!);
		const at = blockStart(editor, 1101) + 3;
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)));
		editor.view.dispatch(editor.state.tr.split(at));
		expect(root.children.length).toBe(2201);
		expect(root.children[1101]!.classList.contains(DRAWN_CLASS)).toBe(true);
		expect(root.children[1102]!.classList.contains(DRAWN_CLASS)).toBe(true);
		await nextFrame();
		await nextFrame();
		expect(misplaced(root)).toEqual([]);
		// The caret moved off and the view scrolled away and back: the new block is hidden and drawn again where it belongs.
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 1)));
		await scrollTo(0);
		expect(root.children[1102]!.classList.contains(DRAWN_CLASS)).toBe(false);
		await scrollTo(fullTops(root).get(root.children[1100]!)!);
		expect(root.children[1102]!.classList.contains(DRAWN_CLASS)).toBe(true);
		expect(misplaced(root)).toEqual([]);
	});

	it('writes the same note with blocks hidden', async () => {
		const { editor, root, scrollTo } = await openWindowed(2200);
		const before = editor.getHTML();
		await scrollTo(fullTops(root).get(root.children[1100]!)!);
		expect(editor.getHTML()).toBe(before);
		expect(editor.getHTML()).not.toContain(DRAWN_CLASS);
	});
});
