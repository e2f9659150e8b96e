/**
 * Bringing an older local files database up to the current schema, and
 * reading the shape of a newer one for the compatibility test. Runs inside
 * the version-change transaction of the open request.
 */
import { utf8ByteLength } from '../name-validation';
import { breaksStandaloneRule, toStoredFile, type StoredFileRecord } from './records';
import {
	ALL_STORES,
	FILES_INDEXES,
	FINGERPRINT_INDEX,
	SNAPSHOT_INDEXES,
	STORE_FILES,
	STORE_FOLDER,
	STORE_FOLDER_FAVORITES,
	STORE_HANDLES,
	STORE_LAST_ACCEPTED,
	STORE_SNAPSHOTS,
	STORE_SYNC_STATE,
	type DatabaseShape,
	type IndexShape,
	type KeyPath,
	type StoreShape
} from './schema';

type Log = (message: string, ...details: unknown[]) => void;

function ensureIndex(store: IDBObjectStore, name: string, keyPath: KeyPath): boolean {
	if (store.indexNames.contains(name)) return false;
	store.createIndex(name, keyPath as string | string[], { unique: false });
	return true;
}

function upgradeFilesStore(db: IDBDatabase, tx: IDBTransaction, oldVersion: number, log: Log): void {
	let files: IDBObjectStore;
	if (db.objectStoreNames.contains(STORE_FILES)) {
		files = tx.objectStore(STORE_FILES);
		if (ensureIndex(files, FILES_INDEXES.folderId, FILES_INDEXES.folderId)) {
			log('Added folderId index to files store');
		}
		// Early versions made relativePath unique, which breaks two folders
		// holding the same relative path.
		if (files.indexNames.contains(FILES_INDEXES.relativePath)) {
			files.deleteIndex(FILES_INDEXES.relativePath);
			files.createIndex(FILES_INDEXES.relativePath, FILES_INDEXES.relativePath, { unique: false });
			log('Fixed relativePath index uniqueness');
		}
		ensureIndex(files, FILES_INDEXES.relativePath, FILES_INDEXES.relativePath);
		ensureIndex(files, FILES_INDEXES.name, FILES_INDEXES.name);
		ensureIndex(files, FILES_INDEXES.status, FILES_INDEXES.status);
	} else {
		files = db.createObjectStore(STORE_FILES, { keyPath: 'id' });
		for (const name of [FILES_INDEXES.relativePath, FILES_INDEXES.name, FILES_INDEXES.status, FILES_INDEXES.folderId]) {
			files.createIndex(name, name, { unique: false });
		}
		log('Created files store with folderId index');
	}

	if (oldVersion < 9) {
		ensureIndex(files, 'standalone', FILES_INDEXES.standalone);
		const cursor = files.openCursor();
		cursor.addEventListener('success', () => {
			const current = cursor.result;
			if (current === null) return;
			const record = current.value as StoredFileRecord;
			if (breaksStandaloneRule(record)) current.update(toStoredFile(record));
			current.continue();
		});
	}
}

/** A size that the summary index can hold. */
function isStoredSize(size: unknown): size is number {
	return typeof size === 'number' && Number.isFinite(size) && size >= 0;
}

// A record without a size stays out of the summary index; earlier versions did
// not always write one. Reads each text once, here, instead of on every save.
function fillSnapshotSizes(snapshots: IDBObjectStore, log: Log): void {
	let filled = 0;
	const cursor = snapshots.openCursor();
	cursor.addEventListener('success', () => {
		const current = cursor.result;
		if (current === null) {
			if (filled > 0) log('Filled in the size of', filled, 'snapshots');
			return;
		}
		const record = current.value as { size?: unknown; content?: unknown };
		if (!isStoredSize(record.size)) {
			current.update({ ...record, size: typeof record.content === 'string' ? utf8ByteLength(record.content) : 0 });
			filled += 1;
		}
		current.continue();
	});
}

