/**
 * Whether the front-matter panel is open: one preference for the whole
 * program, followed by every window (storage events) and every panel of
 * this window (a window event).
 */
export const LOCAL_METADATA_EXPANDED_KEY = 'local-metadata-expanded';
export const EXPANDED_EVENT = 'pellimar:local-frontmatter-expanded';

export function readExpanded(): boolean {
	try {
		return localStorage.getItem(LOCAL_METADATA_EXPANDED_KEY) !== 'false';
	} catch {
		return true;
	}
}

export function writeExpanded(expanded: boolean): void {
	try {
		localStorage.setItem(LOCAL_METADATA_EXPANDED_KEY, String(expanded));
	} catch {
		// This window still follows the event below.
	}
	window.dispatchEvent(new CustomEvent(EXPANDED_EVENT, { detail: expanded }));
}

/** Calls `onChange` when this or another window changes the preference; returns the unsubscribe. */
export function followExpanded(onChange: (expanded: boolean) => void): () => void {
	const onEvent = (event: Event) => onChange((event as CustomEvent<boolean>).detail === true);
	const onStorage = (event: StorageEvent) => {
		if (event.key === LOCAL_METADATA_EXPANDED_KEY) onChange(event.newValue !== 'false');
	};
	window.addEventListener(EXPANDED_EVENT, onEvent);
	window.addEventListener('storage', onStorage);
	return () => {
		window.removeEventListener(EXPANDED_EVENT, onEvent);
		window.removeEventListener('storage', onStorage);
	};
}
