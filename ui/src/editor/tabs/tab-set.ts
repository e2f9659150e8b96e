/**
 * The editor's tab set as plain values: every change is a function from one
 * set to the next, so the navigation code can compute a decision, ask the
 * leave gate, and apply the same decision later on whatever set is current.
 *
 * Invariants kept by every function here: at least one tab, unique tab ids,
 * a file id in at most one tab. `activeId` may name a vanished tab; readers
 * fall back to the first tab.
 */

export interface TabSelection {
	from: number;
	to: number;
}

export interface EditorTab {
	id: string;
	/** The local file record's id; null is an empty tab showing the launcher. */
	fileId: string | null;
	scroll: number;
	selection: TabSelection | null;
}

export interface TabSet {
	tabs: readonly EditorTab[];
	activeId: string;
}

export type TabMode = 'current' | 'new';

export type NewTabId = () => string;

export function randomTabId(): string {
	return crypto.randomUUID();
}

export function freshTabSet(newId: NewTabId = randomTabId): TabSet {
	const id = newId();
	return { tabs: [{ id, fileId: null, scroll: 0, selection: null }], activeId: id };
}

export function activeTab(state: TabSet): EditorTab {
	return state.tabs.find((tab) => tab.id === state.activeId) ?? (state.tabs[0] as EditorTab);
}

function activate(state: TabSet, id: string): TabSet {
	return state.activeId === id ? state : { ...state, activeId: id };
}

/**
 * Where a file (or, for null, an empty tab) goes. A file already in a tab
 * always activates that tab; a new tab is only appended when the active one
 * is not empty.
 */
export function decideTabForFile(state: TabSet, fileId: string | null, mode: TabMode, tabId?: string, newId: NewTabId = randomTabId): TabSet {
	if (fileId !== null) {
		const holder = state.tabs.find((tab) => tab.fileId === fileId);
		if (holder) return activate(state, holder.id);
	}
	if (tabId !== undefined) {
		const named = state.tabs.find((tab) => tab.id === tabId);
		if (named && named.fileId === fileId) return activate(state, named.id);
	}
	const current = activeTab(state);
	const fillEmpty = fileId !== null && current.fileId === null;
	if (mode === 'new' && !fillEmpty) {
		const tab: EditorTab = { id: newId(), fileId, scroll: 0, selection: null };
		return { tabs: [...state.tabs, tab], activeId: tab.id };
	}
	if (current.fileId === fileId && state.activeId === current.id) return state;
	const replaced: EditorTab = { id: current.id, fileId, scroll: 0, selection: null };
	return { tabs: state.tabs.map((tab) => (tab.id === current.id ? replaced : tab)), activeId: current.id };
}

/** Removes a tab; the closed active tab hands over to its right neighbour, or the new last tab. */
export function closeTabIn(state: TabSet, tabId: string, newId: NewTabId = randomTabId): TabSet {
	const at = state.tabs.findIndex((tab) => tab.id === tabId);
	if (at === -1) return state;
	const tabs = state.tabs.filter((tab) => tab.id !== tabId);
	if (tabs.length === 0) return freshTabSet(newId);
	if (activeTab(state).id !== tabId) return { tabs, activeId: state.activeId };
	const next = tabs[Math.min(at, tabs.length - 1)] as EditorTab;
	return { tabs, activeId: next.id };
}

export function moveTabIn(state: TabSet, from: number, to: number): TabSet {
	const count = state.tabs.length;
	if (!Number.isInteger(from) || !Number.isInteger(to) || from === to) return state;
	if (from < 0 || to < 0 || from >= count || to >= count) return state;
	const tabs = [...state.tabs];
	const [moved] = tabs.splice(from, 1);
	tabs.splice(to, 0, moved as EditorTab);
	return { ...state, tabs };
}

/** Tab n, counting from 1; 9 always means the last tab. */
export function tabAtPosition(state: TabSet, n: number): EditorTab | undefined {
	if (n === 9) return state.tabs[state.tabs.length - 1];
	return state.tabs[n - 1];
}

export function cycleTab(state: TabSet, delta: number): EditorTab {
	const count = state.tabs.length;
	const index = state.tabs.indexOf(activeTab(state));
	return state.tabs[(((index + delta) % count) + count) % count] as EditorTab;
}

/** Keeps empty tabs, tabs of listed files and the tab of `keep`. */
export function pruneTabSet(state: TabSet, listed: ReadonlySet<string>, keep: string | null, newId: NewTabId = randomTabId): TabSet {
	const tabs = state.tabs.filter((tab) => tab.fileId === null || listed.has(tab.fileId) || tab.fileId === keep);
	if (tabs.length === state.tabs.length) return state;
	if (tabs.length === 0) return freshTabSet(newId);
	const active = tabs.find((tab) => tab.id === state.activeId) ?? (tabs[0] as EditorTab);
	return { tabs, activeId: active.id };
}

/**
 * A file's record id changed (its record was folded into another). When both
 * ids have a tab only one survives: the active one, else the new id's.
 */
export function renameInTabSet(state: TabSet, oldId: string, newId: string): TabSet {
	if (oldId === newId) return state;
	const oldTab = state.tabs.find((tab) => tab.fileId === oldId);
	if (!oldTab) return state;
	const newTab = state.tabs.find((tab) => tab.fileId === newId);
	const active = activeTab(state).id;
	const keeper = oldTab.id === active || !newTab ? oldTab : newTab;
	const other = keeper === oldTab ? newTab : oldTab;
	const wasActive = keeper.id === active || other?.id === active;
	const tabs = state.tabs.filter((tab) => tab !== other).map((tab) => (tab === keeper ? { ...keeper, fileId: newId } : tab));
	return { tabs, activeId: wasActive ? keeper.id : state.activeId };
}

function readSelection(value: unknown): TabSelection | null {
	if (typeof value !== 'object' || value === null) return null;
	const { from, to } = value as { from?: unknown; to?: unknown };
	if (!Number.isSafeInteger(from) || !Number.isSafeInteger(to)) return null;
	return (from as number) >= 0 && (from as number) <= (to as number) ? { from: from as number, to: to as number } : null;
}

/**
 * A saved set, read item by item: a bad tab is skipped, not fatal. Null when
 * nothing usable is left (the caller starts fresh).
 */
export function parseSavedTabs(text: string | null): TabSet | null {
	if (text === null) return null;
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return null;
	}
	if (typeof value !== 'object' || value === null || !Array.isArray((value as { tabs?: unknown }).tabs)) return null;
	const ids = new Set<string>();
	const files = new Set<string>();
	const tabs: EditorTab[] = [];
	for (const item of (value as { tabs: unknown[] }).tabs) {
		if (typeof item !== 'object' || item === null) continue;
		const { id, fileId, scroll, selection } = item as Record<string, unknown>;
		if (typeof id !== 'string' || id === '' || ids.has(id)) continue;
		if (fileId !== null && (typeof fileId !== 'string' || fileId === '' || files.has(fileId))) continue;
		ids.add(id);
		if (fileId !== null) files.add(fileId);
		const top = typeof scroll === 'number' && Number.isFinite(scroll) && scroll >= 0 ? scroll : 0;
		tabs.push({ id, fileId, scroll: top, selection: readSelection(selection) });
	}
	if (tabs.length === 0) return null;
	const activeId = (value as { activeId?: unknown }).activeId;
	return { tabs, activeId: typeof activeId === 'string' && ids.has(activeId) ? activeId : (tabs[0] as EditorTab).id };
}
