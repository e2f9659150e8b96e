/**
 * Fixed-size numeric sample rings for the responsiveness monitor: the last 512
 * samples of one measure, summarised with nearest-rank percentiles. Nothing is
 * allocated per sample.
 */

export const SAMPLE_RING_SIZE = 512;

export type SampleSummary = { n: number } | { n: number; p50: number; p95: number; max: number };

const round1 = (value: number) => Math.round(value * 10) / 10;

export class SampleRing {
	private readonly values = new Float64Array(SAMPLE_RING_SIZE);
	private count = 0;

	add(value: number): void {
		this.values[this.count % SAMPLE_RING_SIZE] = value;
		this.count++;
	}

	reset(): void {
		this.count = 0;
	}

	/** `n` counts every sample since the reset; the percentiles cover the kept ones. */
	summary(): SampleSummary {
		if (this.count === 0) return { n: 0 };
		const kept = Math.min(this.count, SAMPLE_RING_SIZE);
		const sorted = this.values.slice(0, kept).sort();
		const rank = (p: number) => sorted[Math.min(kept, Math.max(1, Math.ceil(p * kept))) - 1] as number;
		return { n: this.count, p50: round1(rank(0.5)), p95: round1(rank(0.95)), max: round1(sorted[kept - 1] as number) };
	}
}
