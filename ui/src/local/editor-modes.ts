/**
 * Whether each local document shows in reading or editing mode. Kept in
 * memory only: a fresh start opens every note for reading, except notes the
 * user creates in the program, which open ready for typing.
 */
import { writable, type Readable } from 'svelte/store';
import type { EditorMode } from './store/store-types';

export interface EditorModes extends Readable<ReadonlyMap<string, EditorMode>> {
	getEditorMode(fileId: string): EditorMode;
	setEditorMode(fileId: string, mode: EditorMode): void;
	/** Gives `toId` the mode of `fromId` (Save As, merged records); `fromId` is forgotten when `move`. */
	carryEditorMode(fromId: string, toId: string, move?: boolean): void;
	dropEditorMode(fileId: string): void;
	clear(): void;
}

export function createEditorModes(): EditorModes {
	let modes = new Map<string, EditorMode>();
	const { subscribe, set } = writable<ReadonlyMap<string, EditorMode>>(modes);
	const publish = (next: Map<string, EditorMode>) => {
		modes = next;
		set(modes);
	};
	return {
		subscribe,
		getEditorMode: (fileId) => modes.get(fileId) ?? 'reading',
		setEditorMode(fileId, mode) {
			if ((modes.get(fileId) ?? 'reading') === mode && modes.has(fileId)) return;
			const next = new Map(modes);
			next.set(fileId, mode);
			publish(next);
		},
		carryEditorMode(fromId, toId, move = false) {
			const mode = modes.get(fromId);
			if (mode === undefined && !move) return;
			const next = new Map(modes);
			if (mode !== undefined) next.set(toId, mode);
			if (move) next.delete(fromId);
			publish(next);
		},
		dropEditorMode(fileId) {
			if (!modes.has(fileId)) return;
			const next = new Map(modes);
			next.delete(fileId);
			publish(next);
		},
		clear() {
			if (modes.size > 0) publish(new Map());
		}
	};
}

export const editorModes: EditorModes = createEditorModes();
