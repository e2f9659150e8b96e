/**
 * What the root layout does when it mounts, in this order: hide the splash,
 * the interface zoom, the sign-in store, the theme, the file-drop guard, the
 * policy-violation reporter, the zoom keys; on the desktop then the intake of
 * files opened from the system and the native menus, each on its own; then
 * tell the boot page the app is ready and tidy the address. The window's close listener is installed by the
 * editor page, the first page with anything to save.
 */
import { replaceState } from '$app/navigation';
import { page } from '$app/state';
import { auth } from '../cloud';
import { installCspViolationLogger, isDesktop } from '../desktop';
import { cleanedAddress } from './address-cleanup';
import { startDesktopBoot } from './desktop-boot';
import { unregisterServiceWorkers } from './cache-reset';
import { installFileDropGuard } from './drop-guard';
import { applyStoredZoom, installZoomShortcuts } from './interface-zoom';
import { themeStore } from './theme-store';
import './boot-globals';

function isLocalHost(): boolean {
	return location.hostname === 'localhost' || location.hostname === '127.0.0.1';
}

function cleanAddressBar(now: number): void {
	const cleaned = cleanedAddress(new URL(location.href), now);
	if (!cleaned) return;
	try {
		replaceState(cleaned, page.state);
	} catch {
		// Before the router runs (or without one) the plain history call keeps the router's own state.
		history.replaceState(history.state, '', cleaned);
	}
}

/** Runs the start-up steps; returns the teardown. */
export function startShell(now: number = Date.now()): () => void {
	window.__plHideSplash?.();
	applyStoredZoom();
	void auth.initialize();
	themeStore.init();
	const removeDropGuard = installFileDropGuard();
	if (isDesktop()) installCspViolationLogger();
	const removeZoomShortcuts = installZoomShortcuts();
	const desktopBoot = isDesktop() ? startDesktopBoot() : null;

	window.__pwaSignalReady?.();
	cleanAddressBar(now);
	// The desktop page's origin is localhost: no service worker belongs there,
	// and one left from a development session would serve stale code.
	if (isLocalHost()) void unregisterServiceWorkers();

	return () => {
		desktopBoot?.destroy();
		removeZoomShortcuts();
		removeDropGuard();
	};
}
