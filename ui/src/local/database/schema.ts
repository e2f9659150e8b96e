/**
 * The shape of the local files database and the test a newer database (one
 * written by a later version of the program) must pass before this version
 * may use it.
 */

export const LOCAL_FILES_DB_NAME = 'pellimar-local-files';
export const LOCAL_FILES_DB_VERSION = 10;

export const STORE_FILES = 'files';
export const STORE_FOLDER = 'folder';
export const STORE_HANDLES = 'handles';
export const STORE_FOLDER_FAVORITES = 'folder-favorites';
export const STORE_SNAPSHOTS = 'file-snapshots';
export const STORE_LAST_ACCEPTED = 'lastAccepted';
/** Retired; the upgrade deletes it. */
export const STORE_SYNC_STATE = 'sync-state';

export const ALL_STORES = [
	STORE_FILES,
	STORE_FOLDER,
	STORE_HANDLES,
	STORE_FOLDER_FAVORITES,
	STORE_SNAPSHOTS,
	STORE_LAST_ACCEPTED
] as const;

export type StoreName = (typeof ALL_STORES)[number];

export type KeyPath = string | readonly string[];

export interface IndexShape {
	keyPath: KeyPath;
	unique: boolean;
}

export interface StoreShape {
	keyPath: KeyPath | null;
	autoIncrement: boolean;
	indexes: Readonly<Record<string, IndexShape>>;
}

/** What a database holds, as read from an open connection. */
export type DatabaseShape = Readonly<Record<string, StoreShape>>;

export const FILES_INDEXES = {
	folderId: 'folderId',
	relativePath: 'relativePath',
	name: 'name',
	status: 'status',
	standalone: 'standaloneKey'
} as const;

export const SNAPSHOT_INDEXES = {
	fileIdTimestamp: { name: 'fileId_timestamp', keyPath: ['fileId', 'timestamp'] },
	timestamp: { name: 'timestamp', keyPath: 'timestamp' },
	/**
	 * Every field the ring's prune and the file's list read, in the key, so a
	 * save's prune and the rail's list after it walk keys instead of loading
	 * every stored text. A record enters it only while all four are valid keys,
	 * hence the upgrade's filling of `size`; a newer database may lack it, and
	 * the readers then take values.
	 */
	summary: { name: 'fileId_timestamp_size_source', keyPath: ['fileId', 'timestamp', 'size', 'source'] }
} as const;

export const FINGERPRINT_INDEX = { name: 'fingerprint', keyPath: ['fileId', 'mtime', 'utf16Units'] } as const;

interface RequiredStore {
	keyPath: KeyPath;
	autoIncrement: boolean;
	/** Indexes this version reads; a newer database may have more. */
	indexes: Readonly<Record<string, KeyPath>>;
}

const REQUIRED: Readonly<Record<StoreName, RequiredStore>> = {
	[STORE_FILES]: {
		keyPath: 'id',
		autoIncrement: false,
		indexes: { folderId: FILES_INDEXES.folderId, relativePath: FILES_INDEXES.relativePath }
	},
	[STORE_FOLDER]: { keyPath: 'id', autoIncrement: false, indexes: {} },
	[STORE_HANDLES]: { keyPath: 'id', autoIncrement: false, indexes: {} },
	[STORE_FOLDER_FAVORITES]: { keyPath: 'id', autoIncrement: false, indexes: {} },
	[STORE_SNAPSHOTS]: {
		keyPath: 'id',
		autoIncrement: true,
		indexes: {
			[SNAPSHOT_INDEXES.fileIdTimestamp.name]: SNAPSHOT_INDEXES.fileIdTimestamp.keyPath,
			[SNAPSHOT_INDEXES.timestamp.name]: SNAPSHOT_INDEXES.timestamp.keyPath
		}
	},
	[STORE_LAST_ACCEPTED]: {
		keyPath: 'fileId',
		autoIncrement: false,
		indexes: { [FINGERPRINT_INDEX.name]: FINGERPRINT_INDEX.keyPath }
	}
};

function sameKeyPath(a: KeyPath | null, b: KeyPath): boolean {
	if (typeof a === 'string' || typeof b === 'string' || a === null) return a === b;
	return a.length === b.length && a.every((part, i) => part === b[i]);
}

/** The first reason a newer database cannot be used, or null when it can. */
export function findSchemaProblem(shape: DatabaseShape): string | null {
	for (const name of ALL_STORES) {
		const required = REQUIRED[name];
		const store = shape[name];
		if (store === undefined) return `missing ${name}`;
		if (!sameKeyPath(store.keyPath, required.keyPath)) return `${name}.keyPath`;
		if (store.autoIncrement !== required.autoIncrement) return `${name}.autoIncrement`;
		for (const [indexName, keyPath] of Object.entries(required.indexes)) {
			const index = store.indexes[indexName];
			if (index === undefined) return `missing ${name}.${indexName}`;
			if (!sameKeyPath(index.keyPath, keyPath)) return `${name}.${indexName}.keyPath`;
			if (index.unique) return `${name}.${indexName}.unique`;
		}
	}
	return null;
}
