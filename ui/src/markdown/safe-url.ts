/** Link destinations the editor will turn into real links; anything else shows as its text. */

export const SAFE_URL_SCHEMES = [
	'http',
	'https',
	'ftp',
	'ftps',
	'mailto',
	'tel',
	'callto',
	'sms',
	'cid',
	'xmpp',
	'note'
] as const;

// Characters a browser ignores inside a scheme, so "java\tscript:" is still javascript.
const IGNORED_IN_SCHEME = /[\u0000-\u0020\u00A0\u1680\u180E\u2000-\u2029\u205F\u3000]/g;
const SAFE_DESTINATION = new RegExp(
	`^(?:(?:${SAFE_URL_SCHEMES.join('|')}):|[^a-z]|[a-z0-9+.-]+(?:[^a-z+.-:]|$))`,
	'i'
);

/** True for a relative destination or one with a scheme from `SAFE_URL_SCHEMES`. */
export function isSafeDestination(destination: string): boolean {
	const colon = destination.indexOf(':');
	if (colon < 0) return true;
	const before = destination.slice(0, colon);
	if (/[/?#]/.test(before)) return true;
	return SAFE_DESTINATION.test(destination.replace(IGNORED_IN_SCHEME, ''));
}
