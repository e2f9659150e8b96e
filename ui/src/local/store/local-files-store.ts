/**
 * `localFilesStore`: the page's one store of the local vault — the tracked
 * folders, every file record, the sidebar tree state and the one open local
 * document with its text buffer and save status.
 *
 * Two promises hold the whole design together. Nothing the user typed is ever
 * dropped: a save that cannot be written leaves the text in the buffer (and,
 * when the disk changed underneath, in a snapshot as well). And nothing another
 * program wrote is ever overwritten by an autosave: every write reads the disk
 * first and compares it with the text the program last read or wrote.
 */
import { get } from 'svelte/store';
import { isDesktop } from '../../desktop/bridge';
import { normalizeMarkdownForComparison } from '../../markdown';
import { toastStore } from '../../shell/toast-store';
import type { ToastAction, ToastType } from '../../shell/toast-store';
import type { FileSystemBackend } from '../backend/backend-types';
import { systemClock, type Clock } from '../clock';
import { editorModes as defaultEditorModes, type EditorModes } from '../editor-modes';
import { createFolderRules, type FolderRules } from '../rules/folder-rules';
import { fileSystemBackend } from '../backend/file-system-backend';
import { createDesktopRescan, type FolderRescan } from '../backend/folder-rescan';
import { hostLinkHolders, type LinkHolderFilter } from './file-ops-link-repair';
import { identityRegistry, type IdentityRegistry } from '../identity/identity-registry';
import { localFilesDb, type LocalFilesDb } from '../database/local-files-db';
import { externalConflicts, type ExternalConflicts } from './external-conflict';
import { sessionWrites as defaultSessionWrites, type SessionWrites } from './session-writes';
import { createStoreContext, initialLocalFilesState, type StoreContext } from './store-context';
import { assembleParts } from './store-parts';
import { observeIdentityFolds } from './store-folds';
import { finishEditorBufferFlush, markEditorBufferPending, readCurrentBuffer, registerEditorBufferFlusher, updateContent } from './editor-buffer';
import { flushSave, saveCurrentFile, saveCurrentFileAs } from './store-save';
import { checkExternalChanges, clearExternalChangeMarkers, missingActions, reloadCurrentFile, reportRefusedExternalChange, restoreMissingFile } from './store-external';
import { init, waitForInit } from './store-init';
import { closeAllFolders, removeFolder } from './store-folders';
import { closeCurrentFile, markManuallyOpened, openExternalFile, openFile } from './store-open';
import type {
	ContentIndexPort,
	HistoryRoutingPort,
	LocalFilesState,
	LocalFilesStore,
	ShareMirrorPort
} from './store-types';

export { ACCEPTED_TEXT_LIMIT, AUTOSAVE_DELAY_MS, AUTOSAVE_HOLD_LIMIT_MS, BOUNDED_STEP_MS } from './save-pipeline';
export { INIT_SLOW_MS } from './store-init';
export { initialLocalFilesState } from './store-context';
export { ADD_FOLDER_SILENCE_MS } from './store-add-folder';
export { FORMAT_ONLY_LIMIT_PERCENT, firstDocumentOf, refusalMessage } from './store-transitions';
export { EXPANDED_FOLDERS_KEY } from './store-tree';
const TAG = '[LocalFilesStore]';

/** The notices the store raises. */
export interface NoticePort {
	show(message: string, type?: ToastType, duration?: number, action?: ToastAction, tag?: string): string;
	dismiss(id: string, immediate?: boolean): void;
}

export interface LocalFilesStoreDeps {
	backend: FileSystemBackend;
	db: LocalFilesDb;
	clock: Clock;
	notices: NoticePort;
	/** Local storage for the tree state; null when unavailable. */
	storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
	rules: FolderRules;
	identity: IdentityRegistry;
	editorModes: EditorModes;
	normalize: (text: string) => string;
	contentIndex: ContentIndexPort;
	history: HistoryRoutingPort;
	mirror: ShareMirrorPort;
	/** The one notice of an outside change that met unsaved text. */
	conflicts: ExternalConflicts;
	sessionWrites: SessionWrites;
	/** Full rescan of a folder; null when this backend cannot rescan. */
	rescan: FolderRescan | null;
	/** Which notes may hold links, before a link repair reads them. */
	linkHolders: LinkHolderFilter;
	copyText: (text: string) => Promise<boolean>;
	desktop: boolean;
	reload: () => void;
	log: (message: string, ...details: unknown[]) => void;
}

