/**
 * The main window's close requests, as the host delivers them. While the page
 * listens, the host holds every close request of the main window (its close
 * button, the File menu's Close Window, Quit, or `closeWindow`) and sends it
 * here; the window closes only when the page lets it, by not preventing the
 * event. Without a listener the host closes the window at once.
 */
import { invokeRaw, listen } from './bridge';

/** The host event a held close request arrives with. */
export const CLOSE_REQUESTED_EVENT = 'window:close-requested';

export interface CloseRequestedEvent {
	/** Keeps the window open; the page takes over the close. */
	preventDefault(): void;
	readonly defaultPrevented: boolean;
}

export type CloseRequestedHandler = (event: CloseRequestedEvent) => void | Promise<void>;

class CloseRequest implements CloseRequestedEvent {
	#prevented = false;
	preventDefault(): void {
		this.#prevented = true;
	}
	get defaultPrevented(): boolean {
		return this.#prevented;
	}
}

async function deliver(handler: CloseRequestedHandler): Promise<void> {
	const event = new CloseRequest();
	try {
		await handler(event);
	} catch (error) {
		// A handler that failed before it claimed the close does not keep the
		// window: the user asked for it to go.
		console.error('[window-close] close handler failed:', error);
	}
	if (event.defaultPrevented) return;
	try {
		await invokeRaw('plugin:window|destroy', {});
	} catch (error) {
		console.error('[window-close] could not close the window:', error);
	}
}

/**
 * Subscribes `handler` to the main window's close requests. Resolves with a
 * function that ends the subscription; rejects when the host refuses it.
 */
export async function onCloseRequested(handler: CloseRequestedHandler): Promise<() => void> {
	// Listening first means no request sent while the host registers us is lost.
	const stopListening = listen(CLOSE_REQUESTED_EVENT, () => {
		void deliver(handler);
	});
	let id: unknown;
	try {
		id = await invokeRaw('plugin:event|listen', { event: CLOSE_REQUESTED_EVENT });
	} catch (error) {
		stopListening();
		throw error;
	}
	let active = true;
	return () => {
		if (!active) return;
		active = false;
		stopListening();
		invokeRaw('plugin:event|unlisten', { event: CLOSE_REQUESTED_EVENT, eventId: id }).catch((error: unknown) => {
			console.warn('[window-close] could not end the close-request subscription:', error);
		});
	};
}

/** A close request of the main window, exactly as its close button makes. */
export async function closeWindow(): Promise<void> {
	await invokeRaw('plugin:window|close', {});
}
