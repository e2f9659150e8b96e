import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { installFakeHost } from '$testing/fake-host';
import Layout from './+layout.svelte';

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
});

afterEach(() => {
	vi.useRealTimers();
	document.body.innerHTML = '';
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

	const unmountFirst = mountLayout();
	expect(document.getElementById('child')?.textContent).toBe('start');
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
});