function upgradeOtherStores(db: IDBDatabase, tx: IDBTransaction, oldVersion: number, log: Log): void {
	if (!db.objectStoreNames.contains(STORE_FOLDER_FAVORITES)) {
		db.createObjectStore(STORE_FOLDER_FAVORITES, { keyPath: 'id' });
	}
	if (!db.objectStoreNames.contains(STORE_FOLDER)) {
		db.createObjectStore(STORE_FOLDER, { keyPath: 'id' });
		log('Created folder store');
	}
	if (!db.objectStoreNames.contains(STORE_HANDLES)) {
		db.createObjectStore(STORE_HANDLES, { keyPath: 'id' });
		log('Created handles store');
	}
	if (db.objectStoreNames.contains(STORE_SYNC_STATE)) {
		db.deleteObjectStore(STORE_SYNC_STATE);
		log('v6 migration: dropped the sync-state store');
	}
	const hadSnapshots = db.objectStoreNames.contains(STORE_SNAPSHOTS);
	const snapshots = hadSnapshots
		? tx.objectStore(STORE_SNAPSHOTS)
		: db.createObjectStore(STORE_SNAPSHOTS, { keyPath: 'id', autoIncrement: true });
	for (const index of [SNAPSHOT_INDEXES.fileIdTimestamp, SNAPSHOT_INDEXES.timestamp, SNAPSHOT_INDEXES.summary]) {
		ensureIndex(snapshots, index.name, index.keyPath);
	}
	if (!hadSnapshots) log('Created file-snapshots store');
	else if (oldVersion < 10) fillSnapshotSizes(snapshots, log);

	const accepted = db.objectStoreNames.contains(STORE_LAST_ACCEPTED)
		? tx.objectStore(STORE_LAST_ACCEPTED)
		: db.createObjectStore(STORE_LAST_ACCEPTED, { keyPath: 'fileId' });
	ensureIndex(accepted, FINGERPRINT_INDEX.name, FINGERPRINT_INDEX.keyPath);
}

function clearRetiredFolderFields(tx: IDBTransaction, log: Log): void {
	const cursor = tx.objectStore(STORE_FOLDER).openCursor();
	cursor.addEventListener('success', () => {
		const current = cursor.result;
		if (current === null) return;
		const folder = current.value as Record<string, unknown>;
		if ('syncEnabled' in folder || 'cloudFolderId' in folder) {
			const cleaned = { ...folder };
			delete cleaned.syncEnabled;
			delete cleaned.cloudFolderId;
			current.update(cleaned);
			log('v6 migration: cleared retired sync fields on folder', folder.id);
		}
		current.continue();
	});
}

/** Every step for a database older than the current version; `oldVersion` 0 is a new database. */
export function upgradeDatabase(db: IDBDatabase, tx: IDBTransaction, oldVersion: number, log: Log): void {
	log('Upgrading database...');
	upgradeFilesStore(db, tx, oldVersion, log);
	upgradeOtherStores(db, tx, oldVersion, log);
	if (oldVersion >= 1) clearRetiredFolderFields(tx, log);
	tx.addEventListener('complete', () => log('Upgrade complete'));
}

function keyPathOf(value: string | string[] | null): KeyPath | null {
	return Array.isArray(value) ? [...value] : value;
}

/** The stores this version knows, as the open database has them. */
export function describeDatabase(db: IDBDatabase): DatabaseShape {
	const present = ALL_STORES.filter((name) => db.objectStoreNames.contains(name));
	const shape: Record<string, StoreShape> = {};
	if (present.length === 0) return shape;
	const tx = db.transaction(present, 'readonly');
	for (const name of present) {
		const store = tx.objectStore(name);
		const indexes: Record<string, IndexShape> = {};
		for (const indexName of Array.from(store.indexNames)) {
			const index = store.index(indexName);
			indexes[indexName] = { keyPath: keyPathOf(index.keyPath) ?? '', unique: index.unique };
		}
		shape[name] = { keyPath: keyPathOf(store.keyPath), autoIncrement: store.autoIncrement, indexes };
	}
	return shape;
}
