/**
 * The save pipeline of the local files store: the per-file write queue, the
 * read of the disk before every write, the snapshots of what a write
 * replaces, the last accepted text of each file, and the autosave timer.
 * The store decides what to save and when; this module makes a write safe.
 */
import type { FileRead, FileSystemBackend, WriteResult } from '../backend/backend-types';
import { withTimeout, type Clock, type TimerHandle } from '../clock';
import { isHtmlPath, isReadOnlyKind } from '../file-kinds';
import type { LocalFilesDb } from '../database/local-files-db';
import { hasSnapshotText } from '../database/snapshot-policy';
import type { ContentIndexPort, HistoryRoutingPort } from './store-types';
import type { FileRecord, SnapshotSource } from '../types';

export const AUTOSAVE_DELAY_MS = 1000;
export const AUTOSAVE_HOLD_LIMIT_MS = 1_800_000;
export const BOUNDED_STEP_MS = 3000;
export const ACCEPTED_TEXT_LIMIT = 1_048_576;

export type WriteOutcome = WriteResult & {
	conflict?: true;
	/** Nothing written: a rename of the file is under way, or the disk was changing. */
	deferred?: true;
	/** The disk text that blocked the write. */
	disk?: FileRead;
};

export interface Accepted {
	content: string;
	mtime: number;
	/** The host's hash of `content`: the check before a write then reads no text back while the disk holds it. */
	hash?: string;
}

interface SnapshotOptions {
	coalesce?: boolean;
	always?: boolean;
}

interface WriteOptions {
	expected?: string;
	strict?: boolean;
	overwrite?: boolean;
	knownModified?: number;
}

export interface SavePipelineDeps {
	backend: FileSystemBackend;
	db: LocalFilesDb;
	clock: Clock;
	desktop: boolean;
	history: HistoryRoutingPort;
	contentIndex: ContentIndexPort;
	log: (message: string, ...details: unknown[]) => void;
	fileOf: (id: string) => FileRecord | undefined;
	/** Files being renamed: their writes wait for the rename. */
	renaming: ReadonlySet<string>;
	/** A text was accepted for the file: an outside-change notice about it is settled. */
	onAccepted?: (fileId: string) => void;
}

