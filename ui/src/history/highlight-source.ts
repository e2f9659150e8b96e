/**
 * The "last changes" of a note for the reading view: for git, the
 * uncommitted change, or else what the newest commit changed; for
 * snapshots, the newest snapshot against the text shown. While a version is
 * previewed, what that version changed against the one before it. Only a
 * diff whose newer side is exactly the text on screen is published, so the
 * marks always line up with what the reader sees.
 */
import { writable, type Readable } from 'svelte/store';
import { invokeRaw, isDesktop } from '../desktop/bridge';
import { perfLog } from '../shell/perf-log-host';
import type { SnapshotSummary } from '../local/types';
import type { HistoryAdapter } from './history-source';
import { createGitReaders, type GitLocation } from './git-readers';
import { parentDirectory, resolveHistoryEngine, type Invoke } from './routing';
import { lineDiff, newerTextOf, type LineDiff, type ParsedDiff } from './unified-diff';

export interface HighlightState {
	fileId: string | null;
	content: string;
	previewId: string | number | null;
	diff: LineDiff | null;
	loading: boolean;
	error: string | null;
}

export interface HighlightInput {
	fileId: string | null;
	content: string;
	absPath: string | null;
	modified: number;
	enabled: boolean;
	previewId?: string | number | null;
}

/** The history adapter's reading half (see the history source). */
export type HighlightAdapter = Pick<HistoryAdapter, 'fileId' | 'getFilePath' | 'getRoots' | 'listSnapshots' | 'getSnapshotContent'>;

export const HIGHLIGHT_ERROR = 'Could not load the last changes.';

const initial = (): HighlightState => ({ fileId: null, content: '', previewId: null, diff: null, loading: false, error: null });
const lf = (text: string) => text.replace(/\r\n/g, '\n');

export function matchesReader(diff: { segments: LineDiff['segments'] }, content: string): boolean {
	return lf(newerTextOf(diff.segments)) === lf(content);
}

export interface VersionHighlightSource extends Readable<HighlightState> {
	sync(input: HighlightInput): Promise<void>;
	refresh(): Promise<void>;
	destroy(): void;
}

/** How a run ended, for the performance log. */
export type HighlightOutcome =
	| 'disabled'
	| 'inactive'
	| 'dedup-skip'
	| 'git-binary'
	| 'git-no-commits'
	| 'git-working-diff'
	| 'git-single-commit'
	| 'git-committed-diff'
	| 'snapshot-no-snapshots'
	| 'snapshot-missing-content'
	| 'snapshot-diff'
	| 'error';

/** The performance log as the highlight writes to it; nothing is asked of git for it while it is off. */
export interface HighlightPerf {
	isEnabled(): boolean;
	logRow(row: { type: string } & Record<string, unknown>): void;
}

