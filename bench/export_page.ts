/**
 * PDF and Word export of one real note, timed in the web view: the document
 * writers run in WebKit's JavaScript engine as in the product. The note and
 * the bundled fonts come from the driver (note.js) as globals.
 */
import { buildDocx } from '../ui/src/export/docx-export';
import { buildPdf } from '../ui/src/export/pdf-export';
import { measureOnLoad, median } from './webview_page';

declare global {
	interface Window {
		BENCH_NOTE: string;
		BENCH_FONTS: Record<'regular' | 'bold' | 'italic' | 'mono', string>;
	}
}

function bytesOf(base64: string): Uint8Array {
	return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

async function measure(runs: number) {
	const fonts = Object.fromEntries(Object.entries(window.BENCH_FONTS).map(([k, v]) => [k, bytesOf(v)]));
	const request = { title: 'Benchmark note', content: window.BENCH_NOTE, images: null };
	const common = { loadImage: async () => null, renderDiagram: async () => null, now: () => new Date() };
	const pdf: number[] = [];
	const docx: number[] = [];
	let sizes = { pdf: 0, docx: 0 };
	for (let i = 0; i < runs + 1; i++) {
		// Alternate which writer runs first, so neither always meets a warm engine.
		const order = i % 2 ? ['docx', 'pdf'] : ['pdf', 'docx'];
		for (const kind of order) {
			const t0 = performance.now();
			const out = kind === 'pdf' ? await buildPdf(request, { ...common, fonts: async () => fonts }) : await buildDocx(request, common);
			const ms = performance.now() - t0;
			if (i > 0) (kind === 'pdf' ? pdf : docx).push(ms);
			sizes = { ...sizes, [kind]: out.length };
		}
	}
	return { size: request.content.length, runs, pdf: median(pdf), docx: median(docx), sizes };
}

measureOnLoad(measure);
