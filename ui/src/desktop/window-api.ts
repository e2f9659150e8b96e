/**
 * Native window helpers shared by the theme, the close guard, the menus and
 * the file-open and deep-link intakes. The window interface is loaded once, on
 * first use; a failed load is forgotten so the next call tries again.
 */
import type { NativeTheme, WindowApi } from './window-commands';

export type { NativeTheme, WindowApi } from './window-commands';

const TAG = '[window-api]';

export interface WindowHelpers {
	loadWindowApi(): Promise<WindowApi>;
	/** Loads the interface ahead of need; never rejects. */
	preloadWindowApi(): Promise<void>;
	/** Never rejects; a failure is a console warning. */
	focusWindow(): Promise<void>;
	/** The last call wins: a call overtaken while the interface loads does nothing. Never rejects. */
	setNativeWindowTheme(theme: NativeTheme): Promise<void>;
}

export function createWindowHelpers(load: () => Promise<WindowApi>): WindowHelpers {
	let cached: Promise<WindowApi> | null = null;
	let themeRequest = 0;

	function loadWindowApi(): Promise<WindowApi> {
		if (!cached) {
			const attempt = load().catch((error: unknown) => {
				if (cached === attempt) cached = null;
				throw error;
			});
			cached = attempt;
		}
		return cached;
	}

	return {
		loadWindowApi,
		async preloadWindowApi() {
			try {
				await loadWindowApi();
			} catch (error) {
				console.warn(`${TAG} preloadWindowApi failed:`, error);
			}
		},
		async focusWindow() {
			try {
				await (await loadWindowApi()).setFocus();
			} catch (error) {
				console.warn(`${TAG} focusWindow failed:`, error);
			}
		},
		async setNativeWindowTheme(theme) {
			const request = ++themeRequest;
			try {
				const api = await loadWindowApi();
				if (request !== themeRequest) return;
				await api.setTheme(theme);
			} catch (error) {
				console.warn(`${TAG} setNativeWindowTheme failed:`, error);
			}
		}
	};
}

const helpers = createWindowHelpers(async () => (await import('./window-commands')).windowApi);

export const { loadWindowApi, preloadWindowApi, focusWindow, setNativeWindowTheme } = helpers;
