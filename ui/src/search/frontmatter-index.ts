/**
 * What the front matter of every indexed file holds, key by key, so that
 * `key:value` filters can be answered without reading any file, and the
 * search box can offer the values a key already has.
 */
import { extractFrontmatterYaml, splitFrontmatter } from '../markdown/frontmatter';
import { parseUserYaml } from '../markdown/user-yaml';
import type { FrontmatterFilter } from './query';

export interface FieldStats {
	/** Files having the key. */
	docCount: number;
	/** Value → number of files having it. */
	valueCounts: Map<string, number>;
	distinctCount: number;
	/** Sum of the value counts. */
	occurrences: number;
}

type Fields = Map<string, string[]>;

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A YYYY-MM-DD string naming a real calendar day, as UTC midnight; null for anything else. */
export function calendarDate(value: string): number | null {
	const match = DATE.exec(value);
	if (match === null) return null;
	const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
	const time = Date.UTC(year, month - 1, day);
	const date = new Date(time);
	if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
	return time;
}

/** Today's local calendar date, as UTC midnight (what "today" in a filter means). */
export function todayAsUtc(now: Date): number {
	return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
}

function scalarText(value: unknown): string | null {
	if (typeof value === 'string') return value;
	if (typeof value === 'number' || typeof value === 'boolean') return String(value);
	return null;
}

/**
 * The keys and values of a text's front matter; empty for none, bad YAML or
 * a non-mapping. A YAML data file is its own front matter: its top-level
 * mapping is read unless it opens with a fenced block.
 */
export function frontmatterFields(content: string, wholeYaml = false): Fields {
	const fields: Fields = new Map();
	const fenced = extractFrontmatterYaml(splitFrontmatter(content).frontmatter);
	const yaml = wholeYaml && fenced.trim() === '' ? content : fenced;
	if (yaml.trim() === '') return fields;
	let data: unknown;
	try {
		data = parseUserYaml(yaml);
	} catch {
		return fields;
	}
	if (data === null || typeof data !== 'object' || Array.isArray(data)) return fields;
	for (const [key, value] of Object.entries(data as Record<string, unknown>)) {
		const values = new Set<string>();
		if (Array.isArray(value)) {
			for (const item of value) {
				const text = scalarText(item);
				if (text !== null) values.add(text);
			}
		} else {
			const text = scalarText(value);
			if (text !== null) values.add(text);
		}
		if (values.size > 0) fields.set(key, [...values]);
	}
	return fields;
}

export class FrontmatterFieldIndex {
	private readonly files = new Map<string, Fields>();
	private allStats: Map<string, FieldStats> | null = null;
	private excluding: { id: string; stats: Map<string, FieldStats> } | null = null;
	private readonly onChange: () => void;

	/** `onChange` runs after every change of what the index holds (the sidebar recomputes its chips). */
	constructor(onChange: () => void = () => {}) {
		this.onChange = onChange;
	}

	/** Indexes a file's fields; `wholeYaml` for YAML data files. */
	set(id: string, content: string, wholeYaml = false): void {
		const fields = frontmatterFields(content, wholeYaml);
		if (fields.size === 0) {
			if (this.files.delete(id)) this.invalidate();
			return;
		}
		this.files.set(id, fields);
		this.invalidate();
	}

	remove(id: string): void {
		if (this.files.delete(id)) this.invalidate();
	}

	clear(): void {
		this.files.clear();
		this.invalidate();
	}

	trackedFileCount(): number {
		return this.files.size;
	}

	stats(): Map<string, FieldStats> {
		this.allStats ??= this.compute(null);
		return this.allStats;
	}

	/** The statistics without one file (the one being edited); the last excluded id is cached. */
	statsExcluding(id: string): Map<string, FieldStats> {
		if (this.excluding?.id !== id) this.excluding = { id, stats: this.compute(id) };
		return this.excluding.stats;
	}

	getFieldStats(key: string, excludeId?: string): FieldStats | undefined {
		return (excludeId === undefined ? this.stats() : this.statsExcluding(excludeId)).get(key);
	}

	/** A key whose few values repeat, such as a status: worth offering its values as a list. */
	isEnumLikeField(key: string, excludeId?: string): boolean {
		const s = this.getFieldStats(key, excludeId);
		if (s === undefined) return false;
		if (!(s.distinctCount >= 2 && s.docCount >= 3 && s.occurrences > s.distinctCount)) return false;
		return s.distinctCount / s.occurrences <= 0.5 || s.distinctCount <= 2 + Math.floor(s.docCount / 3);
	}

	/** The key's values, most used first, ties in locale order. */
	getRankedValues(key: string, excludeId?: string): string[] {
		const s = this.getFieldStats(key, excludeId);
		if (s === undefined) return [];
		return [...s.valueCounts.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).map(([value]) => value);
	}

	hasExactValue(key: string, value: string, excludeId?: string): boolean {
		return this.getFieldStats(key, excludeId)?.valueCounts.has(value) ?? false;
	}

	hasKey(key: string): boolean {
		return this.stats().has(key);
	}

	/** Whether the file passes every filter; `now` gives the meaning of "today". */
	matchesFilters(id: string, filters: readonly FrontmatterFilter[], now: Date): boolean {
		if (filters.length === 0) return true;
		const fields = this.files.get(id);
		if (fields === undefined) return false;
		return filters.every((filter) => {
			const values = fields.get(filter.key);
			if (values === undefined) return false;
			if (filter.op === 'eq') return values.includes(filter.value);
			const limit = filter.value === 'today' ? todayAsUtc(now) : calendarDate(filter.value);
			if (limit === null) return false;
			return values.some((value) => {
				const date = calendarDate(value);
				return date !== null && date < limit;
			});
		});
	}

	/** A rough size of what the index keeps, for the memory sampler. */
	estimateBytes(): number {
		let bytes = 0;
		for (const [id, fields] of this.files) {
			bytes += id.length * 2;
			for (const [key, values] of fields) bytes += key.length * 2 + values.reduce((sum, value) => sum + value.length * 2, 0);
		}
		return bytes;
	}

	private invalidate(): void {
		this.allStats = null;
		this.excluding = null;
		this.onChange();
	}

	private compute(excludeId: string | null): Map<string, FieldStats> {
		const out = new Map<string, FieldStats>();
		for (const [id, fields] of this.files) {
			if (id === excludeId) continue;
			for (const [key, values] of fields) {
				let s = out.get(key);
				if (s === undefined) {
					s = { docCount: 0, valueCounts: new Map(), distinctCount: 0, occurrences: 0 };
					out.set(key, s);
				}
				s.docCount++;
				for (const value of values) {
					s.valueCounts.set(value, (s.valueCounts.get(value) ?? 0) + 1);
					s.occurrences++;
				}
			}
		}
		for (const s of out.values()) s.distinctCount = s.valueCounts.size;
		return out;
	}
}
