/**
 * The way back from the editor: converter output plus everything recorded on
 * load (checkbox tables, soft wraps, gaps, preserved blocks, front matter, line
 * endings). A note in canonical form comes back byte for byte; a restore step
 * that cannot prove an equal result leaves the canonical text, never less.
 */
import { restoreLineEndings, type EditorMarkdownContext, type CheckboxTableRecord } from './editor-context';
import { HtmlToMarkdownConversionError, htmlToMarkdown, parseHtmlRoot } from './html-to-markdown';
import { restoreSoftWrapLines } from './soft-wraps';
import { restoreBlockSeparationLines } from './block-separation';
import { RECOVERY_LOG, restoreDurableBlocks } from './preserved-restore';
import { joinFrontmatter } from './frontmatter';
import { parseBlocks } from './markdown-parser';
import { isSafeDestination } from './safe-url';
import { normalizeLabel } from './text-escape';
import { markerStateIndex } from './source-positions';
import { rewriteLinesHolding } from './line-rewrite';
import { timed, type Phases } from './phases';

interface ReferenceInfo {
	refusedLabels: Set<string>;
	/** By normalized label; `label` is the label as the definition writes it. */
	references: Record<string, { href: string; title: string; label?: string }>;
}

const DEFINITION_LABEL = /^ {0,3}\[(?!\^)([^\]\n]+)\]:/gm;

const referenceCache = new WeakMap<ReadonlyMap<number, string>, ReferenceInfo>();

/** Reference definitions among the preserved blocks, and the labels whose links render as text. */
export function referenceInfo(blocks: ReadonlyMap<number, string>): ReferenceInfo {
	const cached = referenceCache.get(blocks);
	if (cached) return cached;
	const sources = [...blocks.values()].filter((s) => s.includes(']:'));
	const env: { references?: Record<string, { href: string; title: string }> } = {};
	if (sources.length) parseBlocks(sources.join('\n\n'), env);
	const references: ReferenceInfo['references'] = env.references ?? {};
	for (const source of sources) {
		for (const m of source.matchAll(DEFINITION_LABEL)) {
			const definition = references[normalizeLabel(m[1]!).toUpperCase()];
			if (definition && definition.label === undefined) definition.label = m[1]!;
		}
	}
	const refusedLabels = new Set<string>();
	for (const [label, { href }] of Object.entries(references)) {
		if (!href.trim() || !isSafeDestination(href)) refusedLabels.add(normalizeLabel(label));
	}
	const info = { refusedLabels, references };
	referenceCache.set(blocks, info);
	return info;
}

// --- checkbox tables -------------------------------------------------------------

const shapeCache = new WeakMap<CheckboxTableRecord, { html: string; shape: string }>();
const shapesByHtml = new Map<string, string>();
const SHAPE_MEMO_LIMIT = 2000;

function resetCheckboxes(element: Element): void {
	untick([...element.querySelectorAll('span[data-type="cellCheckbox"]')]);
}

/** Unticks the cell checkboxes `spans`; the function returned puts back what was there. */
function untick(spans: Element[]): () => void {
	const undo: (() => void)[] = [];
	const putBack = (element: Element, name: string, value: string | null) => {
		undo.push(() => (value === null ? element.removeAttribute(name) : element.setAttribute(name, value)));
	};
	for (const span of spans) {
		const marker = span.getAttribute('data-marker');
		putBack(span, 'data-marker', marker);
		span.setAttribute('data-marker', (marker ?? '').replace(/\[[xX]\]/, '[ ]').replace(/[\u2611\u2612]/, '\u2610'));
		for (const input of span.querySelectorAll('input')) {
			for (const name of ['checked', 'aria-label']) {
				const value = input.getAttribute(name);
				if (value === null) continue;
				putBack(input, name, value);
				input.removeAttribute(name);
			}
		}
	}
	return () => {
		for (const step of undo.reverse()) step();
	};
}

function resetHtml(html: string): string {
	const root = parseHtmlRoot(html);
	resetCheckboxes(root);
	return root.innerHTML;
}

/** A table's Markdown with every box unticked; remembered, since a table rarely changes between saves. */
function shapeOf(reset: string): string {
	let shape = shapesByHtml.get(reset);
	if (shape === undefined) {
		shape = htmlToMarkdown(reset);
		if (shapesByHtml.size >= SHAPE_MEMO_LIMIT) shapesByHtml.clear();
		shapesByHtml.set(reset, shape);
	}
	return shape;
}

