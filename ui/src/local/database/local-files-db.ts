/**
 * `LocalFilesDb`: the only code that opens, upgrades, reads or writes the
 * local files database. Everything else goes through the one instance
 * `localFilesDb`.
 *
 * Reads answer empty (empty list, null, empty map) when the database could not
 * be opened; writes throw. Writes that depend on an earlier decision of the
 * caller take an `isCurrent` callback or compare the stored record inside
 * their own transaction, and write nothing when things changed in between.
 */
import { eachCursor, inTransaction, requestResult } from './idb';
import { mergeIdentityRecord } from '../identity/identity-merge';
import { planFavoriteOrder } from './favorite-order';
import { utf8ByteLength } from '../name-validation';
import {
	breaksStandaloneRule,
	fileHandleId,
	folderHandleId,
	fromStoredFile,
	isPathHandle,
	toStoredFile,
	withoutIsHome,
	type StoredFileRecord
} from './records';
import {
	ALL_STORES,
	FILES_INDEXES,
	FINGERPRINT_INDEX,
	LOCAL_FILES_DB_NAME,
	LOCAL_FILES_DB_VERSION,
	SNAPSHOT_INDEXES,
	STORE_FILES,
	STORE_FOLDER,
	STORE_FOLDER_FAVORITES,
	STORE_HANDLES,
	STORE_LAST_ACCEPTED,
	STORE_SNAPSHOTS,
	findSchemaProblem,
	type StoreName
} from './schema';
import {
	SNAPSHOT_RETENTION,
	hasSnapshotText,
	planSnapshotPrune,
	planSnapshotWrite,
	type SnapshotPruneEntry
} from './snapshot-policy';
import type {
	AcceptedGitState,
	FavoriteOrderRequest,
	FavoriteOrderResult,
	FileRecord,
	FileStatus,
	FolderFavoriteRecord,
	FolderRecord,
	GitignorePathChange,
	HandleRecord,
	LastAcceptedInput,
	LastAcceptedMetadata,
	LastAcceptedRecord,
	LocalHandle,
	MissingRecordRef,
	OrphanPurgeResult,
	SaveFileGuard,
	SnapshotInput,
	SnapshotRecord,
	SnapshotSource,
	SnapshotStats,
	SnapshotSummary
} from '../types';
import { describeDatabase, upgradeDatabase } from './upgrade';

const TAG = '[LocalFilesDb]';
export const LOCAL_FILES_DB_READY_TIMEOUT_MS = 8000;

const always = (): boolean => true;

function log(message: string, ...details: unknown[]): void {
	console.info(`${TAG} ${message}`, ...details);
}

// IndexedDB errors are DOMExceptions, which are not always `instanceof Error`
// across realms; they still carry a name and a message.
function toError(value: unknown, fallback: string): Error {
	if (value instanceof Error) return value;
	if (typeof value === 'object' && value !== null && typeof (value as { message?: unknown }).message === 'string') {
		return value as Error;
	}
	return new Error(fallback);
}

/** A newer database that lacks something this version needs. */
export class LocalFilesSchemaError extends Error {
	constructor(reason: string) {
		super(`Local files database is incompatible: ${reason}`);
		this.name = 'LocalFilesSchemaError';
	}
}

export interface LocalFilesDbOptions {
	/** Defaults to the page's `indexedDB`, looked up when the database is first opened. */
	factory?: IDBFactory;
	/** The `IDBKeyRange` of the same implementation as `factory`. */
	keyRange?: typeof IDBKeyRange;
	name?: string;
	now?: () => number;
	readyTimeoutMs?: number;
	newId?: () => string;
}

/** A global counter plus one per folder; their sum is a folder's generation. */
class Generations {
	private global = 0;
	private readonly byFolder = new Map<string | null, number>();

	value(folderId: string | null): number {
		return this.global + (this.byFolder.get(folderId) ?? 0);
	}

	bump(folderId: string | null, all: boolean): void {
		if (all) this.global += 1;
		else this.byFolder.set(folderId, (this.byFolder.get(folderId) ?? 0) + 1);
	}
}

/** Fields a stored record must still have for a move decided on `before` to go ahead. */
const MOVE_IDENTITY_FIELDS = [
	'id',
	'folderId',
	'name',
	'relativePath',
	'absolutePath',
	'lastModified',
	'contentModifiedAt',
	'lastSynced',
	'hiddenByGitignore'
] as const satisfies readonly (keyof FileRecord)[];

/** Marks of the user's own that a move never takes from the caller. */
const KEPT_ACROSS_MOVE = [
	'lastOpenedAt',
	'manuallyOpenedAt',
	'favoritedAt',
	'favoriteRank',
	'editedInAppAt'
] as const satisfies readonly (keyof FileRecord)[];

/** Marks another window may have set since the caller read the record. */
/** Records per transaction of a bulk save. */
export const BATCH_CHUNK = 5000;
/** Records per transaction of a background store: small enough that the page stays responsive between them. */
export const STAGE_CHUNK = 1000;

const KEPT_ACROSS_SAVE = ['favoritedAt', 'editedInAppAt', 'favoriteRank'] as const satisfies readonly (keyof FileRecord)[];

/** A record with its disk anchor, as a bulk save takes them. */
export interface StagedFile {
	file: FileRecord;
	handle: LocalHandle;
}

type NumberField = (typeof KEPT_ACROSS_MOVE)[number];

function copyNumberField(target: FileRecord, source: FileRecord, key: NumberField): void {
	const value = source[key];
	if (value === undefined) delete target[key];
	else target[key] = value;
}

/** A handle kept for a file or folder that has no record any more. */
function isStrayHandle(key: string, fileIds: ReadonlySet<string>, folderIds: ReadonlySet<string>): boolean {
	return (
		(key.startsWith('file-') && !fileIds.has(key.slice('file-'.length))) ||
		(key.startsWith('folder-') && !folderIds.has(key.slice('folder-'.length)))
	);
}

/** Why a newer database, opened as it stands, cannot be used (it is closed then); null when it can. */
function schemaFailure(db: IDBDatabase): { error: Error; retryLater: boolean } | null {
	let problem: string | null;
	try {
		problem = findSchemaProblem(describeDatabase(db));
	} catch (error) {
		db.close();
		console.error(`${TAG} Open error:`, error);
		return { error: toError(error, 'Could not read the database schema'), retryLater: true };
	}
	if (problem === null) return null;
	db.close();
	return { error: new LocalFilesSchemaError(problem), retryLater: false };
}

/**
 * Whether the stored records of a strict fold still sit where the caller read
 * them. `expected` holds the caller's copies as read; `kept` may already
 * carry its new anchor, so it is compared only when not among them.
 */
function anchorsAsRead(
	kept: FileRecord,
	keptStored: FileRecord | undefined,
	droppedStored: readonly FileRecord[],
	expected: readonly FileRecord[] | undefined
): boolean {
	const storedById = new Map<string, FileRecord>(droppedStored.map((file) => [file.id, file]));
	if (keptStored) storedById.set(keptStored.id, keptStored);
	if (storedById.size === 0) return false;
	const compared = [...(expected ?? [])];
	if (!compared.some((file) => file.id === kept.id)) compared.push(kept);
	for (const file of compared) {
		const stored = storedById.get(file.id);
		if (
			stored &&
			(stored.folderId !== file.folderId || stored.relativePath !== file.relativePath || stored.absolutePath !== file.absolutePath)
		) {
			return false;
		}
	}
	return true;
}

/** A strict fold's last texts: the newest becomes the survivor's, every other distinct one a snapshot. */
async function mergeLastTexts(
	accepted: IDBObjectStore,
	snapshots: IDBObjectStore,
	mergedId: string,
	dropped: readonly string[],
	now: number
): Promise<void> {
	const texts = (
		await Promise.all([mergedId, ...dropped].map((id) => requestResult(accepted.get(id)) as Promise<LastAcceptedRecord | undefined>))
	).filter((record) => record !== undefined);
	texts.sort((a, b) => b.mtime - a.mtime || (a.fileId < b.fileId ? -1 : a.fileId > b.fileId ? 1 : 0));
	const [newest, ...others] = texts;
	if (newest === undefined) return;
	for (const id of dropped) accepted.delete(id);
	accepted.put({ ...newest, fileId: mergedId } satisfies LastAcceptedRecord);
	const seenTexts = new Set([newest.content]);
	for (const other of others) {
		if (seenTexts.has(other.content) || !hasSnapshotText(other.content)) continue;
		seenTexts.add(other.content);
		snapshots.add({
			fileId: mergedId,
			timestamp: now,
			content: other.content,
			source: 'external-adoption',
			size: utf8ByteLength(other.content)
		} satisfies Omit<SnapshotRecord, 'id'>);
	}
}

export class LocalFilesDb {
	private db: IDBDatabase | null = null;
	private startup: Promise<IDBDatabase> | null = null;
	private readonly options: LocalFilesDbOptions;
	private readonly name: string;
	private readonly now: () => number;
	private readonly newId: () => string;
	private readonly readyTimeoutMs: number;

	private readonly writeGenerations = new Generations();
	private readonly scanGenerations = new Generations();
	private pendingFileWrites = 0;
	private pendingFileScanWrites = 0;
	private readonly gitignorePathChanges = new Map<string | null, Map<string, GitignorePathChange>>();
	private readonly acceptedSequences = new Map<string, number>();
	private nextAcceptedSequence = 0;
	private readonly clearAllListeners = new Set<() => void>();
	/**
	 * Records handed over in bulk and not yet committed: readable at once, so a
	 * large folder can be used while its records are stored in the background.
	 */
	private readonly staged = new Map<string, StagedFile>();
	/** Every write waits for the staged records, so none can be overwritten by a late batch. */
	private stagingDone: Promise<void> | null = null;
	/** While held, one listing of all file records serves every reader until a write. */
	private listingHolds = 0;
	private listing: { version: number; records: StoredFileRecord[] } | null = null;
	private listingVersion = 0;

