/**
 * The queue of transient notices shown in the corner of the window. A tag
 * gives a notice an identity, so that repeating a notice updates it in place
 * instead of stacking copies.
 */
import { writable, type Readable } from 'svelte/store';

export type ToastType = 'success' | 'error' | 'info' | 'warning';

export interface ToastAction {
	label: string;
	callback: () => void;
}

export interface Toast {
	id: string;
	message: string;
	type: ToastType;
	/** Milliseconds until it dismisses itself; 0 stays until dismissed. */
	duration: number;
	action?: ToastAction;
	tag?: string;
	/** Set while the notice animates out. */
	leaving?: boolean;
}

export interface ToastState {
	/** In display order, oldest first. */
	toasts: Toast[];
}

export interface ToastStore extends Readable<ToastState> {
	/** Returns the notice's id (the existing one when a live notice has the tag). */
	show(message: string, type?: ToastType, duration?: number, action?: ToastAction, tag?: string): string;
	success(message: string, duration?: number, tag?: string): string;
	error(message: string, duration?: number, tag?: string): string;
	info(message: string, duration?: number, tag?: string): string;
	warning(message: string, duration?: number, tag?: string): string;
	showWithUndo(message: string, callback: () => void, duration?: number): string;
	dismiss(id: string, immediate?: boolean): void;
	dismissAll(): void;
}

export const DEFAULT_TOAST_DURATION = 5000;
export const UNDO_TOAST_DURATION = 10000;
/** Length of the exit animation. */
export const TOAST_LEAVE_MS = 300;

export function createToastStore(): ToastStore {
	const { subscribe, update } = writable<ToastState>({ toasts: [] });
	let toasts: Toast[] = [];
	const timers = new Map<string, ReturnType<typeof setTimeout>>();
	const leaveTimers = new Map<string, ReturnType<typeof setTimeout>>();

	function publish(next: Toast[]): void {
		toasts = next;
		update(() => ({ toasts }));
	}

	function freshId(): string {
		let id: string;
		do id = Math.random().toString(36).slice(2, 10);
		while (id === '' || toasts.some((toast) => toast.id === id));
		return id;
	}

	function clearTimer(id: string): void {
		const timer = timers.get(id);
		if (timer !== undefined) clearTimeout(timer);
		timers.delete(id);
	}

	function remove(id: string): void {
		const timer = leaveTimers.get(id);
		if (timer !== undefined) clearTimeout(timer);
		leaveTimers.delete(id);
		if (toasts.some((toast) => toast.id === id)) publish(toasts.filter((toast) => toast.id !== id));
	}

	function dismiss(id: string, immediate = false): void {
		clearTimer(id);
		if (immediate) {
			remove(id);
			return;
		}
		if (!toasts.some((toast) => toast.id === id && !toast.leaving)) return;
		publish(toasts.map((toast) => (toast.id === id ? { ...toast, leaving: true } : toast)));
		leaveTimers.set(
			id,
			setTimeout(() => remove(id), TOAST_LEAVE_MS)
		);
	}

	function show(
		message: string,
		type: ToastType = 'info',
		duration: number = DEFAULT_TOAST_DURATION,
		action?: ToastAction,
		tag?: string
	): string {
		const live = tag === undefined ? undefined : toasts.find((toast) => toast.tag === tag && !toast.leaving);
		let id: string;
		if (live) {
			id = live.id;
			const updated: Toast = { ...live, message, type, duration };
			if (tag !== undefined) updated.tag = tag;
			if (action !== undefined) updated.action = action;
			publish(toasts.map((toast) => (toast.id === id ? updated : toast)));
		} else {
			if (tag !== undefined) {
				for (const leaving of toasts.filter((toast) => toast.tag === tag)) remove(leaving.id);
			}
			id = freshId();
			const created: Toast = { id, message, type, duration };
			if (action !== undefined) created.action = action;
			if (tag !== undefined) created.tag = tag;
			publish([...toasts, created]);
		}
		// A replaced notice's time counts from its update.
		clearTimer(id);
		if (duration > 0) timers.set(id, setTimeout(() => dismiss(id), duration));
		return id;
	}

	return {
		subscribe,
		show,
		success: (message, duration, tag) => show(message, 'success', duration, undefined, tag),
		error: (message, duration, tag) => show(message, 'error', duration, undefined, tag),
		info: (message, duration, tag) => show(message, 'info', duration, undefined, tag),
		warning: (message, duration, tag) => show(message, 'warning', duration, undefined, tag),
		showWithUndo: (message, callback, duration = UNDO_TOAST_DURATION) =>
			show(message, 'info', duration, { label: 'Undo', callback }),
		dismiss,
		dismissAll() {
			for (const timer of [...timers.values(), ...leaveTimers.values()]) clearTimeout(timer);
			timers.clear();
			leaveTimers.clear();
			publish([]);
		}
	};
}

export const toastStore: ToastStore = createToastStore();
