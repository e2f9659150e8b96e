/**
 * The few version texts the rail last read, so that stepping between
 * neighbouring versions does not ask git again. Bounded by count and by an
 * estimate of memory (two bytes per character), but never below two entries:
 * a comparison needs both of its sides.
 */
const MIN_ENTRIES = 2;

export class VersionContentCache {
	private readonly entries = new Map<string | number, string>();
	private total = 0;

	constructor(
		private readonly entryCapacity = 3,
		private readonly byteBudget = 4_194_304
	) {
		if (!Number.isSafeInteger(entryCapacity) || entryCapacity < MIN_ENTRIES) {
			throw new Error(`VersionContentCache entryCapacity must be a safe integer >= ${MIN_ENTRIES}, got ${entryCapacity}`);
		}
		if (!Number.isFinite(byteBudget) || byteBudget < 1) {
			throw new Error(`VersionContentCache byteBudget must be a finite number >= 1, got ${byteBudget}`);
		}
	}

	get(id: string | number): string | undefined {
		const text = this.entries.get(id);
		if (text === undefined) return undefined;
		this.entries.delete(id);
		this.entries.set(id, text);
		return text;
	}

	set(id: string | number, text: string): void {
		this.remove(id);
		this.entries.set(id, text);
		this.total += text.length * 2;
		while (this.entries.size > this.entryCapacity) this.evictOldest();
		this.trimTo(this.byteBudget);
	}

	trimTo(limit: number): void {
		while (this.entries.size > MIN_ENTRIES && this.total > limit) this.evictOldest();
	}

	clear(): void {
		this.entries.clear();
		this.total = 0;
	}

	size(): number {
		return this.entries.size;
	}

	sizeOf(): number {
		return this.total;
	}

	private remove(id: string | number): void {
		const old = this.entries.get(id);
		if (old === undefined) return;
		this.entries.delete(id);
		this.total -= old.length * 2;
	}

	private evictOldest(): void {
		const oldest = this.entries.keys().next();
		if (!oldest.done) this.remove(oldest.value);
	}
}
