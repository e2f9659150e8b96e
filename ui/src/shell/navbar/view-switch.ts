/** The Local / Cloud / Sync switcher of the navigation bar: which view is current, and where Local goes. */

export type WorkspaceView = 'local' | 'cloud' | 'sync';

const under = (path: string, root: string) => path === root || path.startsWith(`${root}/`);

export function currentView(path: string): WorkspaceView {
	if (under(path, '/edit')) return 'local';
	if (under(path, '/sync')) return 'sync';
	return 'cloud';
}

export interface LocalTargetInput {
	/** The tab set was restored at launch or changed in this session. */
	tabsInPlay: boolean;
	activeTabFileId: string | null;
	files: readonly { id: string; lastOpenedAt?: number }[];
}

/** The file the Local button opens: the active tab's while the tabs are in play, else the one opened last, else none. */
export function localTarget({ tabsInPlay, activeTabFileId, files }: LocalTargetInput): string | null {
	if (tabsInPlay) return activeTabFileId;
	let best: { id: string; lastOpenedAt?: number } | null = null;
	for (const file of files) if ((file.lastOpenedAt ?? 0) > 0 && (best === null || (file.lastOpenedAt ?? 0) > (best.lastOpenedAt ?? 0))) best = file;
	return best?.id ?? null;
}
