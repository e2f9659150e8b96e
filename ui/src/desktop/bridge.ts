/**
 * The only module that talks to the desktop host. Everything in the page that
 * needs the host goes through the functions here, so the web edition (no host)
 * and tests (a fake host) only have one seam to care about.
 */
import type { HostChannel, PellimarIpc, PellimarLaunch } from './host-types';

export type { HostChannel, PellimarLaunch } from './host-types';

/** A command's error as the host sends it: a plain string, or a typed record. */
export type HostError = string | HostErrorRecord;

export interface HostErrorRecord {
	error_type: string;
	message: string;
	[key: string]: unknown;
}

export type CommandResult<T> = { ok: true; value: T } | { ok: false; error: HostError };

/** `error_type` used when a command is issued with no host to receive it. */
export const NOT_DESKTOP = 'NotDesktop';
/** `error_type` used when the host rejects with something that is not a HostError. */
export const BRIDGE_FAILURE = 'BridgeFailure';

function ipc(): PellimarIpc | undefined {
	return typeof window === 'undefined' ? undefined : window.__PELLIMAR_IPC__;
}

export function isDesktop(): boolean {
	return ipc() !== undefined;
}

/** True only when the host says it runs on Windows; false in the web edition. */
export function hostIsWindows(): boolean {
	return typeof window !== 'undefined' && window.__PL_IS_WINDOWS__ === true;
}

/** What the host told us about this launch, if it told us anything. */
export function launchInfo(): PellimarLaunch | undefined {
	return typeof window === 'undefined' ? undefined : window.__PELLIMAR_LAUNCH__;
}

/**
 * Calls a host command and settles exactly as the host does: resolves with the
 * result, rejects with the host's error value. Without a host it rejects with
 * a `NotDesktop` record, and a host that throws synchronously becomes a rejection.
 */
export async function invokeRaw(command: string, args?: object): Promise<unknown> {
	const host = ipc();
	if (!host) {
		const error: HostErrorRecord = {
			error_type: NOT_DESKTOP,
			message: `"${command}" needs the desktop app`
		};
		throw error;
	}
	return args === undefined ? host.invoke(command) : host.invoke(command, args);
}

export function isHostErrorRecord(value: unknown): value is HostErrorRecord {
	return (
		typeof value === 'object' &&
		value !== null &&
		typeof (value as { error_type?: unknown }).error_type === 'string' &&
		typeof (value as { message?: unknown }).message === 'string'
	);
}

/**
 * Brings any rejection value into HostError form. Host errors pass through
 * untouched; anything else (an Error from the host's own plumbing, a bare
 * number) is wrapped so callers only ever see the two documented shapes.
 */
export function toHostError(value: unknown): HostError {
	if (typeof value === 'string' || isHostErrorRecord(value)) return value;
	const message =
		value instanceof Error ? value.message : value === undefined ? 'unknown error' : String(value);
	return { error_type: BRIDGE_FAILURE, message, cause: value };
}

/**
 * Calls a host command and reports the outcome as a record. A command's error
 * never throws; the caller decides what to show. The `T` is the caller's word
 * for the result's shape: the host's JSON is not checked against it here.
 */
export async function invokeCommand<T>(command: string, args?: object): Promise<CommandResult<T>> {
	try {
		const value = (await invokeRaw(command, args)) as T;
		return { ok: true, value };
	} catch (error) {
		return { ok: false, error: toHostError(error) };
	}
}

/** Text for showing a command's error to a person. */
export function errorMessage(error: unknown): string {
	if (typeof error === 'string') return error;
	if (isHostErrorRecord(error)) return error.message !== '' ? error.message : error.error_type;
	if (error instanceof Error) return error.message;
	return String(error);
}

/**
 * Subscribes to a host event. The returned function stops listening and is
 * safe to call more than once. Outside the desktop nothing is ever delivered.
 */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
	const host = ipc();
	if (!host) return () => {};
	let unlisten: (() => void) | undefined = host.listen(event, handler);
	return () => {
		const stop = unlisten;
		unlisten = undefined;
		stop?.();
	};
}

/**
 * Opens a host-to-page channel. Pass the returned object itself as a command
 * argument: the host's object knows how to serialise, a copy would not.
 * Outside the desktop the channel is inert (id -1) and never receives anything.
 */
export function createChannel(onMessage: (message: unknown) => void): HostChannel {
	const host = ipc();
	if (!host) return Object.freeze({ id: -1 });
	return host.channel(onMessage);
}

// ---------------------------------------------------------------------------
// Typed commands. One function per host command; names are the host's.

/** Files the OS asked us to open before the page was ready to receive them; the host forgets them once taken. */
export function takePendingOpenFiles(): Promise<CommandResult<string[]>> {
	return invokeCommand<string[]>('take_pending_open_files');
}

/** While active, closing the window asks the page first instead of closing at once. */
export function setWindowCloseGuard(active: boolean): Promise<CommandResult<null>> {
	return invokeCommand<null>('set_window_close_guard', { active });
}

/**
 * Answers a close request the page holds on to: the host stops its quit and
 * close timers. True when the close belongs to an application quit.
 */
export function quitAck(): Promise<CommandResult<boolean>> {
	return invokeCommand<boolean>('quit_ack');
}

/** Ends the application at once, unsaved work included. */
export function quitWithoutSaving(): Promise<CommandResult<null>> {
	return invokeCommand<null>('quit_without_saving');
}

/** Hands a content-security-policy violation to the host's release log. */
export function logCspViolation(directive: string, blocked: string): Promise<CommandResult<null>> {
	return invokeCommand<null>('log_csp_violation', { directive, blocked });
}