	constructor(options: LocalFilesDbOptions = {}) {
		this.options = options;
		this.name = options.name ?? LOCAL_FILES_DB_NAME;
		this.now = options.now ?? (() => Date.now());
		this.newId = options.newId ?? (() => crypto.randomUUID());
		this.readyTimeoutMs = options.readyTimeoutMs ?? LOCAL_FILES_DB_READY_TIMEOUT_MS;
	}

	// ---- Opening ------------------------------------------------------------

	/** Resolves once the database is open; fails after the ready timeout. */
	async ready(): Promise<void> {
		await this.database();
	}

	/** Opens the database (once; concurrent calls share the start-up). */
	async init(): Promise<void> {
		await this.openDatabase();
	}

	/** Closes the connection; the next operation opens it again. */
	close(): void {
		const db = this.db;
		this.db = null;
		this.startup = null;
		db?.close();
	}

	private async database(): Promise<IDBDatabase> {
		if (this.db !== null) return this.db;
		let timer: ReturnType<typeof setTimeout> | undefined;
		const timeout = new Promise<never>((_, reject) => {
			timer = setTimeout(() => reject(new Error('IndexedDB init timeout')), this.readyTimeoutMs);
		});
		try {
			return await Promise.race([this.openDatabase(), timeout]);
		} finally {
			clearTimeout(timer);
		}
	}

	private async readableDb(): Promise<IDBDatabase | null> {
		try {
			return await this.database();
		} catch {
			return null;
		}
	}

	private async writableDb(): Promise<IDBDatabase> {
		while (this.stagingDone !== null) await this.stagingDone.catch(() => {});
		try {
			return await this.database();
		} catch {
			throw new Error('Database not initialized');
		}
	}

	private forget(db: IDBDatabase): void {
		if (this.db !== db) return;
		this.db = null;
		this.startup = null;
	}

	/** The opened database becomes this instance's until it closes or another version takes over. */
	private keep(db: IDBDatabase): void {
		db.onversionchange = () => {
			log('Closing for a database version upgrade');
			db.close();
			this.forget(db);
		};
		db.onclose = () => this.forget(db);
		this.db = db;
		log('Initialized');
	}

	private openDatabase(): Promise<IDBDatabase> {
		if (this.startup !== null) return this.startup;
		let resolveStartup!: (db: IDBDatabase) => void;
		let rejectStartup!: (error: Error) => void;
		const startup = new Promise<IDBDatabase>((resolve, reject) => {
			resolveStartup = resolve;
			rejectStartup = reject;
		});
		this.startup = startup;

		const factory = this.options.factory ?? globalThis.indexedDB;
		let finished = false;
		// Set when the stored database is newer than this version and was opened as it is.
		let checkSchema = false;
		const fail = (error: Error, retryLater: boolean): void => {
			if (finished) return;
			finished = true;
			if (retryLater && this.startup === startup) this.startup = null;
			rejectStartup(error);
		};

		const attach = (request: IDBOpenDBRequest): void => {
			request.onupgradeneeded = (event) => {
				if (request.transaction !== null) {
					upgradeDatabase(request.result, request.transaction, event.oldVersion, log);
				}
			};
			request.onblocked = () => {
				console.warn(`${TAG} Database blocked - close other tabs`);
				fail(new Error('Database blocked by another tab'), false);
			};
			request.onsuccess = () => {
				const db = request.result;
				if (finished) {
					db.close();
					return;
				}
				const failure = checkSchema ? schemaFailure(db) : null;
				if (failure !== null) {
					fail(failure.error, failure.retryLater);
					return;
				}
				finished = true;
				this.keep(db);
				resolveStartup(db);
			};
			request.onerror = (event) => {
				const error = request.error;
				if (!checkSchema && error?.name === 'VersionError') {
					// A later version of the program upgraded the database: open it as
					// it is and use it if it still has everything this version reads.
					event.preventDefault();
					checkSchema = true;
					try {
						attach(factory.open(this.name));
					} catch (retryError) {
						console.error(`${TAG} Open error:`, retryError);
						fail(toError(retryError, 'IndexedDB open failed'), true);
					}
					return;
				}
				console.error(`${TAG} Open error:`, error);
				fail(toError(error, 'IndexedDB open failed'), true);
			};
		};

		try {
			if (factory === undefined) throw new Error('IndexedDB is not available');
			attach(factory.open(this.name, LOCAL_FILES_DB_VERSION));
		} catch (error) {
			console.error(`${TAG} Open error:`, error);
			fail(toError(error, 'IndexedDB open failed'), true);
		}
		return startup;
	}

	private get keyRange(): typeof IDBKeyRange {
		return this.options.keyRange ?? globalThis.IDBKeyRange;
	}

	/** Every key of a compound index that starts with `fileId`. */
	private fileIdRange(fileId: string): IDBKeyRange {
		return this.keyRange.bound([fileId], [fileId, []]);
	}

	// ---- Generations and sequences -------------------------------------------

	/** NaN while any file-write transaction is open, so a comparison treats the records as changed. */
	getFileWriteGeneration(folderId: string | null): number {
		return this.pendingFileWrites > 0 ? Number.NaN : this.writeGenerations.value(folderId);
	}

	captureFileWriteGeneration(folderId: string | null): number {
		return this.writeGenerations.value(folderId);
	}

	getFileScanGeneration(folderId: string | null): number {
		return this.pendingFileScanWrites > 0 ? Number.NaN : this.scanGenerations.value(folderId);
	}

	captureFileScanGeneration(folderId: string | null): number {
		return this.scanGenerations.value(folderId);
	}

	/** `scan` false: a change that does not matter to a rescan (openings, favourites, git marks). */
	fileRecordsChanged(folderId: string | null, all = false, scan = true): void {
		this.listingVersion += 1;
		this.writeGenerations.bump(folderId, all);
		if (scan) this.scanGenerations.bump(folderId, all);
	}

	/** A read-write transaction counted as pending until it completes or aborts. */
	async fileWriteTransaction(stores: readonly StoreName[], countsForScan = true): Promise<IDBTransaction> {
		return this.fileTx(await this.writableDb(), stores, countsForScan);
	}

	private fileTx(db: IDBDatabase, stores: readonly StoreName[], countsForScan = true): IDBTransaction {
		const tx = db.transaction([...stores], 'readwrite');
		this.pendingFileWrites += 1;
		if (countsForScan) this.pendingFileScanWrites += 1;
		let open = true;
		const settle = (): void => {
			if (!open) return;
			open = false;
			this.pendingFileWrites -= 1;
			if (countsForScan) this.pendingFileScanWrites -= 1;
			this.listingVersion += 1;
		};
		tx.addEventListener('complete', settle);
		tx.addEventListener('abort', settle);
		return tx;
	}

	/** Folder ids added to the set get their generations bumped once `tx` commits. */
	private changedFolders(tx: IDBTransaction, scan: boolean): Set<string | null> {
		const folders = new Set<string | null>();
		tx.addEventListener('complete', () => {
			for (const folderId of folders) this.fileRecordsChanged(folderId, false, scan);
		});
		return folders;
	}

	getGitignorePathChanges(folderId: string | null): Map<string, GitignorePathChange> {
		return new Map(this.gitignorePathChanges.get(folderId) ?? []);
	}

	/** Forgets the entry only when it is still the one the caller evaluated. */
	acknowledgeGitignorePathChange(folderId: string | null, fileId: string, entry: GitignorePathChange): void {
		const changes = this.gitignorePathChanges.get(folderId);
		if (changes?.get(fileId) !== entry) return;
		changes.delete(fileId);
		if (changes.size === 0) this.gitignorePathChanges.delete(folderId);
	}

	recordGitignorePathChange(
		tx: IDBTransaction,
		before: Pick<FileRecord, 'id' | 'folderId' | 'relativePath'> | null | undefined,
		after: Pick<FileRecord, 'id' | 'folderId' | 'relativePath'>
	): void {
		if (before && before.folderId === after.folderId && before.relativePath === after.relativePath) return;
		const entry: GitignorePathChange = { relativePath: after.relativePath };
		tx.addEventListener('complete', () => {
			if (before && before.folderId !== after.folderId) {
				const old = this.gitignorePathChanges.get(before.folderId);
				old?.delete(before.id);
				if (old?.size === 0) this.gitignorePathChanges.delete(before.folderId);
			}
			let changes = this.gitignorePathChanges.get(after.folderId);
			if (changes === undefined) {
				changes = new Map();
				this.gitignorePathChanges.set(after.folderId, changes);
			}
			changes.set(after.id, entry);
		});
	}

	reserveAcceptedSequence(fileId: string): number {
		this.nextAcceptedSequence += 1;
		this.acceptedSequences.set(fileId, this.nextAcceptedSequence);
		return this.nextAcceptedSequence;
	}

	settleAcceptedSequence(fileId: string, sequence: number): void {
		if (this.acceptedSequences.get(fileId) === sequence) this.acceptedSequences.delete(fileId);
	}

	// ---- Small transaction helpers ------------------------------------------

	private static async getFileIn(files: IDBObjectStore, id: string): Promise<StoredFileRecord | undefined> {
		return (await requestResult(files.get(id))) as StoredFileRecord | undefined;
	}

	private newestSnapshotIn(store: IDBObjectStore, fileId: string): Promise<SnapshotRecord | undefined> {
		return new Promise((resolve, reject) => {
			const request = store.index(SNAPSHOT_INDEXES.fileIdTimestamp.name).openCursor(this.fileIdRange(fileId), 'prev');
			request.addEventListener('success', () => resolve((request.result?.value as SnapshotRecord) ?? undefined));
			request.addEventListener('error', () => reject(request.error));
		});
	}

