/**
 * The page's side of closing the main window. A page that can hold unsaved
 * work installs a close handler while it is shown; the host then never forces
 * a close the page has not answered. The handler decides each close request:
 * it lets the window go by doing nothing, or it keeps it by calling
 * `event.preventDefault()` and `quitAck()` at once (the answer says whether
 * the close is part of an application quit) before any prompt or save; the
 * host exits anyway 5 s after a quit that nobody acknowledged.
 *
 * The host's guard flag follows whether a handler is installed. In the web
 * edition all of this does nothing.
 */
import { isDesktop, setWindowCloseGuard, type CommandResult } from './bridge';
import type { CloseRequestedEvent, CloseRequestedHandler } from './close-request';
import { reportInitFailure } from '../shell/init-failure';

export type { CloseRequestedEvent, CloseRequestedHandler } from './close-request';

export interface CloseGuardDeps {
	isDesktop(): boolean;
	/** Subscribes to the main window's close requests; resolves with the remover. */
	subscribe(listener: CloseRequestedHandler): Promise<() => void>;
	setGuard(active: boolean): Promise<CommandResult<null>>;
	reportInitFailure(tag: string, error: unknown): void;
}

export interface CloseGuard {
	/** Makes `handler` the current close handler; the disposer removes it if it is still current. */
	setCloseGuard(handler: CloseRequestedHandler): () => void;
	/**
	 * Subscribes once per page session to the main window's close requests.
	 * Concurrent calls share one attempt; resolves with the remover, or with
	 * nothing in the web edition or when a newer attempt overtook this one.
	 */
	ensureCloseRequestedListener(): Promise<(() => void) | undefined>;
}

export function createCloseGuard(deps: CloseGuardDeps): CloseGuard {
	let closeGuardHandler: CloseRequestedHandler | null = null;
	let remover: (() => void) | null = null;
	let pending: Promise<(() => void) | undefined> | null = null;
	let attempt = 0;
	let confirmed = false;
	let syncing = false;

	function synchronise(): void {
		// One loop at a time; the running loop reads the wanted value after every call.
		if (syncing) return;
		syncing = true;
		void (async () => {
			while (confirmed !== (closeGuardHandler !== null)) {
				const wanted = closeGuardHandler !== null;
				const result = await deps.setGuard(wanted);
				if (!result.ok) {
					if (wanted) deps.reportInitFailure('window-close', result.error);
					else console.error('[window-close] Could not update native guard state', result.error);
					break;
				}
				confirmed = wanted;
			}
			// Cleared in the same turn as the last check, so a change made after
			// it starts a new loop.
			syncing = false;
		})();
	}

	function setCloseGuard(handler: CloseRequestedHandler): () => void {
		if (!deps.isDesktop()) return () => {};
		closeGuardHandler = handler;
		synchronise();
		return () => {
			if (closeGuardHandler !== handler) return;
			closeGuardHandler = null;
			synchronise();
		};
	}

	function ensureCloseRequestedListener(): Promise<(() => void) | undefined> {
		if (!deps.isDesktop()) return Promise.resolve(undefined);
		if (remover) return Promise.resolve(remover);
		if (pending) return pending;
		const mine = ++attempt;
		const current: Promise<(() => void) | undefined> = (async () => {
			const unsubscribe = await deps.subscribe((event: CloseRequestedEvent) => closeGuardHandler?.(event));
			if (mine !== attempt) {
				unsubscribe();
				return undefined;
			}
			const remove = () => {
				unsubscribe();
				if (remover === remove) remover = null;
			};
			remover = remove;
			return remove;
		})();
		pending = current;
		const settle = () => {
			if (pending === current) pending = null;
		};
		current.then(settle, settle);
		return current;
	}

	return { setCloseGuard, ensureCloseRequestedListener };
}

const closeGuard = createCloseGuard({
	isDesktop,
	subscribe: async (listener) => (await import('./close-request')).onCloseRequested(listener),
	setGuard: setWindowCloseGuard,
	reportInitFailure
});

export const { setCloseGuard, ensureCloseRequestedListener } = closeGuard;
