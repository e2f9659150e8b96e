/**
 * Typing latency of the editor inside the web view: a 1 MB note is loaded
 * into an editor with the program's extensions and into a bare default-set
 * editor beside it (the reference), 200 characters are typed at a caret in the
 * middle of each, and the time from each key to the frame painted after it is
 * measured. Then one autosave conversion of the edited note is timed with the
 * incremental serializer beside a whole-document conversion.
 */
import { Editor } from '../ui/node_modules/@tiptap/core/dist/index.js';
import StarterKit from '../ui/node_modules/@tiptap/starter-kit/dist/index.js';
import { TextSelection } from '../ui/node_modules/@tiptap/pm/dist/state/index.js';
import { editorHtmlToMarkdown, markdownToEditorHtml } from '../ui/src/markdown/index';
import { createIncrementalSerializer, editorExtensions } from '../ui/src/editor/extensions/index';
import type { DurableBlockStorage } from '../ui/src/editor/extensions/index';
import { afterPaint, report } from './webview_page';

const KEYS = Number(new URLSearchParams(location.search).get('keys') ?? '200');

function section(n: number): string {
	const w = `s${n}`;
	return [
		`## Section ${n}`,
		`Paragraph ${w} with *emphasis*, **strong**, \`code\`, a [link](https://example.com/${w}),\na wikilink [[Page ${w}#Part|label]], math $x_${n}^2$ and a note[^${w}].\nIt wraps over three lines and costs $5 and $6.`,
		`- item ${w} one\n- item ${w} two\n  - nested ${w}\n- item ${w} three`,
		`- [ ] task ${w}\n- [x] done ${w}`,
		`1. first ${w}\n2. second ${w}`,
		`> quote ${w}\n> over two lines`,
		`| Name ${w} | Count |\n|---|---:|\n| apples | ${n} |\n| pears | ${n + 1} |`,
		`\`\`\`js\nconst value${n} = ${n};\nconsole.log(value${n});\n\`\`\``,
		n % 20 === 0 ? `\`\`\`data\ntype: bar\ntitle: Chart ${w}\ndata:\n  - label: A\n    value: ${n}\n\`\`\`` : `Plain closing paragraph ${w}.`,
		`<!-- comment ${w} -->`,
		`[^${w}]: Footnote ${w}.`,
		'---'
	].join('\n\n');
}

/** About `size` characters of a note, every section different. */
function generateNote(size: number): string {
	let text = '# Typing benchmark\n';
	for (let n = 0; text.length < size; n++) text += `\n${section(n)}\n`;
	return text;
}

function quantile(values: number[], q: number): number {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1) + 0.5))] ?? 0;
}


function mount(html: string, extensions: unknown[]): Editor {
	const element = document.createElement('div');
	element.style.cssText = 'height: 760px; overflow: auto; font: 16px/1.5 sans-serif; padding: 0 24px';
	document.body.replaceChildren(element);
	return new Editor({ element, extensions: extensions as never, content: html });
}

/** Puts the caret at the end of the paragraph nearest the middle of the document. */
function caretInMiddle(editor: Editor): void {
	editor.view.focus();
	const doc = editor.state.doc;
	let target = -1;
	doc.descendants((node, pos) => {
		if (target >= 0) return false;
		if (pos > doc.content.size / 2 && node.type.name === 'paragraph' && node.textContent.length > 20) {
			target = pos + node.nodeSize - 1;
			return false;
		}
		return true;
	});
	if (target < 0) throw new Error('no paragraph in the middle of the note');
	editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(doc, target)).scrollIntoView());
}

/** Types `KEYS` characters as the browser's text input does and times each to its painted frame. */
async function typeKeys(editor: Editor, script: number[] = []): Promise<number[]> {
	caretInMiddle(editor);
	await afterPaint();
	const view = editor.view;
	const samples: number[] = [];
	for (let i = 0; i < KEYS; i++) {
		const ch = i % 6 === 5 ? ' ' : 'abcdefghij'[i % 10]!;
		const start = performance.now();
		const { from, to } = view.state.selection;
		const insert = () => view.state.tr.insertText(ch, from, to).scrollIntoView();
		if (!view.someProp('handleTextInput', (f) => f(view, from, to, ch, insert))) view.dispatch(insert());
		script.push(performance.now() - start);
		samples.push((await afterPaint()) - start);
	}
	return samples;
}

