/**
 * Run-time platform probes. `isDesktop` says whether the host bridge exists;
 * the others say which operating system the page runs on, which decides the
 * wording the interface uses for the file manager and the trash.
 */
import { isDesktop } from '../desktop';

export { isDesktop };

/**
 * True in the desktop build. It turns off server rendering (the desktop page
 * renders only in the client) and enables the desktop redirect of `/`. A web
 * build sets VITE_PELLIMAR_EDITION=web.
 */
export const DESKTOP_SHELL: boolean = import.meta.env.VITE_PELLIMAR_EDITION !== 'web';

interface UserAgentData {
	platform?: string;
}

function userAgentPlatform(): string | undefined {
	if (typeof navigator === 'undefined') return undefined;
	const data = (navigator as Navigator & { userAgentData?: UserAgentData }).userAgentData;
	return typeof data?.platform === 'string' && data.platform !== '' ? data.platform : undefined;
}

/** The host's own answer when it gave one, else what the browser says. */
export function isWindows(): boolean {
	if (typeof window !== 'undefined' && typeof window.__PL_IS_WINDOWS__ === 'boolean') {
		return window.__PL_IS_WINDOWS__;
	}
	if (typeof navigator === 'undefined') return false;
	return userAgentPlatform() === 'Windows' || navigator.userAgent.includes('Windows NT');
}

export function isMac(): boolean {
	if (isWindows() || typeof navigator === 'undefined') return false;
	const platform = navigator.platform || userAgentPlatform();
	if (platform) return /mac/i.test(platform);
	return navigator.userAgent.includes('Mac OS X');
}

/** Linux desktops, not Android (whose browsers also report Linux). */
export function isLinux(): boolean {
	if (isWindows() || isMac() || typeof navigator === 'undefined') return false;
	if (/android/i.test(navigator.userAgent)) return false;
	const platform = navigator.platform || userAgentPlatform() || navigator.userAgent;
	return /linux/i.test(platform);
}

/** What the user calls the system file manager. */
export function fileManagerName(): string {
	if (isWindows()) return 'File Explorer';
	if (isMac()) return 'Finder';
	return 'Files';
}

/** What the user calls the place deleted files go. */
export function trashName(): string {
	return isWindows() ? 'Recycle Bin' : 'Trash';
}
