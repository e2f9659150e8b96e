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
import { Fragment, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import type { Plugin } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { afterPaintedFrames } from '../../shell/painted-frames';
import { appendAllRows, appendRows, cutTable, rowsDone, type TableCut } from './table-fill';

/** Transactions that append the rest of the note carry this meta. */
export const DOCUMENT_FILL_META = 'documentFill';

export interface FillSizes {
	/** Document size (ProseMirror positions, about the text length) shown at once. */
	first: number;
	/** Size of each later step. */
	step: number;
}

// About three screens of ordinary text at once. The engine lays out only what
// a step appends, so a step's time grows with its size; each step also costs
// a pass of the editor over the whole document it holds so far, so much
// smaller steps make the whole take far longer (measured on 1 MB: 2 KB steps
// 76 s in all; 40 KB steps frames of about 1.3x a key typed into the note,
// 20 KB steps about 0.65x a key, both about 18 s in all under load).
export const DEFAULT_FILL_SIZES: FillSizes = { first: 30_000, step: 20_000 };

/** The note's top-level blocks, handed out a part at a time. */
export interface BlockSource {
	/** The next blocks, at least `size` of them unless the note ends first; empty once all were handed out. */
	take(size: number): PmNode[];
	/** True once every block was handed out. */
	readonly done: boolean;
	/** The note's document as loaded, whole (built once; hands nothing out). */
	whole(): PmNode;
	/** The blocks not handed out yet, without handing them out. */
	rest(): PmNode[];
	/**
	 * Works out blocks still to come until the clock (`performance.now()`)
	 * passes `until`, so that `rest` and `whole` find them ready; true once
	 * there is nothing left to work out.
	 */
	parseAhead?(until: number): boolean;
	/** From now on the note as loaded holds `grown` (an equal node) where it held `loaded`. */
	adopt?(loaded: PmNode, grown: PmNode): void;
}

/** A part of the note: its blocks, the last perhaps a long table cut to its first rows. */
export interface FillPart {
	nodes: PmNode[];
	/** The cut table whose other rows are still to come, if any. */
	cut: TableCut | null;
}

/** The next blocks of `source`, about `size` of them; a long table that would overfill the part (by steps of `step`) is cut. */
export function takePart(source: BlockSource, size: number, step: number): FillPart {
	const nodes = source.take(size);
	const last = nodes[nodes.length - 1];
	if (!last || size === Infinity) return { nodes, cut: null };
	let before = 0;
	for (let i = 0; i < nodes.length - 1; i++) before += nodes[i]!.nodeSize;
	const cut = cutTable(last, size - before, step);
	if (!cut) return { nodes, cut: null };
	nodes[nodes.length - 1] = cut.node;
	return { nodes, cut: cut.cut };
}

/** A source over a document already built. */
export function documentSource(doc: PmNode): BlockSource {
	let next = 0;
	return {
		take(size) {
			const nodes: PmNode[] = [];
			let taken = 0;
			while (next < doc.childCount && taken < size) {
				const child = doc.child(next++);
				nodes.push(child);
				taken += child.nodeSize;
			}
			return nodes;
		},
		get done() {
			return next >= doc.childCount;
		},
		whole: () => doc,
		rest() {
			const nodes: PmNode[] = [];
			for (let i = next; i < doc.childCount; i++) nodes.push(doc.child(i));
			return nodes;
		}
	};
}

/** The document of the given top-level blocks. */
export function documentOf(schema: Schema, nodes: readonly PmNode[]): PmNode {
	return schema.topNodeType.create(null, Fragment.fromArray(nodes as PmNode[]));
}

export interface DocumentFill {
	/** True while some of the note is still to come. */
	readonly pending: boolean;
	/** Appends everything still to come, now. */
	finish(): void;
	/**
	 * The document as it will be once everything still to come is in, without
	 * appending it to the view: what a save writes while the note fills in.
	 */
	preview(): PmNode;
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
	/** A table the view shows by its first rows only, whose other rows come first. */
	cut?: TableCut | null;
	/** Other work a step may do in place of appending; true when it did some. */
	instead?: () => boolean;
}

/** Takes what the user just typed or where they just put the caret into the editor's state. */
function flushPendingInput(view: EditorView): void {
	(view as unknown as { domObserver?: { flush(): void } }).domObserver?.flush();
}

const quieted = new WeakSet<Plugin>();

/**
 * The plugins' follow-up transactions (repairs, autolinks, table fixes) are
 * not asked for on appends: the appended blocks are the note as loaded, which
 * the editor takes as it is when it is built whole, and asking costs every
 * step a walk of each plugin over what it appended.
 */
export function quietFollowUps(plugins: readonly Plugin[]): void {
	for (const plugin of plugins) {
		const append = plugin.spec.appendTransaction;
		if (!append || quieted.has(plugin)) continue;
		quieted.add(plugin);
		plugin.spec.appendTransaction = (transactions, oldState, state) =>
			transactions.every((tr) => tr.getMeta(DOCUMENT_FILL_META) === true) ? null : append.call(plugin, transactions, oldState, state);
	}
}

/**
 * Appends what `source` still holds to the view's document, about `step` of it
 * after each paint. The view shows what the source handed out before.
 */
export function startDocumentFill(view: EditorView, source: BlockSource, step: number, options: FillOptions = {}): DocumentFill {
	// After the next paint, however long the window takes to paint it.
	const schedule = options.schedule ?? ((step: () => void) => afterPaintedFrames(1, step));
	let stopped = false;
	let cut = options.cut ?? null;
	quietFollowUps(view.state.plugins);
	const whole = () => source.done && !cut;

	const append = (size: number) => {
		// A caret just placed or a key just typed may not have reached the editor's
		// state yet; read it first, or the append would put the old one back.
		flushPendingInput(view);
		let room = size;
		// Taken before the transaction is begun: taking may put the shown blocks right first (a first screen).
		let part = cut ? null : takePart(source, room, step);
		const { tr } = view.state;
		if (cut) {
			const rows = appendRows(tr, cut, size);
			room -= rows.size;
			if (rowsDone(cut)) {
				if (rows.grown) source.adopt?.(cut.loaded, rows.grown);
				cut = null;
				if (room > 0) part = takePart(source, room, step);
			}
		}
		if (part) {
			if (part.nodes.length) tr.insert(tr.doc.content.size, Fragment.fromArray(part.nodes));
			cut = part.cut;
		}
		if (!tr.docChanged) return;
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
	const run = () => {
		if (stopped) return;
		if (view.isDestroyed) {
			stop();
			return;
		}
		if (!options.instead?.()) append(step);
		if (whole()) done();
		else schedule(run);
	};
	if (whole()) stop();
	else schedule(run);

	return {
		get pending() {
			return !stopped;
		},
		finish() {
			if (stopped) return;
			if (!view.isDestroyed) append(Infinity);
			done();
		},
		preview() {
			if (stopped || view.isDestroyed) return view.state.doc;
			// First: the whole parse of a first screen may still put the shown blocks right.
			const rest = source.rest();
			flushPendingInput(view);
			const { tr } = view.state;
			if (cut) appendAllRows(tr, cut);
			if (rest.length) tr.insert(tr.doc.content.size, Fragment.fromArray(rest));
			return tr.doc;
		},
		cancel() {
			stop();
		}
	};
}
