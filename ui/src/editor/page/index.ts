/**
 * The editor page of local files: the page component, the reading view, and
 * the controllers that move text between the editor and the local files store.
 */
export { default as LocalEditorPage } from './LocalEditorPage.svelte';
export { default as ReadingView } from './ReadingView.svelte';
export { default as SaveStateIndicator } from './SaveStateIndicator.svelte';
export {
	EXTERNAL_WHILE_REFUSED_MESSAGE,
	INCOMING_REFUSAL_MESSAGE,
	LIVE_REFUSAL_MESSAGE,
	OPEN_REFUSAL_MESSAGE,
	createEditorContentController
} from './editor-content-controller';
export type { ContentControllerHooks, ConversionRefusal, EditorContentController, RefusalSurface } from './editor-content-controller';
export { createModeToggle } from './mode-toggle';
export { TASK_CHANGED_MESSAGE, TASK_UNSAVED_MESSAGE, createTaskToggler, toggleTaskInText } from './task-toggle';
export { localSaveState } from './save-state';
export { noteFooterStats } from './footer-stats';
export { editorPreferences } from './editor-preferences';
export type { EditorModesPort, LocalStorePort, LocalStoreView, NoticePort } from './local-store-port';
