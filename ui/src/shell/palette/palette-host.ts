/** The palette's actions and searches, wired to this build's stores and router. */
import { readable } from 'svelte/store';
import { goto } from '$app/navigation';
import { isDesktop } from '../../desktop/bridge';
import { themeStore } from '../theme-store';
import { uiStore } from '../ui-store';
import { buildCommandRegistry } from './command-registry';
import { matchFolders, type PaletteSearchDeps } from './palette-search';

export const commandRegistry = readable(
	buildCommandRegistry({
		// Cloud notes need an account: the cloud entry page says how to get one.
		newNote: () => void goto('/cloud'),
		newFolder: () => uiStore.openCreateFolderModal(),
		toggleTheme: () => themeStore.toggle(),
		sidebarView(view) {
			uiStore.requestSidebarViewMode(view);
			uiStore.openSidebar();
		},
		go: (path) => void goto(path)
	})
);

export const paletteSearchDeps: Omit<PaletteSearchDeps, 'onChange'> = {
	// Nobody is signed in to the cloud in this build: no cloud folders or notes to find.
	searchFolders: async (query) => ({ outcome: 'success', results: matchFolders([], query) }),
	searchNotes: async () => ({ outcome: 'success', results: [] }),
	after(run, ms) {
		const id = setTimeout(run, ms);
		return () => clearTimeout(id);
	}
};

/** The memory snapshot written each time the palette closes. */
export function logPaletteClose(): void {
	if (!isDesktop()) return;
	void import('../perf-log-host').then((perf) => perf.logMemorySnapshot('palette-close')).catch(() => undefined);
}

/**
 * Cmd/Ctrl+K toggles the palette, unless something on the page took the key
 * (the editor takes it for a link while editing). Its handler may run after
 * this one, so the decision waits until the event has reached every listener.
 */
export function paletteShortcut(event: KeyboardEvent): void {
	if (event.isComposing || event.altKey || event.shiftKey || !(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'k') return;
	setTimeout(() => {
		if (!event.defaultPrevented) uiStore.toggleCommandPalette();
	}, 0);
}