export function noopContentIndex(): ContentIndexPort {
	const versions = new Map<string, number>();
	const bump = (id: string) => versions.set(id, (versions.get(id) ?? 0) + 1);
	return {
		set: (id) => void bump(id),
		remove: (id) => void bump(id),
		getDirectVersion: (id) => versions.get(id) ?? 0,
		clear: () => versions.clear()
	};
}

export const noopHistoryRouting: HistoryRoutingPort = { isGitTracked: async () => false, invalidate: () => {} };
export const noopShareMirror: ShareMirrorPort = { pushFileChange: () => {}, markFileMissing: () => {}, markFileUntracked: () => {} };

function pageStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

function defaultDeps(): LocalFilesStoreDeps {
	const desktop = isDesktop();
	let rescan: FolderRescan | null = null;
	return {
		backend: fileSystemBackend,
		db: localFilesDb,
		clock: systemClock,
		notices: toastStore,
		storage: pageStorage,
		rules: createFolderRules(),
		identity: identityRegistry,
		editorModes: defaultEditorModes,
		normalize: normalizeMarkdownForComparison,
		contentIndex: noopContentIndex(),
		history: noopHistoryRouting,
		mirror: noopShareMirror,
		conflicts: externalConflicts,
		sessionWrites: defaultSessionWrites,
		// The desktop backend loads on first use; its rescan is built from it then.
		rescan: desktop
			? async (folderId, rules, isCurrent, scope) => {
					if (rescan === null) {
						const module = await import('../backend/desktop-backend');
						rescan = createDesktopRescan(module.desktopFileSystemBackend);
					}
					return rescan(folderId, rules, isCurrent, scope);
				}
			: null,
		linkHolders: desktop ? hostLinkHolders : async (candidates) => new Set(candidates.map((entry) => entry.id)),
		copyText: async (text) => {
			try {
				await globalThis.navigator?.clipboard?.writeText(text);
				return true;
			} catch {
				return false;
			}
		},
		desktop,
		reload: () => globalThis.location?.reload(),
		log: (message, ...details) => console.warn(`${TAG} ${message}`, ...details)
	};
}



export function createLocalFilesStore(overrides: Partial<LocalFilesStoreDeps> = {}): LocalFilesStore {
	const deps: LocalFilesStoreDeps = { ...defaultDeps(), ...overrides };
	const c = createStoreContext(deps, initialLocalFilesState());
	assembleParts(c);
	const unregisterObserver = observeIdentityFolds(c);
	return {
		...folderMethods(c),
		...documentMethods(c),
		...sidebarMethods(c),
		dispose() {
			c.parts.stopFavoriteNotices();
			c.autosave.dispose();
			c.parts.folderWatch.dispose();
			c.parts.watches.dispose();
			globalThis.removeEventListener?.('storage', c.parts.onStorage);
			unregisterObserver();
		}
	};
}


