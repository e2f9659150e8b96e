/**
 * The local files store benchmark as it runs inside the web view: fills the
 * real IndexedDB with 20,000 file records, then times the store's start-up
 * (`init` until the list is loaded) and opening a 1 MB note through an
 * in-page backend that answers from memory, beside a raw IndexedDB getAll of
 * the same records and a raw backend read of the same note in the same run.
 * Results go to the host through the "bench" message handler as one JSON string.
 */
import type { FileSystemBackend } from '../ui/src/local/backend-types';
import { createEditorModes } from '../ui/src/local/editor-modes';
import { createFolderRules } from '../ui/src/local/folder-rules';
import { LocalFilesDb } from '../ui/src/local/local-files-db';
import { createLocalFilesStore, noopContentIndex } from '../ui/src/local/local-files-store';
import { IdentityRegistry } from '../ui/src/local/identity-registry';
import { systemClock } from '../ui/src/local/clock';
import type { FileRecord, FolderRecord } from '../ui/src/local/types';
import { normalizeMarkdownForComparison } from '../ui/src/editor/comparison';
import { median } from './webview_page';

const DB_NAME = 'pellimar-local-files-bench';
const FOLDER_ID = 'bench-folder';
const ROOT = '/bench/vault';

function request<T>(req: IDBRequest<T>): Promise<T> {
	return new Promise((resolve, reject) => {
		req.onsuccess = () => resolve(req.result);
		req.onerror = () => reject(req.error);
	});
}

function done(tx: IDBTransaction): Promise<void> {
	return new Promise((resolve, reject) => {
		tx.oncomplete = () => resolve();
		tx.onerror = () => reject(tx.error);
		tx.onabort = () => reject(tx.error);
	});
}

function records(count: number, now: number): FileRecord[] {
	const files: FileRecord[] = [];
	for (let i = 0; i < count; i++) {
		const dir = `area-${i % 40}/topic-${i % 500}`;
		const name = `note-${i}.md`;
		files.push({
			id: `file-${i}`,
			folderId: FOLDER_ID,
			name,
			relativePath: `${dir}/${name}`,
			absolutePath: `${ROOT}/${dir}/${name}`,
			lastSynced: now,
			lastModified: now - i * 1000,
			contentModifiedAt: now - i * 1000,
			status: 'synced',
			...(i % 7 === 0 ? { lastOpenedAt: now - i } : {})
		});
	}
	return files;
}

function bigNote(bytes: number): string {
	const paragraph =
		'## A heading for this part\n\nSome prose with *emphasis*, **strong text**, `code` and a [link](other.md). ' +
		'It goes on for a while so that the paragraph has a realistic length for notes people keep.\n\n' +
		'- a list item\n- another item with a longer text in it\n\n';
	let text = '# A large note\n\n';
	while (text.length < bytes) text += paragraph;
	return text;
}

async function fill(db: LocalFilesDb, files: FileRecord[]): Promise<void> {
	const folder: FolderRecord = { id: FOLDER_ID, name: 'vault', lastScanned: Date.now(), isGitRepo: false };
	await db.init();
	await db.saveFolder(folder, { kind: 'path', path: ROOT });
	db.close();
	const raw = await request(indexedDB.open(DB_NAME));
	const tx = raw.transaction(['files', 'handles'], 'readwrite');
	for (const file of files) {
		tx.objectStore('files').put(file);
		tx.objectStore('handles').put({ id: `file-${file.id}`, handle: { kind: 'path', path: file.absolutePath } });
	}
	await done(tx);
	raw.close();
}

function fakeBackend(db: LocalFilesDb, note: string, noteId: string): FileSystemBackend {
	const backend: Partial<FileSystemBackend> = {
		isSupported: () => true,
		reconcileFileIdentities: async () => ({}) as never,
		loadTrackedFolders: () => db.getAllFolders(),
		getFilePath: async (id) => `${ROOT}/${id}`,
		readFile: async (id) => ({ content: id === noteId ? note : `# ${id}\n`, lastModified: 1_700_000_000_000, stable: true }),
		writeFile: async () => ({ success: true, lastModified: Date.now() }),
		checkFileModified: async () => ({ status: 'unchanged' }),
		closeAllFolders: async () => {}
	};
	return backend as FileSystemBackend;
}

