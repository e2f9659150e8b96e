/**
 * Autosave cost of the editor inside the web view. A 1 MB note made of
 * README-style notes is loaded into an editor with the program's extensions;
 * each round types one character into a different paragraph and times the
 * save (the serializer writing untouched blocks from their source) and the
 * frame that holds it; then, as references in rounds of their own in
 * alternating order, plain turndown of the editor's HTML and a full save that
 * converts every block.
 */
import { Editor } from '../ui/node_modules/@tiptap/core/dist/index.js';
import { TextSelection } from '../ui/node_modules/@tiptap/pm/dist/state/index.js';
import TurndownService from '../ui/node_modules/turndown/lib/turndown.browser.es.js';
import { markdownToEditorHtml } from '../ui/src/markdown/index';
import { editorExtensions } from '../ui/src/editor/extensions/index';
import { bindBlockSources, createIncrementalSerializer } from '../ui/src/editor/incremental-serializer';
import { afterPaint, measureOnLoad, median } from './webview_page';

declare global {
	interface Window {
		NOTE?: string;
	}
}


function time(work: () => void): number {
	const start = performance.now();
	work();
	return performance.now() - start;
}

/** Positions at the end of paragraphs spread through the document. */
function paragraphEnds(editor: Editor, count: number): number[] {
	const ends: number[] = [];
	editor.state.doc.forEach((node, offset) => {
		// After a bare address a typed letter would join the link, so the address is written in angle brackets; not a plain edit.
		if (node.type.name === 'paragraph' && /[a-z.]$/.test(node.textContent) && !/:\/\/\S*$/.test(node.textContent)) ends.push(offset + node.nodeSize - 1);
	});
	const step = Math.max(1, Math.floor(ends.length / count));
	return ends.filter((_, i) => i % step === 0).slice(0, count);
}

async function measure(rounds: number) {
	const text = window.NOTE ?? '';
	const { html, context } = markdownToEditorHtml(text);
	const element = document.createElement('div');
	element.style.cssText = 'height: 760px; overflow: auto; font: 16px/1.5 sans-serif; padding: 0 24px';
	document.body.replaceChildren(element);
	const editor = new Editor({ element, extensions: editorExtensions as never, content: html });
	let bound = false;
	const binding = time(() => {
		bound = bindBlockSources(editor.state.doc, context);
	});
	// A first save comes at least the autosave delay (a second) after the note opened:
	// the tasks the opening left behind have run by then.
	await new Promise((resolve) => setTimeout(resolve, 300));
	const serializer = createIncrementalSerializer();
	let saved = '';
	const first = time(() => {
		saved = serializer.serialize(editor, context).markdown;
	});
	const exact = saved === text;
	const { blockSources: _unused, ...unbound } = context;
	const turndown = new TurndownService();
	const oneBlock: number[] = [];
	const untouched: number[] = [];
	const frames: number[] = [];
	const idleFrames: number[] = [];
	const plain: number[] = [];
	const full: number[] = [];
	// What each save also cost while the page kept the editor's HTML after every save.
	const wholeHtml: number[] = [];
	const ends = paragraphEnds(editor, rounds);
	let shift = 0;
	let onlyTyped = true;
	let firstDifference = '';
	for (let round = 0; round < ends.length; round++) {
		const at = ends[ends.length - 1 - round] ?? 0;
		// The same save with nothing changed since the last one: the cost of writing untouched blocks alone.
		untouched.push(time(() => void serializer.serialize(editor, context)));
		editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)).insertText('Q'));
		shift++;
		await afterPaint();
		const frameStart = performance.now();
		oneBlock.push(
			time(() => {
				saved = serializer.serialize(editor, context).markdown;
			})
		);
		frames.push((await afterPaint()) - frameStart);
		// The same wait with no save in it: what a frame of this page costs on its own.
		const idleStart = performance.now();
		idleFrames.push((await afterPaint()) - idleStart);
		if (onlyTyped && saved.length !== text.length + shift) {
			onlyTyped = false;
			let d = 0;
			while (d < saved.length && saved[d] === text[d]) d++;
			firstDifference = `round ${round}: ${JSON.stringify(text.slice(d - 80, d + 80))} -> ${JSON.stringify(saved.slice(d - 80, d + 80))}`;
		}
	}
	// The references run after the saves, not between them: each leaves megabytes of garbage
	// behind, and its collection landed in the next save's frame, which no autosave pays.
	for (let round = 0; round < ends.length; round++) {
		const references = [
			() => plain.push(time(() => void turndown.turndown(editor.getHTML()))),
			() => wholeHtml.push(time(() => void editor.getHTML())),
			() => full.push(time(() => void createIncrementalSerializer().serialize(editor, unbound)))
		];
		if (round % 2) references.reverse();
		for (const reference of references) {
			reference();
			await afterPaint();
		}
	}
	editor.destroy();
	return {
		size: text.length,
		bound,
		binding,
		exact,
		onlyTyped,
		firstDifference,
		rounds: ends.length,
		first,
		oneBlock: { median: median(oneBlock), max: Math.max(...oneBlock) },
		// Each save in round order (the first is the first save after opening), so a slow one can be traced to its round.
		oneBlockRounds: oneBlock,
		untouched: { median: median(untouched), max: Math.max(...untouched) },
		frame: { median: median(frames), max: Math.max(...frames) },
		frameRounds: frames,
		idleFrame: { median: median(idleFrames), max: Math.max(...idleFrames) },
		plainTurndown: { median: median(plain), max: Math.max(...plain) },
		fullSave: { median: median(full), max: Math.max(...full) },
		wholeHtml: { median: median(wholeHtml), max: Math.max(...wholeHtml) }
	};
}

measureOnLoad(measure, 15);
