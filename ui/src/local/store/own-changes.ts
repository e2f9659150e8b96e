/**
 * The program's own renames and moves, counted for the rescans: a rescan
 * judges a listing of the disk against records read at another moment, so
 * one that overlapped a rename or move of ours may take the renamed file
 * for a new one and its record for gone (or write back a record as it was
 * before the rename). Such a rescan is dropped and run again afterwards.
 */
export interface OwnChanges {
	/** A mark to compare with later. */
	mark(): number;
	/** One of our renames or moves started since the mark, or one is running. */
	since(mark: number): boolean;
	/** Brackets one rename or move: call the answer when it is done. */
	begin(): () => void;
}

export function createOwnChanges(): OwnChanges {
	let started = 0;
	let running = 0;
	return {
		mark: () => started,
		since: (mark) => running > 0 || started !== mark,
		begin() {
			started++;
			running++;
			let ended = false;
			return () => {
				if (ended) return;
				ended = true;
				running--;
			};
		}
	};
}
