/**
 * Chart and table data blocks: an atom holding the block's YAML, drawn as its
 * chart, with an "Edit data" form while the editor is editable. Every change
 * of the form writes the whole configuration back into the node.
 */
import { Node, mergeAttributes } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { EditorView, NodeView } from '@tiptap/pm/view';
import {
	DATA_BLOCK_LIMITS,
	DATA_BLOCK_TYPES,
	convertDataBlock,
	defaultDataBlock,
	parseDataBlock,
	serializeDataBlock,
	type DataBlock,
	type DataBlockType,
	type DataPoint
} from '../../markdown';
import { renderDataBlockChart } from '../data-chart';
import { dataBlockTrigger } from './triggers';

declare module '@tiptap/core' {
	interface Commands<ReturnType> {
		dataBlock: {
			/** Inserts a starter data block of the type (default "bar"). */
			insertDataBlock: (type?: DataBlockType) => ReturnType;
		};
	}
}

const TYPE_LABELS: Record<DataBlockType, string> = {
	bar: 'Bar chart',
	'stacked-bar': 'Stacked bar',
	line: 'Line chart',
	area: 'Area chart',
	table: 'Table'
};

function readConfig(el: HTMLElement): string {
	const encoded = el.getAttribute('data-config');
	if (encoded === null) return el.textContent ?? '';
	try {
		return decodeURIComponent(encoded);
	} catch {
		return encoded;
	}
}

function tryParse(config: string): DataBlock | null {
	try {
		return parseDataBlock(config);
	} catch {
		return null;
	}
}

function text(value: unknown): string {
	return value === undefined || value === null ? '' : String(value);
}

function readNumber(input: HTMLInputElement): number | null {
	if (!input.value.trim()) return null;
	const n = Number(input.value);
	return Number.isFinite(n) ? n : null;
}

type Rebuild = 'rebuild' | 'keep';

/** The "Edit data" form; `commit` writes a new block, rebuilding the form when asked. */
export class DataBlockForm {
	readonly element: HTMLDetailsElement;
	private body: HTMLElement;
	private block: DataBlock | null = null;
	constructor(
		private doc: Document,
		private commit: (block: DataBlock, rebuild: Rebuild) => void
	) {
		this.element = doc.createElement('details');
		this.element.className = 'pl-data-edit';
		const summary = doc.createElement('summary');
		summary.textContent = 'Edit data';
		this.body = doc.createElement('div');
		this.body.className = 'pl-data-edit-body';
		this.element.append(summary, this.body);
	}

	hasFocus(): boolean {
		return this.element.contains(this.doc.activeElement);
	}

	/** Rebuilds the form for a block (null empties it). */
	build(block: DataBlock | null): void {
		this.block = block ? (structuredClone(block) as DataBlock) : null;
		this.body.replaceChildren();
		if (!this.block) return;
		this.body.append(this.titleField(), this.typeField());
		const b = this.block;
		if (b.type === 'table') this.body.append(this.tableFields(b));
		else if (b.type === 'stacked-bar') this.body.append(this.stackedFields(b));
		else this.body.append(this.pointFields(b));
	}

	private write(rebuild: Rebuild): void {
		if (this.block) this.commit(structuredClone(this.block) as DataBlock, rebuild);
		if (rebuild === 'rebuild') this.build(this.block);
	}

