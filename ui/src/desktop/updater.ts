/**
 * Update checks in the page: at boot, every 15 minutes once the last check
 * is 4 hours old, and on focus once it is an hour old. A found update is
 * downloaded (and verified by the host) at once; the pill then offers the
 * restart. Concurrent callers share one check and one apply.
 */
import { writable, type Readable } from 'svelte/store';

export const UPDATE_CHECK_DEADLINE_MS = 60_000;
export const UPDATE_DOWNLOAD_DEADLINE_MS = 900_000;
export const UPDATE_CHECK_TICK_MS = 900_000;
export const UPDATE_CHECK_INTERVAL_MS = 14_400 * 1000;
export const UPDATE_CHECK_FOCUS_MIN_AGE_MS = 3600 * 1000;
export const UPDATE_FAILURE_REPORT_INTERVAL_MS = 1440 * 60 * 1000;
const LOG_DEADLINE_MS = 5000;

export type CheckOutcome = 'update-ready' | 'up-to-date' | 'failed';

export interface UpdateHandle {
	version: string;
}

/** The host's updater plug-in and the page's surroundings; tests replace them. */
export interface UpdaterDeps {
	check(timeoutMs: number): Promise<UpdateHandle | null>;
	download(update: UpdateHandle, timeoutMs: number): Promise<void>;
	install(update: UpdateHandle): Promise<void>;
	close(update: UpdateHandle): Promise<void>;
	logEvent(event: 'downloaded' | 'applying', version: string): Promise<void>;
	restart(): Promise<void>;
	report(tag: string, error: unknown): void;
	now(): number;
	setTimer(run: () => void, ms: number): () => void;
	onFocus(run: () => void): () => void;
	setDeadline(run: () => void, ms: number): () => void;
}

export function withDeadline<T>(promise: Promise<T>, ms: number, label: string, deps: Pick<UpdaterDeps, 'setDeadline'>): Promise<T> {
	let clear = () => {};
	const timer = new Promise<never>((_, reject) => {
		clear = deps.setDeadline(() => reject(new Error(`updater: ${label} did not settle within ${ms}ms`)), ms);
	});
	return Promise.race([promise, timer]).finally(() => clear());
}

export interface DesktopUpdater {
	updateReady: Readable<string | null>;
	checkForDesktopUpdate(): Promise<CheckOutcome>;
	startDesktopUpdateChecks(): () => void;
	applyDesktopUpdate(): Promise<void>;
}

export const NOTHING_DOWNLOADED = 'applyDesktopUpdate called with nothing downloaded — checkForDesktopUpdate must resolve an update first';

export function createDesktopUpdater(deps: UpdaterDeps): DesktopUpdater {
	const updateReady = writable<string | null>(null);
	let downloaded: UpdateHandle | null = null;
	let installed = false;
	let applying: Promise<void> | null = null;
	let lastCheckAt: number | null = null;
	let checking: Promise<CheckOutcome> | null = null;
	let lastReportAt: number | null = null;
	let stopPeriodic: (() => void) | null = null;

	function shouldReportFailure(): boolean {
		const now = deps.now();
		if (lastReportAt !== null && now - lastReportAt < UPDATE_FAILURE_REPORT_INTERVAL_MS) return false;
		lastReportAt = now;
		return true;
	}

	async function logUpdateEvent(event: 'downloaded' | 'applying', version: string): Promise<void> {
		try {
			await withDeadline(deps.logEvent(event, version), LOG_DEADLINE_MS, 'log', deps).catch((error: unknown) => {
				throw error instanceof Error && error.message.startsWith('updater: log')
					? new Error(`logUpdateEvent: IPC did not settle within ${LOG_DEADLINE_MS}ms`)
					: error;
			});
		} catch (error) {
			deps.report('updater-log', error);
		}
	}

	async function runCheck(): Promise<CheckOutcome> {
		let update: UpdateHandle | null = null;
		let kept = false;
		try {
			update = await withDeadline(deps.check(UPDATE_CHECK_DEADLINE_MS), UPDATE_CHECK_DEADLINE_MS, 'check', deps);
			if (update === null) {
				console.debug('[updater] Up to date');
				return 'up-to-date';
			}
			await withDeadline(deps.download(update, UPDATE_DOWNLOAD_DEADLINE_MS), UPDATE_DOWNLOAD_DEADLINE_MS, 'download', deps);
			await logUpdateEvent('downloaded', update.version);
			downloaded = update;
			kept = true;
			updateReady.set(update.version);
			return 'update-ready';
		} catch (error) {
			if (update !== null && !kept) await deps.close(update).catch(() => undefined);
			if (shouldReportFailure()) deps.report('updater', error);
			return 'failed';
		}
	}

	function checkForDesktopUpdate(): Promise<CheckOutcome> {
		if (downloaded !== null) return Promise.resolve('update-ready');
		if (checking !== null) return checking;
		lastCheckAt = deps.now();
		checking = runCheck().finally(() => (checking = null));
		return checking;
	}

	function checkIfDue(minAgeMs: number): void {
		if (lastCheckAt !== null && deps.now() - lastCheckAt < minAgeMs) return;
		void checkForDesktopUpdate().catch(() => undefined);
	}

	return {
		updateReady: { subscribe: updateReady.subscribe },
		checkForDesktopUpdate,
		startDesktopUpdateChecks() {
			if (stopPeriodic !== null) return stopPeriodic;
			const stopTimer = deps.setTimer(() => checkIfDue(UPDATE_CHECK_INTERVAL_MS), UPDATE_CHECK_TICK_MS);
			const stopFocus = deps.onFocus(() => checkIfDue(UPDATE_CHECK_FOCUS_MIN_AGE_MS));
			const stop = () => {
				stopTimer();
				stopFocus();
				if (stopPeriodic === stop) stopPeriodic = null;
			};
			stopPeriodic = stop;
			return stop;
		},
		applyDesktopUpdate() {
			const update = downloaded;
			if (update === null) return Promise.reject(new Error(NOTHING_DOWNLOADED));
			if (applying !== null) return applying;
			applying = (async () => {
				if (!installed) {
					await logUpdateEvent('applying', update.version);
					await deps.install(update);
					installed = true;
				}
				await deps.restart();
			})().finally(() => (applying = null));
			return applying;
		}
	};
}
