/**
 * The page's one tab set, bound to the router and the local files store.
 * Other areas (the sidebar's rename and delete, files opened from the
 * system, menus) use these functions to change what is shown.
 */
import { goto } from '$app/navigation';
import { toastStore } from '../../shell/toast-store';
import { localFilesStore } from '../../local/store/local-files-store';
import { createEditorTabs, type HistoryCallbacks } from './editor-tabs';
import { imageEntryQuery, type HistoryDirection } from './file-history';
import { imageRouteOf } from '../../local/links/note-images';
import { createReturnMarkers } from './return-markers';
import { renameClosedMark } from './next-file';
import type { JumpHistory } from '../page/jump-history';
import { switchAhead } from './switch-ahead';
import { afterPaintedFrames, PAINT_WAIT_LIMIT_MS } from '../../shell/painted-frames';

export { SWITCH_FAILED, TABS_STORAGE_KEY } from './editor-tabs';
export type { EditorTabs, LeaveGate, NavigationOptions, OpenResolver, Renavigation } from './editor-tabs';
export { imageHistoryEntry, imageEntryQuery } from './file-history';
export type { EditorTab, TabSet } from './tab-set';

function pageStorage(): Storage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

export const returnMarkers = createReturnMarkers(pageStorage);
export const { markEditReturn, takeEditReturn, markSyncReturn, takeSyncReturn, markCloudReturn, takeCloudReturn } = returnMarkers;

export const editorTabsModule = createEditorTabs({
	storage: pageStorage,
	onRename: (oldId, newId) => {
		returnMarkers.renameEditReturn(oldId, newId);
		renameClosedMark(oldId, newId);
	},
	navigate: (url, options) => goto(url, { replaceState: true, keepFocus: options.keepFocus, noScroll: options.noScroll }),
	currentPath: () => location.pathname,
	showAhead: (fileId) => switchAhead.show(fileId),
	dropAhead: () => switchAhead.settle(),
	// The page shown ahead is filled in over its first frame or two; the router and the store's open take the
	// main thread for a while after that, so they wait for the second.
	afterPaint: () => new Promise<void>((resolve) => afterPaintedFrames(2, resolve, PAINT_WAIT_LIMIT_MS)),
	notifyError: (message) => void toastStore.error(message)
});

export const {
	editorTabs,
	editorHistoryState,
	openInTab,
	activateTab,
	closeTab,
	moveTab,
	arriveAtFile,
	renameFileInTabs,
	recordHistoryVisit,
	registerLeaveGate,
	returnToFileAfterRefusal,
	tabsWereRestored,
	rememberTabView,
	tabForFile,
	mayAdoptFile,
	captureRenavigation,
	renavigateOrOpen,
	showImageInViewer,
	goToLocalWorkspace,
	headingJumps
} = editorTabsModule;

export { markOpenedFromSystem, wasOpenedFromSystem } from './opened-from-system';

/** The heading jumps of one file in whichever tab is active; its page reports when it is the shown one. */
export function jumpsForFile(fileId: string): JumpHistory & { shown(): void } {
	return {
		record: (from, to) => headingJumps.push(fileId, from, to),
		back: () => headingJumps.back(fileId),
		forward: () => headingJumps.forward(fileId),
		shown: () => headingJumps.setFile(fileId)
	};
}

/** Back or forward in the active tab's history of local files. */
export function goLocalHistory(direction: HistoryDirection): Promise<boolean> {
	const callbacks: HistoryCallbacks = {
		canAdopt: () => location.pathname.startsWith('/edit'),
		hasFile: (entry) => {
			const query = imageEntryQuery(entry);
			if (query === null) return localFilesStore.getState().files.some((file) => file.id === entry);
			const image = imageRouteOf(query);
			return image !== null && localFilesStore.getState().folders.some((folder) => folder.id === image.folderId);
		},
		openFile: (entry) => {
			const query = imageEntryQuery(entry);
			return query === null ? openInTab(entry, { leaveAction: 'switch documents' }) : showImageInViewer(query.toString());
		},
		didOpen: (entry) => {
			if (imageEntryQuery(entry) === null) void localFilesStore.markManuallyOpened(entry);
		}
	};
	return editorTabsModule.navigateHistory(direction, callbacks);
}

/** Cmd/Ctrl+[ and Cmd/Ctrl+]: the direction, or null for any other key. */
export function historyKeyDirection(event: KeyboardEvent): HistoryDirection | null {
	if (event.isComposing || event.shiftKey || event.altKey || !(event.ctrlKey || event.metaKey)) return null;
	if (event.key === '[') return 'back';
	if (event.key === ']') return 'forward';
	return null;
}
