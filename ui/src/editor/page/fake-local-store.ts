/**
 * A small in-memory stand-in for the local files store, with the behaviour
 * the editor relies on: the format-only test of `updateContent`, the buffer
 * protocol, and saves that ask the editor to flush first. Tests only.
 */
import { writable } from 'svelte/store';
import { normalizeMarkdownForComparison } from '../comparison';
import type {
	EditorBufferDiscard,
	EditorBufferFlush,
	LocalStorePort,
	LocalStoreView,
	SaveOptions,
	UpdateContentOptions
} from './local-store-port';

export interface FakeLocalStore extends LocalStorePort {
	/** File id → text on disk. */
	disk: Map<string, string>;
	/** Every write, in order. */
	writes: { fileId: string; text: string }[];
	/** Opens a file without asking the editor to flush (a switch the editor did not see). */
	switchTo(fileId: string): void;
	autosaveScheduled: number;
}

export function createFakeLocalStore(files: Record<string, string>): FakeLocalStore {
	const disk = new Map(Object.entries(files));
	const writes: { fileId: string; text: string }[] = [];
	let state: LocalStoreView = {
		currentFileId: null,
		currentContent: '',
		hasUnsavedChanges: false,
		syncStatus: 'synced',
		editorBufferPending: false,
		lastKnownModified: 0,
		currentContentOrigin: null,
		loading: false
	};
	const { subscribe, set } = writable(state);
	const patch = (next: Partial<LocalStoreView>) => {
		state = { ...state, ...next };
		set(state);
	};
	let saved = '';
	let flusher: { flush: EditorBufferFlush; discard: EditorBufferDiscard } | null = null;
	/** Asks the editor for its buffer and applies its hand-over, as the real store does. */
	const askBuffer = (explicit: boolean): boolean => {
		const answer = flusher?.flush(explicit) ?? true;
		if (typeof answer === 'boolean') return answer;
		if (answer.text !== undefined) store.updateContent(answer.text.markdown, answer.text.options);
		if (answer.finish !== undefined) store.finishEditorBufferFlush(answer.finish.clean);
		return answer.ok;
	};
	let holds = 0;
	const store: FakeLocalStore = {
		disk,
		writes,
		autosaveScheduled: 0,
		subscribe,
		getState: () => state,
		switchTo(fileId) {
			saved = disk.get(fileId) ?? '';
			patch({ currentFileId: fileId, currentContent: saved, hasUnsavedChanges: false, syncStatus: 'synced', editorBufferPending: false });
		},
		async openFile(fileId) {
			if (state.currentFileId) await store.flushSave();
			if (!disk.has(fileId)) return false;
			store.switchTo(fileId);
			return true;
		},
		updateContent(text: string, options: UpdateContentOptions = {}) {
			if (text === state.currentContent && text === saved) {
				patch({ hasUnsavedChanges: false, syncStatus: 'synced' });
				return;
			}
			if (text === state.currentContent) return;
			const exempt = options.skipFormatOnlyCheck || options.recoveredEditorBuffer;
			if (!exempt && normalizeMarkdownForComparison(text) === normalizeMarkdownForComparison(state.currentContent)) {
				const longer = Math.max(text.length, state.currentContent.length) || 1;
				if (Math.abs(text.length - state.currentContent.length) / longer <= 0.15) {
					patch({ currentContent: text });
					return;
				}
			}
			patch({ currentContent: text, hasUnsavedChanges: true, syncStatus: 'unsaved' });
			if (!options.fromEditorFlush) store.autosaveScheduled++;
		},
		async flushSave(options: SaveOptions = {}) {
			if (state.editorBufferPending && flusher && !askBuffer(options.explicit === true)) return false;
			if (state.editorBufferPending) return false;
			if (!state.hasUnsavedChanges || !state.currentFileId) return true;
			const fileId = state.currentFileId;
			if (options.expectedPriorContent !== undefined && disk.get(fileId) !== options.expectedPriorContent) {
				store.switchTo(fileId);
				return false;
			}
			disk.set(fileId, state.currentContent);
			writes.push({ fileId, text: state.currentContent });
			saved = state.currentContent;
			patch({ hasUnsavedChanges: false, syncStatus: 'synced' });
			return true;
		},
		holdAutosave() {
			holds++;
			let released = false;
			return () => {
				if (!released) holds--;
				released = true;
			};
		},
		registerEditorBufferFlusher(flush, discard) {
			const mine = { flush, discard };
			flusher = mine;
			return () => {
				if (flusher === mine) flusher = null;
			};
		},
		markEditorBufferPending() {
			if (!state.currentFileId) return;
			patch({ editorBufferPending: true, hasUnsavedChanges: true, syncStatus: 'unsaved' });
			store.autosaveScheduled++;
		},
		finishEditorBufferFlush(clean = false) {
			const next: Partial<LocalStoreView> = { editorBufferPending: false };
			if (clean && state.currentContent === saved) Object.assign(next, { hasUnsavedChanges: false, syncStatus: 'synced' });
			patch(next);
		},
		readCurrentBuffer(explicit = false) {
			if (!state.currentFileId) return null;
			if (state.editorBufferPending && flusher && !askBuffer(explicit)) return null;
			return state;
		},
		normalizeContentForComparison: normalizeMarkdownForComparison,
		async reloadCurrentFile() {
			if (state.currentFileId) store.switchTo(state.currentFileId);
			return true;
		},
		async checkExternalChanges() {
			return { changed: false };
		}
	};
	return store;
}
