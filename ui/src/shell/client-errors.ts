/**
 * The router's client error hook: what the error page says for a failed
 * navigation or load, which failures are reported, and the recovery from
 * code that failed to load.
 */
import { isDynamicImportError, isNetworkFailure, messageOf } from './chunk-error';
import { isChunkRecoveryRunning, startChunkRecovery } from './chunk-recovery';
import { reportError } from './error-tracker';

export const LOADING_NEW_VERSION = 'Loading new version...';
const UNEXPECTED = 'An unexpected error occurred';

export interface ClientErrorInput {
	error: unknown;
	status?: number;
	message?: string;
	routeId?: string | null;
	path?: string;
}

export interface RecoveryDeps {
	startRecovery(info: { source: string; asset: string | null }): Promise<void>;
	isRecoveryRunning(): boolean;
	reload(): void;
}

const defaultDeps: RecoveryDeps = {
	startRecovery: (info) => startChunkRecovery(info),
	isRecoveryRunning: isChunkRecoveryRunning,
	reload: () => location.reload()
};

export function handleClientError(input: ClientErrorInput, deps: RecoveryDeps = defaultDeps): { message: string } {
	const { error, status, message, routeId, path } = input;
	if (isDynamicImportError(error)) {
		console.warn('[hooks.client] Dynamic import error detected, attempting auto-reload');
		recover(deps, 'handleError', messageOf(error), '[hooks.client] Failed to handle dynamic import error:');
		return { message: LOADING_NEW_VERSION };
	}
	if (isNetworkFailure(error)) return { message: message || UNEXPECTED };
	if (deps.isRecoveryRunning()) return { message: LOADING_NEW_VERSION };
	if (status === undefined || status >= 500) {
		reportError(error, {
			tags: { route: routeId ?? 'unknown', status: status === undefined ? 'unknown' : String(status) },
			extras: { url: path, message }
		});
	}
	return { message: message || UNEXPECTED };
}

function recover(deps: RecoveryDeps, source: string, asset: string | null, failure: string): void {
	let started: Promise<void>;
	try {
		started = deps.startRecovery({ source, asset });
	} catch (error) {
		started = Promise.reject(error);
	}
	started.catch((error: unknown) => {
		console.error(failure, error);
		deps.reload();
	});
}

/** Recovers from a failed module preload (Vite's `vite:preloadError`) instead of leaving a broken page. */
export function installPreloadErrorListener(deps: RecoveryDeps = defaultDeps): () => void {
	const onPreloadError = (event: Event) => {
		event.preventDefault();
		console.warn('[hooks.client] Asset preload error detected, attempting auto-reload');
		const payload = (event as Event & { payload?: unknown }).payload;
		recover(deps, 'preloadError', messageOf(payload), '[hooks.client] Failed to handle preload error:');
	};
	window.addEventListener('vite:preloadError', onPreloadError);
	return () => window.removeEventListener('vite:preloadError', onPreloadError);
}