	/**
	 * Entries without their text, from the keys of the summary index, so no
	 * stored text is loaded (every save prunes over the whole ring and lists
	 * the file's entries after it; the ring holds up to 32 MiB). Null when the
	 * index misses an entry (a database of a newer version without the index,
	 * or a record stored without a size): the caller then reads values, so no
	 * entry escapes the limits or the list. `range` is a file's range.
	 */
	private static async summariesIn(store: IDBObjectStore, range?: IDBKeyRange): Promise<SnapshotSummary[] | null> {
		if (!store.indexNames.contains(SNAPSHOT_INDEXES.summary.name)) return null;
		const total = requestResult(
			range === undefined ? store.count() : store.index(SNAPSHOT_INDEXES.fileIdTimestamp.name).count(range)
		);
		const summaries: SnapshotSummary[] = [];
		await eachCursor(store.index(SNAPSHOT_INDEXES.summary.name).openKeyCursor(range), (cursor) => {
			const [fileId, timestamp, size, source] = cursor.key as [string, number, number, SnapshotSource];
			summaries.push({ id: cursor.primaryKey as number, fileId, timestamp, size, source });
		});
		return summaries.length === (await total) ? summaries : null;
	}

	private static summaryOf(record: SnapshotRecord): SnapshotSummary {
		const { id, fileId, timestamp, source } = record;
		return { id, fileId, timestamp, size: record.size ?? utf8ByteLength(record.content ?? ''), source };
	}

	/** What the ring's prune needs of every entry. */
	private static async pruneEntriesIn(store: IDBObjectStore): Promise<SnapshotPruneEntry[]> {
		const summaries = await LocalFilesDb.summariesIn(store);
		if (summaries !== null) return summaries;
		const entries: SnapshotPruneEntry[] = [];
		await eachCursor(store.openCursor(), (cursor) => {
			entries.push(LocalFilesDb.summaryOf(cursor.value as SnapshotRecord));
		});
		return entries;
	}

	private async deleteSnapshotsIn(store: IDBObjectStore, fileId: string): Promise<number> {
		let count = 0;
		await eachCursor(store.index(SNAPSHOT_INDEXES.fileIdTimestamp.name).openKeyCursor(this.fileIdRange(fileId)), (cursor) => {
			store.delete(cursor.primaryKey);
			count += 1;
		});
		return count;
	}

	private async repointSnapshotsIn(store: IDBObjectStore, fromId: string, toId: string): Promise<void> {
		const moving = (await requestResult(
			store.index(SNAPSHOT_INDEXES.fileIdTimestamp.name).getAll(this.fileIdRange(fromId))
		)) as SnapshotRecord[];
		for (const snapshot of moving) store.put({ ...snapshot, fileId: toId });
	}

	/** Deletes a file record with everything that hangs on it. */
	private async deleteFileIn(tx: IDBTransaction, fileId: string): Promise<void> {
		tx.objectStore(STORE_FILES).delete(fileId);
		tx.objectStore(STORE_HANDLES).delete(fileHandleId(fileId));
		tx.objectStore(STORE_LAST_ACCEPTED).delete(fileId);
		await this.deleteSnapshotsIn(tx.objectStore(STORE_SNAPSHOTS), fileId);
	}

	private async updateFileRecord<R>(
		id: string,
		scan: boolean,
		body: (stored: FileRecord | null, put: (next: FileRecord) => void) => R
	): Promise<R> {
		const db = await this.writableDb();
		const tx = this.fileTx(db, [STORE_FILES], scan);
		const changed = this.changedFolders(tx, scan);
		return inTransaction(tx, async () => {
			const files = tx.objectStore(STORE_FILES);
			const stored = await LocalFilesDb.getFileIn(files, id);
			return body(stored ? fromStoredFile(stored) : null, (next) => {
				files.put(toStoredFile(next));
				changed.add(next.folderId);
				if (stored && stored.folderId !== next.folderId) changed.add(stored.folderId);
			});
		});
	}

	// ---- Folders ------------------------------------------------------------

	async saveFolder(folder: FolderRecord, handle: LocalHandle): Promise<void> {
		const db = await this.writableDb();
		const tx = db.transaction([STORE_FOLDER, STORE_HANDLES], 'readwrite');
		await inTransaction(tx, async () => {
			tx.objectStore(STORE_FOLDER).put(withoutIsHome(folder));
			tx.objectStore(STORE_HANDLES).put({ id: folderHandleId(folder.id), handle } satisfies HandleRecord);
		});
	}

	async hasAnyRecords(): Promise<boolean> {
		const db = await this.readableDb();
		if (db === null) return false;
		const tx = db.transaction([STORE_FOLDER, STORE_FILES], 'readonly');
		const [folders, files] = await Promise.all([
			requestResult(tx.objectStore(STORE_FOLDER).count()),
			requestResult(tx.objectStore(STORE_FILES).count())
		]);
		return folders > 0 || files > 0;
	}

	async getAllFolders(): Promise<FolderRecord[]> {
		const db = await this.readableDb();
		if (db === null) return [];
		const folders = (await requestResult(
			db.transaction(STORE_FOLDER, 'readonly').objectStore(STORE_FOLDER).getAll()
		)) as FolderRecord[];
		return folders.map(withoutIsHome);
	}

	async getFolder(id: string): Promise<FolderRecord | null> {
		const db = await this.readableDb();
		if (db === null) return null;
		const folder = (await requestResult(
			db.transaction(STORE_FOLDER, 'readonly').objectStore(STORE_FOLDER).get(id)
		)) as FolderRecord | undefined;
		return folder ? withoutIsHome(folder) : null;
	}

	async getFolderHandle(id: string): Promise<LocalHandle | null> {
		return this.getHandle(folderHandleId(id));
	}

	private async getHandle(handleId: string): Promise<LocalHandle | null> {
		const db = await this.readableDb();
		if (db === null) return null;
		const record = (await requestResult(
			db.transaction(STORE_HANDLES, 'readonly').objectStore(STORE_HANDLES).get(handleId)
		)) as HandleRecord | undefined;
		return record?.handle ?? null;
	}

	/**
	 * Records the outcome of a full scan, unless the folder went away, its root
	 * changed, or the caller's scan is no longer current. Returns whether it wrote.
	 */
	async updateFolderScanMeta(
		id: string,
		rootPath: string,
		truncated: boolean,
		dirsVisited: number,
		isCurrent: () => boolean
	): Promise<boolean> {
		const db = await this.writableDb();
		const tx = db.transaction([STORE_FOLDER, STORE_HANDLES], 'readwrite');
		return inTransaction(tx, async () => {
			const folders = tx.objectStore(STORE_FOLDER);
			const [folder, handle] = await Promise.all([
				requestResult(folders.get(id)) as Promise<FolderRecord | undefined>,
				requestResult(tx.objectStore(STORE_HANDLES).get(folderHandleId(id))) as Promise<HandleRecord | undefined>
			]);
			if (!folder || !isPathHandle(handle?.handle) || handle.handle.path !== rootPath || !isCurrent()) return false;
			folders.put({ ...withoutIsHome(folder), scanTruncated: truncated, scanDirsVisited: dirsVisited });
			return true;
		});
	}

	/** Deletes the folder, its favourites, and every file record of it with its handle, snapshots and last text. */
	async removeFolder(id: string): Promise<void> {
		const db = await this.writableDb();
		const tx = this.fileTx(db, ALL_STORES);
		const changed = this.changedFolders(tx, true);
		const removedFiles = await inTransaction(tx, async () => {
			const favorites = tx.objectStore(STORE_FOLDER_FAVORITES);
			await eachCursor(favorites.openCursor(), (cursor) => {
				if ((cursor.value as FolderFavoriteRecord).folderId === id) cursor.delete();
			});
			tx.objectStore(STORE_FOLDER).delete(id);
			tx.objectStore(STORE_HANDLES).delete(folderHandleId(id));
			const fileIds = (await this.folderFileRecordsIn(tx.objectStore(STORE_FILES), id)).map((file) => file.id);
			for (const fileId of fileIds) await this.deleteFileIn(tx, fileId);
			changed.add(id);
			return fileIds.length;
		});
		this.gitignorePathChanges.delete(id);
		for (const [fileId, entry] of this.staged) if (entry.file.folderId === id) this.staged.delete(fileId);
		log(`Removed folder and ${removedFiles} files`);
	}

	private async folderFileRecordsIn(files: IDBObjectStore, folderId: string | null): Promise<StoredFileRecord[]> {
		if (folderId !== null && files.indexNames.contains(FILES_INDEXES.folderId)) {
			return (await requestResult(files.index(FILES_INDEXES.folderId).getAll(folderId))) as StoredFileRecord[];
		}
		const all = (await requestResult(files.getAll())) as StoredFileRecord[];
		return all.filter((file) => file.folderId === folderId);
	}

