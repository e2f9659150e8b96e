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
			setSrc(src);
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
