/**
 * When the header says "Saving...". A save's first task converts the note and
 * hands it to the store; a header change drawn in that same frame costs the
 * web view a second layout and paint of the page around a long editor. So the
 * header goes on showing what it showed until the save has run past a couple
 * of painted frames: a save done by then goes straight to "Saved" (one header
 * change), a longer one shows "Saving..." a frame or two after it began.
 */
import { afterPaintedFrames, PAINT_WAIT_LIMIT_MS } from '../../shell/painted-frames';
import type { LocalStoreView } from './local-store-port';

type Status = LocalStoreView['syncStatus'];

/** Painted frames a save runs for before "Saving..." shows. */
export const SAVING_SHOWN_AFTER_FRAMES = 2;

/**
 * Follows the store's save status into `show`, which hears each change of
 * what is shown: every status at once except the start of a save, which
 * waits for the frames (a newer status cancels the wait). `stop` drops a
 * wait still pending (the header is gone).
 */
export function savingShownLater(initial: Status, show: (status: Status) => void) {
	let shown = initial;
	let wait: { live: boolean } | null = null;
	const put = (status: Status) => {
		if (status === shown) return;
		shown = status;
		show(status);
	};
	return {
		follow(next: Status): void {
			if (wait) wait.live = false;
			wait = null;
			if (next !== 'syncing' || shown === 'syncing') return put(next);
			const mine = { live: true };
			wait = mine;
			afterPaintedFrames(
				SAVING_SHOWN_AFTER_FRAMES,
				() => {
					if (mine.live) put('syncing');
				},
				PAINT_WAIT_LIMIT_MS
			);
		},
		stop(): void {
			if (wait) wait.live = false;
			wait = null;
		}
	};
}
