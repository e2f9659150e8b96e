/**
 * Puts a note's reading HTML into the page. A long note is inserted a slice
 * at a time, the first screens first, so the reader sees text at once while
 * the rest follows in later tasks; code colours, math and diagrams follow as
 * their renderers load (diagrams only as they near the viewport).
 */
import { addCodeToolbars, enhanceLinks, renderDataBlocks, type ClipboardWriter } from './enhance';
import { highlightCodeBlocks, highlightTargets, loadHighlighter, highlightCodeElement } from './code-highlight';
import { markStaticDurableBlocks, relayoutDiagrams, renderDurableBlocks, diagramScheduler, type MermaidRenderScheduler } from './diagram-scheduler';
import { renderInlineMath } from './math-render';
import { resolveNoteImages, type ImageResolveContext, type ResolveCommand } from './image-resolve';
import { planNoteParts, type RenderNoteOptions } from './render-note';
import { createSanitizeContinuation, footnoteList, sanitizeNoteFragment } from './sanitize';
import { ensureReadingStyles } from './reading-styles';

/** Text (in characters) of the first slice: a few screens, so the first paint stays quick. */
export const FIRST_SLICE_CHARS = 16_000;
/** Text of each later slice; small enough that one slice never holds the page up for long. */
export const LATER_SLICE_CHARS = 120_000;

export interface ReadingMountOptions extends RenderNoteOptions {
	imageResolveContext?: ImageResolveContext | null;
	clipboard?: ClipboardWriter;
	scheduler?: MermaidRenderScheduler;
	resolveCommand?: ResolveCommand;
	/** Called once the first slice is in the page. */
	onFirstContent?: () => void;
	/** Called once every slice is in and the synchronous steps ran. */
	onComplete?: () => void;
}

export interface ReadingMount {
	/** Inserts every remaining slice now (before jumping to an anchor, printing, finding). */
	flush(): void;
	/** Stops further slices and renders; the content already inserted stays. */
	destroy(): void;
	/** Settles when all slices are in and the lazy renderers have run once. */
	readonly done: Promise<void>;
}

function textSize(node: Node): number {
	return node.textContent?.length ?? 0;
}

function takeSlice(nodes: Node[], from: number, budget: number): number {
	let size = 0;
	let end = from;
	while (end < nodes.length && (end === from || size < budget)) {
		size += textSize(nodes[end] as Node);
		end++;
	}
	return end;
}

/** The steps that need no lazily loaded renderer, on nodes not yet in the page. */
function prepareSlice(holder: DocumentFragment, write?: ClipboardWriter): void {
	enhanceLinks(holder);
	markStaticDurableBlocks(holder);
	addCodeToolbars(holder, write);
	renderDataBlocks(holder);
}

/** Runs `work` after the next frame was drawn, in a task of its own, so each slice shows (and input waiting since is handled) before the next one is added. */
export function afterNextFrame(work: () => void): () => void {
	let timer: ReturnType<typeof setTimeout> | undefined;
	if (typeof requestAnimationFrame !== 'function') {
		timer = setTimeout(work, 0);
		return () => clearTimeout(timer);
	}
	const frame = requestAnimationFrame(() => {
		timer = setTimeout(work, 0);
	});
	return () => {
		cancelAnimationFrame(frame);
		clearTimeout(timer);
	};
}

/**
 * Replaces the content of `root` with the rendered note. Everything inserted
 * was sanitised first or is built with DOM calls afterwards.
 */
