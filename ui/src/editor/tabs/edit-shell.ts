/**
 * What the /edit shell starts for the tabs on the desktop: the leave gate
 * that settles the save, the tab synchroniser, the history keys, and the
 * window close and quit handling. One call, one disposer, so the shell's own
 * code stays small.
 */
import { get, type Readable } from 'svelte/store';
import { invokeRaw, isDesktop, quitAck, quitWithoutSaving } from '../../desktop/bridge';
import { ensureCloseRequestedListener, setCloseGuard } from '../../desktop/close-guard';
import { reportInitFailure } from '../../shell/init-failure';
import { toastStore } from '../../shell/toast-store';
import { registerIdentityObserver, resolveFileAlias } from '../../local/identity/identity-registry';
import type { LocalFilesStore } from '../../local/store/store-types';
import { editorTabsModule, goLocalHistory, historyKeyDirection } from './index';
import { createCloseHandler, createSaveLeaveGate, settleSave, type CloseQuestion } from './save-settle';
import { startTabsFileSync } from './tabs-file-sync';
import { createWindowTitle, PRODUCT_TITLE, windowTitleFor } from './window-title';
import { activeTab } from './tab-set';
import { closeProtection } from '../blocks/close-protection';
import { markClosedByUser, nextFileAfterClosing } from './next-file';
import { localFilesStore } from '../../local/store/local-files-store';
import { sidebarPrefs } from '../../local/sidebar/sidebar-prefs';

export interface EditShellTabsDeps {
	store: LocalFilesStore;
	/** The file id the address names. */
	shownId: Readable<string | null>;
	/** Shows the close question; resolves true when the user chose to discard. */
	ask: (question: CloseQuestion) => Promise<boolean>;
}

const tabs = editorTabsModule;

/**
 * The shown file goes away (closed by the user, excluded, removed): its tab
 * closes, or in the only tab the next recent note takes its place, or the
 * tab becomes empty when there is none.
 */
export async function leaveShownFile(closedByUser = true): Promise<boolean> {
	const set = tabs.getTabs();
	const leaving = activeTab(set).fileId;
	if (closedByUser && leaving !== null) markClosedByUser(leaving);
	if (set.tabs.length > 1) return tabs.closeTab(activeTab(set).id);
	const next = nextFileAfterClosing(localFilesStore.getState().files, leaving, get(sidebarPrefs.pinnedFolder));
	return tabs.openInTab(next);
}

export function startEditShellTabs(deps: EditShellTabsDeps): () => void {
	if (!isDesktop()) return () => {};
	const { store } = deps;
	const notify = (message: string) => void toastStore.error(message);
	let shown: string | null = null;
	const stops: Array<() => void> = [];
	stops.push(deps.shownId.subscribe((id) => (shown = id)));
	stops.push(tabs.registerLeaveGate(createSaveLeaveGate(store, notify)));
	stops.push(
		startTabsFileSync({
			tabs,
			store,
			shownId: deps.shownId,
			resolveAlias: resolveFileAlias,
			currentAddress: () => ({ search: location.search, hash: location.hash }),
			canCloseExcluded: () => {
				const state = store.getState();
				return shown !== null && state.currentFileId === shown && state.syncStatus !== 'missing';
			},
			onExcluded: async () => {
				const before = shown;
				const outcome = store.getState().hasUnsavedChanges ? await settleSave(store) : 'clean';
				if (shown !== before || store.getState().currentFileId !== before) return 'skipped';
				if (outcome !== 'clean') return outcome;
				await leaveShownFile();
				return 'clean';
			},
			onRemoved: () => void leaveShownFile(false),
			observeFolds: (onFold) =>
				registerIdentityObserver({
					before: () => () => {},
					after: (kept, dropped) => onFold(kept.id, dropped)
				})
		})
	);

	const setTitle = createWindowTitle((value) => invokeRaw('plugin:window|set_title', { value }));
	const showTitle = () => {
		const state = store.getState();
		const file = shown === null ? undefined : state.files.find((entry) => entry.id === shown);
		setTitle(windowTitleFor(file?.name ?? null, file !== undefined && state.currentFileId === shown && state.hasUnsavedChanges));
	};
	stops.push(store.subscribe(showTitle));
	stops.push(deps.shownId.subscribe(showTitle));
	stops.push(() => setTitle(PRODUCT_TITLE));

	// History steps belong to the tabs; the editor's heading jumps claim the key first.
	const onKeydown = (event: KeyboardEvent) => {
		const direction = historyKeyDirection(event);
		if (direction === null || event.defaultPrevented) return;
		setTimeout(() => {
			if (!event.defaultPrevented) void goLocalHistory(direction);
		}, 0);
	};
	window.addEventListener('keydown', onKeydown);
	stops.push(() => window.removeEventListener('keydown', onKeydown));

	const handler = createCloseHandler({
		store,
		prepareBuffer: () => store.readCurrentBuffer(true) !== null,
		protection: closeProtection,
		fileName: () => store.getCurrentFile()?.name ?? null,
		quitAck: async () => {
			const answer = await quitAck();
			return answer.ok && answer.value === true;
		},
		quitWithoutSaving: async () => {
			const result = await quitWithoutSaving();
			if (!result.ok) throw new Error(String(result.error));
		},
		closeWindow: async () => void (await invokeRaw('plugin:window|destroy', {})),
		focusWindow: async () => {
			await invokeRaw('plugin:window|unminimize', {}).catch(() => undefined);
			await invokeRaw('plugin:window|set_focus', {}).catch(() => undefined);
		},
		ask: (question) => {
			// The question says it all: the save notices behind it only repeat it.
			for (const toast of get(toastStore).toasts) {
				if (toast.tag === 'serializer-refusal' || toast.message === 'Failed to save file') toastStore.dismiss(toast.id, true);
			}
			return deps.ask(question);
		},
		notifyError: notify,
		reportFailure: (tag, error) => reportInitFailure(tag, error)
	});
	// Only a shown file can hold unsaved work: the home page lets the window go unasked.
	let removeGuard: (() => void) | null = null;
	stops.push(
		deps.shownId.subscribe((id) => {
			if (id !== null && removeGuard === null) {
				removeGuard = setCloseGuard(handler);
				void ensureCloseRequestedListener().catch((error: unknown) => {
					reportInitFailure('window-close', error);
					toastStore.error('Close protection is unavailable. Save your changes before closing the window.');
				});
			} else if (id === null && removeGuard !== null) {
				removeGuard();
				removeGuard = null;
			}
		})
	);
	stops.push(() => removeGuard?.());
	return () => {
		for (const stop of stops.reverse()) stop();
	};
}
