/**
 * Whether the reading view marks a note's last changes. On unless the user
 * switched it off; another window's change arrives through the storage event.
 */
import { writable, type Readable } from 'svelte/store';

export const HIGHLIGHT_KEY = 'desktop-show-version-diff-highlight';

function read(): boolean {
	try {
		return globalThis.localStorage?.getItem(HIGHLIGHT_KEY) !== 'false';
	} catch {
		return true;
	}
}

const setting = writable(read(), (set) => {
	if (typeof window === 'undefined') return;
	const onStorage = (event: StorageEvent) => {
		if (event.key === HIGHLIGHT_KEY || event.key === null) set(read());
	};
	window.addEventListener('storage', onStorage);
	return () => window.removeEventListener('storage', onStorage);
});

export const showVersionDiffHighlight: Readable<boolean> = { subscribe: setting.subscribe };

export function setShowVersionDiffHighlight(value: boolean): void {
	try {
		globalThis.localStorage?.setItem(HIGHLIGHT_KEY, value ? 'true' : 'false');
	} catch {
		// Kept for this session.
	}
	setting.set(value);
}
