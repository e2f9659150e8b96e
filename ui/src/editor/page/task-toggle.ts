/**
 * Ticking a task in the reading view changes exactly one character of the
 * file and saves it at once. The click was computed on the text the reader
 * showed; if the file is not that text any more, nothing is written.
 */
import { taskOffsetSource, toggleTaskMarker } from '../../markdown';
import type { LocalStorePort, NoticePort } from './local-store-port';

export type TaskKind = 'task' | 'cell';

export const TASK_UNSAVED_MESSAGE = 'Could not update this task — save your other changes first.';
export const TASK_CHANGED_MESSAGE = 'Could not update this task — the file changed. Try again.';

const GLYPHS = new Set(['☐', '☑', '☒']);
const BRACKET_STATES = new Set([' ', 'x', 'X']);

/** The text with the marker at `offset` (in the task offset view) toggled, or null when it is not a marker. */
export function toggleTaskInText(text: string, offset: number, kind: TaskKind): string | null {
	const view = taskOffsetSource(text, kind);
	const ch = view.text[offset];
	if (ch === undefined) return null;
	let next: string;
	if (GLYPHS.has(ch)) {
		next = toggleTaskMarker(ch);
	} else if (BRACKET_STATES.has(ch) && view.text[offset - 1] === '[' && view.text[offset + 1] === ']') {
		next = toggleTaskMarker(`[${ch}]`).charAt(1);
	} else {
		return null;
	}
	const at = view.toSource(offset);
	if (text[at] !== ch || next.length !== 1) return null;
	return text.slice(0, at) + next + text.slice(at + 1);
}

export interface TaskTogglerDeps {
	store: LocalStorePort;
	notices: NoticePort;
	/** Local file in reading mode, no version viewed, autosave not paused. */
	canToggle(): boolean;
}

interface InFlight {
	settled: Promise<boolean>;
	before: string;
	after: string;
	fileId: string;
}

export interface TaskToggler {
	/** Resolves true when the toggle was saved. */
	applyLocalTaskToggle(offset: number, source: string, kind: TaskKind): Promise<boolean>;
}

export function createTaskToggler(deps: TaskTogglerDeps): TaskToggler {
	let inFlight: InFlight | null = null;
	/** The last toggle made: a click computed on its "before" text (the view had not re-rendered yet) applies to its result. */
	let recent: InFlight | null = null;

	async function applyLocalTaskToggle(offset: number, source: string, kind: TaskKind): Promise<boolean> {
		if (!deps.canToggle()) return false;
		let state = deps.store.readCurrentBuffer(false);
		if (!state || !state.currentFileId) return false;
		if (state.hasUnsavedChanges) {
			const previous = inFlight;
			if (!previous || previous.fileId !== state.currentFileId) {
				deps.notices.error(TASK_UNSAVED_MESSAGE);
				return false;
			}
			// A quick second tick: wait for the first save, then apply to what it saved.
			await previous.settled;
			if (source === previous.before) source = previous.after;
			if (!deps.canToggle()) return false;
			state = deps.store.readCurrentBuffer(false);
			if (!state || !state.currentFileId) return false;
			if (state.hasUnsavedChanges) {
				deps.notices.error(TASK_UNSAVED_MESSAGE);
				return false;
			}
		}
		if (
			state.currentContent !== source &&
			recent &&
			recent.fileId === state.currentFileId &&
			source === recent.before &&
			state.currentContent === recent.after
		) {
			source = recent.after;
		}
		if (state.currentContent !== source) {
			deps.notices.error(TASK_CHANGED_MESSAGE);
			return false;
		}
		const next = toggleTaskInText(source, offset, kind);
		if (next === null) {
			deps.notices.error(TASK_CHANGED_MESSAGE);
			return false;
		}
		const fileId = state.currentFileId;
		deps.store.updateContent(next, { userEdit: true, skipFormatOnlyCheck: true });
		const settled = deps.store.flushSave({ expectedPriorContent: source }).catch(() => false);
		const mine: InFlight = { settled, before: source, after: next, fileId };
		inFlight = mine;
		recent = mine;
		try {
			return await settled;
		} finally {
			if (inFlight === mine) inFlight = null;
		}
	}

	return { applyLocalTaskToggle };
}
