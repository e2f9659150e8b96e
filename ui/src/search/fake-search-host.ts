/**
 * A host registry and scan in memory, for tests: files are texts by path,
 * the scan finds a single needle case-insensitively and answers with the
 * whole text as its snippet. It records what it was asked.
 */
import type { HostIndexHead, HostSearchHit, Registration, SearchHost } from './search-backend';


export interface FakeSearchHost extends SearchHost {
	disk: Map<string, string>;
	/** Modification times by path (1 when not set). */
	times: Map<string, number>;
	registry: Map<string, string>;
	calls: { command: string; detail: unknown }[];
	/** Rejects the next call of this command once. */
	failNext: Set<string>;
	scans: { generation: number; needle: string }[];
}

export function createFakeSearchHost(disk: Record<string, string> = {}): FakeSearchHost {
	const host: FakeSearchHost = {
		disk: new Map(Object.entries(disk)),
		times: new Map(),
		registry: new Map(),
		calls: [],
		failNext: new Set(),
		scans: [],
		async register(entries: Registration[]) {
			check('register', entries.map((e) => e.id));
			for (const entry of entries) host.registry.set(entry.id, entry.path);
			return host.registry.size;
		},
		async remove(ids) {
			check('remove', ids);
			for (const id of ids) host.registry.delete(id);
			return host.registry.size;
		},
		async clear() {
			check('clear', null);
			host.registry.clear();
			return 0;
		},
		async heads(ids): Promise<HostIndexHead[]> {
			check('heads', ids);
			const out: HostIndexHead[] = [];
			for (const id of ids) {
				const path = host.registry.get(id);
				const text = path === undefined ? undefined : host.disk.get(path);
				if (text === undefined) continue;
				out.push({ id, content: text, mtime: host.times.get(path as string) ?? 1, hash: '', lossy: false, stable: true, truncated: false, utf16Units: text.length });
			}
			return out;
		},
		async scan(generation, needle, fallbackLength): Promise<HostSearchHit[]> {
			const word = String.fromCharCode(...needle);
			check('scan', { generation, needle: word, fallbackLength });
			host.scans.push({ generation, needle: word });
			if ([...word].length < 3) return [];
			const hits: HostSearchHit[] = [];
			for (const [id, path] of host.registry) {
				const text = host.disk.get(path) ?? '';
				if (text.toLowerCase().includes(word.toLowerCase())) hits.push({ id, snippet: text.trim() });
			}
			return hits;
		}
	};
	function check(command: string, detail: unknown): void {
		host.calls.push({ command, detail });
		if (host.failNext.delete(command)) throw new Error(`${command} failed`);
	}
	return host;
}
