/**
 * Keeps one HTML document served into a sandboxed frame. The host hands a
 * registered document out once; a frame that loads it again (a reload, or
 * the document navigating to itself) gets a small page that posts
 * "pl-frame-spent", and the controller then registers the same document
 * under a new token. A document that keeps reloading itself is stopped.
 *
 * Every close is chained, so a new token is never opened before the previous
 * one was closed; a generation number makes late open results harmless.
 */
import { invokeCommand, isDesktop } from '../../desktop/bridge';

export const RELOAD_WINDOW_MS = 10_000;
export const RELOAD_LIMIT = 3;
export const RELOAD_LOOP_ERROR = 'the frame reloaded itself more than 3 times in 10 s';
export const FRAME_SANDBOX = 'allow-scripts';

export type HtmlFrameMode = 'scheme' | 'srcdoc';

export function htmlFrameMode(): HtmlFrameMode {
	return isDesktop() ? 'scheme' : 'srcdoc';
}

/** 16 random bytes as 32 lower-case hexadecimal digits. */
export function newFrameToken(): string {
	const bytes = new Uint8Array(16);
	crypto.getRandomValues(bytes);
	return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

export interface FrameDocument {
	identity: string;
	html: string;
	directory?: string | null;
}

export interface FrameHost {
	open(token: string, html: string, directory?: string | null): Promise<string>;
	close(token: string): Promise<void>;
}

export const hostFrames: FrameHost = {
	async open(token, html, directory) {
		const result = await invokeCommand<string>('html_frame_open', directory ? { token, html, directory } : { token, html });
		if (!result.ok) throw new Error(typeof result.error === 'string' ? result.error : result.error.message);
		return result.value;
	},
	async close(token) {
		await invokeCommand('html_frame_close', { token }).catch(() => undefined);
	}
};

/** How many documents the host keeps registered; opening one more drops the oldest. */
export const HOST_FRAME_CAPACITY = 8;

/**
 * The page's view of the host's registry: the host drops its oldest document
 * when a ninth is opened, and a frame whose token was dropped before it
 * loaded would stay blank. The page opens every document itself, so it can
 * tell which token went and have that frame served again.
 */
export interface FrameRegistry {
	opened(token: string, onEvicted: () => void): void;
	closed(token: string): void;
	/** Counts the controllers alive on the page; the answer removes this one again. */
	attach(): () => void;
	/**
	 * Runs `reopen` once re-serving a dropped document pushes no other one out:
	 * at once, or when enough other previews have gone.
	 */
	whenRoom(reopen: () => void): void;
}

export function createFrameRegistry(capacity = HOST_FRAME_CAPACITY): FrameRegistry {
	const order: Array<{ token: string; onEvicted: () => void }> = [];
	let alive = 0;
	const waiting: Array<() => void> = [];
	return {
		attach() {
			alive++;
			let attached = true;
			return () => {
				if (attached) alive--;
				attached = false;
				while (alive <= capacity && waiting.length > 0) waiting.shift()?.();
			};
		},
		whenRoom(reopen) {
			if (alive <= capacity) reopen();
			else waiting.push(reopen);
		},
		opened(token, onEvicted) {
			order.push({ token, onEvicted });
			while (order.length > capacity) order.shift()?.onEvicted();
		},
		closed(token) {
			const at = order.findIndex((entry) => entry.token === token);
			if (at !== -1) order.splice(at, 1);
		}
	};
}

const pageFrames = createFrameRegistry();

export interface FrameWindow {
	addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
	removeEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
}

export interface HtmlFrameController {
	update(doc: FrameDocument | null): void;
	destroy(): void;
}

export interface ControllerOptions {
	host?: FrameHost;
	now?: () => number;
	newToken?: () => string;
	log?: (message: string, error: unknown) => void;
	registry?: FrameRegistry;
}

export function createHtmlFrameController(
	setSrc: (src: string | null) => void,
	onError: (error: unknown) => void = () => {},
	getFrameWindow: () => unknown = () => undefined,
	win: FrameWindow = window,
	options: ControllerOptions = {}
): HtmlFrameController {
	const host = options.host ?? hostFrames;
	const now = options.now ?? Date.now;
	const newToken = options.newToken ?? newFrameToken;
	const log = options.log ?? ((message: string, error: unknown) => console.error(message, error));
	const registry = options.registry ?? pageFrames;
	const detach = registry.attach();
	let doc: FrameDocument | null = null;
	let live: string | null = null;
	let reloads: number[] = [];
	let generation = 0;
	let destroyed = false;
	let closing: Promise<void> = Promise.resolve();

	function closeLive(): void {
		const token = live;
		live = null;
		if (token === null) return;
		registry.closed(token);
		closing = closing.then(() => host.close(token)).catch(() => undefined);
	}

	function open(): void {
		const mine = ++generation;
		const current = doc;
		if (current === null) return;
		void closing.then(async () => {
			if (destroyed || mine !== generation) return;
			const token = newToken();
			let src: string;
			try {
				src = await host.open(token, current.html, current.directory ?? null);
			} catch (error) {
				if (mine !== generation || destroyed) return;
				log('[html-frame] could not open the frame document:', error);
				doc = null;
				onError(error);
				return;
			}
			if (destroyed || mine !== generation) {
				// The document changed while this one was being registered.
				closing = closing.then(() => host.close(token)).catch(() => undefined);
				return;
			}
			live = token;
			registry.opened(token, () => evicted(token));
			setSrc(src);
		});
	}

	/** The host dropped this document: it is spent, and served again under a new token. */
	function evicted(token: string): void {
		if (destroyed || live !== token || doc === null) return;
		live = null;
		setSrc(null);
		// With more previews alive than the host keeps, they would only push each other out.
		registry.whenRoom(() => {
			if (!destroyed && live === null && doc !== null) open();
		});
	}

	function onMessage(event: MessageEvent): void {
		const data = event.data as { type?: unknown; token?: unknown } | null;
		if (destroyed || data === null || typeof data !== 'object' || data.type !== 'pl-frame-spent') return;
		if (live === null || data.token !== live || doc === null) return;
		const frame = getFrameWindow();
		if (frame === undefined || frame === null || event.source !== frame) return;
		const at = now();
		reloads = reloads.filter((time) => at - time < RELOAD_WINDOW_MS);
		closeLive();
		setSrc(null);
		if (reloads.length >= RELOAD_LIMIT) {
			generation++;
			const error = new Error(RELOAD_LOOP_ERROR);
			log('[html-frame] stopped serving a document that keeps reloading itself:', error);
			onError(error);
			return;
		}
		reloads.push(at);
		open();
	}

	win.addEventListener('message', onMessage);

	return {
		update(next) {
			if (destroyed) return;
			if ((next?.identity ?? null) === (doc?.identity ?? null) && (next === null) === (doc === null)) return;
			doc = next;
			reloads = [];
			closeLive();
			setSrc(null);
			if (next === null) {
				generation++;
				return;
			}
			open();
		},
		destroy() {
			if (destroyed) return;
			destroyed = true;
			detach();
			generation++;
			win.removeEventListener('message', onMessage);
			closeLive();
		}
	};
}

/** The directory of an absolute path, for the frame's neighbouring images. */
export function fileDirectory(path: string | null | undefined): string | null {
	if (!path) return null;
	const windows = /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
	const at = windows ? Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) : path.lastIndexOf('/');
	if (at === -1) return null;
	if (windows && /^[A-Za-z]:[\\/]$/.test(path.slice(0, at + 1))) return path.slice(0, at + 1);
	const directory = path.slice(0, at);
	return directory === '' ? '/' : directory;
}