function recordedShape(record: CheckboxTableRecord): { html: string; shape: string } {
	let cached = shapeCache.get(record);
	if (!cached) {
		const html = resetHtml(record.html);
		cached = { html, shape: shapeOf(html) };
		shapeCache.set(record, cached);
	}
	return cached;
}

const loadedTables = new WeakMap<CheckboxTableRecord, Element | null>();

/** A record's table as rendered on load, parsed once (null when its HTML is not one element). */
function loadedTable(record: CheckboxTableRecord): Element | null {
	let table = loadedTables.get(record);
	if (table === undefined) {
		const root = parseHtmlRoot(record.html);
		table = root.childNodes.length === 1 ? root.firstElementChild : null;
		loadedTables.set(record, table);
	}
	return table;
}

/** `PLCHECKBOXTABLE`, with `Q`s added until no text holds it; every word built on it is unique too. */
function uniquePrefix(haystacks: string[]): string {
	let prefix = 'PLCHECKBOXTABLE';
	while (haystacks.some((h) => h.includes(prefix))) prefix += 'Q';
	return prefix;
}

/**
 * The text of a tree parsed from `html`, or `html` itself where that holds
 * every word the text holds: only a numeric reference can spell a letter or
 * digit, so without one a word of capitals and digits in the text is in the
 * HTML too. Reading the whole tree's text costs more than that test.
 */
function textForWords(root: HTMLElement, html: string | undefined): string {
	return html !== undefined && !html.includes('&#') ? html : (root.textContent ?? '');
}

/**
 * Tables whose only change is ticked boxes are replaced (in `root`) by
 * placeholders and later by their recorded source with the state characters
 * changed, so a tick changes exactly one character of the file.
 */
export function shieldCheckboxTables(root: HTMLElement, records: CheckboxTableRecord[] | undefined, html?: string): Map<string, string> {
	const sources = new Map<string, string>();
	if (!records?.length) return sources;
	const byId = new Map(records.map((r) => [r.id, r]));
	let prefix: string | null = null;
	let index = 0;
	// Only the blocks that name a record are handed to script; a long note has tens of thousands of others.
	for (const element of [...root.querySelectorAll(':scope > [data-pl-checkbox-source]')]) {
		const id = element.getAttribute('data-pl-checkbox-source');
		const record = id ? byId.get(id) : undefined;
		if (!record || record.offsets.some((o) => o === null) || !record.source) continue;
		const spans = [...element.querySelectorAll('span[data-type="cellCheckbox"]')];
		const markers = spans.map((s) => s.getAttribute('data-marker') ?? '');
		if (markers.length !== record.offsets.length) continue;
		// A table as it was loaded, ticks and all, is compared without being written out or converted.
		if (!element.isEqualNode(loadedTable(record))) {
			const recorded = recordedShape(record);
			// Unticked in place rather than in a copy, and ticked again when it is not the recorded table.
			const tickAgain = untick(spans);
			const current = element.outerHTML;
			if (current !== recorded.html && shapeOf(current) !== recorded.shape) {
				tickAgain();
				continue;
			}
		}
		let source = record.source;
		record.offsets.forEach((entry, n) => {
			if (!entry) return;
			const marker = markers[n] ?? '';
			const state = marker[markerStateIndex(marker)] ?? '';
			source = source.slice(0, entry.offset) + state + source.slice(entry.offset + 1);
		});
		prefix ??= uniquePrefix([textForWords(root, html), ...records.map((r) => r.source)]);
		const word = `${prefix}${index++}END`;
		sources.set(word, source);
		const paragraph = root.ownerDocument.createElement('p');
		paragraph.textContent = word;
		element.replaceWith(paragraph);
	}
	return sources;
}

function unshieldCheckboxTables(text: string, sources: Map<string, string>): string {
	if (!sources.size) return text;
	// Every word shares the prefix before its number; a line without it holds none.
	const wordStart = (sources.keys().next().value ?? '').replace(/\d+END$/, '');
	return rewriteLinesHolding(text, wordStart, (line) => unshieldLine(line, sources));
}

