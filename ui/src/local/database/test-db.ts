/** Fixtures for tests of the local files database: a private fake IndexedDB per test and a manual clock. */
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { LocalFilesDb } from './local-files-db';
import { LOCAL_FILES_DB_NAME } from './schema';
import type { FileRecord, PathHandle } from '../types';

export const T0 = Date.UTC(2025, 0, 15, 9, 0, 0);
export const MINUTE = 60_000;
export const DAY = 86_400_000;

export interface TestDb {
	db: LocalFilesDb;
	factory: IDBFactory;
	clock: { now: number };
}

export function createTestDb(factory: IDBFactory = new IDBFactory()): TestDb {
	const clock = { now: T0 };
	let ids = 0;
	const db = new LocalFilesDb({
		factory,
		keyRange: IDBKeyRange,
		now: () => clock.now,
		newId: () => `id-${++ids}`
	});
	return { db, factory, clock };
}

export function fileRecord(overrides: Partial<FileRecord> & Pick<FileRecord, 'id'>): FileRecord {
	const name = overrides.name ?? `${overrides.id}.md`;
	return {
		folderId: 'folder-a',
		name,
		relativePath: name,
		absolutePath: `/notes/${name}`,
		lastSynced: T0,
		lastModified: T0,
		contentModifiedAt: T0,
		status: 'synced',
		...overrides
	};
}

export function pathHandle(path: string): PathHandle {
	return { kind: 'path', path };
}

/**
 * Opens the database directly, as another page or an older or newer version
 * of the program would.
 */
export function openRaw(
	factory: IDBFactory,
	version?: number,
	upgrade?: (db: IDBDatabase, tx: IDBTransaction, oldVersion: number) => void,
	onBlocked?: () => void
): Promise<IDBDatabase> {
	return new Promise((resolve, reject) => {
		const request = version === undefined ? factory.open(LOCAL_FILES_DB_NAME) : factory.open(LOCAL_FILES_DB_NAME, version);
		request.onupgradeneeded = (event) => {
			if (upgrade && request.transaction) upgrade(request.result, request.transaction, event.oldVersion);
		};
		request.onblocked = () => onBlocked?.();
		request.onsuccess = () => resolve(request.result);
		request.onerror = () => reject(request.error);
	});
}

/** Every record of a store, read directly. */
export async function rawAll<T>(factory: IDBFactory, store: string): Promise<T[]> {
	const db = await openRaw(factory);
	try {
		return await new Promise<T[]>((resolve, reject) => {
			const request = db.transaction(store, 'readonly').objectStore(store).getAll();
			request.onsuccess = () => resolve(request.result as T[]);
			request.onerror = () => reject(request.error);
		});
	} finally {
		db.close();
	}
}

/** Puts records into a store directly, bypassing every rule of `LocalFilesDb`. */
export async function rawPut(factory: IDBFactory, store: string, records: readonly unknown[]): Promise<void> {
	const db = await openRaw(factory);
	try {
		await new Promise<void>((resolve, reject) => {
			const tx = db.transaction(store, 'readwrite');
			for (const record of records) tx.objectStore(store).put(record);
			tx.oncomplete = () => resolve();
			tx.onabort = () => reject(tx.error);
		});
	} finally {
		db.close();
	}
}