	/**
	 * Deletes what a crash or an older version left behind: file records of
	 * folders that no longer exist, then handles, snapshots and last texts
	 * without their record.
	 */
	async purgeOrphanFolderRecords(): Promise<OrphanPurgeResult> {
		const db = await this.writableDb();
		// Nearly always there is nothing to purge: a look in a read-only
		// transaction says so without holding every start-up read (the
		// reopened note's record first) behind a write over all records.
		if (!(await this.hasOrphans(db))) return { purgedFiles: 0, purgedHandles: 0, purgedSnapshots: 0 };
		const shared = this.sharedListing();
		const first = this.fileTx(db, [STORE_FILES, STORE_FOLDER]);
		const changed = this.changedFolders(first, true);
		const purgedFiles = await inTransaction(first, async () => {
			const folderIds = new Set((await requestResult(first.objectStore(STORE_FOLDER).getAllKeys())) as string[]);
			let count = 0;
			if (shared !== null) {
				// The shared listing names the orphans; no walk over every record.
				for (const file of shared) {
					if (file.folderId === null || folderIds.has(file.folderId)) continue;
					first.objectStore(STORE_FILES).delete(file.id);
					changed.add(file.folderId);
					count += 1;
				}
				return count;
			}
			await eachCursor(first.objectStore(STORE_FILES).openCursor(), (cursor) => {
				const file = cursor.value as StoredFileRecord;
				if (file.folderId !== null && !folderIds.has(file.folderId)) {
					cursor.delete();
					changed.add(file.folderId);
					count += 1;
				}
			});
			return count;
		});

		const second = db.transaction([STORE_FILES, STORE_FOLDER, STORE_HANDLES, STORE_SNAPSHOTS, STORE_LAST_ACCEPTED], 'readwrite');
		const { purgedHandles, purgedSnapshots } = await inTransaction(second, async () => {
			const [fileKeys, folderKeys, handleKeys, acceptedKeys] = await Promise.all(
				[STORE_FILES, STORE_FOLDER, STORE_HANDLES, STORE_LAST_ACCEPTED].map(
					(name) => requestResult(second.objectStore(name).getAllKeys()) as Promise<string[]>
				)
			);
			const fileIds = new Set(fileKeys);
			const folderIds = new Set(folderKeys);
			const handles = second.objectStore(STORE_HANDLES);
			let strayHandles = 0;
			for (const key of handleKeys ?? []) {
				if (isStrayHandle(key, fileIds, folderIds)) {
					handles.delete(key);
					strayHandles += 1;
				}
			}
			const snapshots = second.objectStore(STORE_SNAPSHOTS);
			let orphanSnapshots = 0;
			await eachCursor(snapshots.index(SNAPSHOT_INDEXES.fileIdTimestamp.name).openKeyCursor(), (cursor) => {
				const [fileId] = cursor.key as [string, number];
				if (!fileIds.has(fileId)) {
					snapshots.delete(cursor.primaryKey);
					orphanSnapshots += 1;
				}
			});
			const accepted = second.objectStore(STORE_LAST_ACCEPTED);
			for (const key of acceptedKeys ?? []) if (!fileIds.has(key)) accepted.delete(key);
			return { purgedHandles: strayHandles, purgedSnapshots: orphanSnapshots };
		});

		if (purgedFiles + purgedHandles + purgedSnapshots > 0) {
			log(
				`Purged ${purgedFiles} orphan file records (dead folderId) + ${purgedHandles} stray handles + ${purgedSnapshots} orphan snapshots`
			);
		}
		return { purgedFiles, purgedHandles, purgedSnapshots };
	}

	/** Whether anything is left for the purge to delete; reads only. */
	private async hasOrphans(db: IDBDatabase): Promise<boolean> {
		const shared = this.sharedListing();
		const tx = db.transaction([STORE_FILES, STORE_FOLDER, STORE_HANDLES, STORE_SNAPSHOTS, STORE_LAST_ACCEPTED], 'readonly');
		return inTransaction(tx, async () => {
			const [fileKeys, folderKeys, handleKeys, acceptedKeys] = await Promise.all(
				[STORE_FILES, STORE_FOLDER, STORE_HANDLES, STORE_LAST_ACCEPTED].map(
					(name) => requestResult(tx.objectStore(name).getAllKeys()) as Promise<string[]>
				)
			);
			const folderIds = new Set(folderKeys);
			const orphanFolder = (folderId: string | null) => folderId !== null && !folderIds.has(folderId);
			if (shared !== null) {
				if (shared.some((file) => orphanFolder(file.folderId))) return true;
			} else {
				const files = tx.objectStore(STORE_FILES);
				if (!files.indexNames.contains(FILES_INDEXES.folderId)) {
					const all = (await requestResult(files.getAll())) as StoredFileRecord[];
					if (all.some((file) => orphanFolder(file.folderId))) return true;
				} else {
					// One step per folder; records without a folder are not in the index, and are never orphans.
					let found = false;
					await eachCursor(files.index(FILES_INDEXES.folderId).openKeyCursor(null, 'nextunique'), (cursor) => {
						found = orphanFolder(cursor.key as string);
						return !found;
					});
					if (found) return true;
				}
			}
			const fileIds = new Set(fileKeys);
			if ((handleKeys ?? []).some((key) => isStrayHandle(key, fileIds, folderIds)) || (acceptedKeys ?? []).some((key) => !fileIds.has(key))) return true;
			let orphanSnapshot = false;
			await eachCursor(tx.objectStore(STORE_SNAPSHOTS).index(SNAPSHOT_INDEXES.fileIdTimestamp.name).openKeyCursor(), (cursor) => {
				orphanSnapshot = !fileIds.has((cursor.key as [string, number])[0]);
				return !orphanSnapshot;
			});
			return orphanSnapshot;
		});
	}

	// ---- File records: reads ------------------------------------------------

