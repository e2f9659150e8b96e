/**
 * Showing a tab's kept page before the switch has run. Going back to a tab
 * whose page is still drawn out of sight, the page is put in view at once
 * and painted; the address change and the store's open of the file follow
 * after that frame. The page shown ahead takes no keys and writes nothing
 * until the store has opened its file; if the open does not go through, the
 * page shown before comes back.
 *
 * Only a page with nothing of its own to lose may be left this way: the
 * route page answers which files can be shown ahead now.
 */
import { writable, type Readable } from 'svelte/store';

export interface SwitchAhead {
	/** The file whose kept page is shown ahead of its open; null when none is. */
	readonly ahead: Readable<string | null>;
	/** Shows the kept page of `fileId` now, when there is one that may be shown; true when it is. */
	show(fileId: string): boolean;
	/** The open of `fileId` settled (arrived or refused): the shown page follows the store again. */
	settle(fileId?: string): void;
	/** The route page answers which files have a page that may be shown ahead. */
	attach(canShow: (fileId: string) => boolean): () => void;
}

export function createSwitchAhead(): SwitchAhead {
	const ahead = writable<string | null>(null);
	let current: string | null = null;
	let canShow: ((fileId: string) => boolean) | null = null;
	const set = (next: string | null) => {
		if (next === current) return;
		current = next;
		ahead.set(next);
	};
	return {
		ahead: { subscribe: ahead.subscribe },
		show(fileId) {
			if (canShow === null || !canShow(fileId)) {
				set(null);
				return false;
			}
			set(fileId);
			return true;
		},
		settle(fileId) {
			if (fileId === undefined || current === fileId) set(null);
		},
		attach(next) {
			canShow = next;
			return () => {
				if (canShow !== next) return;
				canShow = null;
				set(null);
			};
		}
	};
}

export const switchAhead = createSwitchAhead();
