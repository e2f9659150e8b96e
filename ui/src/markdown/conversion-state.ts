/**
 * State of one HTML-to-Markdown conversion: the per-run marker character and
 * the texts stored behind the placeholders it forms. The marker is a private-use
 * character absent from the input, so nothing the user typed can pass for one.
 */
import type { DataBlockSourceRecord } from './editor-context';
import type { Phases } from './phases';

export interface ConversionOptions {
	/**
	 * Reference definitions of the note, refused ones included, so literal
	 * brackets are judged as the note reads them; each with its label as written.
	 */
	references?: Record<string, { href: string; title: string; label?: string }>;
	/** Hand-written data blocks, written back while their payload is unchanged. */
	dataBlockSources?: readonly DataBlockSourceRecord[];
	/** The note's placeholder word for preserved-block chips. */
	durableWord?: string;
	/** Ids that chips may name; a chip naming another id refuses the conversion. */
	knownDurableIds?: ReadonlySet<number>;
	/** Gets each step's time, for a benchmark. */
	phases?: Phases;
}

export class ConversionState {
	/** The per-run marker character. */
	readonly mark: string;
	readonly tagSources: string[] = [];
	readonly mathSources: string[] = [];
	readonly cellMarkers: string[] = [];
	readonly options: ConversionOptions;
	private unusedDataSources: Map<string, { sources: string[]; next: number }> | null = null;
	/** True while the ordered-list gap marker is in use. */
	gapMarkerActive = false;

	constructor(input: string, options: ConversionOptions) {
		this.options = options;
		let code = 0xe001;
		while (code <= 0xf8ff && input.includes(String.fromCharCode(code))) code++;
		if (code > 0xf8ff) throw new Error('No free marker character for this conversion');
		this.mark = String.fromCharCode(code);
	}

	/** A literal character the escaping decision resolves later (bare or with a backslash). */
	literal(char: string): string {
		return this.mark + char;
	}

	placeholder(kind: 'T' | 'M' | 'C' | 'E' | 'G', n = 0): string {
		return `${this.mark}${kind}${n}${this.mark}`;
	}

	storeTag(source: string): string {
		this.tagSources.push(source);
		return this.placeholder('T', this.tagSources.length - 1);
	}

	storeMath(source: string): string {
		this.mathSources.push(source);
		return this.placeholder('M', this.mathSources.length - 1);
	}

	storeCellMarker(marker: string): string {
		this.cellMarkers.push(marker);
		return this.placeholder('C', this.cellMarkers.length - 1);
	}

	/** The recorded hand-written source of the next unused data block with this payload, if any. */
	takeDataBlockSource(config: string): string | null {
		// Per configuration, the sources in note order not handed out yet: a note of many charts is not read once per chart.
		if (!this.unusedDataSources) {
			this.unusedDataSources = new Map();
			for (const record of this.options.dataBlockSources ?? []) {
				const queue = this.unusedDataSources.get(record.config);
				if (queue) queue.sources.push(record.source);
				else this.unusedDataSources.set(record.config, { sources: [record.source], next: 0 });
			}
		}
		const queue = this.unusedDataSources.get(config);
		if (!queue || queue.next >= queue.sources.length) return null;
		return queue.sources[queue.next++] ?? null;
	}

	/** Pattern for placeholders of a kind; group 1 is the number. */
	pattern(kind: 'T' | 'M' | 'C' | 'E' | 'G'): RegExp {
		return new RegExp(`${this.mark}${kind}(\\d+)${this.mark}`, 'g');
	}

	/** Puts stored sources back for one kind. */
	restore(text: string, kind: 'T' | 'M', sources: string[] = kind === 'T' ? this.tagSources : this.mathSources): string {
		if (!text.includes(this.mark)) return text;
		return text.replace(this.pattern(kind), (m, n: string) => sources[Number(n)] ?? m);
	}
}
