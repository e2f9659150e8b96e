import { DESKTOP_SHELL } from './platform';

let redirected = false;

/**
 * The desktop app opens on the local files, not the home page: true for the
 * first visit of `/` in a page session of the desktop build, false after.
 */
export function takeDesktopRedirect(): boolean {
	if (!DESKTOP_SHELL || redirected) return false;
	redirected = true;
	return true;
}
