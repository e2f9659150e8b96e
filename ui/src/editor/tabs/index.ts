/**
 * The page's one tab set, bound to the router and the local files store.
 * Other areas (the sidebar's rename and delete, files opened from the
 * system, menus) use these functions to change what is shown.
 */
import { goto } from '$app/navigation';
import { toastStore } from '../../shell/toast-store';
import { localFilesStore } from '../../local/store/local-files-store';
import { createEditorTabs, type HistoryCallbacks } from './editor-tabs';
import type { HistoryDirection } from './file-history';
import { createReturnMarkers } from './return-markers';

export { SWITCH_FAILED, TABS_STORAGE_KEY } from './editor-tabs';
export type { EditorTabs, LeaveGate, NavigationOptions } from './editor-tabs';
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
	onRename: (oldId, newId) => returnMarkers.renameEditReturn(oldId, newId),
	navigate: (url, options) => goto(url, { replaceState: true, keepFocus: options.keepFocus, noScroll: options.noScroll }),
	currentPath: () => location.pathname,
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
	mayAdoptFile
} = editorTabsModule;

export { markOpenedFromSystem, wasOpenedFromSystem } from './opened-from-system';

/** Back or forward in the active tab's history of local files. */
export function goLocalHistory(direction: HistoryDirection): Promise<boolean> {
	const callbacks: HistoryCallbacks = {
		canAdopt: () => location.pathname.startsWith('/edit'),
		hasFile: (entry) => localFilesStore.getState().files.some((file) => file.id === entry),
		openFile: (entry) => openInTab(entry, { leaveAction: 'switch documents' }),
		didOpen: (entry) => void localFilesStore.markManuallyOpened(entry)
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