function errorText(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

interface PipelineState {
	deps: SavePipelineDeps;
	/** The text the program last read from or wrote to each file, as far as this page saw it. */
	accepted: Map<string, Accepted>;
	/** An autosave refused because another program wrote the file: the disk text that stopped it. */
	conflicts: Map<string, { mtime: number; content: string }>;
	writeQueues: Map<string, Promise<unknown>>;
}

export function createSavePipeline(deps: SavePipelineDeps) {
	const p: PipelineState = { deps, accepted: new Map(), conflicts: new Map(), writeQueues: new Map() };
	return {
		accepted: p.accepted,
		conflicts: p.conflicts,
		writeQueues: p.writeQueues,
		bounded: <T>(step: string, work: Promise<T>) => bounded(p, step, work),
		writeSnapshot: (fileId: string, content: string, source: SnapshotSource, options?: SnapshotOptions) => writeSnapshot(p, fileId, content, source, options),
		acceptText: (fileId: string, content: string, mtime: number, hash?: string) => acceptText(p, fileId, content, mtime, hash),
		acceptedOf: (fileId: string) => acceptedOf(p, fileId),
		queueWrite: <T>(fileId: string, work: () => Promise<T>) => queueWrite(p, fileId, work),
		writeWithSnapshot: (fileId: string, text: string, source: SnapshotSource, options?: WriteOptions) =>
			writeWithSnapshot(p, fileId, text, source, options)
	};
}


/** A background step limited in time; its failure is logged and yields null. */
function bounded<T>(p: PipelineState, step: string, work: Promise<T>): Promise<T | null> {
	return withTimeout(p.deps.clock, work, BOUNDED_STEP_MS, `${step} timed out after ${BOUNDED_STEP_MS}ms`).catch((error: unknown) => {
		p.deps.log(`${step} failed:`, errorText(error));
		return null;
	});
}

async function isGitTracked(p: PipelineState, fileId: string): Promise<boolean> {
	const path = p.deps.fileOf(fileId)?.absolutePath ?? (await p.deps.backend.getFilePath(fileId).catch(() => null));
	if (!p.deps.desktop || path === null || path === undefined) return false;
	return p.deps.history.isGitTracked(path).catch(() => false);
}

/**
 * Keeps a text in the snapshot history. `always` is for the user's own
 * unsaved text: it is kept even for files whose history lives in git, where
 * no commit holds it yet.
 */
async function writeSnapshot(p: PipelineState, 
	fileId: string,
	content: string,
	source: SnapshotSource,
	{ coalesce = true, always = false }: SnapshotOptions = {}
): Promise<boolean> {
	const record = p.deps.fileOf(fileId);
	if (!hasSnapshotText(content) || (record !== undefined && isReadOnlyKind(record.name))) return false;
	const work = (async () => {
		if (!always && (await isGitTracked(p, fileId))) return false;
		const input = { fileId, timestamp: p.deps.clock.now(), content, source };
		const id =
			coalesce && (source === 'autosave-overwrite' || source === 'external-adoption')
				? await p.deps.db.putSnapshotCoalesced(input)
				: await p.deps.db.putSnapshot(input);
		return id !== null;
	})();
	// The user's text may not wait on a slow disk being given up: no limit then.
	if (always) return work.catch((error: unknown) => (p.deps.log('snapshot write failed:', errorText(error)), false));
	return (await bounded(p, 'snapshot write', work)) ?? false;
}

function acceptText(p: PipelineState, fileId: string, content: string, mtime: number, hash?: string): void {
	p.accepted.set(fileId, hash === undefined ? { content, mtime } : { content, mtime, hash });
	p.conflicts.delete(fileId);
	p.deps.onAccepted?.(fileId);
	const record = p.deps.fileOf(fileId);
	if (record === undefined || isHtmlPath(record.name) || isReadOnlyKind(record.name)) return;
	void (async () => {
		if (content.length > ACCEPTED_TEXT_LIMIT) {
			await bounded(p, 'last accepted write', p.deps.db.removeLastAccepted(fileId));
			return;
		}
		if (await isGitTracked(p, fileId)) {
			await bounded(p, 'last accepted write', p.deps.db.removeLastAccepted(fileId));
			return;
		}
		await bounded(p, 'last accepted write', p.deps.db.putLastAccepted({ fileId, content, mtime }));
	})().catch((error: unknown) => p.deps.log('background acceptance failed:', errorText(error)));
}

async function acceptedOf(p: PipelineState, fileId: string): Promise<Accepted | null> {
	const known = p.accepted.get(fileId);
	if (known !== undefined) return known;
	const stored = await bounded(p, 'accepted read baseline', p.deps.db.getLastAccepted(fileId));
	return stored === null ? null : { content: stored.content, mtime: stored.mtime };
}

// ---- Writing ------------------------------------------------------------------
function queueWrite<T>(p: PipelineState, fileId: string, work: () => Promise<T>): Promise<T> {
	const previous = p.writeQueues.get(fileId) ?? Promise.resolve();
	const next = previous.then(work, work);
	const settled = next.catch(() => {});
	p.writeQueues.set(fileId, settled);
	void settled.then(() => {
		if (p.writeQueues.get(fileId) === settled) p.writeQueues.delete(fileId);
	});
	return next;
}

/**
 * Writes `text` over the file, keeping what it replaces. The disk is read
 * first: when it no longer holds the text this page last accepted (another
 * program wrote it), nothing is written unless `overwrite` says the user
 * chose to, and the result is a conflict carrying the disk's text.
 */
function writeWithSnapshot(p: PipelineState, 
	fileId: string,
	text: string,
	source: SnapshotSource,
	options: WriteOptions = {}
): Promise<WriteOutcome> {
	return queueWrite(p, fileId, async (): Promise<WriteOutcome> => {
		if (p.deps.renaming.has(fileId)) return { success: false, lastModified: 0, deferred: true };
		// The text last accepted is still in hand: the host compares its hash and sends the text only when it differs.
		const held = p.accepted.get(fileId);
		const known = held?.hash === undefined ? undefined : { content: held.content, hash: held.hash };
		const disk = await bounded(p, 'pre-write snapshot read', p.deps.backend.readFile(fileId, known));
		if (options.expected !== undefined) {
			if (disk !== null && (!disk.stable || disk.content !== options.expected)) {
				return { success: false, lastModified: disk.stable ? disk.lastModified : 0, conflict: true, disk };
			}
			if (disk === null && options.strict) return { success: false, lastModified: 0, conflict: true };
		}
		const baseline = await acceptedOf(p, fileId);
		if (disk !== null && !disk.stable) {
			// Another program is writing right now; try again once it settles.
			return { success: false, lastModified: 0, deferred: true };
		}
		if (disk !== null && disk.content !== text && !options.overwrite) {
			const changedOutside =
				baseline !== null
					? disk.content !== baseline.content
					: (options.knownModified ?? 0) !== 0 && disk.lastModified !== options.knownModified;
			if (changedOutside) return { success: false, lastModified: disk.lastModified, conflict: true, disk };
		}
		if (disk !== null) {
			if (baseline !== null && baseline.content !== disk.content) {
				await writeSnapshot(p, fileId, baseline.content, 'external-adoption');
			}
			if (disk.content !== text) await writeSnapshot(p, fileId, disk.content, source);
		}
		const result = await p.deps.backend.writeFile(fileId, text);
		if (result.success) {
			p.deps.contentIndex.set(fileId, text, result.lastModified);
			acceptText(p, fileId, text, result.lastModified, result.hash);
		}
		return result;
	});
}

export type SavePipeline = ReturnType<typeof createSavePipeline>;

/** The autosave timer: one pending save, held off while anyone holds it (up to a limit). */
export function createAutosave(deps: { clock: Clock; save: () => Promise<unknown>; shouldResume: () => boolean }) {
	const { clock } = deps;
	let autosaveTimer: TimerHandle | null = null;
	let holdCount = 0;
	let disposed = false;

	function cancelAutosave(): void {
		if (autosaveTimer !== null) clock.clearTimeout(autosaveTimer);
		autosaveTimer = null;
	}

	function scheduleAutosave(): void {
		cancelAutosave();
		if (holdCount > 0 || disposed) return;
		autosaveTimer = clock.setTimeout(() => {
			autosaveTimer = null;
			void deps.save();
		}, AUTOSAVE_DELAY_MS);
	}

	function holdAutosave(): () => void {
		holdCount += 1;
		cancelAutosave();
		let released = false;
		const release = () => {
			if (released) return;
			released = true;
			clock.clearTimeout(limit);
			holdCount = Math.max(0, holdCount - 1);
			if (holdCount === 0 && deps.shouldResume()) scheduleAutosave();
		};
		const limit = clock.setTimeout(release, AUTOSAVE_HOLD_LIMIT_MS);
		return release;
	}

	return {
		cancel: cancelAutosave,
		schedule: scheduleAutosave,
		hold: holdAutosave,
		dispose() {
			disposed = true;
			cancelAutosave();
		}
	};
}
export type Autosave = ReturnType<typeof createAutosave>;