/** A line that is a stand-in word alone (in its quotes and item) as its table's source lines, or null. */
function unshieldLine(line: string, sources: Map<string, string>): string | null {
	const match = /^((?:[ \t]*>)*[ \t]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?)(\S+)[ \t]*$/.exec(line);
	const source = match ? sources.get(match[2] ?? '') : undefined;
	if (!match || source === undefined) return null;
	const prefix = match[1] ?? '';
	const continuation = prefix.replace(/(?:[-*+]|\d{1,9}[.)])(?=[ \t]*$)/, (m) => ' '.repeat(m.length));
	return source
		.split('\n')
		.map((l, i) => `${i === 0 ? prefix : continuation}${l}`.replace(/[ \t]+$/, (ws) => (l ? ws : '')))
		.join('\n');
}

function chipIds(html: string): Set<number> {
	const ids = new Set<number>();
	for (const m of html.matchAll(/data-token-ids="([^"]*)"/g)) {
		for (const part of (m[1] ?? '').split(',')) if (/^\s*\d+\s*$/.test(part)) ids.add(Number(part));
	}
	return ids;
}

/**
 * Editing HTML back to the note's text with the context recorded on load.
 * Throws `HtmlToMarkdownConversionError` when it cannot write a faithful text;
 * the caller must not save then. `phases`, when given, gets each step's time.
 */
export function editorHtmlToMarkdown(html: string, context: EditorMarkdownContext, phases?: Phases): string {
	const present = chipIds(html);
	for (const id of present) {
		if (!context.durableBlocks.has(id)) {
			console.error('[markdown] HTML-to-Markdown conversion failed; refusing to serialize', { htmlBytes: new TextEncoder().encode(html).length, unknownId: id });
			throw new HtmlToMarkdownConversionError();
		}
	}
	const root = timed(phases, 'save:parse', () => parseHtmlRoot(html));
	const shields = timed(phases, 'save:checkboxTables', () => shieldCheckboxTables(root, context.checkboxTables, html));
	const { references } = referenceInfo(context.durableBlocks);
	let text = htmlToMarkdown(
		root,
		{
			references,
			durableWord: context.durableWord,
			knownDurableIds: new Set(context.durableBlocks.keys()),
			...(context.dataBlockSources ? { dataBlockSources: context.dataBlockSources } : {}),
			...(phases ? { phases } : {})
		},
		// The shields put only ASCII words in place of tables.
		html
	);
	text = timed(phases, 'save:unshield', () => unshieldCheckboxTables(text, shields));
	return finishEditorMarkdown(text, context, present, phases);
}

/**
 * The steps after the converter that give the note back its authored form:
 * soft wraps, blank-line gaps, preserved blocks (`present` are the ids whose
 * chips survived), front matter, the final newline and the line endings.
 */
export function finishEditorMarkdown(converted: string, context: EditorMarkdownContext, present: ReadonlySet<number>, phases?: Phases): string {
	// The wraps' lines are handed on as they are, not joined to be split again.
	const wrapped = timed(phases, 'save:softWraps', () => restoreSoftWrapLines(converted, context));
	let text = timed(phases, 'save:blankLines', () =>
		restoreBlockSeparationLines(wrapped, context.authoredBlockSeparation, {
			durableBlocks: context.durableBlocks,
			lossyHtmlBlockIds: context.lossyHtmlBlockIds,
			durableWord: context.durableWord
		})
	);
	const restored = timed(phases, 'save:preserved', () => restoreDurableBlocks(text, context.durableBlocks, present, context.durableWord));
	if (restored.recovered.length) console.warn(RECOVERY_LOG.replace('N', String(restored.recovered.length)), restored.recovered);
	text = joinFrontmatter(context.frontmatter, restored.text);
	if (!text) return '';
	text = context.endsWithNewline ? (text.endsWith('\n') ? text : `${text}\n`) : text.replace(/\n+$/, '');
	return context.eol === '\r\n' ? text.replace(/\n/g, '\r\n') : text;
}

/**
 * The body written from source blocks (preserved blocks already in place) as
 * the note's text: front matter before it exactly as read, then the final
 * newline and the line endings of the note, each unchanged line's own where
 * they are mixed.
 */
export function finishSourceMarkdown(body: string, context: EditorMarkdownContext): string {
	let text = context.frontmatter && body ? context.frontmatter + body : context.frontmatter || body;
	if (!text) return '';
	text = context.endsWithNewline ? (text.endsWith('\n') ? text : `${text}\n`) : text.replace(/\n+$/, '');
	if (context.readEndings !== undefined) return restoreLineEndings(text, context.readEndings, context.eol);
	return context.eol === '\r\n' ? text.replace(/\n/g, '\r\n') : text;
}
