import { describe, expect, it, vi } from 'vitest';
import { createCloseHandler, createSaveLeaveGate, settleSave, CLOSE_QUESTION_TITLE, type CloseHandlerDeps, type SettleStore } from './save-settle';

/** A store whose saves answer from a script: true clears the unsaved flag unless "stay" is given. */
function scriptedStore(answers: Array<boolean | 'throw' | 'stay'>, unsaved = true) {
	const state = { currentFileId: 'f' as string | null, hasUnsavedChanges: unsaved, syncStatus: 'unsaved' as const };
	const flushSave = vi.fn(async () => {
		const next = answers.shift() ?? true;
		if (next === 'throw') throw new Error('disk');
		if (next === 'stay') return true;
		if (next) state.hasUnsavedChanges = false;
		return next;
	});
	return { state, flushSave, getState: () => state } satisfies SettleStore & Record<string, unknown>;
}

describe('settling the save', () => {
	it.each([
		[[true], 'clean', 1],
		[['stay', true], 'clean', 2],
		[['stay', 'stay', 'stay'], 'busy', 3],
		[[false], 'refused', 1],
		[['throw'], 'rejected', 1]
	] as const)('%j → %s after %i saves', async (answers, outcome, calls) => {
		const store = scriptedStore([...answers]);
		expect(await settleSave(store)).toBe(outcome);
		expect(store.flushSave).toHaveBeenCalledTimes(calls);
	});

	it('the leave gate lets a clean page go without saving and names the action when busy', async () => {
		const notices: string[] = [];
		const clean = scriptedStore([], false);
		expect(await createSaveLeaveGate(clean, (m) => notices.push(m))(() => 'switch documents')).toBe(true);
		expect(clean.flushSave).not.toHaveBeenCalled();
		const busy = scriptedStore(['stay', 'stay', 'stay']);
		expect(await createSaveLeaveGate(busy, (m) => notices.push(m))(() => 'close the tab')).toBe(false);
		expect(notices).toEqual(['Still saving your changes — try to close the tab again in a moment']);
	});
});

describe('closing the window with unsaved work', () => {
	function harness(store: ReturnType<typeof scriptedStore>, overrides: Partial<CloseHandlerDeps> = {}) {
		const calls: string[] = [];
		const questions: Array<{ title: string; message: string; confirmText: string }> = [];
		let answer = true;
		const deps: CloseHandlerDeps = {
			store,
			prepareBuffer: () => true,
			protection: () => ({}),
			fileName: () => 'a.md',
			quitAck: async () => true,
			quitWithoutSaving: async () => void calls.push('quit_without_saving'),
			closeWindow: async () => void calls.push('close'),
			focusWindow: async () => void calls.push('focus'),
			ask: async (q) => {
				questions.push(q);
				return answer;
			},
			notifyError: (m) => calls.push(`notice:${m}`),
			reportFailure: (tag) => calls.push(`report:${tag}`),
			...overrides
		};
		const handler = createCloseHandler(deps);
		const close = async () => {
			const event = { prevented: false, preventDefault() { this.prevented = true; } };
			await handler(event);
			return event.prevented;
		};
		return { calls, questions, close, setAnswer: (value: boolean) => (answer = value) };
	}

	it('a clean page lets the window go at once', async () => {
		const h = harness(scriptedStore([], false));
		expect(await h.close()).toBe(false);
		expect(h.calls).toEqual([]);
	});

	it('a save that settles closes without asking', async () => {
		const h = harness(scriptedStore(['stay', true]));
		expect(await h.close()).toBe(true);
		expect([h.calls, h.questions]).toEqual([['close'], []]);
	});

	it.each([
		[[false], true, 'Changes in "a.md" could not be saved. Quit without saving them?', 'Quit Without Saving'],
		[['stay', 'stay', 'stay'], false, 'Still saving changes in "a.md". Close without saving them?', 'Close Without Saving']
	] as const)('a failed settle (%j, quitting %s) asks before discarding', async (answers, quitting, message, button) => {
		const h = harness(scriptedStore([...answers]), { quitAck: async () => quitting });
		expect(await h.close()).toBe(true);
		expect(h.questions).toEqual([{ title: CLOSE_QUESTION_TITLE, message, confirmText: button }]);
		expect(h.calls).toEqual([...(quitting ? ['focus'] : []), 'quit_without_saving']);
	});

	it('cancelling keeps the window and the text', async () => {
		const h = harness(scriptedStore([false]));
		h.setAnswer(false);
		await h.close();
		expect(h.calls).toEqual(['focus']);
	});

	it('an unreadable editor buffer asks the conversion question without saving', async () => {
		const store = scriptedStore([]);
		const h = harness(store, { prepareBuffer: () => false, protection: () => ({ dirtyBlock: true }), fileName: () => null });
		await h.close();
		expect(store.flushSave).not.toHaveBeenCalled();
		expect(h.questions[0]?.message).toBe(
			'The live editor text in this file could not be converted for saving. Your block edit is also unsaved. Quit without saving it?'
		);
	});
});
