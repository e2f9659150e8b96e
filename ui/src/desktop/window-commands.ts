/**
 * The shell's window and web-view operations, as host plug-in commands. This
 * module is loaded on first use through `loadWindowApi` (window-api.ts); call
 * the helpers there rather than importing it directly.
 */
import { invokeRaw } from './bridge';

/** A native window appearance; null follows the system. */
export type NativeTheme = 'light' | 'dark' | null;

export interface WindowApi {
	/** Sets the main window's appearance; rejects with the host's error. */
	setTheme(theme: NativeTheme): Promise<void>;
	/** Brings the main window to the front and gives it focus. */
	setFocus(): Promise<void>;
	/** Sets the main web view's own zoom factor. */
	setWebviewZoom(factor: number): Promise<void>;
}

export const windowApi: WindowApi = {
	async setTheme(theme) {
		await invokeRaw('plugin:window|set_theme', { value: theme });
	},
	async setFocus() {
		await invokeRaw('plugin:window|set_focus', {});
	},
	async setWebviewZoom(factor) {
		await invokeRaw('plugin:webview|set_webview_zoom', { value: factor });
	}
};
