/**
 * The editor's tools on a long note inside the web view: find in a 1 MB note
 * (from applying the query to the painted frame with its rail markers, and
 * each Next to its painted frame) beside the plain search of the same text
 * and a bare scroll, and pasting 200 KB of Markdown (from the paste to the
 * painted frame) beside the same HTML inserted into a bare default-set editor.
 */
import { Editor } from '../ui/node_modules/@tiptap/core/dist/index.js';
import StarterKit from '../ui/node_modules/@tiptap/starter-kit/dist/index.js';
import { TableKit } from '../ui/node_modules/@tiptap/extension-table/dist/index.js';
import { TaskItem, TaskList } from '../ui/node_modules/@tiptap/extension-list/dist/index.js';
import { Slice } from '../ui/node_modules/@tiptap/pm/dist/model/index.js';
import { appendMarkdownToEditorContext, cloneEditorMarkdownContext, markdownToEditorHtml, markdownToHtml, type EditorMarkdownContext } from '../ui/src/markdown/index';
import { editorExtensions } from '../ui/src/editor/extensions/index';
import type { DurableBlockStorage } from '../ui/src/editor/extensions/index';
import { findMatches } from '../ui/src/editor/find-matches';
import { createNoteSearchController, type NoteSearchController } from '../ui/src/editor/find/note-search';
import { domPointAt, verticalAt } from '../ui/src/editor/find/dom-positions';
import { createPastePlugin } from '../ui/src/editor/paste/paste-plugin';
import { afterPaint, median, report } from './webview_page';

const params = new URLSearchParams(location.search);
const SIZE = Number(params.get('size') ?? '1000000');
const PASTE = Number(params.get('paste') ?? '200000');
const RUNS = Number(params.get('runs') ?? '5');
const NEXTS = Number(params.get('nexts') ?? '60');

function section(n: number): string {
	const w = `s${n}`;
	return [
		`## Section ${n}`,
		`Paragraph ${w} with *emphasis*, **strong**, \`code\`, a [link](https://example.com/${w}),\na wikilink [[Page ${w}]] and travel to New\nYork in spring.`,
		`- item ${w} one\n- item ${w} two\n  - nested ${w}`,
		`- [ ] task ${w}\n- [x] done ${w}`,
		`> quote ${w}\n> over two lines`,
		`| Name ${w} | Count |\n|---|---:|\n| apples | ${n} |`,
		`\`\`\`js\nconst value${n} = ${n};\n\`\`\``,
		`Plain closing paragraph ${w} about new york.`
	].join('\n\n');
}

function generateNote(size: number, title: string): string {
	let text = `# ${title}\n`;
	for (let n = 0; text.length < size; n++) text += `\n${section(n)}\n`;
	return text;
}

function column(): HTMLDivElement {
	const element = document.createElement('div');
	element.style.cssText = 'height: 760px; overflow: auto; font: 16px/1.5 sans-serif; padding: 0 24px; position: relative';
	document.body.replaceChildren(element);
	return element;
}

function mount(element: HTMLElement, html: string, extensions: unknown[], context?: EditorMarkdownContext): Editor {
	const editor = new Editor({ element, extensions: extensions as never, content: html });
	const storage = (editor.storage as unknown as { durableBlock?: DurableBlockStorage }).durableBlock;
	if (storage && context) {
		storage.getBlockSource = (id) => context.durableBlocks.get(id);
		storage.renderMermaid = () => Promise.resolve(null);
	}
	return editor;
}

/** A stand-in for the page's rail: one positioned element per marker, drawn when the markers change. */
function standInRail(search: NoteSearchController): HTMLElement {
	const rail = document.body.appendChild(document.createElement('div'));
	rail.style.cssText = 'position: fixed; top: 0; right: 0; width: 10px; height: 760px; pointer-events: none';
	let drawn: unknown[] = [];
	search.subscribe((s) => {
		if (s.markers === drawn) return;
		drawn = s.markers;
		rail.replaceChildren(
			...s.markers.map((m) => {
				const el = document.createElement('button');
				el.style.cssText = `position: absolute; left: 1px; width: 8px; border: none; padding: 0; background: #f0b429; top: ${m.top}px; height: ${m.height}px`;
				return el;
			})
		);
	});
	return rail;
}

/** From the query applied to the painted frame that shows the rail's markers; the bar is opened a moment before, as typing the query takes. */
async function applyToMarkers(search: NoteSearchController, rail: HTMLElement, query: string): Promise<{ took: number; frames: number; call: number }> {
	search.openFindBar();
	await new Promise((resolve) => setTimeout(resolve, 300));
	await afterPaint();
	const start = performance.now();
	search.setQuery(query);
	search.applyNow();
	const call = performance.now() - start;
	let frames = 0;
	let end = start;
	while (rail.childElementCount === 0 && frames < 5) {
		end = await afterPaint();
		frames++;
	}
	return { took: end - start, frames, call };
}