	private el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, textContent?: string): HTMLElementTagNameMap[K] {
		const e = this.doc.createElement(tag);
		if (className) e.className = className;
		if (textContent !== undefined) e.textContent = textContent;
		return e;
	}

	private input(value: string, label: string, onInput: (input: HTMLInputElement) => void, type = 'text'): HTMLInputElement {
		const input = this.el('input');
		input.type = type;
		input.value = value;
		input.setAttribute('aria-label', label);
		input.addEventListener('input', () => onInput(input));
		return input;
	}

	private numberInput(value: unknown, label: string, set: (n: number) => void): HTMLInputElement {
		return this.input(text(value), label, (input) => {
			const n = readNumber(input);
			if (n === null) return;
			set(n);
			this.write('keep');
		}, 'number');
	}

	private button(textContent: string, title: string, onClick: () => void): HTMLButtonElement {
		const button = this.el('button', 'pl-data-button', textContent);
		button.type = 'button';
		button.title = title;
		button.setAttribute('aria-label', title);
		button.addEventListener('click', (e) => {
			e.preventDefault();
			onClick();
		});
		return button;
	}

	/** A "+" button, disabled with a hint at its limit. */
	private addButton(textContent: string, title: string, count: number, limit: number, onClick: () => void): HTMLElement {
		const wrap = this.el('span', 'pl-data-add');
		const button = this.button(textContent, title, () => {
			onClick();
			this.write('rebuild');
		});
		wrap.append(button);
		if (count >= limit) {
			button.disabled = true;
			const reached = `Limit reached (max ${limit})`;
			button.title = reached;
			wrap.append(this.el('span', 'pl-data-limit', reached));
		}
		return wrap;
	}

	private removeButton(title: string, onClick: () => void): HTMLButtonElement {
		return this.button('×', title, () => {
			onClick();
			this.write('rebuild');
		});
	}

	private titleField(): HTMLElement {
		const label = this.el('label', 'pl-data-field');
		label.append(this.el('span', undefined, 'Title'));
		const input = this.input(this.block?.title ?? '', 'Title', (i) => {
			if (!this.block) return;
			const title = i.value.slice(0, DATA_BLOCK_LIMITS.maxTitleLength);
			if (title.trim()) this.block.title = title;
			else delete this.block.title;
			this.write('keep');
		});
		input.maxLength = DATA_BLOCK_LIMITS.maxTitleLength;
		label.append(input);
		return label;
	}

	private typeField(): HTMLElement {
		const label = this.el('label', 'pl-data-field');
		label.append(this.el('span', undefined, 'Type'));
		const select = this.el('select');
		select.setAttribute('aria-label', 'Type');
		for (const type of DATA_BLOCK_TYPES) {
			const option = this.el('option', undefined, TYPE_LABELS[type]);
			option.value = type;
			option.selected = this.block?.type === type;
			select.append(option);
		}
		select.addEventListener('change', () => {
			if (!this.block) return;
			this.block = convertDataBlock(this.block, select.value as DataBlockType);
			this.write('rebuild');
		});
		label.append(select);
		return label;
	}

	private pointFields(b: DataBlock): HTMLElement {
		const list = this.el('div', 'pl-data-points');
		const data = (b.data ??= []);
		data.forEach((point, i) => {
			const row = this.el('div', 'pl-data-row');
			row.append(
				this.input(text(point.label), 'Label', (input) => {
					point.label = input.value;
					this.write('keep');
				}),
				this.numberInput(point.value, 'Value', (n) => (point.value = n)),
				this.removeButton('Remove point', () => data.splice(i, 1))
			);
			list.append(row);
		});
		list.append(
			this.addButton('+ Add point', 'Add point', data.length, DATA_BLOCK_LIMITS.maxPoints, () => {
				data.push({ label: 'New', value: 0 });
				queueMicrotask(() => this.focusLast('.pl-data-points .pl-data-row input[aria-label="Label"]'));
			})
		);
		return list;
	}

	private focusLast(selector: string): void {
		const inputs = this.body.querySelectorAll<HTMLInputElement>(selector);
		inputs[inputs.length - 1]?.focus();
	}

	private tableFields(b: DataBlock): HTMLElement {
		const wrap = this.el('div', 'pl-data-table');
		const columns = (b.columns ??= []);
		const rows = (b.rows ??= []);
		const header = this.el('div', 'pl-data-row pl-data-columns');
		columns.forEach((column, c) => {
			header.append(
				this.input(text(column), 'Column', (input) => {
					columns[c] = input.value;
					this.write('keep');
				}),
				this.removeButton('Remove column', () => {
					columns.splice(c, 1);
					for (const row of rows) if (Array.isArray(row)) row.splice(c, 1);
				})
			);
		});
		header.append(
			this.addButton('+ Col', 'Add column', columns.length, DATA_BLOCK_LIMITS.maxColumns, () => {
				columns.push(`Column ${columns.length + 1}`);
				for (const row of rows) if (Array.isArray(row)) while (row.length < columns.length) row.push('');
			})
		);
		wrap.append(header);
		rows.forEach((row, r) => {
			const line = this.el('div', 'pl-data-row');
			columns.forEach((column, c) => {
				line.append(
					this.input(text(row[c]), text(column) || 'Cell', (input) => {
						const n = input.value.trim() === '' ? NaN : Number(input.value);
						row[c] = Number.isFinite(n) && typeof row[c] === 'number' ? n : input.value;
						this.write('keep');
					})
				);
			});
			line.append(this.removeButton('Remove row', () => rows.splice(r, 1)));
			wrap.append(line);
		});
		wrap.append(
			this.addButton('+ Row', 'Add row', rows.length, DATA_BLOCK_LIMITS.maxRows, () => {
				rows.push(columns.map(() => ''));
			})
		);
		return wrap;
	}

	private stackedFields(b: DataBlock): HTMLElement {
		const wrap = this.el('div', 'pl-data-stacked');
		const series = (b.series ??= []);
		for (const s of series) s.data ??= [];
		const categories = (series[0]?.data ?? []).map((p) => text(p.label));
		const strip = this.el('div', 'pl-data-row pl-data-categories');
		strip.append(this.el('span', undefined, 'Categories'));
		categories.forEach((category, c) => {
			strip.append(
				this.input(category, 'Category', (input) => {
					for (const s of series) {
						const point = s.data?.[c];
						if (point) point.label = input.value;
					}
					this.write('keep');
				}),
				this.removeButton('Remove category', () => {
					for (const s of series) s.data?.splice(c, 1);
				})
			);
		});
		strip.append(
			this.addButton('+ Category', 'Add category', categories.length, DATA_BLOCK_LIMITS.maxPoints, () => {
				const label = `Cat ${categories.length + 1}`;
				for (const s of series) (s.data as DataPoint[]).push({ label, value: 0 });
			})
		);
		wrap.append(strip);
		series.forEach((s, i) => {
			const line = this.el('div', 'pl-data-row pl-data-series');
			line.append(
				this.input(text(s.name), 'Series name', (input) => {
					s.name = input.value;
					this.write('keep');
				}),
				this.removeButton('Remove series', () => series.splice(i, 1))
			);
			categories.forEach((category, c) => {
				const cell = this.el('label', 'pl-data-cell');
				cell.append(this.el('span', undefined, category || `#${c + 1}`));
				cell.append(
					this.numberInput(s.data?.[c]?.value, category || `#${c + 1}`, (n) => {
						const point = s.data?.[c];
						if (point) point.value = n;
						else (s.data as DataPoint[])[c] = { label: category, value: n };
					})
				);
				line.append(cell);
			});
			wrap.append(line);
		});
		wrap.append(
			this.addButton('+ Series', 'Add series', series.length, DATA_BLOCK_LIMITS.maxSeries, () => {
				series.push({ name: `Series ${series.length + 1}`, data: categories.map((label) => ({ label, value: 0 })) });
			})
		);
		return wrap;
	}
}

