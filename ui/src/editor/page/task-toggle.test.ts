import { describe, expect, it, vi } from 'vitest';
import { createFakeLocalStore } from './fake-local-store';
import { createTaskToggler, TASK_CHANGED_MESSAGE, TASK_UNSAVED_MESSAGE, toggleTaskInText } from './task-toggle';

function changedBytes(a: string, b: string): number {
	const x = new TextEncoder().encode(a);
	const y = new TextEncoder().encode(b);
	if (x.length !== y.length) return -1;
	return x.reduce((n, byte, i) => n + (byte === y[i] ? 0 : 1), 0);
}

function setup(text: string) {
	const store = createFakeLocalStore({ a: text });
	store.switchTo('a');
	const notices = { error: vi.fn(() => ''), info: vi.fn(() => ''), success: vi.fn(() => '') };
	const toggler = createTaskToggler({ store, notices, canToggle: () => true });
	return { store, notices, toggler };
}

describe('task toggling in the reading view', () => {
	it.each([
		['an unticked task', '- [ ] one\n- [x] two\n', 3, '- [x] one\n- [x] two\n'],
		['a ticked task, upper case', '- [X] one\n', 3, '- [ ] one\n'],
		['a glyph', '- ☐ one\n', 2, '- ☑ one\n']
	])('toggles %s by one character', (_name, text, offset, expected) => {
		expect(toggleTaskInText(text, offset, 'task')).toBe(expected);
	});

	it.each([
		['not a marker', '- [ ] one\n', 5],
		['brackets missing', '- x one\n', 2],
		['past the end', '- [ ] one\n', 99]
	])('refuses an offset that is %s', (_name, text, offset) => {
		expect(toggleTaskInText(text, offset, 'task')).toBeNull();
	});

	it('ticking a task in a CRLF file changes exactly one byte, keeps every CRLF and saves at once', async () => {
		const text = '# List\r\n\r\n- [ ] first\r\n- [ ] second\r\n\r\n| a | done |\r\n|---|---|\r\n| x | [ ] |\r\n';
		const { store, toggler } = setup(text);
		// Offsets are given in the LF view of the note.
		const lfOffset = text.replace(/\r\n/g, '\n').indexOf('- [ ] second') + 3;
		expect(await toggler.applyLocalTaskToggle(lfOffset, text, 'task')).toBe(true);
		const written = store.disk.get('a') ?? '';
		expect(store.writes).toHaveLength(1);
		expect(changedBytes(text, written)).toBe(1);
		expect(written).toContain('- [x] second\r\n');
		expect(written.split('\r\n').length).toBe(text.split('\r\n').length);

		const cellOffset = written.replace(/\r\n/g, '\n').lastIndexOf('[ ]') + 1;
		expect(await toggler.applyLocalTaskToggle(cellOffset, written, 'cell')).toBe(true);
		expect(changedBytes(written, store.disk.get('a') ?? '')).toBe(1);
	});

	it.each([
		['unsaved changes', TASK_UNSAVED_MESSAGE, true],
		['a file that changed since the click', TASK_CHANGED_MESSAGE, false]
	])('with %s the message is shown and nothing is written', async (_name, message, unsaved) => {
		const { store, notices, toggler } = setup('- [ ] one\n');
		if (unsaved) store.updateContent('- [ ] one edited\n', { userEdit: true });
		const source = unsaved ? '- [ ] one\n' : '- [ ] other\n';
		expect(await toggler.applyLocalTaskToggle(3, source, 'task')).toBe(false);
		expect(notices.error).toHaveBeenCalledWith(message);
		expect(store.writes).toEqual([]);
	});

	it('a second quick tick waits for the first save and applies to its text', async () => {
		const text = '- [ ] one\n- [ ] two\n';
		const { store, toggler } = setup(text);
		const first = toggler.applyLocalTaskToggle(3, text, 'task');
		const second = toggler.applyLocalTaskToggle(13, text, 'task');
		expect(await Promise.all([first, second])).toEqual([true, true]);
		expect(store.disk.get('a')).toBe('- [x] one\n- [x] two\n');
	});
});
