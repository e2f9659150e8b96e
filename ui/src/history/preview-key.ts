/**
 * What the editor page does when the version on screen changes (a preview
 * starts, moves to another version, or ends): the editor's own caret is
 * hidden while a version stands in for the live text, and an active find is
 * run again over the text now shown, jumping to its first match.
 */
import { get, type Readable } from 'svelte/store';
import { normalizeFindQuery } from '../editor/find-matches';

export const REFIND_DELAY_MS = 100;

export interface PreviewKeyDeps {
	search: Readable<{ query: string }> & { applyNow(): void; next(): void };
	/** The editing surface, when it exists. */
	editor(): { isDestroyed: boolean; commands: { hideCursor(): boolean } } | null;
	schedule?: (run: () => void, ms: number) => () => void;
}

export function createPreviewKeyFollower(deps: PreviewKeyDeps) {
	const schedule =
		deps.schedule ??
		((run: () => void, ms: number) => {
			const id = setTimeout(run, ms);
			return () => clearTimeout(id);
		});
	let key: string | null = null;
	let cancel: (() => void) | null = null;
	return {
		/** The version key shown now: "snapshot-<id>" while previewing, else null. */
		set(next: string | null): void {
			if (next === key) return;
			key = next;
			const editor = deps.editor();
			if (next !== null && editor !== null && !editor.isDestroyed) editor.commands.hideCursor();
			// The reading view searches without an editing surface, so the find runs again either way.
			if (!normalizeFindQuery(get(deps.search).query)) return;
			cancel?.();
			cancel = schedule(() => {
				cancel = null;
				deps.search.applyNow();
				deps.search.next();
			}, REFIND_DELAY_MS);
		},
		dispose(): void {
			cancel?.();
			cancel = null;
		}
	};
}
