/**
 * The Local/Cloud switcher of the desktop app returns to the cloud page the
 * user last visited. In the web edition there is nothing to return to, and
 * every function here does nothing.
 */
import { goto } from '$app/navigation';
import { isDesktop } from '../desktop';

const KEY = 'desktop-cloud-return';

// Any special scheme resolves "//host" and "/\host" to another host, which is
// what the origin check is for; ws: spares the bundle an http address.
const CHECK_BASE = 'wss://cloud-return.invalid';

function isUnder(path: string, folder: string): boolean {
	return path === folder || path.startsWith(`${folder}/`);
}

function isLocalOrEntry(path: string): boolean {
	return isUnder(path, '/edit') || isUnder(path, '/cloud');
}

/** Stores the address of a cloud page after it has been navigated to. */
export function rememberCloudRoute(url: { pathname: string; search: string }): void {
	if (!isDesktop() || isLocalOrEntry(url.pathname)) return;
	try {
		localStorage.setItem(KEY, url.pathname + url.search);
	} catch {
		// Remembering is a convenience; a full or blocked storage just forgets.
	}
}

/** The remembered cloud address (path and query), or null when none is stored or it is not one. */
export function readRememberedCloudRoute(): string | null {
	if (!isDesktop()) return null;
	let value: string | null;
	try {
		value = localStorage.getItem(KEY);
	} catch {
		return null;
	}
	if (!value || !value.startsWith('/')) return null;
	let url: URL;
	try {
		url = new URL(value, CHECK_BASE);
	} catch {
		return null;
	}
	if (url.origin !== new URL(CHECK_BASE).origin || isLocalOrEntry(url.pathname)) return null;
	return url.pathname + url.search;
}

export function clearRememberedCloudRoute(): void {
	try {
		localStorage.removeItem(KEY);
	} catch {
		// Nothing to clear when storage cannot be reached.
	}
}

let navigationSeq = 0;
let returnFlagSeq: number | null = null;

/**
 * Goes to the remembered cloud page, or to `/` when there is none. Resolves
 * true when the navigation succeeded (always false in the web edition).
 */
export async function gotoCloudWorkspace(): Promise<boolean> {
	if (!isDesktop()) return false;
	const target = readRememberedCloudRoute();
	const seq = ++navigationSeq;
	if (target) returnFlagSeq = seq;
	let ok: boolean;
	try {
		await goto(target ?? '/');
		ok = true;
	} catch {
		ok = false;
	}
	// The workspace reads the flag when it starts; if we never got there (a
	// redirect, a refusal), it must not linger for a later, unrelated start.
	if (target && seq === navigationSeq && returnFlagSeq === seq) {
		const targetPath = new URL(target, CHECK_BASE).pathname;
		if (location.pathname !== targetPath) returnFlagSeq = null;
	}
	return ok;
}

/** Whether the current start of the cloud workspace is a return to a remembered page; clears it. */
export function consumeCloudReturnFlag(): boolean {
	const returned = returnFlagSeq !== null;
	returnFlagSeq = null;
	return returned;
}

/** Goes to the cloud entry page; a refused navigation is not an error here. */
export function gotoCloudEntry(): void {
	goto('/cloud').catch(() => {});
}