/** The web view's own floor: the same HTML in a plain editable element, one text node changed per key. */
async function typePlainDom(html: string): Promise<number[]> {
	const element = document.createElement('div');
	element.style.cssText = 'height: 760px; overflow: auto; font: 16px/1.5 sans-serif; padding: 0 24px';
	element.contentEditable = 'true';
	element.innerHTML = html;
	document.body.replaceChildren(element);
	const paragraphs = element.querySelectorAll('p');
	const target = paragraphs[paragraphs.length >> 1]!;
	target.scrollIntoView();
	const text = target.appendChild(document.createTextNode(''));
	await afterPaint();
	const samples: number[] = [];
	for (let i = 0; i < KEYS; i++) {
		const start = performance.now();
		text.data += 'abcdefghij'[i % 10]!;
		samples.push((await afterPaint()) - start);
	}
	return samples;
}

function timeOnce(work: () => void): number {
	const start = performance.now();
	work();
	return performance.now() - start;
}

async function measure() {
	const size = Number(new URLSearchParams(location.search).get('size') ?? '1000000');
	const text = generateNote(size);
	const { html, context } = markdownToEditorHtml(text);

	const floorSamples = await typePlainDom(html);
	const bare = mount(html, [StarterKit]);
	const bareScript: number[] = [];
	const bareSamples = await typeKeys(bare, bareScript);
	bare.destroy();

	// For finding where time goes: ?omit=name,name leaves those extensions out.
	const omit = new Set((new URLSearchParams(location.search).get('omit') ?? '').split(',').filter(Boolean));
	const editor = mount(html, editorExtensions.filter((e) => !omit.has(e.name)));
	// Diagrams are not part of typing; keep their renderer out of the measurement.
	const storage = (editor.storage as unknown as { durableBlock?: DurableBlockStorage }).durableBlock;
	if (storage) {
		storage.getBlockSource = (id) => context.durableBlocks.get(id);
		storage.renderMermaid = () => Promise.resolve(null);
	}
	await afterPaint();
	const exact = editorHtmlToMarkdown(editor.getHTML(), context) === text;
	const script: number[] = [];
	const samples = await typeKeys(editor, script);

	const serializer = createIncrementalSerializer();
	const first = timeOnce(() => serializer.serialize(editor, context));
	const { from } = editor.state.selection;
	editor.view.dispatch(editor.state.tr.insertText('z', from));
	let incremental = '';
	const afterEdit = timeOnce(() => {
		incremental = serializer.serialize(editor, context).markdown;
	});
	const counts = { ...serializer.counts, fallbacks: { ...serializer.counts.fallbacks } };
	let whole = '';
	const getHtml = timeOnce(() => void editor.getHTML());
	const wholeDocument = timeOnce(() => {
		whole = editorHtmlToMarkdown(editor.getHTML(), context);
	});
	editor.destroy();
	return {
		size: text.length,
		keys: KEYS,
		exact,
		floor: { median: quantile(floorSamples, 0.5), p95: quantile(floorSamples, 0.95), max: Math.max(...floorSamples), script: 0 },
		reference: { median: quantile(bareSamples, 0.5), p95: quantile(bareSamples, 0.95), max: Math.max(...bareSamples), script: quantile(bareScript, 0.5) },
		editor: { median: quantile(samples, 0.5), p95: quantile(samples, 0.95), max: Math.max(...samples), script: quantile(script, 0.5) },
		serialize: { first, afterEdit, getHtml, wholeDocument, same: incremental === whole, counts }
	};
}

window.addEventListener('load', () => {
	setTimeout(() => {
		measure().then(
			(results) => report({ userAgent: navigator.userAgent, results }),
			(error: unknown) => report({ error: error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error) })
		);
	}, 200);
});
