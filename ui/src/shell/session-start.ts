/**
 * The root layout's session services: the crash-loop check while the layout
 * is created (before anything reopens the crashing page), then at mount the
 * diagnostics session, the breaker's notice and the online reactions.
 */
import { get } from 'svelte/store';
import { auth } from '../cloud';
import { isDesktop, listen } from '../desktop/bridge';
import { CLOSE_REQUESTED_EVENT } from '../desktop/close-request';
import { CRASH_LOOP_HOME, CRASH_LOOP_MESSAGE, crashLoopBreaker } from './crash-loop';
import { startOnlineReactions } from './online';
import { createBrowserDiagnostics } from './pwa-diagnostics';
import { toastStore } from './toast-store';

export const pwaDiagnostics = createBrowserDiagnostics(() => crashLoopBreaker.hasFired());

/**
 * Counts this start against a crash loop. Null when the page may show at once;
 * else a promise that answers whether to open the home route instead (when the
 * breaker fired on home itself, the notice shows here and the page stays).
 */
export function checkCrashLoopAtStart(path: string, now = Date.now()): Promise<boolean> | null {
	const answer = crashLoopBreaker.checkCrashLoop(path, now);
	if (answer === false) return null;
	return answer.then((fired) => {
		if (!fired || path !== CRASH_LOOP_HOME) return fired;
		showCrashLoopNotice(true);
		return false;
	});
}

function showCrashLoopNotice(firedHere = false): void {
	if (crashLoopBreaker.takeCrashLoopNotice(firedHere)) toastStore.warning(CRASH_LOOP_MESSAGE, 0, 'crash-loop-breaker');
}

/** Starts the diagnostics session, shows a pending crash-loop notice once; returns the teardown. */
export function startSessionServices(): () => void {
	pwaDiagnostics.initialize();
	showCrashLoopNotice();
	const stopOnline = startOnlineReactions({
		target: window,
		signedIn: () => get(auth).user !== null,
		// This build keeps no queue of cloud writes to replay.
		processQueue: null,
		notify: (kind, message, duration) => void toastStore[kind](message, duration),
		wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
		log: (...args) => console.info(...args)
	});
	// A close the host asked for is a lifecycle event like any other: not a crash.
	const stopClose = isDesktop() ? listen(CLOSE_REQUESTED_EVENT, () => pwaDiagnostics.markCloseRequested()) : () => {};
	return () => {
		stopClose();
		stopOnline();
		pwaDiagnostics.destroy();
	};
}

export const isCrashLoopBreakerActive = (): boolean => crashLoopBreaker.isCrashLoopBreakerActive();
