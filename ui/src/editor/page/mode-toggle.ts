/**
 * The reading/editing switch of a local file. Entering editing is immediate;
 * leaving it first converts the live buffer (nothing changes when that is
 * refused) and saves, and a failed save puts the file back into editing so
 * the unsaved text stays where the user can work with it.
 */
import type { EditorModesPort, LocalStorePort } from './local-store-port';

export interface ModeToggleDeps {
	store: LocalStorePort;
	modes: EditorModesPort;
	currentFileId(): string | null;
}

export interface ModeToggle {
	toggle(): Promise<void>;
	busy(): boolean;
}

export function createModeToggle(deps: ModeToggleDeps): ModeToggle {
	let running: Promise<void> | null = null;

	async function toggle(): Promise<void> {
		if (running) {
			// A press during the save of the previous switch only waits for it.
			await running;
			return;
		}
		const fileId = deps.currentFileId();
		if (!fileId) return;
		if (deps.modes.getEditorMode(fileId) === 'reading') {
			deps.modes.setEditorMode(fileId, 'editing');
			return;
		}
		if (!deps.store.readCurrentBuffer(true)) return;
		deps.modes.setEditorMode(fileId, 'reading');
		const work = (async () => {
			let saved = false;
			try {
				saved = await deps.store.flushSave();
			} catch {
				saved = false;
			}
			const state = deps.store.getState();
			if (!saved && state.currentFileId === fileId && state.hasUnsavedChanges && state.syncStatus !== 'missing') {
				deps.modes.setEditorMode(fileId, 'editing');
			}
		})();
		running = work;
		try {
			await work;
		} finally {
			if (running === work) running = null;
		}
	}

	return { toggle, busy: () => running !== null };
}
