/**
 * Preserved blocks: Markdown the editor cannot hold (HTML blocks, footnote and
 * link definitions, diagrams, display math, comments) stays in the context and
 * the document holds a locked chip naming it by id. Diagrams and math render
 * live; everything else shows a short description.
 */
import { Node, mergeAttributes } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { Decoration, DecorationSource, EditorView, NodeView } from '@tiptap/pm/view';
import { describePreservedBlock, preservedBlockInner, preservedBlockKind, preservedChipText } from '../../markdown';
import { loadMathRenderer } from '../math-render';
import { renderMermaidSvgIfStillWanted } from '../diagram-render';

/** Draws a diagram; null when the caller stopped wanting it before its turn. Throws on a bad source. */
export type MermaidRenderer = (source: string, stillWanted: () => boolean) => Promise<Element | null>;

export interface DurableBlockStorage {
	getBlockSource: (id: number) => string | undefined;
	isLossyHtmlBlock: (id: number) => boolean;
	onEditSource: ((id: number) => void) | null;
	onMermaidLayoutChanged: (() => void) | null;
	/** Diagrams render through this; the page may replace it (tests, the diagram scheduler). */
	renderMermaid: MermaidRenderer;
	onExpandDiagram: ((svg: Element, source: string) => void) | null;
	views: Set<DurableBlockView>;
	/** Every live view draws again (sources, lossy flags or theme changed). */
	refreshAll(): void;
}

export function parseTokenIds(value: string | null | undefined): number[] {
	return (value ?? '')
		.split(',')
		.map((p) => p.trim())
		.filter((p) => /^\d+$/.test(p))
		.map(Number);
}

const LIVE_KINDS = new Set(['mermaid', 'math', 'katex']);

function firstLine(error: unknown): string {
	const message = error instanceof Error ? error.message : String(error);
	return message.split('\n', 1)[0] ?? '';
}

export class DurableBlockView implements NodeView {
	dom: HTMLElement;
	private pass = 0;
	private drawn = new Set<string>();
	private searchIds: string | null = null;
	private resize: ResizeObserver | null = null;
	constructor(
		private node: PmNode,
		private view: EditorView,
		private storage: DurableBlockStorage,
		decorations: readonly Decoration[]
	) {
		this.dom = view.dom.ownerDocument.createElement('div');
		this.dom.className = 'durable-block';
		this.dom.setAttribute('data-durable-block', '');
		this.dom.contentEditable = 'false';
		storage.views.add(this);
		this.searchIds = searchIdsOf(decorations);
		this.render();
	}

	/** Only a drawn diagram follows the column's size; chips need no observer, and a long note has thousands. */
	private watchSize(): void {
		if (this.resize || typeof ResizeObserver === 'undefined') return;
		this.resize = new ResizeObserver(() => this.storage.onMermaidLayoutChanged?.());
		this.resize.observe(this.dom);
	}

	private ids(): number[] {
		return parseTokenIds(this.node.attrs.tokenIds as string);
	}

	/** Draws every segment again; a diagram drawn in the last pass is drawn again at once. */
	render(): void {
		const pass = ++this.pass;
		const doc = this.dom.ownerDocument;
		const previous = this.drawn;
		this.drawn = new Set();
		this.dom.setAttribute('data-token-ids', this.node.attrs.tokenIds as string);
		const segments: HTMLElement[] = [];
		for (const id of this.ids()) {
			const source = this.storage.getBlockSource(id);
			const segment = doc.createElement('div');
			segment.className = 'durable-block-segment';
			segments.push(segment);
			if (source === undefined) {
				segment.append(this.chip());
				continue;
			}
			const kind = preservedBlockKind(source);
			if (LIVE_KINDS.has(kind) && !this.storage.isLossyHtmlBlock(id)) {
				if (kind === 'mermaid') this.renderMermaid(segment, id, source, pass, previous.has(source));
				else this.renderMath(segment, source);
			} else {
				segment.append(this.contentChip(id, source));
			}
			this.addEditButton(segment, id);
		}
		this.dom.replaceChildren(...segments);
		this.paintSearch();
	}

	private chip(): HTMLElement {
		const chip = this.dom.ownerDocument.createElement('div');
		chip.className = 'durable-block-chip';
		chip.textContent = preservedChipText((this.node.attrs.label as string) || 'Preserved block');
		return chip;
	}

	private contentChip(id: number, source: string): HTMLElement {
		const { text, full, kind } = describePreservedBlock([{ source, lossy: this.storage.isLossyHtmlBlock(id) }]);
		const chip = this.dom.ownerDocument.createElement('div');
		chip.className = 'durable-block-chip durable-block-content';
		chip.setAttribute('data-durable-kind', kind);
		chip.title = full;
		chip.textContent = text;
		return chip;
	}

	private failed(segment: HTMLElement, error: unknown): void {
		const line = this.dom.ownerDocument.createElement('div');
		line.className = 'durable-block-error';
		line.textContent = `⚠ Render failed: ${firstLine(error)}`;
		segment.replaceChildren(this.chip(), line);
	}

	private addEditButton(segment: HTMLElement, id: number): void {
		if (!this.view.editable || !this.storage.onEditSource) return;
		const button = this.dom.ownerDocument.createElement('button');
		button.type = 'button';
		button.className = 'durable-block-edit';
		button.textContent = 'Edit source';
		button.setAttribute('aria-label', 'Edit preserved block source');
		button.addEventListener('click', (e) => {
			e.preventDefault();
			this.storage.onEditSource?.(id);
		});
		segment.append(button);
	}

