/** Jumps inside one document (heading links, footnotes): Back returns to where the reader was before the jump. */
export interface JumpHistory {
	record(from: number, to: number): void;
	/** The scroll position to go back to, or null when there is no earlier jump. */
	back(): number | null;
	forward(): number | null;
}

export function createJumpHistory(limit = 50): JumpHistory {
	let entries: { from: number; to: number }[] = [];
	let index = 0;
	return {
		record(from, to) {
			entries = entries.slice(0, index);
			entries.push({ from, to });
			if (entries.length > limit) entries.shift();
			index = entries.length;
		},
		back() {
			if (index === 0) return null;
			index--;
			return entries[index]?.from ?? null;
		},
		forward() {
			if (index >= entries.length) return null;
			const to = entries[index]?.to ?? null;
			index++;
			return to;
		}
	};
}
