/**
 * Keeps the tabs in line with the file list: a tab follows its record when
 * the record is folded into another, closes when its file is gone or a new
 * exclusion rule hides it, and the page hears when the file it shows left
 * the list. It runs on every change of the store, the tabs and the address.
 *
 * A file deleted outside the program stays listed as missing (so it can be
 * restored); an inactive tab of such a file closes, while the shown one
 * stays with the page's recovery.
 */
import type { Readable } from 'svelte/store';
import { matchesExclusionRule } from '../../local/rules/exclusion-rules';
import { filesIndex, type FilesIndex } from '../../local/store/files-delta';
import type { LocalFilesState } from '../../local/store/store-types';
import type { FileRecord, FolderRecord } from '../../local/types';
import type { EditorTabs } from './editor-tabs';
import { activeTab } from './tab-set';

export type ExcludedAnswer = 'clean' | 'rejected' | 'refused' | 'skipped' | string;

export interface TabsFileSyncDeps {
	tabs: EditorTabs;
	store: Readable<LocalFilesState>;
	/** The file id the address names, or null. */
	shownId: Readable<string | null>;
	resolveAlias: (id: string) => string;
	/** Whether the page may close the shown document now. */
	canCloseExcluded?: () => boolean;
	/** Asks the page to close the shown document because a rule hides it. */
	onExcluded?: () => Promise<ExcludedAnswer>;
	/** The shown file left the list. */
	onRemoved?: () => void;
	ready?: () => boolean;
	/** Follows folds of records into a survivor; returns the unsubscribe. */
	observeFolds?: (onFold: (keptId: string, droppedIds: readonly string[]) => void) => () => void;
	/** The address's query and hash, which a folded record's survivor keeps (a search handed over, a heading). */
	currentAddress?: () => { search: string; hash: string };
}

export function isFileExcluded(file: FileRecord, folders: readonly FolderRecord[], rules: Readonly<Record<string, string[]>>): boolean {
	if (file.folderId === null) return false;
	const folder = folders.find((entry) => entry.id === file.folderId);
	if (folder === undefined) return false;
	return matchesExclusionRule(file.relativePath, rules[file.folderId] ?? [], false, folder);
}

export function startTabsFileSync(deps: TabsFileSyncDeps): () => void {
	let state: LocalFilesState | null = null;
	let shown: string | null = null;
	let lastRules: string | null = null;
	let excludedBefore = new Set<string>();
	const pendingClose = new Set<string>();
	let refusedId: string | null = null;
	let asking = false;
	let changeCount = 0;
	let skippedAt = -1;
	let previousKnown = new Set<string>();
	let previousShown: string | null = null;
	let previousMap: FilesIndex = new Map<string, FileRecord>();
	let running = false;
	let again = false;

	function run(): void {
		if (running) {
			again = true;
			return;
		}
		running = true;
		try {
			do {
				again = false;
				step();
			} while (again);
		} finally {
			running = false;
		}
	}

	function step(): void {
		const current = state;
		if (current === null || !current.filesLoaded || (deps.ready && !deps.ready())) return;
		const tabs = deps.tabs.getTabs();
		const map = filesIndex(current.files);
		const survivor = shown === null ? null : deps.resolveAlias(shown);
		// A tab of a record folded into another follows the survivor, whichever of
		// the store and the fold observer heard of the fold first.
		for (const tab of tabs.tabs) {
			if (tab.fileId === null || map.has(tab.fileId)) continue;
			const next = deps.resolveAlias(tab.fileId);
			if (next !== tab.fileId && map.has(next)) {
				deps.tabs.renameFileInTabs(tab.fileId, next);
				again = true;
				return;
			}
		}
		const active = activeTab(tabs);
		const tabRecords = tabs.tabs.flatMap((tab) => {
			const record = tab.fileId === null ? undefined : map.get(tab.fileId);
			if (record === undefined) return [];
			// A file gone from disk keeps its tab only while it is the one shown.
			if (record.status === 'missing' && tab.id !== active.id && record.id !== survivor) return [];
			return [record];
		});
		const known = new Set(tabRecords.map((record) => record.id));
		if (survivor !== null && map.has(survivor)) known.add(survivor);

		// ---- exclusion rules ----
		const rulesText = JSON.stringify(current.excludedPathsByFolder);
		const excluded = new Set(tabRecords.filter((record) => isFileExcluded(record, current.folders, current.excludedPathsByFolder)).map((r) => r.id));
		if (lastRules !== null && rulesText !== lastRules) {
			for (const id of excluded) if (!excludedBefore.has(id)) pendingClose.add(id);
		}
		lastRules = rulesText;
		excludedBefore = excluded;
		const inTabs = new Set(tabs.tabs.map((tab) => tab.fileId));
		for (const id of [...pendingClose]) {
			if (!excluded.has(id) || !inTabs.has(id)) {
				pendingClose.delete(id);
				if (refusedId === id) refusedId = null;
			}
		}
		for (const tab of tabs.tabs) {
			if (tab.fileId !== null && tab.id !== active.id && pendingClose.has(tab.fileId)) {
				pendingClose.delete(tab.fileId);
				void deps.tabs.closeTab(tab.id);
			}
		}
		const activeFile = active.fileId;
		if (
			activeFile !== null &&
			activeFile === shown &&
			pendingClose.has(activeFile) &&
			(deps.canCloseExcluded?.() ?? false) &&
			refusedId !== activeFile &&
			skippedAt !== changeCount &&
			!asking &&
			deps.onExcluded
		) {
			asking = true;
			const askedAt = changeCount;
			void deps
				.onExcluded()
				.then((answer) => {
					if (answer === 'clean') pendingClose.delete(activeFile);
					else if (answer === 'rejected' || answer === 'refused') refusedId = activeFile;
					else if (answer === 'skipped') skippedAt = askedAt;
				})
				.catch((error: unknown) => console.error('[tabsFileSync] closing an excluded file failed:', error))
				.finally(() => {
					asking = false;
					if (changeCount !== askedAt) run();
				});
		}

		// ---- records folded into another ----
		if (shown !== null && survivor !== null && survivor !== shown && map.has(survivor)) {
			const address = deps.currentAddress?.();
			void deps.tabs.openInTab(survivor, {
				noScroll: true,
				keepFocus: true,
				...(address?.search ? { search: address.search } : {}),
				...(address?.hash ? { hash: address.hash } : {})
			});
		}

		// ---- files gone from the list ----
		const shownIsAlias = shown !== null && survivor !== shown;
		if (shown !== null && !shownIsAlias && !known.has(shown)) {
			const wasKnown = previousKnown.has(shown);
			const wasListed = previousMap.has(shown) && shown !== previousShown;
			if (wasKnown || wasListed) deps.onRemoved?.();
		}
		previousKnown = known;
		previousShown = shown;
		previousMap = map;
		deps.tabs.pruneTabs(known, shown);
	}

	const stops = [
		deps.store.subscribe((next) => {
			if (state !== null && (next.hasUnsavedChanges !== state.hasUnsavedChanges || next.syncStatus !== state.syncStatus)) changeCount++;
			state = next;
			run();
		}),
		deps.shownId.subscribe((next) => {
			if (next !== shown) changeCount++;
			shown = next;
			run();
		}),
		deps.tabs.editorTabs.subscribe(() => run()),
		deps.observeFolds?.((keptId, dropped) => {
			for (const id of dropped) deps.tabs.renameFileInTabs(id, keptId);
		}) ?? (() => {})
	];
	return () => {
		for (const stop of stops) stop();
	};
}
