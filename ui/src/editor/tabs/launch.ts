/**
 * What a launch shows: the tabs of the last session, with the active tab's
 * Markdown file open, or else the Markdown file opened last. A file outside
 * the tracked folders comes back only when the system opened it in this
 * session: a note the user once opened from elsewhere is not reopened
 * behind their back at every start.
 */
import { isMarkdownPath } from '../../local/file-kinds';
import { launchDocumentOf } from '../../local/launch-restore';
import type { FileRecord } from '../../local/types';
import type { EditorTabs } from './editor-tabs';
import { wasOpenedFromSystem } from './opened-from-system';

export type LaunchOutcome = 'empty' | 'opened' | 'empty-tab';

export async function restoreLaunchTabs(
	tabs: EditorTabs,
	files: readonly FileRecord[],
	openedFromSystem: (fileId: string) => boolean = wasOpenedFromSystem
): Promise<LaunchOutcome> {
	const allowed = files.filter((file) => file.folderId !== null || openedFromSystem(file.id));
	if (tabs.tabsWereRestored()) tabs.pruneTabs(new Set(allowed.map((file) => file.id)), null);
	const restored = tabs.tabsWereRestored();
	const active = tabs.activeTab();
	if (restored && active.fileId === null) return 'empty';
	const activeFile = allowed.find((file) => file.id === active.fileId);
	const pick =
		activeFile !== undefined && activeFile.status !== 'missing' && isMarkdownPath(activeFile.name) ? activeFile : launchDocumentOf(allowed);
	if (pick === null) {
		if (active.fileId === null) return 'empty';
		const empty = tabs.getTabs().tabs.find((tab) => tab.fileId === null);
		await tabs.openInTab(null, empty ? { tabId: empty.id } : { tab: 'new' });
		return 'empty-tab';
	}
	await tabs.openInTab(pick.id, { tab: restored && pick.id !== active.fileId ? 'new' : 'current' });
	return 'opened';
}