class DataBlockView implements NodeView {
	dom: HTMLElement;
	private host: HTMLElement;
	private form: DataBlockForm | null = null;
	constructor(
		private node: PmNode,
		private view: EditorView,
		private getPos: () => number | undefined
	) {
		const doc = view.dom.ownerDocument;
		this.dom = doc.createElement('div');
		this.dom.className = 'pl-data-block-node';
		this.dom.setAttribute('data-type', 'dataBlock');
		this.dom.contentEditable = 'false';
		this.host = doc.createElement('div');
		this.host.className = 'pl-data-block-host';
		this.dom.append(this.host);
		this.draw();
		if (view.editable) {
			this.form = new DataBlockForm(doc, (block) => this.writeBack(block));
			this.form.build(tryParse(this.config()));
			this.dom.append(this.form.element);
		}
	}
	private config(): string {
		return this.node.attrs.config as string;
	}
	private draw(): void {
		const doc = this.dom.ownerDocument;
		const block = tryParse(this.config());
		if (!block) {
			const pre = doc.createElement('pre');
			pre.className = 'pl-data-invalid';
			pre.textContent = this.config();
			this.host.replaceChildren(pre);
			return;
		}
		this.host.replaceChildren(renderDataBlockChart(block, doc));
	}
	private writeBack(block: DataBlock): void {
		const pos = this.getPos();
		if (pos === undefined) return;
		const config = serializeDataBlock(block);
		if (config === this.config()) return;
		this.view.dispatch(this.view.state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, config }));
	}
	update(node: PmNode): boolean {
		if (node.type !== this.node.type) return false;
		const changed = node.attrs.config !== this.node.attrs.config;
		this.node = node;
		if (changed) {
			this.draw();
			if (this.form && !this.form.hasFocus()) this.form.build(tryParse(this.config()));
		}
		return true;
	}
	stopEvent(event: Event): boolean {
		return this.form !== null && event.target instanceof globalThis.Node && this.form.element.contains(event.target);
	}
	ignoreMutation(): boolean {
		return true;
	}
}

export const DataBlockNode = Node.create({
	name: 'dataBlock',
	group: 'block',
	atom: true,
	selectable: true,
	draggable: true,
	addAttributes() {
		return { config: { default: '', parseHTML: readConfig, renderHTML: () => ({}) } };
	},
	parseHTML() {
		return [{ tag: 'div[data-type="dataBlock"]' }];
	},
	renderHTML({ node, HTMLAttributes }) {
		const config = node.attrs.config as string;
		return ['div', mergeAttributes(HTMLAttributes, { 'data-type': 'dataBlock', 'data-config': encodeURIComponent(config) }), config];
	},
	renderText({ node }) {
		return node.attrs.config as string;
	},
	addCommands() {
		return {
			insertDataBlock:
				(type: DataBlockType = 'bar') =>
				({ commands }) =>
					commands.insertContent({ type: this.name, attrs: { config: serializeDataBlock(defaultDataBlock(type)) } })
		};
	},
	addNodeView() {
		return ({ node, view, getPos }) => new DataBlockView(node, view, getPos);
	},
	addProseMirrorPlugins() {
		return [dataBlockTrigger()];
	}
});
