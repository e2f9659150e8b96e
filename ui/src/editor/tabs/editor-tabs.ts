/**
 * The desktop editor's tabs and their back/forward histories. Only the active
 * tab's file is loaded; the others are remembered by file id with their
 * scroll position and selection. Every change of the shown document goes
 * through here: the leave gate (the page's save settle) is asked first, the
 * address is replaced (never a new browser history entry), and the tab set
 * changes only once the router has arrived at the file.
 *
 * The set is persisted in local storage and read back at the next start; the
 * histories live in memory only.
 */
import { writable, type Readable } from 'svelte/store';
import {
	activeTab,
	closeTabIn,
	decideTabForFile,
	freshTabSet,
	moveTabIn,
	parseSavedTabs,
	pruneTabSet,
	randomTabId,
	renameInTabSet,
	type EditorTab,
	type NewTabId,
	type TabMode,
	type TabSelection,
	type TabSet
} from './tab-set';
import {
	dropEntry,
	emptyHistory,
	imageHistoryEntry,
	recordVisit,
	renameEntry,
	replaceShownEntry,
	stepTarget,
	type FileHistory,
	type HistoryDirection,
	type VisitOutcome
} from './file-history';
import { createHeadingJumps, type HeadingJumps } from './heading-jumps';

export const TABS_STORAGE_KEY = 'desktopEditorTabs';
export const SWITCH_FAILED = 'Could not switch tabs. Please try again.';

export type TabsStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** Answers whether the shown document may change now; `label` says what the user is about to do. */
export type LeaveGate = (label: () => string) => boolean | Promise<boolean>;

export interface TabsDeps {
	storage: () => TabsStorage | null;
	/** Replaces the current address; resolves once the router has arrived. */
	navigate: (url: string, options: { keepFocus: boolean; noScroll: boolean }) => Promise<void>;
	/** The router's current path. */
	currentPath: () => string;
	notifyError: (message: string) => void;
	newId?: NewTabId;
	/**
	 * Puts the kept page of `fileId` in view before the address changes; true when it did. Then the
	 * navigation waits for `afterPaint`, so the page is painted before the router and the store run.
	 */
	showAhead?: (fileId: string) => boolean;
	/** The page shown ahead (if any) follows the address again: the navigation did not happen. */
	dropAhead?: () => void;
	afterPaint?: () => Promise<void>;
	/** Other places that keep a file id (return markers) follow a record id change. */
	onRename?: (oldId: string, newId: string) => void;
}

/** Finds the file to open once the shown document may be left; `alive` turns false when a newer open took over. */
export type OpenResolver = (alive: () => boolean) => Promise<string | null>;

export interface NavigationOptions {
	tab?: TabMode;
	tabId?: string;
	/** The tab strip focuses the arrived tab (a tab chosen from the keyboard). */
	focusTab?: boolean;
	/** The image viewer moved to a neighbour: its history entry is replaced, not added to. */
	replaceImage?: boolean;
	keepFocus?: boolean;
	noScroll?: boolean;
	search?: string;
	hash?: string;
	leaveAction?: string;
	onNavigate?: () => void;
	onArrive?: () => void;
}

/** A navigation as it was asked for, so that it can be run again (`renavigateOrOpen`). */
export interface Renavigation {
	readonly seq: number;
	readonly target: string | null;
	readonly decide: (state: TabSet) => TabSet;
	readonly options: NavigationOptions;
}

export interface HistoryCallbacks {
	canAdopt: () => boolean;
	hasFile: (entry: string) => boolean;
	/** True when the entry is shown, "missing" when it is gone for good. */
	openFile: (entry: string, alive: () => boolean) => Promise<boolean | 'missing'>;
	didOpen?: (entry: string) => void;
}

export interface HistoryState {
	canGoBack: boolean;
	canGoForward: boolean;
}

