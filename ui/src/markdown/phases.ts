/**
 * Step timings of the load and the save, summed by step name. Only the
 * benchmarks ask for them; without a table the steps run untimed.
 */
export type Phases = Record<string, number>;

const now: () => number =
	typeof performance !== 'undefined' && typeof performance.now === 'function' ? () => performance.now() : () => Date.now();

export function timed<T>(phases: Phases | undefined, name: string, work: () => T): T {
	if (!phases) return work();
	const start = now();
	try {
		return work();
	} finally {
		phases[name] = (phases[name] ?? 0) + (now() - start);
	}
}