async function run(runs: number): Promise<Record<string, unknown>> {
	await new Promise<void>((resolve) => {
		const del = indexedDB.deleteDatabase(DB_NAME);
		del.onsuccess = del.onerror = del.onblocked = () => resolve();
	});
	const count = 20_000;
	const files = records(count, Date.now());
	const note = bigNote(1_000_000);
	const noteId = 'file-3';
	await fill(new LocalFilesDb({ name: DB_NAME }), files);

	const memory = new Map<string, string>();
	const storage = {
		getItem: (key: string) => memory.get(key) ?? null,
		setItem: (key: string, value: string) => void memory.set(key, value),
		removeItem: (key: string) => void memory.delete(key),
		key: () => null,
		length: 0
	};
	const startup: number[] = [];
	const rawGetAll: number[] = [];
	const open: number[] = [];
	const rawRead: number[] = [];
	let loaded = 0;
	// Reference: open the database and read every record, nothing else.
	const rawLoad = async (): Promise<number> => {
		const t = performance.now();
		const raw = await request(indexedDB.open(DB_NAME));
		const all = await request(raw.transaction('files').objectStore('files').getAll());
		raw.close();
		if (all.length !== count) throw new Error(`raw getAll read ${all.length} records`);
		return performance.now() - t;
	};
	for (let i = 0; i <= runs; i++) {
		// Alternate which goes first, so neither profits from the other's warm database.
		const rawFirst = i % 2 === 0;
		let rawMs = rawFirst ? await rawLoad() : 0;
		const db = new LocalFilesDb({ name: DB_NAME });
		const backend = fakeBackend(db, note, noteId);
		const store = createLocalFilesStore({
			backend,
			db,
			clock: systemClock,
			notices: { show: () => '', dismiss: () => {} },
			storage: () => storage,
			rules: createFolderRules(() => storage),
			identity: new IdentityRegistry(systemClock),
			editorModes: createEditorModes(),
			normalize: normalizeMarkdownForComparison,
			contentIndex: noopContentIndex(),
			rescan: null,
			desktop: true,
			reload: () => {},
			log: () => {}
		});
		let t = performance.now();
		await store.init();
		const initMs = performance.now() - t;
		loaded = store.getState().files.length;

		t = performance.now();
		const read = await backend.readFile(noteId);
		const readMs = performance.now() - t;
		t = performance.now();
		const opened = await store.openFile(noteId);
		const openMs = performance.now() - t;
		if (!opened || store.getState().currentContent.length !== read?.content.length) throw new Error('the note did not open');
		store.dispose();
		db.close();
		if (!rawFirst) rawMs = await rawLoad();
		// The first round warms the engine and the database files.
		if (i === 0) continue;
		rawGetAll.push(rawMs);
		startup.push(initMs);
		rawRead.push(readMs);
		open.push(openMs);
		// Background baseline writes of the opened note settle before the next round.
		await new Promise((resolve) => setTimeout(resolve, 200));
	}
	return {
		records: count,
		loaded,
		noteBytes: note.length,
		runs,
		startup: median(startup),
		rawGetAll: median(rawGetAll),
		open: median(open),
		rawRead: median(rawRead)
	};
}

const runs = Number(new URLSearchParams(location.search).get('runs') ?? '7');
run(runs).then(
	(figures) => window.webkit?.messageHandlers.bench.postMessage(JSON.stringify({ userAgent: navigator.userAgent, ...figures })),
	(error: unknown) => window.webkit?.messageHandlers.bench.postMessage(JSON.stringify({ error: String(error) }))
);