	private renderMath(segment: HTMLElement, source: string): void {
		const tex = preservedBlockInner(source);
		const holder = this.dom.ownerDocument.createElement('div');
		holder.className = 'durable-block-math';
		holder.textContent = tex;
		segment.prepend(holder);
		const pass = this.pass;
		void loadMathRenderer()
			.then((katex) => {
				if (pass !== this.pass) return;
				const out = this.dom.ownerDocument.createElement('div');
				katex.render(tex, out, { displayMode: true, throwOnError: true, trust: false, strict: 'ignore' });
				holder.replaceChildren(...out.childNodes);
			})
			.catch((error: unknown) => {
				if (pass === this.pass) this.failed(segment, error);
			});
	}

	private renderMermaid(segment: HTMLElement, id: number, source: string, pass: number, drawnBefore: boolean): void {
		const doc = this.dom.ownerDocument;
		const frame = doc.createElement('div');
		frame.className = 'durable-block-diagram mermaid-frame';
		frame.setAttribute('data-mermaid-id', String(id));
		const hidden = doc.createElement('span');
		hidden.className = 'mermaid-source';
		hidden.hidden = true;
		hidden.textContent = preservedBlockInner(source);
		const print = doc.createElement('pre');
		print.className = 'mermaid-print-source';
		print.textContent = preservedBlockInner(source);
		segment.prepend(frame, hidden, print);
		const stillWanted = () => pass === this.pass && this.dom.isConnected !== false;
		const start = () =>
			this.storage
				.renderMermaid(preservedBlockInner(source), stillWanted)
				.then((svg) => {
					if (!svg || pass !== this.pass) return;
					frame.replaceChildren(svg);
					this.drawn.add(source);
					const expand = doc.createElement('button');
					expand.type = 'button';
					expand.className = 'durable-block-expand';
					expand.setAttribute('aria-label', 'Expand diagram');
					expand.textContent = '⤢';
					expand.addEventListener('click', (e) => {
						e.preventDefault();
						this.storage.onExpandDiagram?.(svg, source);
					});
					segment.append(expand);
					this.watchSize();
					this.storage.onMermaidLayoutChanged?.();
				})
				.catch((error: unknown) => {
					if (pass === this.pass) this.failed(segment, error);
				});
		if (drawnBefore) void start();
		else queueMicrotask(() => void (stillWanted() ? start() : undefined));
	}

	private paintSearch(): void {
		for (const frame of this.dom.querySelectorAll('[data-mermaid-id]')) {
			const hit = this.searchIds !== null && this.searchIds.split(',').includes(frame.getAttribute('data-mermaid-id') ?? '');
			frame.classList.toggle('search-highlight', hit);
		}
	}

	update(node: PmNode, decorations: readonly Decoration[], _inner: DecorationSource): boolean {
		if (node.type !== this.node.type) return false;
		const changed = node.attrs.tokenIds !== this.node.attrs.tokenIds || node.attrs.label !== this.node.attrs.label;
		this.node = node;
		const ids = searchIdsOf(decorations);
		if (changed) {
			this.searchIds = ids;
			this.render();
		} else if (ids !== this.searchIds) {
			this.searchIds = ids;
			this.paintSearch();
		}
		return true;
	}

	stopEvent(event: Event): boolean {
		const target = event.target;
		return target instanceof Element && (target.closest('button') !== null || target.closest('.durable-block-diagram') !== null);
	}

	ignoreMutation(): boolean {
		return true;
	}

	destroy(): void {
		this.pass++;
		this.resize?.disconnect();
		this.storage.views.delete(this);
	}
}

function searchIdsOf(decorations: readonly Decoration[]): string | null {
	for (const d of decorations) {
		const spec = (d as unknown as { type?: { attrs?: Record<string, string> } }).type?.attrs;
		const ids = spec?.['data-mermaid-search-ids'];
		if (ids) return ids;
	}
	return null;
}

export const DurableBlock = Node.create<Record<string, never>, DurableBlockStorage>({
	name: 'durableBlock',
	group: 'block',
	atom: true,
	selectable: true,
	draggable: false,
	addStorage() {
		const storage: DurableBlockStorage = {
			getBlockSource: () => undefined,
			isLossyHtmlBlock: () => false,
			onEditSource: null,
			onMermaidLayoutChanged: null,
			renderMermaid: (source, stillWanted) => renderMermaidSvgIfStillWanted(source, stillWanted),
			onExpandDiagram: null,
			views: new Set(),
			refreshAll: () => {
				for (const view of storage.views) view.render();
			}
		};
		return storage;
	},
	addAttributes() {
		return {
			tokenIds: { default: '', parseHTML: (el) => el.getAttribute('data-token-ids') ?? '', renderHTML: () => ({}) },
			label: { default: 'Preserved block', parseHTML: (el) => el.getAttribute('data-durable-label') ?? 'Preserved block', renderHTML: () => ({}) }
		};
	},
	parseHTML() {
		return [{ tag: 'div[data-durable-block]' }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const label = (node.attrs.label as string) || 'Preserved block';
		return [
			'div',
			mergeAttributes(HTMLAttributes, {
				'data-durable-block': '',
				'data-token-ids': node.attrs.tokenIds as string,
				'data-durable-label': label,
				class: 'durable-block-chip',
				contenteditable: 'false'
			}),
			preservedChipText(label)
		];
	},
	renderText({ node }) {
		const sources = parseTokenIds(node.attrs.tokenIds as string).map((id) => this.storage.getBlockSource(id) ?? '');
		return sources.join('\n');
	},
	addNodeView() {
		return ({ node, view, decorations }) => new DurableBlockView(node, view, this.storage, decorations);
	}
});
