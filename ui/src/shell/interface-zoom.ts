/**
 * Interface zoom of the desktop app: the web view's own zoom factor, set from
 * the View menu, its accelerators and the settings page, and remembered in
 * local storage.
 */
import { get, writable, type Readable } from 'svelte/store';
import { isDesktop, loadWindowApi } from '../desktop';
import { reportInitFailure } from './init-failure';

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 2;
export const DEFAULT_ZOOM = 1;
export const ZOOM_STEP = 0.1;

const KEY = 'interface-zoom';

/** A finite factor limited to the zoom range; anything else is the default. */
export function clampZoom(factor: number): number {
	if (!Number.isFinite(factor)) return DEFAULT_ZOOM;
	return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, factor));
}

export function readStoredZoom(): number {
	try {
		const stored = localStorage.getItem(KEY);
		return stored === null ? DEFAULT_ZOOM : clampZoom(Number.parseFloat(stored));
	} catch {
		return DEFAULT_ZOOM;
	}
}

function storeZoom(factor: number): void {
	try {
		// The shortest text form, unrounded: two steps up from 1 store 1.2000000000000002.
		localStorage.setItem(KEY, String(factor));
	} catch {
		// The factor still applies for this session.
	}
}

export function zoomToPercent(factor: number): number {
	return Math.round(factor * 100);
}

const zoom = writable<number>(readStoredZoom());

/** The current factor. */
export const interfaceZoom: Readable<number> = { subscribe: zoom.subscribe };

let warnedFallback = false;

// Until the host's web view takes a zoom factor, zooming the document keeps
// the feature working; whichever applied last wins, so the other is reset.
function setDocumentZoom(factor: number | null): boolean {
	if (typeof document === 'undefined') return false;
	const style = document.documentElement.style;
	if (factor === null || factor === DEFAULT_ZOOM) style.removeProperty('zoom');
	else style.setProperty('zoom', String(factor));
	return true;
}

async function applyNow(factor: number): Promise<void> {
	try {
		await (await loadWindowApi()).setWebviewZoom(factor);
		setDocumentZoom(null);
	} catch (error) {
		if (!setDocumentZoom(factor)) throw error;
		if (!warnedFallback) {
			warnedFallback = true;
			console.warn('[interface-zoom] the web view zoom is unavailable, zooming the document instead:', error);
		}
	}
}

let chain: Promise<void> = Promise.resolve();

/**
 * Applies the factor the store holds once every earlier application has
 * settled, so rapid steps end at the latest factor. Desktop only.
 */
export function applyInterfaceZoom(): Promise<void> {
	if (!isDesktop()) return Promise.resolve();
	const run = chain.then(() => applyNow(get(zoom)));
	chain = run.catch(() => {});
	return run;
}

/** Sets, stores and applies a factor; a factor that fails to apply is taken back. */
export async function setInterfaceZoom(factor: number): Promise<void> {
	const next = clampZoom(factor);
	const previous = get(zoom);
	zoom.set(next);
	storeZoom(next);
	try {
		await applyInterfaceZoom();
	} catch (error) {
		zoom.set(previous);
		storeZoom(previous);
		reportInitFailure('interface-zoom-update', error);
	}
}

export const zoomIn = (): Promise<void> => setInterfaceZoom(get(zoom) + ZOOM_STEP);
export const zoomOut = (): Promise<void> => setInterfaceZoom(get(zoom) - ZOOM_STEP);
export const resetZoom = (): Promise<void> => setInterfaceZoom(DEFAULT_ZOOM);

/** Applies the remembered factor at start-up (desktop only). */
export function applyStoredZoom(): void {
	if (!isDesktop()) return;
	applyInterfaceZoom().catch((error: unknown) => reportInitFailure('interface-zoom', error));
}

function zoomShortcut(event: KeyboardEvent): (() => Promise<void>) | null {
	if (!(event.ctrlKey || event.metaKey) || event.altKey || event.isComposing) return null;
	switch (event.key) {
		case '=':
		case '+':
			return zoomIn;
		case '-':
			return zoomOut;
		case '0':
			return resetZoom;
		default:
			return null;
	}
}

/**
 * Ctrl+= / Ctrl++, Ctrl+- and Ctrl+0 zoom the interface (desktop only). The
 * native View menu's accelerators take these keys before the page once the
 * host installs it; until then the page answers them itself. Listens in the
 * bubble phase so a dialog that claims the keys first wins.
 */
export function installZoomShortcuts(): () => void {
	if (!isDesktop()) return () => {};
	const onKeyDown = (event: KeyboardEvent) => {
		if (event.defaultPrevented) return;
		const action = zoomShortcut(event);
		if (!action) return;
		event.preventDefault();
		void action();
	};
	window.addEventListener('keydown', onKeyDown);
	return () => window.removeEventListener('keydown', onKeyDown);
}