	async getFile(id: string): Promise<FileRecord | null> {
		const staged = this.staged.get(id);
		if (staged !== undefined) return { ...staged.file };
		const db = await this.readableDb();
		if (db === null) return null;
		const stored = await LocalFilesDb.getFileIn(db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES), id);
		return stored ? fromStoredFile(stored) : null;
	}

	/** The first record with this relative path, in any folder. */
	async getFileByPath(relativePath: string): Promise<FileRecord | null> {
		for (const { file } of this.staged.values()) if (file.relativePath === relativePath) return { ...file };
		const db = await this.readableDb();
		if (db === null) return null;
		const files = db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES);
		const stored = (await requestResult(files.index(FILES_INDEXES.relativePath).get(relativePath))) as
			| StoredFileRecord
			| undefined;
		return stored ? fromStoredFile(stored) : null;
	}

	async getFileHandle(id: string): Promise<LocalHandle | null> {
		const staged = this.staged.get(id);
		if (staged !== undefined) return staged.handle;
		return this.getHandle(fileHandleId(id));
	}

	/** Handles of the ids that have one. */
	async getFileHandles(ids: readonly string[]): Promise<Map<string, LocalHandle>> {
		const result = new Map<string, LocalHandle>();
		const unstaged = ids.filter((id) => {
			const staged = this.staged.get(id);
			if (staged !== undefined) result.set(id, staged.handle);
			return staged === undefined;
		});
		ids = unstaged;
		const db = await this.readableDb();
		if (db === null || ids.length === 0) return result;
		const handles = db.transaction(STORE_HANDLES, 'readonly').objectStore(STORE_HANDLES);
		const records = await Promise.all(
			ids.map((id) => requestResult(handles.get(fileHandleId(id))) as Promise<HandleRecord | undefined>)
		);
		ids.forEach((id, i) => {
			const record = records[i];
			if (record !== undefined) result.set(id, record.handle);
		});
		return result;
	}

	/** The records of a folder at one relative path: an index lookup, where listing the folder would read every record. */
	async getFilesAtPath(folderId: string, relativePath: string): Promise<FileRecord[]> {
		const here = (file: FileRecord) => file.folderId === folderId && file.relativePath === relativePath;
		const db = await this.readableDb();
		if (db === null) return this.withStaged([], here);
		const files = db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES);
		const stored = (await requestResult(files.index(FILES_INDEXES.relativePath).getAll(relativePath))) as StoredFileRecord[];
		return this.withStaged(stored.filter(here), here);
	}

	/**
	 * The folder's records in or below these directories ("" is the whole
	 * folder), and all its missing records, in one transaction. Every read
	 * waits behind a long one, so a change in one directory of a large
	 * folder reads index ranges instead of every record.
	 */
	async getFilesBelowDirs(folderId: string, dirs: readonly string[]): Promise<FileRecord[]> {
		const tops = [...new Set(dirs)].filter((dir, _, all) => !all.some((other) => other !== dir && (other === '' || dir.startsWith(`${other}/`))));
		if (tops.includes('')) return this.getFilesForFolder(folderId);
		const keep = (file: FileRecord) =>
			file.folderId === folderId && (file.status === 'missing' || tops.some((dir) => file.relativePath.startsWith(`${dir}/`)));
		const db = await this.readableDb();
		if (db === null) return this.withStaged([], keep);
		const shared = this.sharedListing();
		if (shared !== null) return this.withStaged(shared.filter(keep), keep);
		const files = db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES);
		if (!files.indexNames.contains(FILES_INDEXES.relativePath) || !files.indexNames.contains(FILES_INDEXES.status)) {
			return this.withStaged(await this.folderFileRecordsIn(files, folderId), keep);
		}
		const paths = files.index(FILES_INDEXES.relativePath);
		// "0" follows "/": the range holds exactly the paths that start with "dir/".
		const reads = tops.map((dir) => requestResult(paths.getAll(this.keyRange.bound(`${dir}/`, `${dir}0`, false, true))));
		reads.push(requestResult(files.index(FILES_INDEXES.status).getAll('missing')));
		const byId = new Map<string, StoredFileRecord>();
		for (const part of (await Promise.all(reads)) as StoredFileRecord[][]) {
			for (const record of part) if (record.folderId === folderId) byId.set(record.id, record);
		}
		return this.withStaged([...byId.values()], keep);
	}

	async getFilesForFolder(folderId: string | null): Promise<FileRecord[]> {
		const db = await this.readableDb();
		if (db === null) return this.withStaged([], (file) => file.folderId === folderId);
		const shared = this.sharedListing();
		if (shared !== null) return this.withStaged(shared.filter((file) => file.folderId === folderId), (file) => file.folderId === folderId);
		const files = db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES);
		return this.withStaged(await this.folderFileRecordsIn(files, folderId), (file) => file.folderId === folderId);
	}

	async getAllFiles(): Promise<FileRecord[]> {
		const db = await this.readableDb();
		if (db === null) return this.withStaged([], () => true);
		const stored = await this.listAllStored(db);
		return this.withStaged(stored, () => true);
	}

	/** Every stored file record: the shared listing while one is held and still current, else a fresh read. */
	private async listAllStored(db: IDBDatabase): Promise<StoredFileRecord[]> {
		const shared = this.sharedListing();
		if (shared !== null) return shared;
		const version = this.listingVersion;
		const files = db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES);
		const stored = (await requestResult(files.getAll())) as StoredFileRecord[];
		if (files.indexNames.contains('standalone')) await this.repairStandaloneKeys(db, stored);
		if (this.listingHolds > 0 && version === this.listingVersion) this.listing = { version, records: stored };
		return stored;
	}

	private sharedListing(): StoredFileRecord[] | null {
		const listing = this.listing;
		if (listing === null || this.listingHolds === 0) return null;
		if (listing.version !== this.listingVersion || this.pendingFileWrites > 0) {
			this.listing = null;
			return null;
		}
		return listing.records;
	}

	/**
	 * Lets the readers of one phase (start-up: the identity sweep, the
	 * favourite order, the orphan purge) share one listing of every record;
	 * any write ends the sharing until the next read. Returns the release.
	 */
	holdListing(): () => void {
		this.listingHolds += 1;
		let held = true;
		return () => {
			if (!held) return;
			held = false;
			this.listingHolds -= 1;
			if (this.listingHolds === 0) this.listing = null;
		};
	}

	/** Stored records in callers' form, with the staged ones laid over them. */
	private withStaged(stored: readonly StoredFileRecord[], keep: (file: FileRecord) => boolean): FileRecord[] {
		if (this.staged.size === 0) return stored.map(fromStoredFile);
		const result = stored.filter((file) => !this.staged.has(file.id)).map(fromStoredFile);
		for (const { file } of this.staged.values()) if (keep(file)) result.push({ ...file });
		return result;
	}

	async getStandaloneFiles({ exhaustive = false }: { exhaustive?: boolean } = {}): Promise<FileRecord[]> {
		const db = await this.readableDb();
		const standalone = (file: FileRecord) => file.folderId === null;
		if (db === null) return this.withStaged([], standalone);
		const files = db.transaction(STORE_FILES, 'readonly').objectStore(STORE_FILES);
		const indexed = files.indexNames.contains('standalone');
		if (indexed && !exhaustive) {
			const stored = (await requestResult(files.index('standalone').getAll(1))) as StoredFileRecord[];
			return this.withStaged(stored.filter(standalone), standalone);
		}
		const shared = this.sharedListing();
		let stored: StoredFileRecord[];
		if (shared !== null || exhaustive) {
			stored = await this.listAllStored(db);
		} else {
			stored = (await requestResult(files.getAll())) as StoredFileRecord[];
		}
		return this.withStaged(stored.filter(standalone), standalone);
	}

	/**
	 * Re-puts records whose standalone key is wrong, so the standalone index
	 * finds them. Each record is re-read first: a newer write must not be
	 * replaced by the copy read earlier.
	 */
	private async repairStandaloneKeys(db: IDBDatabase, records: readonly StoredFileRecord[]): Promise<void> {
		const broken = records.filter(breaksStandaloneRule).map((file) => file.id);
		if (broken.length === 0) return;
		try {
			const tx = db.transaction(STORE_FILES, 'readwrite');
			await inTransaction(tx, async () => {
				const files = tx.objectStore(STORE_FILES);
				for (const id of broken) {
					const current = await LocalFilesDb.getFileIn(files, id);
					if (current && breaksStandaloneRule(current)) files.put(toStoredFile(current));
				}
			});
		} catch (error) {
			console.warn(`${TAG} Standalone index repair failed:`, error);
		}
	}

	// ---- File records: writes -----------------------------------------------

	/**
	 * Creates or replaces a record and its handle. Favourite and edited-in-app
	 * marks already stored win over the caller's (they may come from another
	 * window), and the caller's object is brought in line with them. With
	 * `guard`, rejects when the tracked folder or its root changed, and writes
	 * nothing when `isCurrent` says the caller's view is stale.
	 */
	async saveFile(file: FileRecord, handle: LocalHandle, guard?: SaveFileGuard): Promise<void> {
		const db = await this.writableDb();
		const stores: StoreName[] = guard ? [STORE_FILES, STORE_HANDLES, STORE_FOLDER] : [STORE_FILES, STORE_HANDLES];
		const tx = this.fileTx(db, stores);
		const changed = this.changedFolders(tx, true);
		await inTransaction(tx, async () => {
			if (guard) {
				const folderId = file.folderId;
				const handles = tx.objectStore(STORE_HANDLES);
				const [folder, folderHandle] =
					folderId === null
						? [undefined, undefined]
						: await Promise.all([
								requestResult(tx.objectStore(STORE_FOLDER).get(folderId)) as Promise<FolderRecord | undefined>,
								requestResult(handles.get(folderHandleId(folderId))) as Promise<HandleRecord | undefined>
							]);
				if (!folder || !isPathHandle(folderHandle?.handle) || folderHandle.handle.path !== guard.trackedRoot) {
					throw new Error('Tracked folder record not found or root changed');
				}
				if (!guard.isCurrent()) return;
			}
			await this.saveFileIn(tx, changed, file, handle);
		});
	}

	/**
	 * `saveFile` for many records in one transaction per `chunk` records: a
	 * transaction costs far more than a record, so a large folder is stored in
	 * a few of them.
	 */
	async saveFiles(entries: readonly StagedFile[], chunk = BATCH_CHUNK): Promise<void> {
		const db = await this.writableDb();
		await this.saveChunks(db, entries, chunk, false);
	}

	/**
	 * `saveFiles` for records with new ids: nothing stored can merge into them,
	 * so no record is read first (a read per record of a large rescan costs the
	 * page a request object each).
	 */
	async saveNewFiles(entries: readonly StagedFile[], chunk = BATCH_CHUNK): Promise<void> {
		const db = await this.writableDb();
		await this.saveChunks(db, entries, chunk, true, undefined, true);
	}

	private async saveChunks(
		db: IDBDatabase,
		entries: readonly StagedFile[],
		chunk: number,
		fresh: boolean,
		afterChunk?: (part: readonly StagedFile[]) => void,
		notePaths = false
	): Promise<void> {
		for (let start = 0; start < entries.length; start += chunk) {
			// Each record's put is cloned on this thread: between chunks the page gets its turn.
			if (afterChunk !== undefined) await new Promise((resolve) => setTimeout(resolve, 0));
			const part = entries.slice(start, start + chunk);
			const tx = this.fileTx(db, [STORE_FILES, STORE_HANDLES]);
			const changed = this.changedFolders(tx, true);
			await inTransaction(tx, async () => {
				if (!fresh) {
					await Promise.all(part.map(({ file, handle }) => this.saveFileIn(tx, changed, file, handle)));
					return;
				}
				// New ids: nothing stored to merge with, so no read first.
				const files = tx.objectStore(STORE_FILES);
				const handles = tx.objectStore(STORE_HANDLES);
				for (const { file, handle } of part) {
					files.put(toStoredFile(file));
					handles.put({ id: fileHandleId(file.id), handle } satisfies HandleRecord);
					changed.add(file.folderId);
					if (notePaths && isPathHandle(handle)) this.recordGitignorePathChange(tx, undefined, file);
				}
			});
			afterChunk?.(part);
		}
	}

	/**
	 * Makes new records (ids no stored record has) readable at once and stores them in the background;
	 * the promise settles when all are stored. Writes made meanwhile wait for
	 * it, so a later change of a staged record is never lost under the batch.
	 * On failure the records stay readable for this session.
	 */
	stageFiles(entries: readonly StagedFile[], chunk = STAGE_CHUNK): Promise<void> {
		for (const entry of entries) this.staged.set(entry.file.id, entry);
		const previous = this.stagingDone ?? Promise.resolve();
		const run = previous
			.catch(() => {})
			.then(async () => {
				const db = await this.database().catch(() => {
					throw new Error('Database not initialized');
				});
				await this.saveChunks(db, entries, chunk, true, (part) => {
					for (const { file } of part) if (this.staged.get(file.id)?.file === file) this.staged.delete(file.id);
				});
			});
		const done = run.finally(() => {
			if (this.stagingDone === done) this.stagingDone = null;
		});
		this.stagingDone = done;
		return run;
	}

	/** The body of `saveFile` inside a caller's transaction. */
	private async saveFileIn(tx: IDBTransaction, changed: Set<string | null>, file: FileRecord, handle: LocalHandle): Promise<void> {
		const files = tx.objectStore(STORE_FILES);
		const copy: FileRecord = { ...file };
		if (copy.status !== 'missing') delete copy.missingSince;
		const storedRaw = await LocalFilesDb.getFileIn(files, file.id);
		const stored = storedRaw ? fromStoredFile(storedRaw) : undefined;
		if (stored) {
			for (const key of KEPT_ACROSS_SAVE) {
				copyNumberField(copy, stored, key);
				copyNumberField(file, stored, key);
			}
			if (stored.folderId === copy.folderId && stored.relativePath === copy.relativePath) {
				if (stored.hiddenByGitignore === undefined) delete copy.hiddenByGitignore;
				else copy.hiddenByGitignore = stored.hiddenByGitignore;
			}
			changed.add(stored.folderId);
		}
		files.put(toStoredFile(copy));
		tx.objectStore(STORE_HANDLES).put({ id: fileHandleId(copy.id), handle } satisfies HandleRecord);
		changed.add(copy.folderId);
		if (isPathHandle(handle)) this.recordGitignorePathChange(tx, stored, copy);
	}

	/** Marks records missing in one transaction (keeping an earlier `missingSince`); returns the ids it changed. */
	async markFilesMissing(ids: readonly string[], isCurrent: () => boolean = always): Promise<Set<string>> {
		return this.updateFileRecords(ids, (stored) => {
			if (!isCurrent()) return null;
			if (stored.status === 'missing' && typeof stored.missingSince === 'number') return null;
			return { ...stored, status: 'missing', missingSince: typeof stored.missingSince === 'number' ? stored.missingSince : this.now() };
		});
	}

	/** `setFileHiddenByGitignore` for many records in one transaction; returns the ids whose flag it wrote. */
	async setFilesHiddenByGitignore(
		changes: readonly { expected: Pick<FileRecord, 'id' | 'folderId' | 'relativePath'>; hidden: boolean }[],
		isCurrent: () => boolean = always
	): Promise<Set<string>> {
		const wanted = new Map(changes.map((change) => [change.expected.id, change]));
		return this.updateFileRecords([...wanted.keys()], (stored) => {
			const change = wanted.get(stored.id);
			if (change === undefined || !isCurrent()) return null;
			if (change.expected.folderId !== stored.folderId || change.expected.relativePath !== stored.relativePath) return null;
			return stored.hiddenByGitignore === change.hidden ? null : { ...stored, hiddenByGitignore: change.hidden };
		});
	}

	/** Reads each record in one transaction and writes what `change` returns (null: nothing). */
	private async updateFileRecords(ids: readonly string[], change: (stored: FileRecord) => FileRecord | null): Promise<Set<string>> {
		const written = new Set<string>();
		if (ids.length === 0) return written;
		const db = await this.writableDb();
		const tx = this.fileTx(db, [STORE_FILES]);
		const changed = this.changedFolders(tx, true);
		await inTransaction(tx, async () => {
			const files = tx.objectStore(STORE_FILES);
			const stored = await Promise.all(ids.map((id) => LocalFilesDb.getFileIn(files, id)));
			for (const raw of stored) {
				if (!raw) continue;
				const next = change(fromStoredFile(raw));
				if (next === null) continue;
				files.put(toStoredFile(next));
				changed.add(next.folderId);
				written.add(next.id);
			}
		});
		return written;
	}

	/** Takes the "records complete" mark off a folder whose records are being stored, or puts it back. */
	async setFolderRecordsComplete(id: string, complete: boolean): Promise<void> {
		const db = await this.writableDb();
		const tx = db.transaction([STORE_FOLDER], 'readwrite');
		await inTransaction(tx, async () => {
			const folders = tx.objectStore(STORE_FOLDER);
			const folder = (await requestResult(folders.get(id))) as FolderRecord | undefined;
			if (folder === undefined || (folder.recordsIncomplete !== true) === complete) return;
			const next = withoutIsHome(folder);
			if (complete) delete next.recordsIncomplete;
			else next.recordsIncomplete = true;
			folders.put(next);
		});
	}

	/**
	 * Moves a record to its new location, only if the stored record is still
	 * the one the caller saw (`before`) and nothing else took the target path.
	 * Returns the written record, or null when it wrote nothing.
	 */
	async applyFileMove(
		before: FileRecord,
		after: FileRecord,
		handle: LocalHandle,
		isCurrent: () => boolean = always
	): Promise<FileRecord | null> {
		const [written] = await this.applyFileMoves([{ before, after, handle }], isCurrent);
		return written ?? null;
	}

	/**
	 * `applyFileMove` for many records in one transaction, in order; stops at
	 * the first that cannot move and returns the records written before it.
	 */
	async applyFileMoves(
		moves: readonly { before: FileRecord; after: FileRecord; handle: LocalHandle }[],
		isCurrent: () => boolean = always
	): Promise<FileRecord[]> {
		const db = await this.writableDb();
		const tx = this.fileTx(db, [STORE_FILES, STORE_HANDLES]);
		const changed = this.changedFolders(tx, true);
		return inTransaction(tx, async () => {
			const written: FileRecord[] = [];
			for (const move of moves) {
				const next = await this.applyFileMoveIn(tx, changed, move.before, move.after, move.handle, isCurrent);
				if (next === null) break;
				written.push(next);
			}
			return written;
		});
	}

	private async applyFileMoveIn(
		tx: IDBTransaction,
		changed: Set<string | null>,
		before: FileRecord,
		after: FileRecord,
		handle: LocalHandle,
		isCurrent: () => boolean
	): Promise<FileRecord | null> {
		const files = tx.objectStore(STORE_FILES);
		const storedRaw = await LocalFilesDb.getFileIn(files, before.id);
		if (!storedRaw) return null;
		const stored = fromStoredFile(storedRaw);
		if (MOVE_IDENTITY_FIELDS.some((key) => stored[key] !== before[key])) return null;
		// A file that went missing while the move was prepared is still the same file.
		if (stored.status !== before.status && stored.status !== 'missing') return null;
		const atTarget = (await requestResult(files.index(FILES_INDEXES.relativePath).getAll(after.relativePath))) as StoredFileRecord[];
		if (atTarget.some((file) => file.id !== stored.id && file.folderId === after.folderId)) return null;
		if (!isCurrent()) return null;
		const written: FileRecord = { ...stored, ...after, id: stored.id };
		for (const key of KEPT_ACROSS_MOVE) copyNumberField(written, stored, key);
		if (written.status !== 'missing') delete written.missingSince;
		files.put(toStoredFile(written));
		tx.objectStore(STORE_HANDLES).put({ id: fileHandleId(written.id), handle } satisfies HandleRecord);
		changed.add(stored.folderId);
		changed.add(written.folderId);
		if (isPathHandle(handle)) this.recordGitignorePathChange(tx, stored, written);
		return written;
	}

	async updateFileHandle(id: string, handle: LocalHandle, isCurrent?: () => boolean): Promise<boolean> {
		const db = await this.writableDb();
		const tx = db.transaction([STORE_FILES, STORE_HANDLES], 'readwrite');
		return inTransaction(tx, async () => {
			const stored = await LocalFilesDb.getFileIn(tx.objectStore(STORE_FILES), id);
			if (!stored || isCurrent?.() === false) return false;
			tx.objectStore(STORE_HANDLES).put({ id: fileHandleId(id), handle } satisfies HandleRecord);
			return true;
		});
	}

	/**
	 * True when the record exists, is current and (given `expected`) still at
	 * the evaluated folder and path; writes only when the flag changes.
	 */
	async setFileHiddenByGitignore(
		id: string,
		hidden: boolean,
		expected?: Pick<FileRecord, 'folderId' | 'relativePath'>,
		isCurrent?: () => boolean
	): Promise<boolean> {
		return this.updateFileRecord(id, true, (stored, put) => {
			if (!stored || isCurrent?.() === false) return false;
			if (expected && (expected.folderId !== stored.folderId || expected.relativePath !== stored.relativePath)) {
				return false;
			}
			if (stored.hiddenByGitignore !== hidden) put({ ...stored, hiddenByGitignore: hidden });
			return true;
		});
	}

	/** "missing" keeps an earlier `missingSince`, so the retention span is not restarted. */
	async updateFileStatus(id: string, status: FileStatus, isCurrent?: () => boolean): Promise<boolean> {
		const now = this.now();
		return this.updateFileRecord(id, true, (stored, put) => {
			if (!stored || isCurrent?.() === false) return false;
			const next: FileRecord = { ...stored, status };
			if (status === 'missing') {
				if (typeof stored.missingSince !== 'number') next.missingSince = now;
			} else delete next.missingSince;
			if (next.status !== stored.status || next.missingSince !== stored.missingSince) put(next);
			return true;
		});
	}

	async updateFileLastOpened(id: string, time: number): Promise<boolean> {
		return this.updateFileRecord(id, false, (stored, put) => {
			if (!stored) return false;
			put({ ...stored, lastOpenedAt: time });
			return true;
		});
	}

	async updateFileManuallyOpened(id: string, time: number): Promise<boolean> {
		return this.updateFileRecord(id, false, (stored, put) => {
			if (!stored) return false;
			put({ ...stored, manuallyOpenedAt: time });
			return true;
		});
	}

	/** "toggle-favorite", or the time of a user edit saved in the application. */
	async updateFileSidebarMetadata(id: string, change: 'toggle-favorite' | number): Promise<FileRecord | null> {
		if (change === 'toggle-favorite') {
			const result = await this.updateFavoriteOrder({ kind: 'toggle', fileId: id });
			return result.files.find((file) => file.id === id) ?? null;
		}
		return this.updateFileRecord(id, false, (stored, put) => {
			if (!stored) return null;
			if (stored.editedInAppAt !== undefined && stored.editedInAppAt >= change) return stored;
			const next = { ...stored, editedInAppAt: change };
			put(next);
			return next;
		});
	}

	async updateFileLastModified(id: string, mtime: number): Promise<boolean> {
		const now = this.now();
		return this.updateFileRecord(id, true, (stored, put) => {
			if (!stored) return false;
			put({ ...stored, lastModified: mtime, contentModifiedAt: mtime, lastSynced: now });
			return true;
		});
	}

	/**
	 * Takes the disk's time (and, when the content changed, its content time)
	 * only if the record still is what the caller compared against.
	 */
	async adoptFileDiskMetadata(
		before: Pick<FileRecord, 'id' | 'lastModified' | 'contentModifiedAt' | 'relativePath' | 'folderId'>,
		mtime: number,
		contentChanged: boolean,
		isCurrent?: () => boolean
	): Promise<FileRecord | null> {
		const now = this.now();
		return this.updateFileRecord(before.id, true, (stored, put) => {
			if (
				!stored ||
				stored.lastModified !== before.lastModified ||
				stored.contentModifiedAt !== before.contentModifiedAt ||
				stored.relativePath !== before.relativePath ||
				stored.folderId !== before.folderId ||
				isCurrent?.() === false
			) {
				return null;
			}
			const next: FileRecord = { ...stored, lastModified: mtime, status: 'synced' };
			if (contentChanged) {
				next.contentModifiedAt = mtime;
				next.lastSynced = now;
			}
			delete next.missingSince;
			put(next);
			return next;
		});
	}

	async updateFileAbsolutePath(id: string, path: string, isCurrent?: () => boolean): Promise<boolean> {
		return this.updateFileRecord(id, true, (stored, put) => {
			if (!stored || isCurrent?.() === false) return false;
			if (stored.absolutePath !== path) put({ ...stored, absolutePath: path });
			return true;
		});
	}

	/** Starts the retention span of a missing record that has none. */
	async stampMissingSinceIfAbsent(id: string): Promise<boolean> {
		const now = this.now();
		return this.updateFileRecord(id, true, (stored, put) => {
			if (!stored || stored.status !== 'missing' || typeof stored.missingSince === 'number') return false;
			put({ ...stored, missingSince: now });
			return true;
		});
	}

	async removeFile(id: string): Promise<void> {
		const db = await this.writableDb();
		const tx = this.fileTx(db, [STORE_FILES, STORE_HANDLES, STORE_SNAPSHOTS, STORE_LAST_ACCEPTED]);
		const changed = this.changedFolders(tx, true);
		await inTransaction(tx, async () => {
			const stored = await LocalFilesDb.getFileIn(tx.objectStore(STORE_FILES), id);
			if (stored) changed.add(stored.folderId);
			await this.deleteFileIn(tx, id);
		});
		log('Removed file:', id);
	}

	/**
	 * Deletes each listed record, with its handle, snapshots and last text, only
	 * if it is still missing since the same moment and `predicate` accepts it:
	 * a file that came back or went missing again in between survives.
	 */
	async removeFilesIfUnbound(
		list: readonly MissingRecordRef[],
		predicate: (record: FileRecord) => boolean = always
	): Promise<string[]> {
		const db = await this.writableDb();
		const tx = this.fileTx(db, [STORE_FILES, STORE_HANDLES, STORE_SNAPSHOTS, STORE_LAST_ACCEPTED]);
		const changed = this.changedFolders(tx, true);
		const deleted = await inTransaction(tx, async () => {
			const files = tx.objectStore(STORE_FILES);
			const removed: string[] = [];
			for (const item of list) {
				const stored = await LocalFilesDb.getFileIn(files, item.id);
				if (!stored || stored.status !== 'missing' || stored.missingSince !== item.missingSince) continue;
				if (!predicate(fromStoredFile(stored))) continue;
				await this.deleteFileIn(tx, item.id);
				changed.add(stored.folderId);
				removed.push(item.id);
			}
			return removed;
		});
		if (deleted.length > 0) log('Removed missing files:', deleted.length);
		return deleted;
	}

	/** `mtime` undefined forgets the accepted git state. Returns whether it wrote. */
	async updateFileAcceptedGitMtime(
		id: string,
		mtime: number | undefined,
		isCurrent: () => boolean = always,
		git?: AcceptedGitState
	): Promise<boolean> {
		return this.updateFileRecord(id, false, (stored, put) => {
			if (!stored || !isCurrent()) return false;
			if (
				stored.acceptedGitMtime === mtime &&
				stored.acceptedGitRepoRoot === git?.repoRoot &&
				stored.acceptedGitIndexVersion === git?.indexVersion &&
				stored.acceptedGitPath === git?.path
			) {
				return false;
			}
			const next: FileRecord = { ...stored };
			if (mtime === undefined) delete next.acceptedGitMtime;
			else next.acceptedGitMtime = mtime;
			if (git === undefined) {
				delete next.acceptedGitRepoRoot;
				delete next.acceptedGitIndexVersion;
				delete next.acceptedGitPath;
			} else {
				next.acceptedGitRepoRoot = git.repoRoot;
				next.acceptedGitIndexVersion = git.indexVersion;
				next.acceptedGitPath = git.path;
			}
			put(next);
			return true;
		});
	}

	/**
	 * Folds the records `droppedIds` of one physical file into `kept`. Strict
	 * mode also takes the freshest times and status, keeps the dropped
	 * records' snapshots, and merges their last texts (the newest wins, every
	 * other distinct text becomes a snapshot). Returns the ids dropped, or null
	 * when it wrote nothing.
	 */
	async mergeFileIdentities(
		kept: FileRecord,
		droppedIds: readonly string[],
		handle: LocalHandle,
		strict = false,
		expected?: readonly FileRecord[],
		allowMissingKept = false,
		forceSynced = false
	): Promise<string[] | null> {
		const db = await this.writableDb();
		const now = this.now();
		const tx = this.fileTx(db, [STORE_FILES, STORE_HANDLES, STORE_SNAPSHOTS, STORE_LAST_ACCEPTED]);
		const changed = this.changedFolders(tx, true);
		return inTransaction(tx, async () => {
			const files = tx.objectStore(STORE_FILES);
			const dropIds = [...new Set(droppedIds)].filter((id) => id !== kept.id);
			const [keptRaw, ...droppedRaw] = await Promise.all(
				[kept.id, ...dropIds].map((id) => LocalFilesDb.getFileIn(files, id))
			);
			const keptStored = keptRaw ? fromStoredFile(keptRaw) : undefined;
			const droppedStored = droppedRaw.filter((file) => file !== undefined).map(fromStoredFile);

			if (allowMissingKept) {
				const atPath = (await requestResult(files.index(FILES_INDEXES.relativePath).getAll(kept.relativePath))) as StoredFileRecord[];
				if (atPath.some((file) => file.id !== kept.id && file.folderId === kept.folderId)) return null;
			}
			const base = keptStored ?? (allowMissingKept ? kept : undefined);
			if (base === undefined) return null;
			if (strict && !anchorsAsRead(kept, keptStored, droppedStored, expected)) return null;

			const merged = mergeIdentityRecord(kept, keptStored, droppedStored, { strict, forceSynced, now });
			files.put(toStoredFile(merged));
			tx.objectStore(STORE_HANDLES).put({ id: fileHandleId(merged.id), handle } satisfies HandleRecord);
			changed.add(merged.folderId);
			if (keptStored) changed.add(keptStored.folderId);
			if (isPathHandle(handle)) this.recordGitignorePathChange(tx, keptStored, merged);

			const snapshots = tx.objectStore(STORE_SNAPSHOTS);
			const accepted = tx.objectStore(STORE_LAST_ACCEPTED);
			const dropped: string[] = [];
			for (const file of droppedStored) {
				files.delete(file.id);
				tx.objectStore(STORE_HANDLES).delete(fileHandleId(file.id));
				changed.add(file.folderId);
				if (strict) await this.repointSnapshotsIn(snapshots, file.id, merged.id);
				else {
					await this.deleteSnapshotsIn(snapshots, file.id);
					accepted.delete(file.id);
				}
				dropped.push(file.id);
			}

			if (strict) await mergeLastTexts(accepted, snapshots, merged.id, dropped, now);
			return dropped;
		});
	}

	// ---- Last accepted text -------------------------------------------------

	async getLastAccepted(fileId: string): Promise<LastAcceptedRecord | null> {
		const db = await this.readableDb();
		if (db === null) return null;
		const record = (await requestResult(
			db.transaction(STORE_LAST_ACCEPTED, 'readonly').objectStore(STORE_LAST_ACCEPTED).get(fileId)
		)) as LastAcceptedRecord | undefined;
		return record ?? null;
	}

	/** The time and length of the last text, read from index keys without loading the text. */
	async getLastAcceptedMetadata(fileId: string): Promise<LastAcceptedMetadata | null> {
		const db = await this.readableDb();
		if (db === null) return null;
		const index = db
			.transaction(STORE_LAST_ACCEPTED, 'readonly')
			.objectStore(STORE_LAST_ACCEPTED)
			.index(FINGERPRINT_INDEX.name);
		const cursor = await requestResult(index.openKeyCursor(this.fileIdRange(fileId)));
		if (cursor === null) return null;
		const [, mtime, utf16Units] = cursor.key as [string, number, number];
		return { fileId, mtime, utf16Units };
	}

	/**
	 * Stores the last accepted text, only while the file record exists and is
	 * not missing, `isCurrent` holds, and `sequence` is still the file's latest
	 * reservation (a later write of the same file wins even if it lands first).
	 * Returns whether it wrote.
	 */
	async putLastAccepted(
		record: LastAcceptedInput,
		onlyIfAbsent = false,
		isCurrent: () => boolean = always,
		sequence: number = this.reserveAcceptedSequence(record.fileId)
	): Promise<boolean> {
		try {
			const db = await this.writableDb();
			const tx = db.transaction([STORE_FILES, STORE_LAST_ACCEPTED], 'readwrite');
			return await inTransaction(tx, async () => {
				const file = await LocalFilesDb.getFileIn(tx.objectStore(STORE_FILES), record.fileId);
				if (!file || file.status === 'missing') return false;
				const accepted = tx.objectStore(STORE_LAST_ACCEPTED);
				if (onlyIfAbsent && (await requestResult(accepted.count(record.fileId))) > 0) return false;
				if (!isCurrent() || this.acceptedSequences.get(record.fileId) !== sequence) return false;
				accepted.put({
					fileId: record.fileId,
					content: record.content,
					mtime: record.mtime,
					utf16Units: record.content.length
				} satisfies LastAcceptedRecord);
				return true;
			});
		} finally {
			this.settleAcceptedSequence(record.fileId, sequence);
		}
	}

	async removeLastAccepted(
		fileId: string,
		isCurrent: () => boolean = always,
		sequence: number = this.reserveAcceptedSequence(fileId)
	): Promise<boolean> {
		try {
			const db = await this.writableDb();
			const tx = db.transaction([STORE_LAST_ACCEPTED], 'readwrite');
			return await inTransaction(tx, async () => {
				if (!isCurrent() || this.acceptedSequences.get(fileId) !== sequence) return false;
				tx.objectStore(STORE_LAST_ACCEPTED).delete(fileId);
				return true;
			});
		} finally {
			this.settleAcceptedSequence(fileId, sequence);
		}
	}

	// ---- Folder favourites --------------------------------------------------

	async getFolderFavorites(): Promise<FolderFavoriteRecord[]> {
		const db = await this.readableDb();
		if (db === null) return [];
		return (await requestResult(
			db.transaction(STORE_FOLDER_FAVORITES, 'readonly').objectStore(STORE_FOLDER_FAVORITES).getAll()
		)) as FolderFavoriteRecord[];
	}

	/**
	 * Passes every favourite (best ranked first) to `mapper`, which returns it
	 * unchanged, a replacement, or null to delete it. A second favourite of the
	 * same subfolder is deleted. Returns whether anything changed.
	 */
	async changeFolderFavorites(
		mapper: (favorite: FolderFavoriteRecord) => FolderFavoriteRecord | null
	): Promise<boolean> {
		const db = await this.writableDb();
		const tx = db.transaction(STORE_FOLDER_FAVORITES, 'readwrite');
		return inTransaction(tx, async () => {
			const store = tx.objectStore(STORE_FOLDER_FAVORITES);
			const favorites = (await requestResult(store.getAll())) as FolderFavoriteRecord[];
			favorites.sort((a, b) => {
				const ra = a.favoriteRank ?? Number.POSITIVE_INFINITY;
				const rb = b.favoriteRank ?? Number.POSITIVE_INFINITY;
				if (ra !== rb) return ra < rb ? -1 : 1;
				return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
			});
			const seen = new Set<string>();
			let changed = false;
			for (const favorite of favorites) {
				const next = mapper(favorite);
				const key = next === null ? '' : JSON.stringify([next.folderId, next.relativePath]);
				if (next === null || seen.has(key)) {
					store.delete(favorite.id);
					changed = true;
					continue;
				}
				seen.add(key);
				if (next !== favorite) {
					if (next.id !== favorite.id) store.delete(favorite.id);
					store.put(next);
					changed = true;
				}
			}
			return changed;
		});
	}

	/**
	 * Numbers the favourites when any lacks a rank, then applies `request`.
	 * Returns every file record and whether the request was applied.
	 */
	async updateFavoriteOrder(request?: FavoriteOrderRequest): Promise<FavoriteOrderResult> {
		const db = await this.writableDb();
		const now = this.now();
		// Taken before the transaction opens: an open write ends the sharing.
		const shared = this.sharedListing();
		const tx = this.fileTx(db, [STORE_FILES, STORE_FOLDER_FAVORITES, STORE_FOLDER], false);
		const changed = this.changedFolders(tx, false);
		return inTransaction(tx, async () => {
			const files = tx.objectStore(STORE_FILES);
			const favorites = tx.objectStore(STORE_FOLDER_FAVORITES);
			const [storedFiles, storedFavorites, folderIds] = await Promise.all([
				shared ?? (requestResult(files.getAll()) as Promise<StoredFileRecord[]>),
				requestResult(favorites.getAll()) as Promise<FolderFavoriteRecord[]>,
				requestResult(tx.objectStore(STORE_FOLDER).getAllKeys()) as Promise<string[]>
			]);
			const plan = planFavoriteOrder(
				storedFiles.map(fromStoredFile),
				storedFavorites,
				new Set(folderIds),
				request,
				now,
				this.newId
			);
			const written = new Set<string>();
			for (const file of plan.changedFiles) {
				files.put(toStoredFile(file));
				changed.add(file.folderId);
				written.add(file.id);
			}
			for (const stored of storedFiles) {
				if (!written.has(stored.id) && breaksStandaloneRule(stored)) files.put(toStoredFile(stored));
			}
			for (const id of plan.deleteFavoriteIds) favorites.delete(id);
			for (const favorite of plan.putFavorites) favorites.put(favorite);
			return { files: plan.files, applied: plan.applied };
		});
	}

	// ---- Snapshots ----------------------------------------------------------

	/** Adds a snapshot without coalescing. Returns its id, or null for a duplicate. */
	putSnapshot(record: SnapshotInput): Promise<number | null> {
		return this.writeSnapshot(record, false);
	}

	/** Adds a snapshot, or extends the newest entry of a burst. Returns the id written or extended. */
	putSnapshotCoalesced(record: SnapshotInput): Promise<number | null> {
		return this.writeSnapshot(record, true);
	}

	private async writeSnapshot(input: SnapshotInput, coalesce: boolean): Promise<number | null> {
		const db = await this.writableDb();
		if (!hasSnapshotText(input.content)) return null;
		const now = this.now();
		const tx = db.transaction(STORE_SNAPSHOTS, 'readwrite');
		return inTransaction(tx, async () => {
			const store = tx.objectStore(STORE_SNAPSHOTS);
			const newest = await this.newestSnapshotIn(store, input.fileId);
			const plan = planSnapshotWrite(input, newest, coalesce, now);
			let id: number | null = null;
			if (plan.kind === 'coalesce' && newest !== undefined) {
				store.put({ ...newest, timestamp: plan.timestamp, createdAt: plan.createdAt } satisfies SnapshotRecord);
				id = plan.id;
			} else if (plan.kind === 'add') {
				id = (await requestResult(store.add(plan.record))) as number;
			}
			const entries = await LocalFilesDb.pruneEntriesIn(store);
			for (const doomed of planSnapshotPrune(entries, id, now, SNAPSHOT_RETENTION)) store.delete(doomed);
			return id;
		});
	}

	/**
	 * The file's snapshots newest first (the later id first at the same time),
	 * without their text: id, file, time, source and size.
	 */
	async listSnapshots(fileId: string): Promise<SnapshotSummary[]> {
		const db = await this.readableDb();
		if (db === null) return [];
		const store = db.transaction(STORE_SNAPSHOTS, 'readonly').objectStore(STORE_SNAPSHOTS);
		const range = this.fileIdRange(fileId);
		const summaries =
			(await LocalFilesDb.summariesIn(store, range)) ??
			((await requestResult(store.index(SNAPSHOT_INDEXES.fileIdTimestamp.name).getAll(range))) as SnapshotRecord[]).map(
				LocalFilesDb.summaryOf
			);
		return summaries.sort((a, b) => b.timestamp - a.timestamp || b.id - a.id);
	}

	async getSnapshot(id: number): Promise<SnapshotRecord | null> {
		const db = await this.readableDb();
		if (db === null) return null;
		const record = (await requestResult(
			db.transaction(STORE_SNAPSHOTS, 'readonly').objectStore(STORE_SNAPSHOTS).get(id)
		)) as SnapshotRecord | undefined;
		return record ?? null;
	}

	async snapshotStats(withBytes = false): Promise<SnapshotStats> {
		let db: IDBDatabase;
		try {
			db = await this.database();
		} catch {
			throw new Error('localFilesDb is not initialized — cannot compute snapshot stats');
		}
		const store = db.transaction(STORE_SNAPSHOTS, 'readonly').objectStore(STORE_SNAPSHOTS);
		const count = await requestResult(store.count());
		if (!withBytes) return { count, totalBytes: null };
		const entries = await LocalFilesDb.pruneEntriesIn(store);
		return { count, totalBytes: entries.reduce((sum, entry) => sum + entry.size, 0) };
	}

	/**
	 * Deletes a snapshot of `fileId`. When it was the file's newest, the next
	 * newest stops coalescing (unless `stopCoalescing` is false), so a later
	 * save starts a new entry instead of extending one whose text the user kept.
	 */
	async deleteSnapshot(id: number, fileId: string, { stopCoalescing = true }: { stopCoalescing?: boolean } = {}): Promise<boolean> {
		const db = await this.writableDb();
		const tx = db.transaction(STORE_SNAPSHOTS, 'readwrite');
		return inTransaction(tx, async () => {
			const store = tx.objectStore(STORE_SNAPSHOTS);
			const record = (await requestResult(store.get(id))) as SnapshotRecord | undefined;
			if (!record || record.fileId !== fileId) return false;
			const newest = await this.newestSnapshotIn(store, fileId);
			store.delete(id);
			if (newest?.id === id && stopCoalescing) {
				const next = await this.newestSnapshotIn(store, fileId);
				if (next !== undefined) store.put({ ...next, coalescingStopped: true } satisfies SnapshotRecord);
			}
			return true;
		});
	}

	// ---- All data -----------------------------------------------------------

	/** Called at the start of every `clearAll`, before the stores are emptied. */
	onClearAll(listener: () => void): () => void {
		this.clearAllListeners.add(listener);
		return () => this.clearAllListeners.delete(listener);
	}

	async clearAll(): Promise<void> {
		for (const listener of this.clearAllListeners) listener();
		const db = await this.writableDb();
		const tx = this.fileTx(db, ALL_STORES);
		tx.addEventListener('complete', () => this.fileRecordsChanged(null, true, true));
		await inTransaction(tx, async () => {
			for (const name of ALL_STORES) tx.objectStore(name).clear();
		});
		this.gitignorePathChanges.clear();
		this.staged.clear();
		log('Cleared all data');
	}
}

/** The page's one instance. */
export const localFilesDb = new LocalFilesDb();