export interface EditorTabs {
	editorTabs: Readable<TabSet>;
	editorHistoryState: Readable<HistoryState>;
	getTabs(): TabSet;
	activeTab(): EditorTab;
	tabForFile(fileId: string): EditorTab | undefined;
	tabsWereRestored(): boolean;
	tabsTouched(): boolean;
	rememberTabView(fileId: string, scroll?: number, selection?: TabSelection | null): void;
	pruneTabs(listed: ReadonlySet<string>, keep: string | null): void;
	renameFileInTabs(oldId: string, newId: string): void;
	openInTab(target: string | null | OpenResolver, options?: NavigationOptions): Promise<boolean>;
	/** Settles when no open through a resolver is running. */
	openSettled(): Promise<void>;
	/** Turns false once the shown document changes or a newer open through a resolver starts. */
	navigationEpochGuard(): () => boolean;
	/** Whether the file of the latest navigation was already open in a tab when it began. */
	wasAlreadyInTab(fileId: string): boolean;
	/** The navigation under way, else the last one that arrived; null when there is neither. */
	captureRenavigation(): Renavigation | null;
	/**
	 * Runs the captured navigation again with a new hash and before-navigate callback when it
	 * still is the latest and led to `fileId`; otherwise opens `fileId` as usual.
	 */
	renavigateOrOpen(captured: Renavigation | null, fileId: string, options: { hash?: string; onNavigate?: () => void }): Promise<boolean>;
	/** Shows an image in the viewer of the active tab (`query`: the viewer's address query). */
	showImageInViewer(query: string, replace?: boolean): Promise<boolean>;
	/** The address is under the local editor afterwards ("shown"), or could not get there. */
	goToLocalWorkspace(): Promise<'shown' | 'refused'>;
	/** Heading jumps of the active tab, per file. */
	headingJumps: Pick<HeadingJumps, 'anchorJumpHistoryState'> & {
		push(fileId: string, from: number, to: number): void;
		back(fileId: string): number | null;
		forward(fileId: string): number | null;
		setFile(fileId: string | null): void;
	};
	activateTab(tabId: string, keepFocus?: boolean): Promise<boolean>;
	/** The tab the strip should focus now that the page arrived, once; null when none was asked for. */
	takeTabFocusRequest(): string | null;
	closeTab(tabId: string): Promise<boolean>;
	moveTab(tabId: string, index: number): void;
	arriveAtFile(fileId: string | null): void;
	returnToFileAfterRefusal(fileId: string): Promise<boolean>;
	registerLeaveGate(gate: LeaveGate): () => void;
	/** Whether the page may put the store's file into the address now. */
	mayAdoptFile(fileId: string): boolean;
	isOpenInProgress(): boolean;
	recordHistoryVisit(entry: string): VisitOutcome;
	dropHistoryEntry(entry: string): void;
	navigateHistory(direction: HistoryDirection, callbacks: HistoryCallbacks): Promise<boolean>;
	/** The files open in tabs other than the active one. */
	filesInOtherTabs(): ReadonlySet<string>;
	/** Pending heading to scroll to once a file has opened. */
	setPendingHeading(fileId: string, slug: string): number;
	takePendingHeading(fileId: string): string | null;
}

interface ViewState {
	scroll: number;
	selection: TabSelection | null;
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
	if (a.size !== b.size) return false;
	for (const item of a) if (!b.has(item)) return false;
	return true;
}

