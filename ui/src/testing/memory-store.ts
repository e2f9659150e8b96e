/** A key-value store in memory, standing in for local or session storage in tests. */
import type { KeyValueStore } from '../shell/safe-storage';

export function memoryStore(): KeyValueStore & { data: Map<string, string> } {
	const data = new Map<string, string>();
	return {
		data,
		getItem: (key) => data.get(key) ?? null,
		setItem: (key, value) => void data.set(key, value),
		removeItem: (key) => void data.delete(key)
	};
}