function folderMethods(c: StoreContext) {
	const { tree, refresh, exclusions } = c.parts;
	const state = c.state;
	return {
		subscribe: c.store.subscribe,
		getState: state,
		init: () => init(c),
		waitForInit: () => waitForInit(c),
		isSupported: () => c.backend.isSupported(),
		addFolder: c.parts.addFolder,
		openFolder: c.parts.addFolder,
		removeFolder: (folderId: string) => removeFolder(c, folderId),
		closeAllFolders: () => closeAllFolders(c),
		refreshFolder: refresh.refreshFolder,
		toggleTreeNode: tree.toggleTreeNode,
		toggleFolder: tree.toggleFolder,
		expandFolder: tree.expandFolder,
		collapseFolder: tree.collapseFolder,
		collapseAllRootFolders: tree.collapseAllRootFolders,
		highlightTreeNode: (key: string) => c.write({ highlightedTreeKey: key }),
		clearHighlightedTreeNode: () => {
			if (state().highlightedTreeKey !== null) c.write({ highlightedTreeKey: null });
		},
		clearJustAddedFolder: () => {
			if (state().justAddedFolderId !== null) c.write({ justAddedFolderId: null });
		},
		getFolderForFile: (file) => state().folders.find((folder) => folder.id === file.folderId),
		getTrackedFolderRootPath: (folderId) => c.backend.getFolderPath(folderId, ''),
		ensureWatch: (folderId) => c.parts.watches.ensureWatch(folderId),
		onAssetChange: (listener) => c.parts.folderWatch.onAssetChange(listener),
		announceAssetChange: (folderId) => c.parts.folderWatch.announceAssetChange(folderId),
		addExcludedPath: exclusions.addExcludedPath,
		removeExcludedPath: exclusions.removeExcludedPath,
		setExcludedPaths: exclusions.setExcludedPaths,
		getExcludedPaths: exclusions.getExcludedPaths,
		isFileExcluded: exclusions.isFileExcluded,
		showGitignoredFiles: { subscribe: refresh.showGitignoredFiles.subscribe },
		setShowGitignored: refresh.setShowGitignored
	} satisfies Partial<LocalFilesStore>;
}

function documentMethods(c: StoreContext) {
	return {
		openFile: (id, options) => openFile(c, id, options),
		openExternalFile: (path, options) => openExternalFile(c, path, options),
		markManuallyOpened: (id) => markManuallyOpened(c, id),
		getCurrentFile: () => c.fileOf(c.state().currentFileId) ?? null,
		closeCurrentFile: () => closeCurrentFile(c),
		getOpenGeneration: () => c.openRequests,
		readCurrentBuffer: (explicit) => readCurrentBuffer(c, explicit),
		registerEditorBufferFlusher: (flush, discard) => registerEditorBufferFlusher(c, flush, discard),
		markEditorBufferPending: () => markEditorBufferPending(c),
		finishEditorBufferFlush: (clean) => finishEditorBufferFlush(c, clean),
		updateContent: (text, options) => updateContent(c, text, options),
		normalizeContentForComparison: (text) => c.normalizeContentForComparison(text),
		saveCurrentFile: (options) => saveCurrentFile(c, options),
		flushSave: (options) => flushSave(c, options),
		holdAutosave: c.autosave.hold,
		useLocalContent: () => saveCurrentFile(c),
		saveCurrentFileAs: () => saveCurrentFileAs(c),
		reloadCurrentFile: (options) => reloadCurrentFile(c, options),
		checkExternalChanges: () => checkExternalChanges(c),
		textAt: (fileId, lastModified) => {
			const held = c.pipeline.accepted.get(fileId);
			return held !== undefined && lastModified > 0 && held.mtime === lastModified ? held.content : null;
		},
		restoreMissingFile: () => restoreMissingFile(c),
		...missingActions(c),
		clearExternalChangeMarkers: () => clearExternalChangeMarkers(c),
		reportRefusedExternalChange: (fileId, diskModified) => reportRefusedExternalChange(c, fileId, diskModified)
	} satisfies Partial<LocalFilesStore>;
}

function sidebarMethods(c: StoreContext) {
	const { fileOps, favorites, snapshots } = c.parts;
	return {
		listFileSnapshots: snapshots.listFileSnapshots,
		getFileSnapshotContent: snapshots.getFileSnapshotContent,
		deleteFileSnapshot: snapshots.deleteFileSnapshot,
		...fileOps,
		emptyDirs: { subscribe: fileOps.emptyDirs.subscribe },
		toggleFavorite: favorites.toggleFavorite,
		reorderFavorite: favorites.reorderFavorite,
		setFolderFavorite: favorites.setFolderFavorite
	};
}

/** The page's one store of local files. */
export const localFilesStore: LocalFilesStore = createLocalFilesStore();

/** For code that needs a one-off read without subscribing. */
export function localFilesSnapshot(): LocalFilesState {
	return get(localFilesStore);
}
