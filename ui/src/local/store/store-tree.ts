/**
 * The sidebar tree's expansion state: the expanded keys, kept in local
 * storage, and the methods that change them once the list is loaded.
 */
import { errorText, type StoreCore } from './store-core';
import { readExpandedKeys } from './store-transitions';
import type { LocalFilesState } from './store-types';
import type { FileRecord, FolderRecord } from '../types';

export const EXPANDED_FOLDERS_KEY = 'localFiles_expandedFolders';

export function createTreeState(core: StoreCore) {
	function readExpanded(folders: readonly FolderRecord[], files: readonly FileRecord[]): Set<string> {
		let raw: string | null = null;
		try {
			raw = core.deps.storage()?.getItem(EXPANDED_FOLDERS_KEY) ?? null;
		} catch {
			raw = null;
		}
		return readExpandedKeys(raw, folders, files);
	}

	function persistExpanded(keys: Set<string>): void {
		try {
			core.deps.storage()?.setItem(EXPANDED_FOLDERS_KEY, JSON.stringify([...keys]));
		} catch (error) {
			core.log('Failed to save expanded folders:', errorText(error));
		}
	}

	function setExpanded(keys: Set<string>, extra: Partial<LocalFilesState> = {}): void {
		persistExpanded(keys);
		core.write({ expandedFolders: keys, ...extra });
	}

	function toggleFolder(key: string): void {
		if (!core.state().filesLoaded) return;
		const keys = new Set(core.state().expandedFolders);
		if (keys.has(key)) keys.delete(key);
		else keys.add(key);
		setExpanded(keys);
	}

	function expandFolder(key: string): void {
		if (!core.state().filesLoaded) return;
		setExpanded(new Set([...core.state().expandedFolders, key]), { justAddedFolderId: null });
	}

	function collapseFolder(key: string): void {
		if (!core.state().filesLoaded || !core.state().expandedFolders.has(key)) return;
		const keys = new Set(core.state().expandedFolders);
		keys.delete(key);
		setExpanded(keys);
	}

	function toggleTreeNode(key: string): void {
		if (!core.state().filesLoaded) return;
		const keys = new Set(core.state().expandedFolders);
		if (keys.has(key)) keys.delete(key);
		else keys.add(key);
		setExpanded(keys, { justAddedFolderId: null });
	}

	function collapseAllRootFolders(): void {
		if (!core.state().filesLoaded) return;
		const isRoot = (key: string) => {
			const colon = key.indexOf(':');
			return colon < 0 || colon === key.length - 1;
		};
		const keys = new Set([...core.state().expandedFolders].filter((key) => !isRoot(key)));
		if (keys.size === core.state().expandedFolders.size) core.write({ justAddedFolderId: null });
		else setExpanded(keys, { justAddedFolderId: null });
	}

	return { readExpanded, persistExpanded, toggleFolder, expandFolder, collapseFolder, toggleTreeNode, collapseAllRootFolders };
}
