/**
 * Guarded storage for the diagnostics and the crash-loop breaker: a storage
 * that throws (private mode, quota, a disabled store) reads as "no value" and
 * drops writes. These services must never stop the page.
 */

export interface KeyValueStore {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
	removeItem(key: string): void;
}

export function readKey(store: KeyValueStore | null, key: string): string | null {
	try {
		return store?.getItem(key) ?? null;
	} catch {
		return null;
	}
}

/** Answers whether the write went through. */
export function writeKey(store: KeyValueStore | null, key: string, value: string): boolean {
	try {
		if (!store) return false;
		store.setItem(key, value);
		return true;
	} catch {
		return false;
	}
}

export function removeKey(store: KeyValueStore | null, key: string): void {
	try {
		store?.removeItem(key);
	} catch {
		// Nothing to tidy when the store is unreachable.
	}
}

export function readJson<T>(store: KeyValueStore | null, key: string): T | null {
	const text = readKey(store, key);
	if (text === null) return null;
	try {
		return JSON.parse(text) as T;
	} catch {
		return null;
	}
}

export function localStore(): KeyValueStore | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

export function sessionStore(): KeyValueStore | null {
	try {
		return typeof sessionStorage === 'undefined' ? null : sessionStorage;
	} catch {
		return null;
	}
}