export function mountReadingContent(root: HTMLElement, markdown: string, options: ReadingMountOptions = {}): ReadingMount {
	const inertImages = options.imageResolveContext ? 'resolvable' : true;
	const parts = planNoteParts(markdown, options);
	const continuation = createSanitizeContinuation();
	const scheduler = options.scheduler ?? diagramScheduler;
	let part = 0;
	let nodes: Node[] = [];
	let next = 0;
	let live = true;
	let finished = false;
	let cancelTask: (() => void) | null = null;
	let resolveDone: () => void = () => {};
	const done = new Promise<void>((resolve) => {
		resolveDone = resolve;
	});

	/** True while nodes or parts are left. */
	const remaining = () => next < nodes.length || part < parts.count;

	const loadPart = () => {
		const fragment = sanitizeNoteFragment(parts.render(part), { inertImages, continuation });
		part++;
		nodes = [...fragment.childNodes];
		next = 0;
	};

	/** Inserts about `budget` characters of text (everything when Infinity). */
	const insert = (budget: number) => {
		const holder = root.ownerDocument.createDocumentFragment();
		let size = 0;
		while (size < budget && remaining()) {
			if (next >= nodes.length) loadPart();
			const end = budget === Infinity ? nodes.length : takeSlice(nodes, next, budget - size);
			for (const node of nodes.slice(next, end)) size += textSize(node);
			holder.append(...nodes.slice(next, end));
			next = end;
		}
		if (!remaining()) {
			const list = footnoteList(root.ownerDocument, continuation.footnotes);
			if (list) holder.append(list);
		}
		prepareSlice(holder, options.clipboard);
		root.append(holder);
	};

	const lazySteps = async () => {
		if (!live) return;
		await resolveNoteImages(root, options.imageResolveContext ?? null, options.resolveCommand);
		if (!live) return;
		renderDurableBlocks(root, (pre) => void highlightFailedBlock(pre), undefined, scheduler);
		await Promise.all([highlightCodeBlocks(root, { yieldEvery: 12 }), renderInlineMath(root)]);
	};

	const finish = () => {
		if (finished) return;
		finished = true;
		cancelTask = null;
		options.onComplete?.();
		void lazySteps().finally(resolveDone);
	};

	const step = () => {
		cancelTask = null;
		if (!live) return;
		insert(LATER_SLICE_CHARS);
		if (remaining()) cancelTask = afterNextFrame(step);
		else finish();
	};

	ensureReadingStyles();
	root.replaceChildren();
	insert(FIRST_SLICE_CHARS);
	// Printing must show the whole note, not the part inserted so far.
	const onPrint = () => flush();
	if (typeof window !== 'undefined') window.addEventListener('beforeprint', onPrint);
	options.onFirstContent?.();
	if (remaining()) {
		cancelTask = afterNextFrame(() => {
			// The visible part gets its colours and math without waiting for the rest of a long note.
			if (live) void Promise.all([highlightCodeBlocks(root, { yieldEvery: 12 }), renderInlineMath(root)]);
			step();
		});
	} else queueMicrotask(() => {
		if (live) finish();
	});

	function flush(): void {
		if (!live || !remaining()) return;
		cancelTask?.();
		cancelTask = null;
		insert(Infinity);
		finish();
	}

	return {
		flush,
		destroy() {
			live = false;
			if (typeof window !== 'undefined') window.removeEventListener('beforeprint', onPrint);
			cancelTask?.();
			cancelTask = null;
			resolveDone();
		},
		done
	};
}

/** A diagram or math block that could not be drawn is shown as highlighted code. */
async function highlightFailedBlock(pre: Element): Promise<void> {
	pre.classList.remove('durable-static');
	pre.classList.add('code-block');
	const target = highlightTargets(pre.parentNode ?? pre).find((t) => t.pre === pre);
	if (!target) return;
	try {
		const hljs = await loadHighlighter();
		pre.setAttribute('data-highlighted', '');
		highlightCodeElement(hljs, pre, target.code);
	} catch {
		// Plain code is still the diagram's source, readable as it is.
	}
	if (!pre.querySelector(':scope > .code-block-toolbar')) addCodeToolbars(pre.parentNode ?? pre);
}

/** Re-lays out rendered diagrams of `root` after the window stopped resizing for 150 ms. */
export function relayoutOnResize(root: ParentNode): () => void {
	let timer: ReturnType<typeof setTimeout> | undefined;
	const onResize = () => {
		clearTimeout(timer);
		timer = setTimeout(() => relayoutDiagrams(root), 150);
	};
	window.addEventListener('resize', onResize);
	return () => {
		clearTimeout(timer);
		window.removeEventListener('resize', onResize);
	};
}
