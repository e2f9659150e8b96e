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

export function createVersionHighlightSource(adapter: HighlightAdapter, options: { invoke?: Invoke; desktop?: boolean } = {}): VersionHighlightSource {
	const invoke = options.invoke ?? invokeRaw;
	const desktop = options.desktop ?? isDesktop();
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
	async function compute(input: HighlightInput, fileId: string, live: () => boolean, fresh: boolean): Promise<LineDiff | null> {
		const path = input.absPath ?? (await adapter.getFilePath(fileId));
		const roots = path ? ((await adapter.getRoots?.(fileId, path)) ?? []) : [];
		const engine = path ? await resolveHistoryEngine(path, roots.length > 0 ? roots : [parentDirectory(path)]) : { engine: 'snapshot' as const };
		if (!live()) return null;
		const preview = input.previewId ?? null;
		const usable = (diff: ParsedDiff) => (!diff.binary && matchesReader(diff, input.content) ? diff : null);
		if (engine.engine === 'git') {
			const at: GitLocation = { repoRoot: engine.repoRoot, relPath: engine.relPath, roots: roots.length > 0 ? roots : [parentDirectory(path as string)] };
			if (preview !== null) {
				const log = await git.fileLog(at, fresh, input.modified);
				if (!live()) return null;
				const index = log.findIndex((entry) => entry.sha === preview);
				if (index < 0 || index === log.length - 1) return null;
				return usable(await git.commitDiff(at, log[index]!.sha, log[index]!.path));
			}
			const working = await git.workingDiff(at, fresh, input.modified);
			if (working.binary || !live()) return null;
			const log = await git.fileLog(at, fresh, input.modified);
			if (log.length === 0 || !live()) return null;
			if (working.segments.length > 0) return usable(working);
			if (log.length < 2) return null;
			return usable(await git.commitDiff(at, log[0]!.sha, log[0]!.path));
		}
		const snapshots = await adapter.listSnapshots(fileId);
		let base: SnapshotSummary | undefined;
		if (preview === null) base = snapshots[0]!;
		else {
			const index = snapshots.findIndex((snapshot) => snapshot.id === preview);
			base = index < 0 ? undefined : snapshots[index + 1]!;
		}
		if (!base) return null;
		const text = await adapter.getSnapshotContent(fileId, base.id);
		return text === null ? null : lineDiff(text, input.content);
	}

	async function run(input: HighlightInput, force: boolean): Promise<void> {
		if (destroyed) return;
		last = input;
		if (!input.enabled || input.fileId === null || !desktop) {
			generation++;
			processed = null;
			publish(initial());
			return;
		}
		if (!force && processed && same(processed, input)) return;
		processed = input;
		const mine = ++generation;
		const fileId = input.fileId;
		const current = () => !destroyed && mine === generation && adapter.fileId() === fileId;
		const keepShown = force && state.diff !== null && state.fileId === fileId && state.content === input.content && state.previewId === (input.previewId ?? null);
		if (!keepShown) publish({ fileId, content: input.content, previewId: input.previewId ?? null, diff: null, loading: true, error: null });
		try {
			const diff = await compute(input, fileId, current, force);
			if (!current()) return;
			if (keepShown && diff && state.diff && JSON.stringify(diff.segments) === JSON.stringify(state.diff.segments)) {
				if (state.loading) publish({ ...state, loading: false });
				return;
			}
			publish({ fileId, content: input.content, previewId: input.previewId ?? null, diff, loading: false, error: null });
		} catch (error) {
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
