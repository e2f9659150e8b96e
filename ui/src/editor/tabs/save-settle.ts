/**
 * Before the shown document changes, or the window closes, unsaved text gets
 * a few chances to reach the disk. Nothing leaves while text could be lost:
 * a failed settle refuses the switch with a notice, or asks the user
 * explicitly before closing without saving.
 */
import type { LocalFilesState, SaveOptions } from '../../local/store/store-types';
import type { LeaveGate } from './editor-tabs';

export type SettleOutcome = 'clean' | 'rejected' | 'refused' | 'busy';

export const SETTLE_ATTEMPTS = 3;

export interface SettleStore {
	getState(): Pick<LocalFilesState, 'currentFileId' | 'hasUnsavedChanges' | 'syncStatus'>;
	flushSave(options?: SaveOptions): Promise<boolean>;
}

export async function settleSave(store: SettleStore, attempts = SETTLE_ATTEMPTS): Promise<SettleOutcome> {
	for (let i = 0; i < attempts; i++) {
		let saved: boolean;
		try {
			saved = await store.flushSave();
		} catch (error) {
			console.error('[saveSettle] saving failed:', error);
			return 'rejected';
		}
		if (!saved) return 'refused';
		if (!store.getState().hasUnsavedChanges) return 'clean';
	}
	return 'busy';
}

export function busyMessage(action: string): string {
	return `Still saving your changes — try to ${action} again in a moment`;
}

/**
 * The file page's leave gate. A refused save already told the user why (the
 * store shows its own notice); only the outcomes it did not announce get one.
 */
export function createSaveLeaveGate(store: SettleStore, notify: (message: string) => void): LeaveGate {
	return async (label) => {
		const state = store.getState();
		if (state.currentFileId === null || !state.hasUnsavedChanges) return true;
		const outcome = await settleSave(store);
		if (outcome === 'clean') return true;
		if (outcome === 'busy') notify(busyMessage(label()));
		else if (outcome === 'rejected') notify('Failed to save file');
		return false;
	};
}

// ---- Window close and quit ------------------------------------------------------------

export const CLOSE_QUESTION_TITLE = "Couldn't save your changes";
export const BLOCK_UNSAVED = ' Your block edit is also unsaved.';
export const JOIN_WAIT_MS = 5000;

export interface CloseProtection {
	/** The live editor text cannot be converted for saving. */
	refused?: boolean;
	/** An embedded block edit is unsaved. */
	dirtyBlock?: boolean;
	focusBlock?: () => void;
}

export interface CloseQuestion {
	title: string;
	message: string;
	confirmText: string;
}

export interface CloseHandlerDeps {
	store: SettleStore;
	/** Prepares the editor buffer; false when it cannot be read. */
	prepareBuffer(): boolean;
	protection(): CloseProtection;
	fileName(): string | null;
	/** True when this close is part of an application quit. */
	quitAck(): Promise<boolean>;
	quitWithoutSaving(): Promise<void>;
	closeWindow(): Promise<void>;
	focusWindow(): Promise<void>;
	ask(question: CloseQuestion): Promise<boolean>;
	notifyError(message: string): void;
	reportFailure(tag: string, error: unknown): void;
	logCleanClose?(): void;
}

export interface CloseEvent {
	preventDefault(): void;
}

export function closeQuestions(file: string | null, block: boolean, quitting: boolean) {
	const name = file === null ? 'this file' : `"${file}"`;
	const blockText = block ? BLOCK_UNSAVED : '';
	const verb = quitting ? 'Quit' : 'Close';
	return {
		busy: `Still saving changes in ${name}.${blockText} ${verb} without saving them?`,
		failed: `Changes in ${name} could not be saved.${blockText} ${verb} without saving them?`,
		refused: `The live editor text in ${name} could not be converted for saving.${blockText} ${verb} without saving it?`,
		block: `The note body in ${name} has been saved. You have an unsaved block edit. ${verb} without saving the block edit?`
	};
}

/** One handling at a time; a quit arriving meanwhile joins it. */
export function createCloseHandler(deps: CloseHandlerDeps): (event: CloseEvent) => Promise<void> {
	let running: Promise<void> | null = null;
	let handling = 0;

	async function question(message: string, quitting: boolean): Promise<void> {
		if (quitting) await deps.focusWindow().catch(() => undefined);
		const confirmed = await deps.ask({
			title: CLOSE_QUESTION_TITLE,
			message,
			confirmText: quitting ? 'Quit Without Saving' : 'Close Without Saving'
		});
		if (!confirmed) return;
		try {
			await deps.quitWithoutSaving();
		} catch {
			deps.notifyError('Could not quit');
		}
	}

	async function handle(quitting: boolean): Promise<void> {
		let prepared = true;
		try {
			prepared = deps.prepareBuffer();
		} catch (error) {
			deps.reportFailure('close-prepare', error);
			prepared = false;
		}
		const protection = deps.protection();
		const refused = protection.refused === true || !prepared;
		const texts = () => closeQuestions(deps.fileName(), protection.dirtyBlock === true, quitting);
		const blockOrConversion = async () => {
			protection.focusBlock?.();
			await question(refused ? texts().refused : texts().block, quitting);
		};
		if (refused) return blockOrConversion();
		if (deps.store.getState().hasUnsavedChanges) {
			const outcome = await settleSave(deps.store);
			if (outcome === 'busy') return question(texts().busy, quitting);
			if (outcome !== 'clean') return question(texts().failed, quitting);
		}
		if (deps.protection().dirtyBlock === true) return blockOrConversion();
		try {
			await deps.closeWindow();
		} catch {
			deps.notifyError(quitting ? 'Could not quit' : 'Could not close the window');
		}
	}

	return async (event) => {
		let clean = false;
		try {
			const protection = deps.protection();
			clean = !deps.store.getState().hasUnsavedChanges && !protection.refused && !protection.dirtyBlock && deps.prepareBuffer();
		} catch (error) {
			deps.reportFailure('close-prepare', error);
		}
		if (clean && !deps.store.getState().hasUnsavedChanges) {
			deps.logCleanClose?.();
			return;
		}
		event.preventDefault();
		const quitting = await deps.quitAck().catch(() => false);
		if (running !== null) {
			if (!quitting) return;
			const mine = handling;
			const joined = running;
			await Promise.race([joined, new Promise((resolve) => setTimeout(resolve, JOIN_WAIT_MS))]);
			if (handling === mine && running === joined && deps.store.getState().hasUnsavedChanges) {
				await question(closeQuestions(deps.fileName(), deps.protection().dirtyBlock === true, true).busy, true);
			}
			return;
		}
		handling++;
		const current = handle(quitting).finally(() => {
			if (running === current) running = null;
		});
		running = current;
		await current;
	};
}
