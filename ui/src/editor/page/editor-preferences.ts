/** The editor page's stored preferences. Storage failures (private mode, quota) fall back to defaults. */

export const FONT_SIZE_KEY = 'prompt-editor-font-size';
export const TOOLBAR_HIDDEN_KEY = 'prompt-editor-toolbar-hidden';
export const VERSION_SIDEBAR_OPEN_KEY = 'prompt-editor-version-sidebar-open';
export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 28;

function read(key: string): string | null {
	try {
		return localStorage.getItem(key);
	} catch {
		return null;
	}
}

function write(key: string, value: string): void {
	try {
		localStorage.setItem(key, value);
	} catch {
		// A preference that cannot be stored lasts for this session only.
	}
}

export function defaultFontSize(windowWidth: number): number {
	return windowWidth < 768 ? 18 : 19;
}

export function clampFontSize(size: number): number {
	return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(size)));
}

export const editorPreferences = {
	fontSize(windowWidth: number): number {
		const stored = Number(read(FONT_SIZE_KEY));
		return Number.isFinite(stored) && stored > 0 ? clampFontSize(stored) : defaultFontSize(windowWidth);
	},
	setFontSize(size: number): number {
		const next = clampFontSize(size);
		write(FONT_SIZE_KEY, String(next));
		return next;
	},
	toolbarHidden: (): boolean => read(TOOLBAR_HIDDEN_KEY) === 'true',
	setToolbarHidden: (hidden: boolean) => write(TOOLBAR_HIDDEN_KEY, String(hidden)),
	versionSidebarOpen: (): boolean | null => {
		const value = read(VERSION_SIDEBAR_OPEN_KEY);
		return value === null ? null : value === 'true';
	},
	setVersionSidebarOpen: (open: boolean) => write(VERSION_SIDEBAR_OPEN_KEY, String(open))
};
