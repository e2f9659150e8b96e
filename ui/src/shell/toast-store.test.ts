import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { setErrorTracker } from './error-tracker';
import { reportInitFailure } from './init-failure';
import { createToastStore, toastStore, type ToastStore } from './toast-store';

let store: ToastStore;
const toasts = () => get(store).toasts;

beforeEach(() => {
	vi.useFakeTimers();
	store = createToastStore();
});

afterEach(() => {
	vi.useRealTimers();
});

describe('show with a tag', () => {
	it('updates the live notice in place: second message and duration, first id, timer from the update', () => {
		const first = store.show('Saving…', 'info', 1000, undefined, 'save');
		vi.advanceTimersByTime(900);
		const second = store.show('Saved', 'success', 2000, undefined, 'save');

		expect(second).toBe(first);
		expect(toasts()).toEqual([{ id: first, message: 'Saved', type: 'success', duration: 2000, tag: 'save' }]);
		vi.advanceTimersByTime(1999);
		expect(toasts()[0]?.leaving).toBeUndefined();
		vi.advanceTimersByTime(1);
		expect(toasts()[0]?.leaving).toBe(true);
	});

	it('keeps the earlier action when the update gives none, replaces it when it gives one', () => {
		const undo = { label: 'Undo', callback: () => {} };
		const retry = { label: 'Retry', callback: () => {} };
		store.show('Moved', 'info', 0, undo, 'move');
		store.show('Moved again', 'info', 0, undefined, 'move');
		expect(toasts()[0]?.action).toBe(undo);
		store.show('Move failed', 'error', 0, retry, 'move');
		expect(toasts()[0]?.action).toBe(retry);
	});

	it('replaces a leaving notice with the same tag by a new one at once', () => {
		const old = store.show('Offline', 'warning', 0, undefined, 'net');
		store.show('Other', 'info', 0);
		store.dismiss(old);
		const fresh = store.show('Still offline', 'warning', 0, undefined, 'net');

		expect(fresh).not.toBe(old);
		expect(toasts().map((toast) => toast.message)).toEqual(['Other', 'Still offline']);
	});
});

describe('lifetime', () => {
	it.each([
		{ name: 'default duration', show: (s: ToastStore) => s.info('Hi'), stays: 5000 },
		{ name: 'undo notice', show: (s: ToastStore) => s.showWithUndo('Deleted', () => {}), stays: 10000 }
	])('$name dismisses itself after $stays ms and is gone 300 ms later', ({ show, stays }) => {
		show(store);
		vi.advanceTimersByTime(stays - 1);
		expect(toasts()[0]?.leaving).toBeUndefined();
		vi.advanceTimersByTime(1);
		expect(toasts()[0]?.leaving).toBe(true);
		vi.advanceTimersByTime(300);
		expect(toasts()).toEqual([]);
	});

	it('showWithUndo gives an info notice with the action "Undo"', () => {
		const undo = vi.fn();
		store.showWithUndo('Note deleted', undo);
		expect(toasts()[0]).toMatchObject({ type: 'info', duration: 10000, action: { label: 'Undo', callback: undo } });
	});

	it('a notice with duration 0 stays; dismiss animates it out, immediate removes it now', () => {
		const a = store.error('Disk full', 0);
		const b = store.error('Folder missing', 0);
		vi.advanceTimersByTime(60_000);
		expect(toasts()).toHaveLength(2);

		store.dismiss(a);
		store.dismiss(b, true);
		expect(toasts()).toEqual([expect.objectContaining({ id: a, leaving: true })]);
		vi.advanceTimersByTime(300);
		expect(toasts()).toEqual([]);
	});

	it('dismissAll removes everything at once and no timer fires later', () => {
		store.info('One');
		store.warning('Two', 0);
		store.dismiss(store.success('Three'));
		store.dismissAll();
		expect(toasts()).toEqual([]);
		const listener = vi.fn();
		const stop = store.subscribe(listener);
		vi.advanceTimersByTime(10_000);
		expect(listener).toHaveBeenCalledTimes(1);
		stop();
	});
});

describe('reportInitFailure', () => {
	afterEach(() => {
		setErrorTracker(null);
		toastStore.dismissAll();
	});

	it.each([
		{ message: undefined, notices: [] },
		{ message: 'Opening files from Files isn\'t working right now — try restarting the app', notices: ['error'] }
	])('logs, reports under init=<tag>, and shows a notice only when given one ($notices)', ({ message, notices }) => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const reports: unknown[] = [];
		setErrorTracker((failure, context) => reports.push([failure, context]));
		const failure = new Error('no handler');

		reportInitFailure('file-open', failure, message);

		expect(error).toHaveBeenCalledWith('[file-open] failed:', failure);
		expect(reports).toEqual([[failure, { tags: { init: 'file-open' } }]]);
		expect(get(toastStore).toasts.map((toast) => toast.type)).toEqual(notices);
	});
});
