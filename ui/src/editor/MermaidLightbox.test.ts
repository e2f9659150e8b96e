import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import MermaidLightbox from './MermaidLightbox.svelte';
import { createLightboxStore } from './diagram-layout';

const settle = async () => {
	for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
	flushSync();
};

afterEach(() => {
	document.body.replaceChildren();
	document.body.removeAttribute('style');
});

describe('MermaidLightbox', () => {
	it('shows a clone of the target, zooms, and gives focus back on Escape', async () => {
		const store = createLightboxStore();
		const opener = document.createElement('button');
		const target = document.createElement('span');
		target.textContent = '<b>not markup</b>';
		document.body.append(opener, target);
		opener.focus();
		const component = mount(MermaidLightbox, { target: document.body, props: { store } });
		store.open(target, 'Chart');
		await settle();
		const dialog = document.querySelector('[role="dialog"]');
		expect(dialog?.getAttribute('aria-label')).toBe('Chart — zoom and pan');
		const clone = document.querySelector('.pl-lightbox-content > span');
		expect(clone).not.toBe(target);
		expect(clone?.textContent).toBe('<b>not markup</b>');
		expect(clone?.querySelector('b')).toBeNull();
		expect(document.activeElement?.getAttribute('aria-label')).toBe('Close');
		expect(document.body.style.overflow).toBe('hidden');
		const percent = () => Number.parseInt(document.querySelector('.pl-lightbox-zoom')?.textContent ?? '', 10);
		const before = percent();
		document.querySelector<HTMLButtonElement>('button[aria-label="Zoom in"]')?.click();
		flushSync();
		expect(percent()).toBe(Math.round(Math.min(6, (before / 100) * 1.25) * 100));
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		await settle();
		expect(document.querySelector('[role="dialog"]')).toBeNull();
		expect(document.activeElement).toBe(opener);
		expect(document.body.style.overflow).not.toBe('hidden');
		unmount(component);
	});
});

describe('MermaidLightbox, mounted twice', () => {
	it('opens one dialog for one store', async () => {
		const store = createLightboxStore();
		const a = mount(MermaidLightbox, { target: document.body, props: { store } });
		const b = mount(MermaidLightbox, { target: document.body, props: { store } });
		const target = document.createElement('div');
		document.body.append(target);
		store.open(target);
		await settle();
		expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
		store.close();
		unmount(a);
		unmount(b);
	});
});

describe('MermaidLightbox, when the answering one goes', () => {
	it('lets the next mounted one answer', async () => {
		const store = createLightboxStore();
		const a = mount(MermaidLightbox, { target: document.body, props: { store } });
		const b = mount(MermaidLightbox, { target: document.body, props: { store } });
		unmount(a);
		await settle();
		const target = document.createElement('div');
		document.body.append(target);
		store.open(target);
		await settle();
		expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
		store.close();
		unmount(b);
	});
});
