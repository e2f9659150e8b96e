import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { installFakeHost } from '$testing/fake-host';

const navigation = vi.hoisted(() => ({
	beforeNavigate: vi.fn(),
	afterNavigate: vi.fn(),
	goto: vi.fn(async () => {}),
	replaceState: vi.fn()
}));
vi.mock('$app/navigation', () => navigation);
const pageState = vi.hoisted(() => ({ page: { url: new URL('app://localhost/edit'), status: 200, error: null, state: {} } }));
vi.mock('$app/state', () => pageState);

import Layout from './+layout.svelte';

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
});

afterEach(() => {
	vi.useRealTimers();
	document.body.innerHTML = '';
	document.documentElement.className = '';
	localStorage.clear();
	Reflect.deleteProperty(window, '__plHideSplash');
	Reflect.deleteProperty(window, '__pwaSignalReady');
	history.replaceState(null, '', '/');
});

function mountLayout() {
	const children = createRawSnippet(() => ({ render: () => '<p id="child">start</p>' }));
	const component = mount(Layout, { target: document.body, props: { children } });
	flushSync();
	return () => unmount(component);
}

function fileDrop(): boolean {
	const event = new Event('drop', { bubbles: true, cancelable: true });
	Object.defineProperty(event, 'dataTransfer', {
		value: { files: { length: 1 }, types: ['Files'], items: [{ kind: 'file' }], dropEffect: 'copy' }
	});
	document.body.dispatchEvent(event);
	return event.defaultPrevented;
}

it('guards file drops while mounted and signals first content once per page load', () => {
	installFakeHost();
	const signals = vi.fn();
	window.addEventListener('pl:first-content', signals);
	// The local workspace signals its own first content once its sidebar is drawn.
	const unmountWorkspace = mountLayout();
	vi.advanceTimersToNextFrame();
	vi.runOnlyPendingTimers();
	expect(signals).not.toHaveBeenCalled();
	unmountWorkspace();
	pageState.page.url = new URL('app://localhost/settings');

	const unmountFirst = mountLayout();
	expect(document.querySelector('[data-testid="app-root"] #child')?.textContent).toBe('start');
	expect(fileDrop()).toBe(true);
	expect(signals).not.toHaveBeenCalled();

	vi.advanceTimersToNextFrame();
	vi.runOnlyPendingTimers();
	expect(signals).toHaveBeenCalledTimes(1);

	unmountFirst();
	expect(fileDrop()).toBe(false);

	// A second mount in the same page load must not signal again.
	const unmountSecond = mountLayout();
	vi.advanceTimersToNextFrame();
	vi.runOnlyPendingTimers();
	expect(signals).toHaveBeenCalledTimes(1);
	unmountSecond();

	window.removeEventListener('pl:first-content', signals);
	pageState.page.url = new URL('app://localhost/edit');
});

it('on mount hides the splash first, applies the theme, signals ready and tidies the address', () => {
	const steps: string[] = [];
	window.__plHideSplash = () => steps.push(`splash (dark: ${document.documentElement.classList.contains('dark')})`);
	window.__pwaSignalReady = () => steps.push('ready');
	// No stored choice ("system"), with the system dark.
	vi.spyOn(window, 'matchMedia').mockImplementation(
		(query) => ({ media: query, matches: true, addEventListener: () => {} }) as unknown as MediaQueryList
	);
	history.replaceState(null, '', '/edit?_cleared=123&q=1');

	const unmountLayout = mountLayout();

	expect(steps).toEqual(['splash (dark: false)', 'ready']);
	expect(document.documentElement.classList.contains('dark')).toBe(true);
	expect(navigation.replaceState).toHaveBeenCalledWith(new URL('/edit?q=1', location.href), {});
	unmountLayout();
});
