/**
 * The reading renderer benchmark as it runs inside the web view: a generated
 * 2 MB note with code, tables, diagrams and math is put into reading mode,
 * and the time from the start to the first frame showing content is timed
 * beside plain markdown-it rendering the same text into the page with
 * innerHTML, in the same run. Results go to the host through the "bench"
 * message handler as one JSON string.
 */
import MarkdownIt from '../ui/node_modules/markdown-it/dist/markdown-it.mjs';
import { mountReadingContent } from '../ui/src/editor/reading-view';
import { createMermaidRenderScheduler } from '../ui/src/editor/diagram-scheduler';
import { median, report } from './webview_page';

/** A note of about `size` characters with the given numbers of rich blocks spread evenly. */
export function generateReadingNote(size: number, counts = { code: 50, tables: 20, diagrams: 10, math: 100 }): string {
	const blocks: string[] = [];
	for (let i = 0; i < counts.code; i++) blocks.push(`\`\`\`ts\nexport function f${i}(a: number): number {\n  // block ${i}\n  return a * ${i} + 1;\n}\n\`\`\``);
	for (let i = 0; i < counts.tables; i++) blocks.push(`| Name ${i} | Count | Note |\n|---|---:|---|\n${Array.from({ length: 8 }, (_, r) => `| row ${r} | ${r * i} | text ${r} |`).join('\n')}`);
	for (let i = 0; i < counts.diagrams; i++) blocks.push(`\`\`\`mermaid\ngraph TD\n  A${i}[Start ${i}] --> B${i}{Check}\n  B${i} -->|yes| C${i}[Done]\n  B${i} -->|no| A${i}\n\`\`\``);
	for (let i = 0; i < counts.math; i += 2) blocks.push(`Math in text $x_{${i}}^2 + y = ${i}$ and a display $$\\sum_{k=0}^{${i}} k^2$$ here.`);
	// Interleave the rich blocks with paragraphs until the size is reached.
	const out: string[] = ['# Reading benchmark'];
	let length = out[0]!.length;
	const paragraphsNeeded = Math.max(1, Math.floor(size / 520));
	const every = Math.max(1, Math.floor(paragraphsNeeded / blocks.length));
	let rich = 0;
	for (let p = 0; length < size; p++) {
		if (p % 40 === 0) out.push(`## Section ${p / 40}`);
		const para = `Paragraph ${p} with *emphasis*, **strong**, \`inline code\` and a [link](https://example.com/${p}). `.repeat(4).trim();
		out.push(para);
		length += para.length + 2;
		if (p % every === 0 && rich < blocks.length) {
			const b = blocks[rich++]!;
			out.push(b);
			length += b.length + 2;
		}
	}
	while (rich < blocks.length) out.push(blocks[rich++]!);
	return out.join('\n\n') + '\n';
}

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));
const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

function freshRoot(): HTMLElement {
	document.body.replaceChildren();
	const root = document.createElement('div');
	root.className = 'note-content prose';
	document.body.append(root);
	return root;
}

/** Time from the start until the frame after the content went in with its layout done. */
async function referenceRun(text: string): Promise<number> {
	const root = freshRoot();
	await frame();
	const start = performance.now();
	const md = new MarkdownIt({ html: true, linkify: true });
	root.innerHTML = md.render(text);
	void root.getBoundingClientRect().height;
	return (await frame()) - start;
}

async function readingRun(text: string): Promise<{ first: number; complete: number }> {
	const root = freshRoot();
	await frame();
	const scheduler = createMermaidRenderScheduler();
	const start = performance.now();
	let completeAt = 0;
	const completed = new Promise<void>((resolve) => {
		const mount = mountReadingContent(root, text, {
			scheduler,
			onComplete: () => {
				completeAt = performance.now();
				resolve();
			}
		});
		void mount;
	});
	void root.getBoundingClientRect().height;
	const first = (await frame()) - start;
	await completed;
	return { first, complete: completeAt - start };
}

async function measure(runs: number) {
	const text = generateReadingNote(2_000_000);
	const reference: number[] = [];
	const first: number[] = [];
	const complete: number[] = [];
	// One warm-up of each, so parsing the libraries does not land in the first sample.
	await referenceRun(text);
	await readingRun(text);
	for (let i = 0; i < runs; i++) {
		await settle();
		reference.push(await referenceRun(text));
		await settle();
		const r = await readingRun(text);
		first.push(r.first);
		complete.push(r.complete);
	}
	// What the note looks like once the lazy renderers had time: counted, not timed. The first
	// diagram is scrolled to, so one diagram renders as a reader would see it.
	document.querySelector('.note-content pre.mermaid-pending')?.scrollIntoView({ block: 'center' });
	await new Promise((resolve) => setTimeout(resolve, 3000));
	const root = document.querySelector('.note-content');
	const rendered = {
		highlighted: root?.querySelectorAll('code.hljs').length ?? 0,
		math: root?.querySelectorAll('[data-math-rendered="true"]').length ?? 0,
		diagrams: root?.querySelectorAll('.note-mermaid svg').length ?? 0,
		tables: root?.querySelectorAll('table').length ?? 0,
		codeBlocks: root?.querySelectorAll('pre').length ?? 0
	};
	return { size: text.length, runs, reference: median(reference), first: median(first), complete: median(complete), rendered };
}

window.addEventListener('load', () => {
	setTimeout(() => {
		const runs = Number(new URLSearchParams(location.search).get('runs') ?? '5');
		measure(runs).then(
			(result) => report({ userAgent: navigator.userAgent, result }),
			(error: unknown) => report({ error: String(error instanceof Error ? (error.stack ?? error.message) : error) })
		);
	}, 200);
});
