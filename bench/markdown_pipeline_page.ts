/**
 * The Markdown pipeline benchmark as it runs inside the web view: generates a
 * note with every construct the pipeline handles, then times loading it
 * (Markdown → editing HTML) and saving it back, beside plain markdown-it on the
 * same text in the same run. Results go to the host through the "bench"
 * message handler as one JSON string.
 */
import MarkdownIt from '../ui/node_modules/markdown-it/dist/markdown-it.mjs';
import TurndownService from '../ui/node_modules/turndown/lib/turndown.browser.es.js';
import { editorHtmlToMarkdown, markdownToEditorHtml } from '../ui/src/markdown/index';
import { generateNote } from './markdown_pipeline_note';
import { median, report } from './webview_page';

function time(runs: number, work: () => void): number {
	work();
	const samples: number[] = [];
	for (let i = 0; i < runs; i++) {
		const start = performance.now();
		work();
		samples.push(performance.now() - start);
	}
	return median(samples);
}

/**
 * Runs the works in turn, round after round, so a swing in the machine's load falls on all of
 * them alike. Each round starts one work further on: a work run always after the same other
 * one would pay for that one's garbage every time.
 */
function alternating(runs: number, works: (() => void)[]): number[][] {
	for (const work of works) work();
	const samples: number[][] = works.map(() => []);
	for (let i = 0; i < runs; i++) {
		for (let k = 0; k < works.length; k++) {
			const w = (i + k) % works.length;
			const start = performance.now();
			(works[w] as () => void)();
			samples[w]?.push(performance.now() - start);
		}
	}
	return samples;
}

interface Figures {
	size: number;
	runs: number;
	markdownItParse: number;
	markdownItRender: number;
	turndown: number;
	load: number;
	save: number;
	editedSave: number;
	exact: boolean;
	editedLinesChanged: number;
	/** Median time of each named step of the whole-note save, over the timed saves. */
	savePhases: Record<string, number>;
	/** Median time of each named step of the load, over the timed loads. */
	loadPhases: Record<string, number>;
	/** Medians over rounds that ran markdown-it's parse and render, the load, and the load lexing every pass whole, in turn. */
	loadOverRender: number;
	wholeLexesOverRender: number;
	/** With a base revision bundled in: its load over markdown-it in the same rounds, and whether its HTML is the same. */
	baseOverRender?: number;
	sameAsBase?: boolean;
	/** Medians over rounds that ran turndown and the saves in turn, each save over that round's turndown. */
	saveRounds: number;
	saveOverTurndown: number;
	editedSaveOverTurndown: number;
	/** With a base revision: its saves in the same rounds, over turndown and the new ones over them, and whether its Markdown is the same. */
	baseSaveOverTurndown?: number;
	baseEditedSaveOverTurndown?: number;
	saveOverBase?: number;
	editedSaveOverBase?: number;
	sameSaveAsBase?: boolean;
}

type Save = typeof editorHtmlToMarkdown;

/**
 * The saves run in turn with turndown, round after round, each divided by the
 * turndown of its own round; a base revision's saves (on its own load's
 * output) run in the same rounds.
 */
function saveRounds(rounds: number, text: string, plainHtml: string, library: TurndownService, html: string, context: Parameters<Save>[1]) {
	const edit = (h: string) => h.replace('Paragraph s3 with', 'Paragraph s3 now with');
	const edited = edit(html);
	const baseLoad = (globalThis as { pellimarBaseLoad?: typeof markdownToEditorHtml }).pellimarBaseLoad;
	const baseSave = (globalThis as { pellimarBaseSave?: Save }).pellimarBaseSave;
	const base = baseLoad && baseSave ? baseLoad(text) : undefined;
	const baseEdited = base ? edit(base.html) : '';
	const works = [
		() => void library.turndown(plainHtml),
		() => void editorHtmlToMarkdown(html, context),
		() => void editorHtmlToMarkdown(edited, context),
		...(base && baseSave ? [() => void baseSave(base.html, base.context), () => void baseSave(baseEdited, base.context)] : [])
	];
	const [turndowns, saves, editedSaves, baseSaves, baseEditedSaves] = alternating(rounds, works) as [number[], number[], number[], number[]?, number[]?];
	const over = (samples: number[], by: number[]) => median(samples.map((ms, i) => ms / (by[i] as number)));
	const figures = { saveRounds: rounds, saveOverTurndown: over(saves, turndowns), editedSaveOverTurndown: over(editedSaves, turndowns) };
	if (!base || !baseSave || !baseSaves || !baseEditedSaves) return figures;
	const same = baseSave(base.html, base.context) === editorHtmlToMarkdown(html, context) && baseSave(baseEdited, base.context) === editorHtmlToMarkdown(edited, context);
	return {
		...figures,
		baseSaveOverTurndown: over(baseSaves, turndowns),
		baseEditedSaveOverTurndown: over(baseEditedSaves, turndowns),
		saveOverBase: over(saves, baseSaves),
		editedSaveOverBase: over(editedSaves, baseEditedSaves),
		sameSaveAsBase: same
	};
}

