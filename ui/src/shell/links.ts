/**
 * What a link in a note or in the interface is, and the one way external
 * links leave the app.
 */
import { invokeRaw, isDesktop } from '../desktop';
import { toastStore } from './toast-store';

export type LinkClass =
	| { kind: 'note-link'; noteId: string | null }
	| { kind: 'blocked'; href: string }
	| { kind: 'open-external'; href: string }
	| { kind: 'maybe-internal'; href: string };

/**
 * Browsers ignore C0 controls and spaces around an address and tabs and line
 * breaks inside it, so " java\nscript:" is still a script link; strip the
 * same way before looking at the scheme.
 */
export function stripLink(href: string): string {
	return href.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
}

/** Browsers also read "https:\\host" and "\\\\host" as web addresses; write them the usual way. */
function repairWebAddress(stripped: string): string {
	const scheme = /^(https?):[/\\]*/i.exec(stripped);
	if (scheme) return `${scheme[1]}://${stripped.slice(scheme[0].length)}`;
	return stripped.replace(/^[/\\]{2,}/, '//');
}

function isAbsoluteWebAddress(stripped: string): boolean {
	return /^(?:\/\/|https?:\/\/)/i.test(repairWebAddress(stripped));
}

export function classifyLink(href: string): LinkClass {
	const stripped = stripLink(href);
	if (/^note:\/\//i.test(stripped)) {
		const noteId = stripped.slice('note://'.length).trim();
		return { kind: 'note-link', noteId: noteId === '' ? null : noteId };
	}
	if (/^(?:file|ftp|javascript|data):/i.test(stripped)) return { kind: 'blocked', href: stripped };
	if (isAbsoluteWebAddress(stripped) || /^(?:mailto|tel):/i.test(stripped)) {
		return { kind: 'open-external', href: stripped };
	}
	return { kind: 'maybe-internal', href: stripped };
}

/** The address as the system browser should get it: repaired, with a scheme, the scheme in lower case. */
export function normalizeExternalUrl(href: string): string {
	let url = repairWebAddress(stripLink(href));
	if (url.startsWith('//')) url = `https:${url}`;
	return url.replace(/^[a-z][a-z0-9+.-]*:/i, (scheme) => scheme.toLowerCase());
}

/** Whether the link points into the vault relative to the note (not a web address, fragment or scheme). */
export function isRelativeLink(href: string): boolean {
	if (href === '' || href.startsWith('#')) return false;
	return !/^(?:https?:\/\/|mailto:|tel:|ftp:\/\/|file:\/\/|note:\/\/|javascript:)/i.test(href);
}

const OPEN_FAILED = 'Failed to open the link. Please try again.';

/** Desktop: the system browser. Web: a new browsing context without opener or referrer. */
export async function openExternalLink(href: string): Promise<void> {
	const url = normalizeExternalUrl(href);
	if (isDesktop()) {
		try {
			await invokeRaw('plugin:opener|open_url', { url });
		} catch (error) {
			console.error('[links] Failed to open in system browser:', error);
			toastStore.error(OPEN_FAILED);
		}
		return;
	}
	try {
		window.open(url, '_blank', 'noopener,noreferrer');
	} catch (error) {
		console.error('[links] Failed to open in a new tab:', error);
		toastStore.error(OPEN_FAILED);
	}
}

/** Opens a link where it belongs; true when it went to the system browser rather than this page. */
export function openLinkInPlace(href: string): boolean {
	if (isDesktop()) {
		void openExternalLink(href);
		return true;
	}
	window.location.assign(href);
	return false;
}

/**
 * The public site's address, without a trailing slash, from which the app
 * builds links to its own public pages. Deployment configuration
 * (VITE_PELLIMAR_SITE_ORIGIN); empty means this origin.
 */
export const siteOrigin: string = String(import.meta.env.VITE_PELLIMAR_SITE_ORIGIN ?? '').replace(/\/+$/, '');