export function createVersionHighlightSource(
	adapter: HighlightAdapter,
	options: { invoke?: Invoke; desktop?: boolean; perf?: HighlightPerf } = {}
): VersionHighlightSource {
	const invoke = options.invoke ?? invokeRaw;
	const desktop = options.desktop ?? isDesktop();
	const perf = options.perf ?? perfLog;
	const row = (name: string, fileId: string | null, fields: Record<string, unknown>) => {
		if (perf.isEnabled()) perf.logRow({ type: 'version-highlight', name, fileId, ...fields });
	};
	const git = createGitReaders(invoke);
	let state = initial();
	const store = writable(state);
	let destroyed = false;
	let generation = 0;
	let last: HighlightInput | null = null;
	let processed: HighlightInput | null = null;
	const publish = (next: HighlightState) => {
		state = next;
		store.set(state);
	};
	const same = (a: HighlightInput, b: HighlightInput) =>
		a.fileId === b.fileId && a.content === b.content && a.modified === b.modified && a.absPath === b.absPath && (a.previewId ?? null) === (b.previewId ?? null);

	/** Abandoned between steps once `live` says no, so a note left behind asks git nothing more. */
	async function compute(input: HighlightInput, fileId: string, live: () => boolean, fresh: boolean, end: (outcome: HighlightOutcome) => void): Promise<LineDiff | null> {
		const path = input.absPath ?? (await adapter.getFilePath(fileId));
		const roots = path ? ((await adapter.getRoots?.(fileId, path)) ?? []) : [];
		const routingStarted = performance.now();
		const engine = path ? await resolveHistoryEngine(path, roots.length > 0 ? roots : [parentDirectory(path)]) : { engine: 'snapshot' as const };
		row('routing', fileId, { engine: engine.engine, ms: performance.now() - routingStarted });
		if (path && perf.isEnabled()) {
			// Whether the cached answer still holds; only asked while the log is on.
			void resolveHistoryEngine(path, roots.length > 0 ? roots : [parentDirectory(path)], { fresh: true, cacheResult: false }).then(
				(now) => row('routing-fresh', fileId, { cached: engine.engine, fresh: now.engine, disagree: JSON.stringify(now) !== JSON.stringify(engine) }),
				() => row('routing-fresh', fileId, { cached: engine.engine, fresh: null, disagree: true })
			);
		}
		if (!live()) return null;
		const outcome = (name: HighlightOutcome, diff: LineDiff | null) => {
			end(name);
			return diff;
		};
		const preview = input.previewId ?? null;
		const usable = (diff: ParsedDiff) => (!diff.binary && matchesReader(diff, input.content) ? diff : null);
		if (engine.engine === 'git') {
			const at: GitLocation = { repoRoot: engine.repoRoot, relPath: engine.relPath, roots: roots.length > 0 ? roots : [parentDirectory(path as string)] };
			if (preview !== null) {
				const log = await git.fileLog(at, fresh, input.modified);
				if (!live()) return null;
				const index = log.findIndex((entry) => entry.sha === preview);
				if (index < 0) return outcome('git-no-commits', null);
				if (index === log.length - 1) return outcome('git-single-commit', null);
				const diff = await git.commitDiff(at, log[index]!.sha, log[index]!.path);
				return outcome(diff.binary ? 'git-binary' : 'git-committed-diff', usable(diff));
			}
			const working = await git.workingDiff(at, fresh, input.modified);
			if (working.binary) return outcome('git-binary', null);
			if (!live()) return null;
			const log = await git.fileLog(at, fresh, input.modified);
			if (log.length === 0) return outcome('git-no-commits', null);
			if (!live()) return null;
			if (working.segments.length > 0) return outcome('git-working-diff', usable(working));
			if (log.length < 2) return outcome('git-single-commit', null);
			const diff = await git.commitDiff(at, log[0]!.sha, log[0]!.path);
			return outcome(diff.binary ? 'git-binary' : 'git-committed-diff', usable(diff));
		}
		const snapshots = await adapter.listSnapshots(fileId);
		if (snapshots.length === 0) return outcome('snapshot-no-snapshots', null);
		let base: SnapshotSummary | undefined;
		if (preview === null) base = snapshots[0]!;
		else {
			const index = snapshots.findIndex((snapshot) => snapshot.id === preview);
			base = index < 0 ? undefined : snapshots[index + 1]!;
		}
		if (!base) return outcome('snapshot-no-snapshots', null);
		const text = await adapter.getSnapshotContent(fileId, base.id);
		return text === null ? outcome('snapshot-missing-content', null) : outcome('snapshot-diff', lineDiff(text, input.content));
	}

	async function run(input: HighlightInput, force: boolean): Promise<void> {
		if (destroyed) return;
		last = input;
		if (!input.enabled || input.fileId === null || !desktop) {
			row('load', input.fileId, { outcome: 'disabled' });
			generation++;
			processed = null;
			publish(initial());
			return;
		}
		if (!force && processed && same(processed, input)) return row('load', input.fileId, { outcome: 'dedup-skip' });
		processed = input;
		const started = performance.now();
		let ended: HighlightOutcome = 'inactive';
		const mine = ++generation;
		const fileId = input.fileId;
		const current = () => !destroyed && mine === generation && adapter.fileId() === fileId;
		const keepShown = force && state.diff !== null && state.fileId === fileId && state.content === input.content && state.previewId === (input.previewId ?? null);
		if (!keepShown) publish({ fileId, content: input.content, previewId: input.previewId ?? null, diff: null, loading: true, error: null });
		try {
			const diff = await compute(input, fileId, current, force, (outcome) => (ended = outcome));
			if (!current()) ended = 'inactive';
			row('load', fileId, { outcome: ended, ms: performance.now() - started, preview: input.previewId ?? null });
			if (!current()) return;
			if (keepShown && diff && state.diff && JSON.stringify(diff.segments) === JSON.stringify(state.diff.segments)) {
				if (state.loading) publish({ ...state, loading: false });
				return;
			}
			row('publish', fileId, { diff: diff !== null, segments: diff?.segments.length ?? 0 });
			publish({ fileId, content: input.content, previewId: input.previewId ?? null, diff, loading: false, error: null });
		} catch (error) {
			row('load', fileId, { outcome: 'error', ms: performance.now() - started });
			console.warn('[versionHighlight] last changes failed:', error);
			if (mine === generation) processed = null;
			if (!current()) return;
			publish({ fileId, content: input.content, previewId: input.previewId ?? null, diff: null, loading: false, error: HIGHLIGHT_ERROR });
		} finally {
			if (mine === generation && adapter.fileId() !== fileId) processed = null;
		}
	}

	return {
		subscribe: store.subscribe,
		sync: (input) => run(input, false),
		refresh: () => (last ? run(last, true) : Promise.resolve()),
		destroy() {
			destroyed = true;
			generation++;
			last = null;
			processed = null;
			publish(initial());
		}
	};
}