function measure(size: number, runs: number, rounds: number): Figures {
	const text = generateNote(size);
	const plain = new MarkdownIt({ html: true, linkify: true });
	const markdownItParse = time(runs, () => void plain.parse(text, {}));
	const markdownItRender = time(runs, () => void plain.render(text));
	const plainHtml = plain.render(text);
	const library = new TurndownService();
	const turndown = time(runs, () => void library.turndown(plainHtml));
	let result = markdownToEditorHtml(text);
	const phaseSamples: Record<string, number[]> = {};
	const load = time(runs, () => {
		result = markdownToEditorHtml(text);
		for (const [name, ms] of Object.entries(result.phases)) (phaseSamples[name] ??= []).push(ms);
	});
	const baseLoad = (globalThis as { pellimarBaseLoad?: typeof markdownToEditorHtml }).pellimarBaseLoad;
	// As warmed up as the load timed above, so the engine has compiled both alike.
	if (baseLoad) for (let i = 0; i <= runs; i++) baseLoad(text);
	const [renders, loads, wholeLoads, baseLoads] = alternating(runs, [
		() => void plain.render(text),
		() => void markdownToEditorHtml(text),
		() => void markdownToEditorHtml(text, { wholeLexes: true }),
		...(baseLoad ? [() => void baseLoad(text)] : [])
	]) as [number[], number[], number[], number[] | undefined];
	const overRender = (samples: number[]) => median(samples.map((ms, i) => ms / (renders[i] as number)));
	const loadOverRender = overRender(loads);
	const wholeLexesOverRender = overRender(wholeLoads);
	const base = baseLoad && baseLoads ? { baseOverRender: overRender(baseLoads), sameAsBase: baseLoad(text).html === result.html } : {};
	const loadPhases = Object.fromEntries(Object.entries(phaseSamples).map(([name, samples]) => [name, median(samples)]));
	let back = '';
	const saveSamples: Record<string, number[]> = {};
	const save = time(runs, () => {
		const phases: Record<string, number> = {};
		back = editorHtmlToMarkdown(result.html, result.context, phases);
		for (const [name, ms] of Object.entries(phases)) (saveSamples[name] ??= []).push(ms);
	});
	const savePhases = Object.fromEntries(Object.entries(saveSamples).map(([name, samples]) => [name, median(samples)]));
	const edited = result.html.replace('Paragraph s3 with', 'Paragraph s3 now with');
	let editedBack = '';
	const editedSave = time(runs, () => {
		editedBack = editorHtmlToMarkdown(edited, result.context);
	});
	// Lines of the original that the edited save replaced: all but the common head and tail.
	const before = text.split('\n');
	const after = editedBack.split('\n');
	let head = 0;
	while (head < before.length && before[head] === after[head]) head++;
	let tail = 0;
	while (tail < before.length - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
	const changed = before.length - head - tail;
	const inTurn = saveRounds(rounds, text, plainHtml, library, result.html, result.context);
	return { size: text.length, runs, markdownItParse, markdownItRender, turndown, load, save, editedSave, exact: back === text, editedLinesChanged: changed, loadPhases, savePhases, loadOverRender, wholeLexesOverRender, ...base, ...inTurn };
}

window.addEventListener('load', () => {
	// Let the first paint settle so start-up work does not land in the first sample.
	setTimeout(() => {
		try {
			const query = new URLSearchParams(location.search);
			const runs = Number(query.get('runs') ?? '5');
			const rounds = Number(query.get('saveRounds') ?? String(runs * 2 + 1));
			report({ userAgent: navigator.userAgent, results: [measure(100_000, runs * 2 + 1, rounds * 2 + 1), measure(1_000_000, runs, rounds)] });
		} catch (error) {
			report({ error: String(error instanceof Error ? (error.stack ?? error.message) : error) });
		}
	}, 200);
});