export function createEditorTabs(deps: TabsDeps): EditorTabs {
	const newId = deps.newId ?? randomTabId;
	const saved = (() => {
		try {
			return parseSavedTabs(deps.storage()?.getItem(TABS_STORAGE_KEY) ?? null);
		} catch {
			return null;
		}
	})();
	const restored = saved !== null;
	let touched = restored;
	let current: TabSet = saved ?? freshTabSet(newId);
	const store = writable<TabSet>(current);
	let publishedHistory: HistoryState = { canGoBack: false, canGoForward: false };
	const historyStore = writable<HistoryState>(publishedHistory);
	const overlay = new Map<string, ViewState>();
	const histories = new Map<string, FileHistory>();
	let otherFiles: ReadonlySet<string> = new Set();
	let lastActive = activeTab(current).id;

	let navigationSeq = 0;
	let inFlight: Renavigation | null = null;
	let lastArrived: Renavigation | null = null;
	let revert: { tabs: TabSet; history: FileHistory | null } | null = null;
	let gate: LeaveGate | null = null;
	let gateAnswer: Promise<boolean> | null = null;
	let gateLabel = 'switch documents';
	let pendingHeading: { fileId: string; slug: string; token: number } | null = null;
	let focusRequest: { seq: number; tabId: string } | null = null;
	let epoch = 0;
	let runningOpens = 0;
	let settled: { promise: Promise<void>; resolve: () => void } | null = null;
	let alreadyInTab: string | null = null;
	let imageShown = false;
	const jumps = createHeadingJumps();
	let focusArrived = false;
	let headingToken = 0;

	function historyOf(tabId: string): FileHistory {
		let history = histories.get(tabId);
		if (!history) {
			history = emptyHistory();
			histories.set(tabId, history);
		}
		return history;
	}

	function withOverlay(tab: EditorTab): EditorTab {
		const view = tab.fileId === null ? undefined : overlay.get(tab.fileId);
		return view ? { ...tab, scroll: view.scroll, selection: view.selection } : tab;
	}

	function persist(): void {
		if (!touched) return;
		try {
			deps.storage()?.setItem(TABS_STORAGE_KEY, JSON.stringify({ tabs: current.tabs.map(withOverlay), activeId: current.activeId }));
		} catch {
			// Storage is a convenience: the session still works without it.
		}
	}

	function publishHistory(): void {
		const history = histories.get(activeTab(current).id);
		const next = {
			canGoBack: history ? stepTarget(history, 'back', otherFiles) !== null : false,
			canGoForward: history ? stepTarget(history, 'forward', otherFiles) !== null : false
		};
		// A store notifies on every object it is set to, equal or not, and each key typed publishes.
		if (publishedHistory.canGoBack === next.canGoBack && publishedHistory.canGoForward === next.canGoForward) return;
		publishedHistory = next;
		historyStore.set(next);
	}

	function setTabs(next: TabSet): void {
		if (next === current) return;
		current = next;
		touched = true;
		const inTabs = new Set(next.tabs.flatMap((tab) => (tab.fileId === null ? [] : [tab.fileId])));
		for (const fileId of overlay.keys()) if (!inTabs.has(fileId)) overlay.delete(fileId);
		const active = activeTab(next).id;
		if (active !== lastActive) {
			const previous = histories.get(lastActive);
			if (previous) {
				previous.pending = null;
				previous.generation++;
			}
			lastActive = active;
			jumps.setAnchorJumpFile(active, null);
		}
		const ids = new Set(next.tabs.map((tab) => tab.id));
		for (const tabId of histories.keys()) if (!ids.has(tabId)) histories.delete(tabId);
		jumps.keepTabs(ids);
		const others = new Set(next.tabs.flatMap((tab) => (tab.id === active || tab.fileId === null ? [] : [tab.fileId])));
		if (!sameSet(others, otherFiles)) otherFiles = others;
		store.set(next);
		persist();
		publishHistory();
	}

	function askGate(label: string): boolean | Promise<boolean> {
		gateLabel = label;
		if (gate === null) return true;
		if (gateAnswer !== null) return gateAnswer;
		let answer: boolean | Promise<boolean>;
		try {
			answer = gate(() => gateLabel);
		} catch (error) {
			console.error('[editorTabs] the leave check failed:', error);
			return false;
		}
		if (typeof answer === 'boolean') return answer;
		const pending = Promise.resolve(answer)
			.catch((error: unknown) => {
				console.error('[editorTabs] the leave check failed:', error);
				return false;
			})
			.finally(() => {
				if (gateAnswer === pending) gateAnswer = null;
			});
		gateAnswer = pending;
		return pending;
	}

	function addressOf(target: string | null, options: NavigationOptions): string {
		const path = target === null ? '/edit' : `/edit/${encodeURIComponent(target)}`;
		return path + (options.search ?? '') + (options.hash ?? '');
	}

	async function navigate(decide: (state: TabSet) => TabSet, options: NavigationOptions, guarded: boolean, image: string | null = null): Promise<boolean> {
		const seq = ++navigationSeq;
		focusRequest = null;
		focusArrived = false;
		const first = decide(current);
		const target = activeTab(first).fileId;
		if (image !== null || imageShown || activeTab(first).id !== activeTab(current).id || target !== activeTab(current).fileId) epoch++;
		inFlight = { seq, target, decide, options };
		if (guarded && (target !== activeTab(current).fileId || image !== null || imageShown)) {
			const label = options.leaveAction ?? (image !== null ? 'open the image' : target === null ? 'open a new tab' : 'switch documents');
			const allowed = await askGate(label);
			if (!allowed || seq !== navigationSeq) {
				if (inFlight?.seq === seq) inFlight = null;
				return false;
			}
		}
		// The set may have changed while the gate was open.
		const decided = decide(current);
		const finalTarget = activeTab(decided).fileId;
		inFlight = { seq, target: finalTarget, decide, options };
		if (options.focusTab) focusRequest = { seq, tabId: activeTab(decided).id };
		alreadyInTab = finalTarget !== null && current.tabs.some((tab) => tab.fileId === finalTarget) ? finalTarget : null;
		const url = image !== null ? `/edit?${image}` : addressOf(finalTarget, options);
		const switching = image === null && !imageShown && finalTarget !== null && finalTarget !== activeTab(current).fileId;
		if (switching && deps.showAhead?.(finalTarget)) {
			await deps.afterPaint?.();
			if (seq !== navigationSeq) return false;
		} else {
			// A page an older navigation showed ahead gives way to this one.
			deps.dropAhead?.();
		}
		try {
			options.onNavigate?.();
			await deps.navigate(url, { keepFocus: options.keepFocus ?? true, noScroll: options.noScroll ?? true });
		} catch (error) {
			console.error('[editorTabs] navigation failed:', error);
			if (inFlight?.seq === seq) inFlight = null;
			if (seq === navigationSeq) deps.dropAhead?.();
			deps.notifyError(SWITCH_FAILED);
			return false;
		}
		if (seq !== navigationSeq) return false;
		const arrived = inFlight?.seq === seq ? inFlight : { seq, target: finalTarget, decide, options };
		inFlight = null;
		const expected = url.split(/[?#]/)[0];
		if (deps.currentPath() !== expected) {
			deps.dropAhead?.();
			return false;
		}
		lastArrived = image !== null ? null : arrived;
		if (image !== null) {
			const history = historyOf(activeTab(current).id);
			if (options.replaceImage && imageShown) replaceShownEntry(history, imageHistoryEntry(image));
			else recordVisit(history, imageHistoryEntry(image));
			imageShown = true;
			publishHistory();
			options.onArrive?.();
			return true;
		}
		imageShown = false;
		const before = current;
		revert = { tabs: { tabs: before.tabs.map(withOverlay), activeId: before.activeId }, history: cloneHistory(histories.get(activeTab(before).id)) };
		const applied = decide(current);
		// A file opened into the empty active tab starts that tab's history afresh.
		if (activeTab(before).fileId === null && activeTab(applied).id === activeTab(before).id && finalTarget !== null) {
			histories.delete(activeTab(before).id);
			jumps.clearTab(activeTab(before).id);
		}
		if (focusRequest?.seq === seq) focusArrived = true;
		setTabs(applied);
		// The visit is recorded on arrival, so a history step still marked pending moves the index.
		if (finalTarget !== null) recordVisit(historyOf(activeTab(applied).id), finalTarget);
		publishHistory();
		options.onArrive?.();
		return true;
	}

	function cloneHistory(history: FileHistory | undefined): FileHistory | null {
		return history ? { stack: [...history.stack], index: history.index, pending: null, generation: history.generation } : null;
	}

	function openFileInTab(fileId: string | null, options: NavigationOptions): Promise<boolean> {
		return navigate((state) => decideTabForFile(state, fileId, options.tab ?? 'current', options.tabId, newId), options, true);
	}

	async function openWithResolver(resolve: OpenResolver, options: NavigationOptions): Promise<boolean> {
		// A newer open makes every older navigation and resolver stale.
		navigationSeq++;
		inFlight = null;
		const mine = ++epoch;
		const alive = () => epoch === mine;
		runningOpens++;
		if (settled === null) {
			let done: () => void = () => {};
			const promise = new Promise<void>((resolvePromise) => (done = resolvePromise));
			settled = { promise, resolve: done };
		}
		try {
			if (!(await askGate(options.leaveAction ?? 'open a document')) || !alive()) return false;
			const fileId = await resolve(alive);
			if (fileId === null || !alive()) return false;
			return await openFileInTab(fileId, options);
		} finally {
			runningOpens--;
			if (runningOpens === 0 && settled !== null) {
				settled.resolve();
				settled = null;
			}
		}
	}

	function openInTab(target: string | null | OpenResolver, options: NavigationOptions = {}): Promise<boolean> {
		return typeof target === 'function' ? openWithResolver(target, options) : openFileInTab(target, options);
	}

	async function navigateHistory(direction: HistoryDirection, callbacks: HistoryCallbacks): Promise<boolean> {
		const tabId = activeTab(current).id;
		const history = historyOf(tabId);
		const generation = ++history.generation;
		const alive = () =>
			activeTab(current).id === tabId && histories.get(tabId) === history && history.generation === generation && callbacks.canAdopt();
		while (alive()) {
			const target = stepTarget(history, direction, otherFiles);
			if (target === null) return false;
			if (!callbacks.hasFile(target)) {
				dropEntry(history, target);
				publishHistory();
				continue;
			}
			const mark = { direction, targetId: target };
			history.pending = mark;
			let answer: boolean | 'missing';
			try {
				answer = await callbacks.openFile(target, alive);
			} finally {
				if (history.pending === mark) history.pending = null;
			}
			if (!alive() && answer !== true) return false;
			if (answer === 'missing' || (answer === false && !callbacks.hasFile(target))) {
				dropEntry(history, target);
				publishHistory();
				continue;
			}
			if (answer === true) callbacks.didOpen?.(target);
			return answer === true;
		}
		return false;
	}

	return {
		editorTabs: { subscribe: store.subscribe },
		editorHistoryState: { subscribe: historyStore.subscribe },
		getTabs: () => current,
		activeTab: () => withOverlay(activeTab(current)),
		tabForFile(fileId) {
			const tab = current.tabs.find((entry) => entry.fileId === fileId);
			return tab ? withOverlay(tab) : undefined;
		},
		tabsWereRestored: () => restored,
		tabsTouched: () => touched,
		rememberTabView(fileId, scroll, selection) {
			const tab = current.tabs.find((entry) => entry.fileId === fileId);
			if (!tab) return;
			const base = overlay.get(fileId) ?? { scroll: tab.scroll, selection: tab.selection };
			const top = scroll !== undefined && Number.isFinite(scroll) && scroll >= 0 ? scroll : base.scroll;
			overlay.set(fileId, { scroll: top, selection: selection === undefined ? base.selection : selection });
			persist();
		},
		pruneTabs(listed, keep) {
			setTabs(pruneTabSet(current, listed, keep, newId));
		},
		renameFileInTabs(oldId, newIdOfFile) {
			if (oldId === newIdOfFile) return;
			deps.onRename?.(oldId, newIdOfFile);
			for (const history of histories.values()) renameEntry(history, oldId, newIdOfFile);
			jumps.renameFile(oldId, newIdOfFile);
			if (pendingHeading?.fileId === oldId) pendingHeading = { ...pendingHeading, fileId: newIdOfFile };
			const keeperView = (() => {
				const oldTab = current.tabs.find((tab) => tab.fileId === oldId);
				const newTab = current.tabs.find((tab) => tab.fileId === newIdOfFile);
				if (!oldTab) return undefined;
				const keeper = oldTab.id === activeTab(current).id || !newTab ? oldTab : newTab;
				return withOverlay(keeper);
			})();
			const next = renameInTabSet(current, oldId, newIdOfFile);
			if (keeperView) overlay.set(newIdOfFile, { scroll: keeperView.scroll, selection: keeperView.selection });
			setTabs(next);
			publishHistory();
		},
		openInTab,
		openSettled: () => settled?.promise ?? Promise.resolve(),
		navigationEpochGuard() {
			const mine = epoch;
			return () => epoch === mine;
		},
		wasAlreadyInTab: (fileId) => alreadyInTab === fileId,
		captureRenavigation: () => inFlight ?? lastArrived,
		renavigateOrOpen(captured, fileId, extra) {
			// Only the latest navigation may be replayed: an older one would undo what came after it.
			const latest = captured !== null && captured.target === fileId && captured.seq === navigationSeq && !imageShown;
			const { hash: _hash, onNavigate: _before, ...kept } = latest ? captured.options : {};
			const options: NavigationOptions = { ...kept };
			if (extra.hash !== undefined) options.hash = extra.hash;
			if (extra.onNavigate !== undefined) options.onNavigate = extra.onNavigate;
			return latest ? navigate(captured.decide, options, true) : openFileInTab(fileId, options);
		},
		showImageInViewer(query, replace = false) {
			const image = query.startsWith('?') ? query.slice(1) : query;
			return navigate((state) => state, { replaceImage: replace }, true, image);
		},
		async goToLocalWorkspace() {
			const under = () => deps.currentPath() === '/edit' || deps.currentPath().startsWith('/edit/');
			if (under()) return 'shown';
			try {
				await openFileInTab(null, {});
			} catch (error) {
				console.error('[localWorkspace] could not navigate to the local editor:', error);
				return 'refused';
			}
			return under() ? 'shown' : 'refused';
		},
		headingJumps: {
			anchorJumpHistoryState: jumps.anchorJumpHistoryState,
			push: (fileId, from, to) => jumps.pushAnchorJump(activeTab(current).id, fileId, from, to),
			back: (fileId) => jumps.popAnchorJumpBack(activeTab(current).id, fileId),
			forward: (fileId) => jumps.popAnchorJumpForward(activeTab(current).id, fileId),
			setFile: (fileId) => jumps.setAnchorJumpFile(activeTab(current).id, fileId)
		},
		activateTab(tabId, keepFocus = false) {
			const tab = current.tabs.find((entry) => entry.id === tabId);
			if (!tab) return Promise.resolve(false);
			// The shown tab is already where the user is: no navigation to redo.
			if (tab.id === activeTab(current).id && inFlight === null && deps.currentPath() === addressOf(tab.fileId, {})) return Promise.resolve(true);
			// The router never moves the focus to the page's top: with the pages of other tabs kept in the
			// document, that restyles every one of them (seconds for long notes). A click leaves the focus on
			// the tab clicked; a key asks the strip to focus the arrived tab.
			return openInTab(tab.fileId, { tabId, keepFocus: true, focusTab: keepFocus });
		},
		takeTabFocusRequest() {
			if (!focusArrived || focusRequest === null) return null;
			const tabId = focusRequest.tabId;
			focusRequest = null;
			focusArrived = false;
			return tabId;
		},
		async closeTab(tabId) {
			if (!current.tabs.some((tab) => tab.id === tabId)) return false;
			if (activeTab(current).id !== tabId) {
				setTabs(closeTabIn(current, tabId, newId));
				return true;
			}
			return navigate((state) => closeTabIn(state, tabId, newId), { leaveAction: 'close the tab' }, true);
		},
		moveTab(tabId, index) {
			setTabs(moveTabIn(current, current.tabs.findIndex((tab) => tab.id === tabId), index));
		},
		arriveAtFile(fileId) {
			if (inFlight !== null && inFlight.target === fileId) return;
			imageShown = false;
			const holder = fileId === null ? undefined : current.tabs.find((tab) => tab.fileId === fileId);
			const active = activeTab(current);
			if (holder && holder.id !== active.id && inFlight === null) {
				// The page showed a file another tab holds: the address follows the active tab instead.
				void navigate((state) => state, {}, false);
				return;
			}
			setTabs(decideTabForFile(current, fileId, 'current', undefined, newId));
			if (fileId !== null) recordVisit(historyOf(activeTab(current).id), fileId);
			publishHistory();
		},
		async returnToFileAfterRefusal(fileId) {
			const snapshot = revert;
			revert = null;
			const snapTab = snapshot?.tabs.tabs.find((tab) => tab.fileId === fileId);
			if (!snapshot || !snapTab) {
				const holder = current.tabs.find((tab) => tab.fileId === fileId);
				return navigate((state) => decideTabForFile(state, fileId, 'current', holder?.id, newId), {}, false);
			}
			const wasActive = snapshot.tabs.activeId === snapTab.id;
			return navigate(
				(state) => {
					if (state.tabs.some((tab) => tab.id === snapTab.id)) {
						return { tabs: state.tabs.map((tab) => (tab.id === snapTab.id ? snapTab : tab)).filter((tab) => tab.id === snapTab.id || tab.fileId !== fileId), activeId: snapTab.id };
					}
					const order = snapshot.tabs.tabs.map((tab) => tab.id);
					const after = order.slice(order.indexOf(snapTab.id) + 1);
					const tabs = state.tabs.filter((tab) => tab.fileId !== fileId);
					const at = tabs.findIndex((tab) => after.includes(tab.id));
					const placed = at === -1 ? [...tabs, snapTab] : [...tabs.slice(0, at), snapTab, ...tabs.slice(at)];
					return { tabs: placed, activeId: snapTab.id };
				},
				{
					onArrive: () => {
						if (wasActive && snapshot.history) histories.set(snapTab.id, snapshot.history);
						publishHistory();
					}
				},
				false
			);
		},
		registerLeaveGate(next) {
			gate = next;
			gateAnswer = null;
			return () => {
				if (gate === next) {
					gate = null;
					gateAnswer = null;
				}
			};
		},
		mayAdoptFile(fileId) {
			return inFlight === null || inFlight.target === fileId;
		},
		isOpenInProgress: () => inFlight !== null,
		recordHistoryVisit(entry) {
			const outcome = recordVisit(historyOf(activeTab(current).id), entry);
			publishHistory();
			return outcome;
		},
		dropHistoryEntry(entry) {
			const history = histories.get(activeTab(current).id);
			if (history && dropEntry(history, entry)) publishHistory();
		},
		navigateHistory,
		filesInOtherTabs: () => otherFiles,
		setPendingHeading(fileId, slug) {
			pendingHeading = { fileId, slug, token: ++headingToken };
			return headingToken;
		},
		takePendingHeading(fileId) {
			if (pendingHeading?.fileId !== fileId) return null;
			const slug = pendingHeading.slug;
			pendingHeading = null;
			return slug;
		}
	};
}
