/**
 * What the open page knows that the store does not: an edit held in a dialog
 * (a preserved block's source) is not in the note yet, so closing or quitting
 * would lose it. The page publishes it here while it is shown; the window's
 * close handler reads it.
 */
import type { CloseProtection } from '../tabs/save-settle';

type Source = () => CloseProtection;

let current: Source | null = null;

/** Makes `source` the shown page's protection; the disposer removes it if it is still current. */
export function publishCloseProtection(source: Source): () => void {
	current = source;
	return () => {
		if (current === source) current = null;
	};
}

export function closeProtection(): CloseProtection {
	return current?.() ?? {};
}
