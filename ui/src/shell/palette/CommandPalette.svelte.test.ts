import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { uiStore } from '../ui-store';
import CommandPalette from './CommandPalette.svelte';

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
	uiStore.closeCommandPalette();
	flushSync();
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
});

async function openPalette() {
	const before = document.createElement('button');
	document.body.append(before);
	before.focus();
	component = mount(CommandPalette, { target: document.body });
	uiStore.openCommandPalette();
	flushSync();
	await tick();
	const input = document.querySelector<HTMLInputElement>('[data-testid="command-palette-input"]') as HTMLInputElement;
	const key = (name: string) => {
		const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
		input.dispatchEvent(event);
		flushSync();
		return event.defaultPrevented;
	};
	const selected = () => document.querySelector('[aria-selected="true"]')?.id;
	return { before, input, key, selected };
}

describe('the command palette', () => {
	it('moves its selection within the list by keys, keeps Tab, and gives focus back when closed', async () => {
		const { before, input, key, selected } = await openPalette();
		expect(document.activeElement).toBe(input);
		expect(selected()).toBe('cmdk-item-0');
		key('ArrowUp');
		expect(selected()).toBe('cmdk-item-0');
		key('End');
		expect(selected()).toBe('cmdk-item-5');
		key('ArrowDown');
		expect(selected()).toBe('cmdk-item-5');
		key('Home');
		key('ArrowDown');
		expect(selected()).toBe('cmdk-item-1');
		expect(key('Tab')).toBe(true);
		expect(document.querySelectorAll('.palette-group')[0]?.textContent).toBe('Actions');
		key('Escape');
		expect(document.querySelector('[data-testid="command-palette"]')).toBeNull();
		expect(document.activeElement).toBe(before);
	});

	it('starts a new query at the top of what matches', async () => {
		const { input, key, selected } = await openPalette();
		key('End');
		input.value = 'theme';
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect([...document.querySelectorAll('[data-testid="command-palette-item"]')].map((i) => i.textContent?.trim())).toEqual(['Toggle theme']);
		expect(selected()).toBe('cmdk-item-0');
	});
});
