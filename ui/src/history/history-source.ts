/**
 * The version history of the open local note: its rail of versions (git
 * commits, or the device's snapshots when git does not track the file), the
 * diff between any two of them, and the full text of any one. Results that
 * arrive for an older request or another file are dropped.
 */
import { writable, type Readable } from 'svelte/store';
import type { SnapshotSummary } from '../local/types';
import { invokeRaw, isDesktop, isHostErrorRecord } from '../desktop/bridge';
import { formatFileSize, relativeTime } from '../editor/page/save-state';
import { VersionContentCache } from './content-cache';
import { createGitReaders, type GitLocation } from './git-readers';
import { parentDirectory, resolveHistoryEngine, type Invoke } from './routing';
import { lineDiff, textOfNewerVersion, type DiffSegment, type ParsedDiff } from './unified-diff';

export type RailId = string | number;

export interface RailItem {
	id: RailId;
	kind: 'version' | 'uncommitted';
	label: string;
	tooltip: string;
	timestamp: number;
	path?: string;
}

export interface HistoryState {
	engine: 'snapshot' | 'git';
	rail: RailItem[];
	railFileId: string | null;
	diff: { segments: DiffSegment[]; additions: number; deletions: number } | null;
	diffBinary: boolean;
	diffLoading: boolean;
	diffError: string | null;
	renameNote: string | null;
}

export interface HistoryAdapter {
	fileId(): string | null;
	getFilePath(fileId: string): string | null | Promise<string | null>;
	/** The tracked folder roots the file lies in; the parent folder when it belongs to none. */
	getRoots?(fileId: string, filePath: string): string[] | Promise<string[]>;
	listSnapshots(fileId: string): Promise<SnapshotSummary[]>;
	getSnapshotContent(fileId: string, snapshotId: number): Promise<string | null>;
	deleteSnapshot?(fileId: string, snapshotId: number): Promise<boolean>;
	onListChanged(ids: RailId[]): void;
	notify?(message: string): void;
}

export interface HistoryOptions {
	invoke?: Invoke;
	desktop?: boolean;
	now?: () => number;
}

export const UNCOMMITTED = 'uncommitted';

const REASONS: Record<string, string> = {
	'autosave-overwrite': 'Before save',
	'external-adoption': 'Before external change',
	restore: 'Before restore',
	'assets-rename': 'Before rename',
	'link-repair': 'Before link update'
};

export function reasonLabel(source: string): string {
	return REASONS[source] ?? source;
}

export function snapshotRail(snapshots: readonly SnapshotSummary[], now: number): RailItem[] {
	const n = snapshots.length;
	return snapshots.map((snapshot, i) => ({
		id: snapshot.id,
		kind: 'version',
		label: String(n - i),
		tooltip: `${reasonLabel(snapshot.source)} · ${relativeTime(snapshot.timestamp, now)} · ${formatFileSize(snapshot.size)}`,
		timestamp: snapshot.timestamp
	}));
}

export function commitRail(log: readonly { sha: string; date: string; subject: string; path: string }[], dirty: boolean, now: number): RailItem[] {
	const n = log.length;
	const items: RailItem[] = log.map((entry, i) => {
		const time = Date.parse(entry.date);
		return {
			id: entry.sha,
			kind: 'version',
			label: String(n - i),
			tooltip: `${entry.subject} · ${new Date(time).toLocaleString()}`,
			timestamp: time,
			path: entry.path
		};
	});
	if (dirty) items.unshift({ id: UNCOMMITTED, kind: 'uncommitted', label: 'Uncommitted', tooltip: 'Uncommitted changes — git diff HEAD', timestamp: now });
	return items;
}

export function railsEqual(a: readonly RailItem[], b: readonly RailItem[]): boolean {
	return a.length === b.length && a.every((item, i) => item.id === b[i]!.id && item.kind === b[i]!.kind && item.label === b[i]!.label && item.path === b[i]!.path);
}

export interface Chip {
	key: string;
	label: string;
	title: string;
}

const chipOf = (item: RailItem): Chip => ({ key: String(item.id), label: item.label, title: item.tooltip });