async function measureFind() {
	const text = generateNote(SIZE, 'Find benchmark');
	const { html, context } = markdownToEditorHtml(text);
	const container = column();
	const editor = mount(container, html, editorExtensions, context);
	await afterPaint();
	let state = { matchCount: 0, markers: [] as unknown[], currentMatchIndex: -1 };
	const search = createNoteSearchController({
		getEditor: () => editor,
		isReading: () => false,
		getReadingBody: () => null,
		getScrollContainer: () => container
	});
	search.subscribe((s) => (state = s));
	const rail = standInRail(search);
	/** The current match's box in the column's content coordinates. */
	const currentRect = (): DOMRect | null => {
		const range = [...((CSS as unknown as { highlights?: Map<string, Set<Range>> }).highlights?.get('pl-find-current') ?? [])][0];
		if (!range) return null;
		const r = range.getBoundingClientRect();
		const box = container.getBoundingClientRect();
		return new DOMRect(r.left - box.left + container.scrollLeft, r.top - box.top + container.scrollTop, r.width, r.height);
	};
	const figures: Record<string, number[]> = { applyCall: [], apply: [], applyFrames: [], plain: [], onScreen: [], onScreenBare: [], near: [], nearBare: [], far: [], farBare: [] };
	let count = 0;
	let markers = 0;
	const docText = editor.state.doc.textContent;
	/** Scrolls the container from `from` to `to` with nothing else on the page, and times the frame that shows it. */
	const bareScroll = async (from: number, to: number) => {
		container.scrollTop = from;
		await afterPaint();
		const start = performance.now();
		container.scrollTop = to;
		return (await afterPaint()) - start;
	};
	for (let run = 0; run < RUNS; run++) {
		search.clearSearch();
		container.scrollTop = (run * 97_000) % Math.max(1, container.scrollHeight - 760);
		await afterPaint();
		// The reference: the same search over the note's plain text, then a frame.
		let start = performance.now();
		const found = findMatches(docText, 'new  york').length;
		figures.plain!.push((await afterPaint()) - start);
		const applied = await applyToMarkers(search, rail, 'new  york');
		figures.applyCall!.push(applied.call);
		figures.apply!.push(applied.took);
		figures.applyFrames!.push(applied.frames);
		count = state.matchCount;
		markers = state.markers.length;
		if (state.markers.length === 0 || state.matchCount < found / 2) throw new Error(`find gave ${state.matchCount} matches, ${state.markers.length} markers`);
		// Near: each Next goes to the following match, on screen or just below it. Far: the view was scrolled
		// away from the current match first, so Next goes back across the note.
		const near: [number, number][] = [];
		const spots: { a: DOMRect; b: DOMRect; scroll: number }[] = [];
		const far: [number, number][] = [];
		for (let i = 0; i < NEXTS / RUNS; i++) {
			let from = container.scrollTop;
			const before = currentRect();
			start = performance.now();
			search.next();
			const took = (await afterPaint()) - start;
			// A match already in view moves nothing; one just below scrolls a little.
			if (container.scrollTop === from) {
				figures.onScreen!.push(took);
				const after = currentRect();
				if (before && after) spots.push({ a: before, b: after, scroll: from });
			} else {
				figures.near!.push(took);
				near.push([from, container.scrollTop]);
			}
			if (i % 4 === 3) {
				container.scrollTop = (container.scrollTop + container.scrollHeight / 2) % Math.max(1, container.scrollHeight - 760);
				await afterPaint();
				await afterPaint();
				from = container.scrollTop;
				start = performance.now();
				search.next();
				figures.far!.push((await afterPaint()) - start);
				far.push([from, container.scrollTop]);
			}
		}
		// The same scrolls without find, in the same run.
		search.clearSearch();
		await afterPaint();
		for (const [from, to] of near) figures.nearBare!.push(await bareScroll(from, to));
		// The reference of a step that scrolls nothing: the same two places of the view (the match left and the
		// match reached) painted over by two small boxes.
		for (const { a, b, scroll } of spots) {
			const boxes = [a, b].map((r) => {
				const el = container.appendChild(document.createElement('div'));
				el.style.cssText = `position: absolute; pointer-events: none; left: ${r.left}px; top: ${r.top}px; width: ${r.width}px; height: ${r.height}px`;
				return el;
			});
			container.scrollTop = scroll;
			await afterPaint();
			start = performance.now();
			for (const el of boxes) el.style.background = 'rgba(217, 119, 6, 0.5)';
			figures.onScreenBare!.push((await afterPaint()) - start);
			for (const el of boxes) el.remove();
		}
		for (const [from, to] of far) figures.farBare!.push(await bareScroll(from, to));
	}
	rail.remove();
	search.clearSearch();
	await afterPaint();
	// A position near the end of the note mapped onto the page, as each marker and highlight needs.
	const far = editor.state.doc.content.size - 50;
	let t0 = performance.now();
	for (let i = 0; i < 100; i++) editor.view.domAtPos(far - i);
	const domAtPos = (performance.now() - t0) / 100;
	t0 = performance.now();
	for (let i = 0; i < 100; i++) editor.view.coordsAtPos(far - i);
	const coordsAtPos = (performance.now() - t0) / 100;
	t0 = performance.now();
	for (let i = 0; i < 100; i++) domPointAt(editor.view, far - i);
	const ourDomPoint = (performance.now() - t0) / 100;
	t0 = performance.now();
	for (let i = 0; i < 100; i++) verticalAt(editor.view, far - i);
	const ourVertical = (performance.now() - t0) / 100;
	search.dispose();
	editor.destroy();

	// Reading view: find over the same note's reading HTML, beside the plain search of its text.
	const reading = column();
	reading.innerHTML = markdownToHtml(text);
	await afterPaint();
	const readingSearch = createNoteSearchController({
		getEditor: () => null,
		isReading: () => true,
		getReadingBody: () => reading,
		getScrollContainer: () => reading
	});
	const readingRail = standInRail(readingSearch);
	const readingMark: number[] = [];
	const readingPlain: number[] = [];
	const readingText = reading.textContent ?? '';
	for (let run = 0; run < RUNS; run++) {
		readingSearch.clearSearch();
		reading.scrollTop = (run * 97_000) % Math.max(1, reading.scrollHeight - 760);
		await afterPaint();
		await afterPaint();
		const start = performance.now();
		findMatches(readingText, 'new  york');
		readingPlain.push((await afterPaint()) - start);
		readingMark.push((await applyToMarkers(readingSearch, readingRail, 'new  york')).took);
	}
	readingSearch.dispose();
	readingRail.remove();
	const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
	return { ...m, onScreenMax: Math.max(...figures.onScreen!), nearMax: Math.max(...figures.near!), farMax: Math.max(...figures.far!), domAtPos, coordsAtPos, ourDomPoint, ourVertical, blocks: editor.state.doc.childCount, size: text.length, count, markers, readingMark: median(readingMark), readingFirst: readingMark[0], readingPlain: median(readingPlain), applyFirst: figures.apply![0] };
}

