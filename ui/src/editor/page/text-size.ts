/**
 * The size of the open note in bytes, as the file meta shows it. Counting
 * a long note costs a few milliseconds of a frame that may already hold its
 * save, so a long text is counted after the next painted frame; the figure
 * shown meanwhile is the one before.
 */
import { utf8ByteLength } from '../../local/name-validation';
import { afterPaintedFrames, PAINT_WAIT_LIMIT_MS } from '../../shell/painted-frames';

/** Texts shorter than this are counted at once. */
export const LONG_TEXT = 100_000;

/**
 * Hands `text`'s size in UTF-8 bytes to `done`: at once when the text is
 * short or `now` is set, else after the next painted frame. Returns a cancel
 * (a newer text came in first): `done` is then not called.
 */
export function countBytesSoon(text: string, done: (bytes: number) => void, now = false): () => void {
	if (now || text.length < LONG_TEXT) {
		done(utf8ByteLength(text));
		return () => {};
	}
	let live = true;
	afterPaintedFrames(1, () => {
		if (live) done(utf8ByteLength(text));
	}, PAINT_WAIT_LIMIT_MS);
	return () => {
		live = false;
	};
}