export function versionChips(rail: readonly RailItem[]): Chip[] {
	return rail.filter((item) => item.kind === 'version').map(chipOf);
}

export function uncommittedChips(rail: readonly RailItem[]): Chip[] {
	return rail.filter((item) => item.kind === 'uncommitted').map(chipOf);
}

export function compareChoices(engine: 'git' | 'snapshot', rail: readonly RailItem[]): Chip[] {
	const versions = versionChips(rail);
	if (engine === 'git') return versions;
	return [{ key: 'current', label: String(versions.length + 1), title: 'The file as it is now' }, ...versions];
}

export function snapshotRetentionNote(engine: 'git' | 'snapshot'): string {
	return engine === 'snapshot' ? 'Versions are kept on this device only, for a limited time and count — older ones are dropped.' : '';
}

export function renameNoteText(older: string, newer: string, unchanged: boolean): string {
	return unchanged ? `Only the file was renamed: ${older} → ${newer}` : `Renamed from ${older}`;
}

export function diffStatusTitle(binary: boolean, note: string | null, fallback: string): string {
	if (binary) return 'Binary file — no text diff available' + (note ? ` · ${note}` : '');
	return note || fallback;
}

export function pruneSelection(
	ids: readonly RailId[],
	keys: { selectedId: RailId | null; diffLeftKey: RailId | null; diffRightKey: RailId | null }
): { dropSelection: boolean; dropDiffLeft: boolean; resetDiffRight: boolean } {
	const present = new Set(ids.map(String));
	return {
		dropSelection: keys.selectedId !== null && !present.has(String(keys.selectedId)),
		dropDiffLeft: keys.diffLeftKey !== null && !present.has(String(keys.diffLeftKey)),
		resetDiffRight: typeof keys.diffRightKey === 'number' && !present.has(String(keys.diffRightKey))
	};
}

export function isCurrentGitVersion(engine: 'git' | 'snapshot', rail: readonly RailItem[], item: RailItem): boolean {
	if (engine !== 'git' || rail.length === 0) return false;
	const uncommitted = rail.find((entry) => entry.kind === 'uncommitted');
	return uncommitted ? item.id === uncommitted.id : item.id === rail[0]!.id;
}

export const MISSING_OLD_NAME = "This file didn't exist yet under the compared name at one of the selected versions.";

function initialState(): HistoryState {
	return { engine: 'snapshot', rail: [], railFileId: null, diff: null, diffBinary: false, diffLoading: false, diffError: null, renameNote: null };
}

export type DeleteOutcome = { status: 'deleted'; neighbour: RailItem | null } | { status: 'deleted-engine-changed' } | { status: 'failed' };

export interface LocalHistorySource extends Readable<HistoryState> {
	getState(): HistoryState;
	sync(fileId: string | null, lastKnownModified: number, absolutePath: string | null, force?: boolean): Promise<void>;
	loadDiff(leftKey: RailId | null, rightKey: RailId, current?: string | null | (() => string | null)): Promise<void>;
	readSnapshot(id: RailId): Promise<string | null>;
	deleteSnapshot(snapshotId: number, lastKnownModified: number, absolutePath: string | null): Promise<DeleteOutcome>;
	clearDiff(): void;
	railIsForOpenFile(): boolean;
	destroy(): void;
}

