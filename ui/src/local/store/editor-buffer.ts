import type { StoreContext } from './store-context';
import { errorText } from './store-core';
import { formatOnlyDecision } from './store-transitions';
import type { EditorBufferDiscard, EditorBufferFlush, EditorHandOver, LocalFilesState, UpdateContentOptions } from './store-types';

export function bufferIsClean(c: StoreContext): boolean {
	const id = c.state().currentFileId;
	return (
		id !== null &&
		c.cleanBaseline !== null &&
		c.cleanBaseline.fileId === id &&
		c.cleanBaseline.content === c.state().currentContent &&
		(c.inFlightWrites.get(id) ?? 0) === 0
	);
}

export function markClean(c: StoreContext): void {
	c.autosave.cancel();
	c.write({
		hasUnsavedChanges: false,
		recoveredContentEdited: c.cleanBaseline?.recoveredContentEdited ?? false,
		syncStatus: c.state().syncStatus === 'missing' ? 'missing' : 'synced'
	});
}

// ---- Buffer protocol ----------------------------------------------------------
export function registerEditorBufferFlusher(c: StoreContext, flush: EditorBufferFlush, discard: EditorBufferDiscard): () => void {
	const pair = { flush, discard };
	c.flusher = pair;
	return () => {
		if (c.flusher !== pair) return;
		c.flusher = null;
		if (c.state().editorBufferPending) c.write({ editorBufferPending: false, hasUnsavedChanges: true });
	};
}

export function markEditorBufferPending(c: StoreContext): void {
	const id = c.state().currentFileId;
	if (id === null || c.isReadOnlyRecord(id)) return;
	const missing = c.state().syncStatus === 'missing';
	if (!c.state().editorBufferPending && c.state().hasUnsavedChanges) c.cleanBaseline = null;
	c.write({
		editorBufferPending: true,
		hasUnsavedChanges: true,
		recoveredContentEdited: c.state().currentContentOrigin === 'recovered' ? true : c.state().recoveredContentEdited,
		syncStatus: missing ? 'missing' : 'unsaved'
	});
	if (!missing) c.autosave.schedule();
}

export function finishEditorBufferFlush(c: StoreContext, clean = false): void {
	const baseline = c.cleanBaseline;
	c.write({ editorBufferPending: false });
	const id = c.state().currentFileId;
	const matches =
		clean &&
		id !== null &&
		baseline !== null &&
		baseline.fileId === id &&
		baseline.content === c.state().currentContent &&
		(c.inFlightWrites.get(id) ?? 0) === 0;
	if (matches) {
		c.cleanBaseline = baseline;
		markClean(c);
	} else if (c.state().hasUnsavedChanges) {
		c.cleanBaseline = null;
	}
}

export function readCurrentBuffer(c: StoreContext, explicit = false): LocalFilesState | null {
	if (c.flusher === null) {
		if (c.state().editorBufferPending) c.write({ editorBufferPending: false, hasUnsavedChanges: true });
		return c.state();
	}
	let ok = false;
	try {
		const answer = c.flusher.flush(explicit);
		ok = typeof answer === 'boolean' ? answer : takeHandOver(c, answer);
	} catch (error) {
		c.log('editor buffer flush threw:', errorText(error));
	}
	if (!ok || c.state().editorBufferPending) return null;
	return c.state();
}

export function updateContent(c: StoreContext, text: string, options: UpdateContentOptions = {}): void {
	const id = c.state().currentFileId;
	if (id === null) return;
	if (c.isReadOnlyRecord(id)) {
		c.log('updateContent refused for a read-only record (YAML/JSON/HTML) — read-only by design');
		return;
	}
	const missing = c.state().syncStatus === 'missing';
	if (options.recoveredEditorBuffer && !missing) c.autosave.schedule();
	if (text === c.state().currentContent) {
		if (bufferIsClean(c)) {
			markClean(c);
			return;
		}
		if (c.state().editorBufferPending && options.userEdit) c.userTyped.set(id, text);
		return;
	}
	// A user's own formatting change (bullet style, table alignment) is a real
	// edit: only re-spellings the program made itself may pass as format-only.
	const decision = options.skipFormatOnlyCheck || options.userEdit ? null : formatOnlyDecision(text, c.state().currentContent, (text) => c.normalizeContentForComparison(text));
	if (decision?.kind === 'too-different') {
		c.log(`Safety check triggered: normalized match but raw differs by ${decision.percent.toFixed(1)}% - treating as real change to prevent potential data loss`);
	} else if (decision?.kind === 'format-only') {
		if (c.state().hasUnsavedChanges && c.userTyped.has(id)) c.userTyped.set(id, text);
		const clean = !c.state().hasUnsavedChanges;
		c.write({ currentContent: text });
		// The re-spelled text is what the clean buffer now holds.
		if (clean && c.cleanBaseline !== null) c.cleanBaseline = { ...c.cleanBaseline, content: text };
		return;
	}
	if (options.userEdit || c.userTyped.has(id)) c.userTyped.set(id, text);
	c.write({
		currentContent: text,
		hasUnsavedChanges: true,
		recoveredContentEdited: c.state().currentContentOrigin === 'recovered',
		syncStatus: missing ? 'missing' : 'unsaved'
	});
	if (!missing && !options.fromEditorFlush && !options.recoveredEditorBuffer) c.autosave.schedule();
}

/** The editor's converted text and the end of its pending buffer, applied as the editor would have. */
function takeHandOver(c: StoreContext, answer: EditorHandOver): boolean {
	if (answer.text !== undefined) updateContent(c, answer.text.markdown, answer.text.options);
	if (answer.finish !== undefined) finishEditorBufferFlush(c, answer.finish.clean);
	return answer.ok;
}
