/** Recognising failures to load the app's own code, and failures of the network. */

function messageOf(error: unknown): string | null {
	if (typeof error !== 'object' || error === null) return null;
	const message = (error as { message?: unknown }).message;
	return typeof message === 'string' ? message : null;
}

/** A module or stylesheet chunk of the app failed to load (a stale or missing asset). */
export function isDynamicImportError(error: unknown): boolean {
	const message = messageOf(error)?.toLowerCase();
	if (message === undefined || message === null) return false;
	return (
		message.includes('dynamically imported module') ||
		message.includes('failed to fetch dynamically') ||
		message.includes('error loading dynamically imported module') ||
		message.includes('importing a module script failed') ||
		message.includes('unable to preload') ||
		(message.includes('loading chunk') && message.includes('failed')) ||
		(message.includes('loading css chunk') && message.includes('failed'))
	);
}

// The texts engines give a fetch that never reached a server: Chromium (with
// an optional reason such as "(localhost)"), WebKit, Gecko.
const NETWORK_MESSAGE = /^(?:Failed to fetch(?: \([^\s()]+\))?|Load failed|NetworkError when attempting to fetch resource\.)$/;

export function isNetworkFailure(error: unknown): boolean {
	return error instanceof TypeError && NETWORK_MESSAGE.test(error.message);
}

export { messageOf };