async function measurePaste() {
	const note = generateNote(20_000, 'Paste target');
	const pasted = generateNote(PASTE, 'Pasted').replace(/^# Pasted\n/, '');
	const ours: number[] = [];
	const bare: number[] = [];
	const parse: number[] = [];
	const insert: number[] = [];
	for (let run = 0; run < RUNS; run++) {
		{
			const parsed = markdownToEditorHtml(note);
			let context = parsed.context;
			const editor = mount(column(), parsed.html, editorExtensions, context);
			const notices = { error: (m: string) => (console.error(m), ''), info: () => '', success: () => '' };
			editor.registerPlugin(
				createPastePlugin({
					editor: () => editor,
					canStoreImages: () => false,
					storeImage: async () => ({ ok: false, reason: 'no-path' }),
					flush: () => true,
					getContext: () => context,
					setContext: (next) => (context = next),
					notices
				})
			);
			editor.commands.setTextSelection(editor.state.doc.content.size - 1);
			await afterPaint();
			const event = {
				clipboardData: { items: [], getData: (type: string) => (type === 'text/plain' ? pasted : '') },
				preventDefault: () => {}
			} as unknown as ClipboardEvent;
			// Where the time goes: the Markdown rendered into editing HTML alone, then the whole paste before its frame.
			const t0 = performance.now();
			appendMarkdownToEditorContext(pasted, cloneEditorMarkdownContext(context));
			parse.push(performance.now() - t0);
			await afterPaint();
			const start = performance.now();
			const taken = editor.view.someProp('handlePaste', (f) => f(editor.view, event, Slice.empty));
			insert.push(performance.now() - start);
			ours.push((await afterPaint()) - start);
			if (!taken || editor.state.doc.content.size < PASTE / 2) throw new Error('the paste was not taken');
			editor.destroy();
		}
		{
			// The editing kit's stock extensions for what the note holds (tables and tasks too), nothing of ours.
			const editor = mount(column(), markdownToHtml(note), [StarterKit, TableKit, TaskList, TaskItem]);
			editor.commands.setTextSelection(editor.state.doc.content.size - 1);
			await afterPaint();
			const start = performance.now();
			editor.commands.insertContent(markdownToHtml(pasted));
			bare.push((await afterPaint()) - start);
			editor.destroy();
		}
	}
	return { pasted: pasted.length, ours: median(ours), oursMax: Math.max(...ours), bare: median(bare), parse: median(parse), insert: median(insert) };
}

window.addEventListener('load', () => {
	setTimeout(() => {
		(async () => ({ find: await measureFind(), paste: await measurePaste() }))().then(
			(results) => report({ userAgent: navigator.userAgent, results }),
			(error: unknown) => report({ error: error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error) })
		);
	}, 200);
});
