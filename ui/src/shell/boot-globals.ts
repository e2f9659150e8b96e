/**
 * Functions the boot page (app.html) defines before any module loads. The
 * two `__pwa` ones exist only in the web edition; test before calling.
 */
declare global {
	interface Window {
		/** Fades out and removes the boot splash; harmless to call twice. */
		__plHideSplash?: () => void;
		/** Cancels the loading failsafe and hides its overlay. */
		__pwaSignalReady?: () => void;
		/** Unregisters service workers, deletes all caches and reloads. */
		__pwaClearCacheAndReload?: () => void;
	}
}

export {};
