import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost } from '$testing/fake-host';
import { loadWindowApi } from '../desktop';
import { createThemeStore, THEME_COLORS } from './theme-store';

// A prefers-color-scheme query whose answer the test flips.
let systemDark = false;
const changeListeners = new Set<() => void>();
function setSystemDark(dark: boolean) {
	systemDark = dark;
	for (const listener of changeListeners) listener();
}

beforeEach(() => {
	systemDark = false;
	changeListeners.clear();
	vi.spyOn(window, 'matchMedia').mockImplementation(
		(query) =>
			({
				media: query,
				get matches() {
					return systemDark;
				},
				addEventListener: (_type: string, listener: () => void) => changeListeners.add(listener)
			}) as unknown as MediaQueryList
	);
	document.head.innerHTML = '<meta name="theme-color" content="">';
	document.documentElement.className = '';
});

afterEach(() => localStorage.clear());

const look = () => [
	document.documentElement.classList.contains('dark') ? 'dark' : 'light',
	document.querySelector('meta[name="theme-color"]')?.getAttribute('content')
];

describe('themeStore', () => {
	it.each([
		[null, 'system'],
		['dark', 'dark'],
		['light', 'light'],
		['Dark', 'system'],
		['auto', 'system']
	])('stored %s starts as %s', (stored, expected) => {
		if (stored !== null) localStorage.setItem('theme', stored);
		expect(get(createThemeStore())).toBe(expected);
	});

	it('follows a system switch only while the choice is "system"', () => {
		const store = createThemeStore();
		store.init();
		expect(look()).toEqual(['light', THEME_COLORS.light]);
		setSystemDark(true);
		expect(look()).toEqual(['dark', THEME_COLORS.dark]);

		store.set('light');
		setSystemDark(false);
		setSystemDark(true);
		expect(look()).toEqual(['light', THEME_COLORS.light]);
		expect(localStorage.getItem('theme')).toBe('light');
	});

	it('cycle goes system → light → dark → system; toggle flips the resolved theme', () => {
		const store = createThemeStore();
		const seen: string[] = [];
		store.subscribe((choice) => seen.push(choice));
		store.cycle();
		store.cycle();
		store.cycle();
		setSystemDark(true);
		store.toggle();
		expect(seen).toEqual(['system', 'light', 'dark', 'system', 'light']);
	});

	it('on the desktop leaves the native window in the last choice after rapid cycling', async () => {
		const host = installFakeHost({ commands: { 'plugin:window|set_theme': () => null } });
		const store = createThemeStore();
		store.init();
		store.cycle();
		store.cycle();
		store.cycle();
		// Every request above waits on this same load, and was queued before us.
		await loadWindowApi();
		expect(host.calls).toEqual([{ command: 'plugin:window|set_theme', args: { value: null } }]);
	});
});
