/**
 * A long note is shown by its first screens first: the editor is built on a
 * prefix of the note's top-level blocks, and the rest is appended in a few
 * large steps between frames. Building and laying out the whole document
 * before anything shows costs seconds on a note of a megabyte.
 *
 * The appended blocks are the very nodes of the document as loaded, so the
 * finished document is bound to the note's source blocks exactly as a
 * document built whole would be. The appends are not edits: nothing to undo,
 * no update event (so nothing marks the note dirty or starts a save). Anything
 * that reads the document for saving finishes the fill first, so a save never
 * sees a short note.
 */
import { Fragment, type Node as PmNode } from '@tiptap/pm/model';
import type { EditorView } from '@tiptap/pm/view';

/** Transactions that append the rest of the note carry this meta. */
export const DOCUMENT_FILL_META = 'documentFill';

export interface FillSizes {
	/** Document size (ProseMirror positions, about the text length) shown at once. */
	first: number;
	/** Size of each later step. */
	step: number;
}

// About three screens of ordinary text at once; the rest in steps large enough
// that their count stays small, as each step lays out again what it appends.
export const DEFAULT_FILL_SIZES: FillSizes = { first: 30_000, step: 250_000 };

/**
 * Where the document is cut: the child counts at the end of the first part and
 * of each later step, ending with the document's own child count. Empty when
 * the document fits in the first part.
 */
export function fillBoundaries(doc: PmNode, sizes: FillSizes = DEFAULT_FILL_SIZES): number[] {
	if (doc.content.size <= sizes.first + sizes.step / 4) return [];
	const cuts: number[] = [];
	let limit = sizes.first;
	let size = 0;
	doc.forEach((child, _offset, index) => {
		size += child.nodeSize;
		if (size >= limit && index + 1 < doc.childCount) {
			cuts.push(index + 1);
			limit = size + sizes.step;
		}
	});
	if (cuts.length === 0) return [];
	cuts.push(doc.childCount);
	return cuts;
}

/** The document of the first part: the whole document's first `count` children. */
export function firstPart(doc: PmNode, count: number): PmNode {
	const children: PmNode[] = [];
	for (let i = 0; i < count; i++) children.push(doc.child(i));
	return doc.type.create(doc.attrs, Fragment.fromArray(children), doc.marks);
}

export interface DocumentFill {
	/** The note's document as loaded, whole. */
	readonly whole: PmNode;
	/** True while some of the note is still to come. */
	readonly pending: boolean;
	/** Appends everything still to come, now. */
	finish(): void;
	/** Stops appending (the editor is gone, or its content was replaced). */
	cancel(): void;
}

export interface FillOptions {
	/** Runs a step later, after the next paint. */
	schedule?: (step: () => void) => void;
	/** Called once the whole note is in (not when cancelled). */
	onDone?: () => void;
	/** Called once when appending stops, whole or cancelled. */
	onStop?: () => void;
}

/** After the next paint: a frame callback runs before it, a task queued from there after it. */
export function afterNextPaint(step: () => void): void {
	if (typeof requestAnimationFrame !== 'function') {
		setTimeout(step, 0);
		return;
	}
	requestAnimationFrame(() => setTimeout(step, 0));
}

/**
 * Appends `whole`'s children from `boundaries[0]` on to the view's document,
 * one step per boundary, each after a paint. The view must show the first
 * `boundaries[0]` children already.
 */
export function startDocumentFill(view: EditorView, whole: PmNode, boundaries: readonly number[], options: FillOptions = {}): DocumentFill {
	const schedule = options.schedule ?? afterNextPaint;
	let next = 1;
	let appended = boundaries[0] ?? whole.childCount;
	let stopped = false;

	const appendUpTo = (end: number) => {
		if (end <= appended) return;
		const nodes: PmNode[] = [];
		for (let i = appended; i < end; i++) nodes.push(whole.child(i));
		appended = end;
		const { tr } = view.state;
		tr.insert(tr.doc.content.size, Fragment.fromArray(nodes));
		view.dispatch(tr.setMeta(DOCUMENT_FILL_META, true).setMeta('addToHistory', false).setMeta('preventUpdate', true));
	};
	const stop = () => {
		if (stopped) return;
		stopped = true;
		options.onStop?.();
	};
	const done = () => {
		stop();
		options.onDone?.();
	};
	const step = () => {
		if (stopped) return;
		if (view.isDestroyed) {
			stop();
			return;
		}
		appendUpTo(boundaries[next++] ?? whole.childCount);
		if (appended >= whole.childCount) done();
		else schedule(step);
	};
	if (appended < whole.childCount) schedule(step);
	else stop();

	return {
		whole,
		get pending() {
			return !stopped;
		},
		finish() {
			if (stopped) return;
			if (!view.isDestroyed) appendUpTo(whole.childCount);
			done();
		},
		cancel() {
			stop();
		}
	};
}
