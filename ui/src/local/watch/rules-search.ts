/**
 * A changed exclusion rule changes what a search may find: the search shown
 * in the sidebar runs again, once the index has taken in the records the
 * change brought back (waiting at most two seconds for it).
 */
import type { Readable } from 'svelte/store';

export const RULES_SEARCH_WAIT_MS = 2000;

export interface RulesSearchDeps {
	store: Readable<{ excludedPathsByFolder: Readonly<Record<string, readonly string[]>> }>;
	buildState: Readable<'idle' | 'building' | 'ready'>;
	/** The search shown now; empty when none is. */
	query(): string;
	run(query: string): void;
	timers?: { setTimeout(run: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
}

export function rerunSearchOnRuleChange(deps: RulesSearchDeps): () => void {
	const timers = deps.timers ?? {
		setTimeout: (run: () => void, ms: number) => globalThis.setTimeout(run, ms),
		clearTimeout: (handle: unknown) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>)
	};
	let seen: unknown = undefined;
	let waiting: (() => void) | null = null;

	function runWhenIndexed(): void {
		waiting?.();
		let done = false;
		let stopState: (() => void) | null = null;
		const timer = timers.setTimeout(() => finish(), RULES_SEARCH_WAIT_MS);
		const finish = () => {
			if (done) return;
			done = true;
			timers.clearTimeout(timer);
			stopState?.();
			waiting = null;
			const query = deps.query();
			if (query.trim() !== '') deps.run(query);
		};
		waiting = () => {
			done = true;
			timers.clearTimeout(timer);
			stopState?.();
			waiting = null;
		};
		stopState = deps.buildState.subscribe((state) => {
			if (state !== 'building') queueMicrotask(finish);
		});
	}

	const stop = deps.store.subscribe((state) => {
		const rules = state.excludedPathsByFolder;
		if (seen === undefined || rules === seen) {
			seen = rules;
			return;
		}
		seen = rules;
		if (deps.query().trim() !== '') runWhenIndexed();
	});
	return () => {
		stop();
		waiting?.();
	};
}
