/** What the native menu's tab items do: the same operations as the tab strip. */
import type { TabActions } from '../../desktop/file-menu';
import type { EditorTabs } from './editor-tabs';
import { activeTab, cycleTab, tabAtPosition } from './tab-set';

export function menuTabActions(tabs: EditorTabs): TabActions {
	return {
		openEmpty: (newTab) => void tabs.openInTab(null, { tab: newTab ? 'new' : 'current' }),
		openFile: (fileId) => void tabs.openInTab(fileId),
		count: () => tabs.getTabs().tabs.length,
		closeActive: () => void tabs.closeTab(activeTab(tabs.getTabs()).id),
		cycle: (step) => void tabs.activateTab(cycleTab(tabs.getTabs(), step).id),
		activateAt(position) {
			const state = tabs.getTabs();
			const tab = position < 0 ? state.tabs[state.tabs.length - 1] : tabAtPosition(state, position + 1);
			if (tab) void tabs.activateTab(tab.id);
		}
	};
}