export function createLocalHistorySource(adapter: HistoryAdapter, options: HistoryOptions = {}): LocalHistorySource {
	const invoke = options.invoke ?? invokeRaw;
	const desktop = options.desktop ?? isDesktop();
	const now = options.now ?? Date.now;
	const git = createGitReaders(invoke);
	const cache = new VersionContentCache();
	let state = initialState();
	const store = writable(state);
	let destroyed = false;
	let lastArgs: { fileId: string | null; modified: number; path: string | null } | null = null;
	let syncGeneration = 0;
	let diffGeneration = 0;
	let location: GitLocation | null = null;
	let currentFile: string | null = null;

	const publish = (patch: Partial<HistoryState>) => {
		state = { ...state, ...patch };
		store.set(state);
	};

	async function rootsFor(fileId: string, path: string): Promise<string[]> {
		const roots = adapter.getRoots ? await adapter.getRoots(fileId, path) : [];
		return roots.length > 0 ? roots : [parentDirectory(path)];
	}

	function publishRail(fileId: string, rail: RailItem[]): void {
		if (!(state.railFileId === fileId && railsEqual(state.rail, rail))) publish({ rail, railFileId: fileId });
		adapter.onListChanged(rail.map((item) => item.id));
	}

	async function sync(fileId: string | null, lastKnownModified: number, absolutePath: string | null, force = false): Promise<void> {
		if (destroyed) return;
		if (!force && lastArgs && lastArgs.fileId === fileId && lastArgs.modified === lastKnownModified && lastArgs.path === absolutePath) return;
		if (fileId !== currentFile) {
			cache.clear();
			location = null;
			currentFile = fileId;
		}
		lastArgs = { fileId, modified: lastKnownModified, path: absolutePath };
		const generation = ++syncGeneration;
		const stale = () => destroyed || generation !== syncGeneration || adapter.fileId() !== fileId;
		if (fileId === null) {
			publish({ rail: [], railFileId: null });
			return;
		}
		const path = absolutePath;
		let roots: string[] = [];
		let engine: Awaited<ReturnType<typeof resolveHistoryEngine>> = { engine: 'snapshot' };
		if (desktop && path) {
			roots = await rootsFor(fileId, path);
			engine = await resolveHistoryEngine(path, roots);
		}
		if (stale()) {
			if (generation === syncGeneration) lastArgs = null;
			return;
		}
		if (engine.engine === 'snapshot') {
			if (state.engine !== 'snapshot') publish({ engine: 'snapshot' });
			location = null;
			const snapshots = await adapter.listSnapshots(fileId);
			if (stale()) return;
			publishRail(fileId, snapshotRail(snapshots, now()));
			return;
		}
		if (state.engine !== 'git') publish({ engine: 'git' });
		const at: GitLocation = { repoRoot: engine.repoRoot, relPath: engine.relPath, roots };
		location = at;
		try {
			const [log, working] = await Promise.all([git.fileLog(at, force, lastKnownModified), git.workingDiff(at, force, lastKnownModified)]);
			if (stale()) return;
			publishRail(fileId, commitRail(log, working.segments.length > 0 || working.binary, now()));
		} catch (error) {
			console.warn('[localHistorySource] git history load failed:', error);
			if (stale()) return;
			publishRail(fileId, []);
			lastArgs = null;
		}
	}

	function railItem(id: RailId): RailItem | undefined {
		return state.rail.find((item) => String(item.id) === String(id));
	}

	async function readSnapshot(id: RailId): Promise<string | null> {
		const hit = cache.get(id);
		if (hit !== undefined) return hit;
		let text: string | null = null;
		const fileId = adapter.fileId();
		if (typeof id === 'string') {
			const at = location;
			if (!at || id === UNCOMMITTED) return null;
			try {
				const item = railItem(id);
				const diff = await git.commitDiff(at, id, item?.path ?? at.relPath);
				text = textOfNewerVersion(diff);
				if (text === null && diff.sameBytesAsPrevious && !diff.binary && !diff.deleted && diff.segments.length === 0) {
					const index = state.rail.findIndex((entry) => entry.id === id);
					const older = index >= 0 ? state.rail[index + 1]! : undefined;
					if (older && older.id === diff.previousSha) text = await readSnapshot(older.id);
				}
			} catch (error) {
				console.warn('[localHistorySource] git commit content read failed:', error);
				return null;
			}
		} else if (fileId !== null) {
			text = await adapter.getSnapshotContent(fileId, id);
		}
		if (text !== null) cache.set(id, text);
		return text;
	}

	function publishDiff(diff: ParsedDiff | null, renameNote: string | null = null): void {
		publish({
			diff: diff && !diff.binary ? { segments: diff.segments, additions: diff.additions, deletions: diff.deletions } : null,
			diffBinary: diff?.binary ?? false,
			diffError: null,
			renameNote
		});
	}

	async function loadDiff(leftKey: RailId | null, rightKey: RailId, current?: string | null | (() => string | null)): Promise<void> {
		if (destroyed || !railIsForOpenFile()) return;
		const generation = ++diffGeneration;
		if (state.diff === null) publish({ diffLoading: true });
		if (state.engine === 'git') {
			const at = location;
			if (!at) return void publish({ diffLoading: false });
			const right = railItem(rightKey);
			const rightPath = right?.path ?? at.relPath;
			const left = leftKey === null ? undefined : railItem(leftKey);
			const leftPath = leftKey === null ? null : (left?.path ?? at.relPath);
			try {
				let diff: ParsedDiff;
				if (String(rightKey) === UNCOMMITTED) {
					diff = leftKey === null ? await git.workingDiff(at, true) : await git.workingDiffAgainst(at, leftPath as string, String(leftKey));
				} else {
					diff =
						leftKey === null
							? await git.commitDiff(at, String(rightKey), rightPath)
							: await git.rangeDiff(at, leftPath as string, String(leftKey), rightPath, String(rightKey));
				}
				if (generation !== diffGeneration || destroyed) return;
				const newerPath = String(rightKey) === UNCOMMITTED ? at.relPath : rightPath;
				const note =
					leftPath !== null && leftPath !== newerPath ? renameNoteText(leftPath, newerPath, diff.additions === 0 && diff.deletions === 0) : null;
				publishDiff(diff, note);
			} catch (error) {
				console.warn('[localHistorySource] git diff fetch failed:', error);
				if (generation !== diffGeneration || destroyed) return;
				publish({
					diff: null,
					diffBinary: false,
					renameNote: null,
					diffError: isHostErrorRecord(error) && error.error_type === 'historical_path_not_found' ? MISSING_OLD_NAME : null
				});
			} finally {
				if (generation === diffGeneration && !destroyed) publish({ diffLoading: false });
			}
			return;
		}
		const older = leftKey === null ? '' : await readSnapshot(leftKey);
		const newer = typeof rightKey === 'number' ? await readSnapshot(rightKey) : typeof current === 'function' ? current() : (current ?? null);
		if (generation !== diffGeneration || destroyed) return;
		const diff = older === null || newer === null ? null : lineDiff(older, newer);
		publish({ diff, diffBinary: false, diffError: null, renameNote: null, diffLoading: false });
	}

	async function deleteSnapshot(snapshotId: number, lastKnownModified: number, absolutePath: string | null): Promise<DeleteOutcome> {
		const fileId = adapter.fileId();
		const gone = () => {
			adapter.notify?.('That version is no longer available');
			return { status: 'failed' as const };
		};
		if (fileId === null || !railIsForOpenFile() || state.engine !== 'snapshot' || !adapter.deleteSnapshot) return gone();
		const deleted = state.rail.find((item) => item.id === snapshotId);
		if (!deleted) return gone();
		if (!(await adapter.deleteSnapshot(fileId, snapshotId))) return { status: 'failed' as const };
		await sync(fileId, lastKnownModified, absolutePath, true);
		if (state.engine !== 'snapshot') return { status: 'deleted-engine-changed' as const };
		const remaining = state.rail.filter((item) => item.kind === 'version');
		const later = remaining.filter((item) => item.timestamp >= deleted.timestamp);
		const neighbour = later.length > 0 ? later[later.length - 1]! : (remaining.find((item) => item.timestamp < deleted.timestamp) ?? null);
		return { status: 'deleted' as const, neighbour };
	}

	function railIsForOpenFile(): boolean {
		return state.railFileId !== null && state.railFileId === adapter.fileId();
	}

	return {
		subscribe: store.subscribe,
		getState: () => state,
		sync,
		loadDiff,
		readSnapshot,
		deleteSnapshot,
		clearDiff() {
			diffGeneration++;
			publish({ diff: null, diffError: null, renameNote: null, diffBinary: false, diffLoading: false });
		},
		railIsForOpenFile,
		destroy() {
			destroyed = true;
			syncGeneration++;
			diffGeneration++;
			cache.clear();
		}
	};
}
