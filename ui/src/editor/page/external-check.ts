/**
 * Looks for changes another program made to the open file: every few
 * seconds while no folder watch covers it, and at once when the window gains
 * focus or the page becomes visible again. One check runs at a time; what a
 * check does with a change (follow it, or raise the conflict) is the store's
 * decision.
 */

export const EXTERNAL_CHECK_INTERVAL_MS = 5000;

export interface OpenFileWatcherOptions {
	check: () => Promise<unknown>;
	/** True while a running folder watch reports the file's changes: the timer's checks are skipped then. */
	watched?: () => Promise<boolean>;
	intervalMs?: number;
	/** Where focus and visibility come from; the page's window and document by default. */
	target?: Pick<Window, 'addEventListener' | 'removeEventListener' | 'setInterval' | 'clearInterval'>;
	doc?: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
	log?: (message: string, ...details: unknown[]) => void;
}

export interface OpenFileWatcher {
	start(): void;
	stop(): void;
	/** Runs a check now (joins one under way). */
	checkNow(): Promise<void>;
}

export function createOpenFileWatcher(options: OpenFileWatcherOptions): OpenFileWatcher {
	const target = options.target ?? window;
	const doc = options.doc ?? document;
	const log = options.log ?? ((message: string, ...details: unknown[]) => console.info(`[FileWatcher] ${message}`, ...details));
	let timer: number | null = null;
	let running: Promise<void> | null = null;

	function checkNow(): Promise<void> {
		if (running !== null) return running;
		running = options
			.check()
			.then(() => {})
			.catch((error: unknown) => log('Error checking for changes:', error instanceof Error ? error.message : String(error)))
			.finally(() => (running = null));
		return running;
	}
	const onFocus = () => void checkNow();
	const onTick = () => {
		if (options.watched === undefined) return void checkNow();
		void options
			.watched()
			.catch(() => false)
			.then((covered) => {
				if (!covered && timer !== null) void checkNow();
			});
	};
	const onVisible = () => {
		if (doc.visibilityState === 'visible') void checkNow();
	};

	return {
		checkNow,
		start() {
			if (timer !== null) return;
			log('Started watching for changes');
			timer = target.setInterval(onTick, options.intervalMs ?? EXTERNAL_CHECK_INTERVAL_MS);
			target.addEventListener('focus', onFocus);
			doc.addEventListener('visibilitychange', onVisible);
		},
		stop() {
			if (timer === null) return;
			target.clearInterval(timer);
			timer = null;
			target.removeEventListener('focus', onFocus);
			doc.removeEventListener('visibilitychange', onVisible);
			log('Stopped watching');
		}
	};
}
