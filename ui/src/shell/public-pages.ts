/**
 * Which routes anyone may see without signing in, and whether a sign-in
 * session is stored. The web edition uses both to decide what to show
 * (update notices, the signed-out landing page).
 */

/** The slugs the `/[guide=guide]` route accepts. */
export const GUIDE_SLUGS: readonly string[] = [
	'markdown-viewer-mac',
	'markdown-viewer-windows',
	'how-to-open-md-file',
	'default-app-for-md-files'
];

/** Route ids (as in the routes folder) of the public pages. */
export const PUBLIC_ROUTE_IDS: readonly string[] = [
	'/docs/[[slug]]',
	'/pricing',
	'/[guide=guide]',
	'/contact',
	'/download',
	'/privacy',
	'/terms',
	'/s/[id]',
	'/api',
	'/mcp'
];

const MATCHERS: Readonly<Record<string, readonly string[]>> = { guide: GUIDE_SLUGS };

function escapeRegExp(text: string): string {
	return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/** A pattern matching the addresses of a route id; layout groups take no place in the address. */
export function routeIdPattern(routeId: string, matchers = MATCHERS): RegExp {
	let source = '';
	for (const segment of routeId.split('/')) {
		if (segment === '' || segment.startsWith('(')) continue;
		const optional = /^\[\[[^\]]+\]\]$/.exec(segment);
		const matched = /^\[([^=\]]+)=([^\]]+)\]$/.exec(segment);
		if (optional) {
			source += '(?:/[^/]+)?';
		} else if (matched) {
			const accepted = matchers[matched[2] ?? ''];
			source += accepted ? `/(?:${accepted.map(escapeRegExp).join('|')})` : '/(?!)';
		} else if (/^\[[^\]]+\]$/.test(segment)) {
			source += '/[^/]+';
		} else {
			source += `/${escapeRegExp(segment)}`;
		}
	}
	return new RegExp(`^${source}/?$`);
}

const PUBLIC_PATTERNS = PUBLIC_ROUTE_IDS.map((id) => routeIdPattern(id));

/** Decodes a pathname but keeps an encoded percent sign encoded, as the router does. */
function decodePathname(pathname: string): string {
	return pathname.split('%25').map(decodeURI).join('%25');
}

export function isPublicPage(pathname: string): boolean {
	let decoded: string;
	try {
		decoded = decodePathname(pathname);
	} catch {
		return false;
	}
	return PUBLIC_PATTERNS.some((pattern) => pattern.test(decoded));
}

const SESSION_KEY = /^sb-.*-auth-token$/;

/** True when local storage holds a sign-in session; unreadable storage holds none. */
export function hasPersistedSession(): boolean {
	try {
		for (let i = 0; i < localStorage.length; i++) {
			const key = localStorage.key(i);
			if (key !== null && SESSION_KEY.test(key)) return true;
		}
	} catch {
		// Blocked storage counts as signed out.
	}
	return false;
}
