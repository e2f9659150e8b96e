/** A YAML list of mappings as the rows and columns of a read-only table. */
import { parseUserYaml } from '../markdown';

export type YamlCollection =
	| { kind: 'table'; columns: string[]; rows: Record<string, unknown>[] }
	| { kind: 'empty' }
	| { kind: 'raw'; note: string };

const PREFERRED_KEYS = ['slug', 'name', 'title', 'label', 'status'];

function isMapping(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function readYamlCollection(content: string): YamlCollection {
	let doc: unknown;
	try {
		doc = parseUserYaml(content);
	} catch (error) {
		return { kind: 'raw', note: `Showing raw content — ${error instanceof Error ? error.message : String(error)}` };
	}
	if (doc === null || doc === undefined) return { kind: 'empty' };
	if (!Array.isArray(doc)) return { kind: 'raw', note: 'Showing raw content — Collection content is not a YAML array.' };
	if (!doc.every(isMapping)) return { kind: 'raw', note: 'Showing raw content — Collection entries are not all objects.' };
	const rows = doc as Record<string, unknown>[];
	const seen: string[] = [];
	for (const row of rows) for (const key of Object.keys(row)) if (!seen.includes(key)) seen.push(key);
	const preferred = PREFERRED_KEYS.filter((key) => seen.includes(key));
	return { kind: 'table', columns: [...preferred, ...seen.filter((key) => !PREFERRED_KEYS.includes(key))], rows };
}

/** A cell's text, or null for a missing value (shown as a dash). */
export function collectionCellText(value: unknown): string | null {
	if (value === undefined || value === null) return null;
	if (typeof value === 'object') return JSON.stringify(value);
	return String(value);
}

export function entryCountText(count: number): string {
	return count === 1 ? '1 entry' : `${count} entries`;
}
