/**
 * The single owner of the light/dark/system choice. The boot page applies
 * the same rule before the first paint; this store keeps it applied, follows
 * the system while "system" is chosen, and matches the native window.
 */
import { writable, type Readable } from 'svelte/store';
import { isDesktop, setNativeWindowTheme } from '../desktop';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

const KEY = 'theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The theme-color of each appearance; the same values as the boot page's `--bg`. */
export const THEME_COLORS: Readonly<Record<ResolvedTheme, string>> = { light: '#f5f6f1', dark: '#121417' };

export function readThemeChoice(): ThemeChoice {
	try {
		const stored = localStorage.getItem(KEY);
		return stored === 'light' || stored === 'dark' ? stored : 'system';
	} catch {
		return 'system';
	}
}

function darkQuery(): MediaQueryList | null {
	return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

export function resolveTheme(choice: ThemeChoice, systemPrefersDark = darkQuery()?.matches ?? false): ResolvedTheme {
	if (choice !== 'system') return choice;
	return systemPrefersDark ? 'dark' : 'light';
}

export interface ThemeStore extends Readable<ThemeChoice> {
	set(choice: ThemeChoice): void;
	/** system → light → dark → system. */
	cycle(): void;
	/** To light when the resolved theme is dark, else to dark. */
	toggle(): void;
	/** Applies the current choice; the first call also starts following the system. */
	init(): void;
}

const NEXT: Readonly<Record<ThemeChoice, ThemeChoice>> = { system: 'light', light: 'dark', dark: 'system' };

export function applyTheme(choice: ThemeChoice): void {
	if (typeof document === 'undefined') return;
	const resolved = resolveTheme(choice);
	document.documentElement.classList.toggle('dark', resolved === 'dark');
	document.querySelector('meta[name="theme-color"]')?.setAttribute('content', THEME_COLORS[resolved]);
	if (isDesktop()) void setNativeWindowTheme(choice === 'system' ? null : resolved);
}

export function createThemeStore(): ThemeStore {
	let choice = readThemeChoice();
	const store = writable<ThemeChoice>(choice);
	let following = false;

	function set(next: ThemeChoice): void {
		choice = next;
		store.set(next);
		try {
			localStorage.setItem(KEY, next);
		} catch {
			// The choice still applies for this session.
		}
		applyTheme(next);
	}

	return {
		subscribe: store.subscribe,
		set,
		cycle: () => set(NEXT[choice]),
		toggle: () => set(resolveTheme(choice) === 'dark' ? 'light' : 'dark'),
		init() {
			applyTheme(choice);
			if (following) return;
			following = true;
			darkQuery()?.addEventListener('change', () => {
				if (choice === 'system') applyTheme('system');
			});
		}
	};
}

export const themeStore: ThemeStore = createThemeStore();
