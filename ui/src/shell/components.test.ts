import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ConfirmModal from './ConfirmModal.svelte';
import ThemeToggle from './ThemeToggle.svelte';
import { themeStore } from './theme-store';
import ToastHost from './ToastHost.svelte';
import { toastStore } from './toast-store';

afterEach(() => {
	toastStore.dismissAll();
	document.body.innerHTML = '';
});

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

function key(name: string): void {
	(document.activeElement ?? document.body).dispatchEvent(
		new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true })
	);
}

describe('ConfirmModal', () => {
	async function open(props: { dangerous?: boolean } = {}) {
		const opener = document.createElement('button');
		opener.id = 'opener';
		document.body.append(opener);
		opener.focus();
		const onConfirm = vi.fn();
		const onCancel = vi.fn();
		const component = mount(ConfirmModal, {
			target: document.body,
			props: { title: 'Delete note?', message: 'It goes to the Trash.', confirmText: 'Delete', onConfirm, onCancel, ...props }
		});
		flushSync();
		await flush();
		return { onConfirm, onCancel, close: () => unmount(component) };
	}

	it('starts on Cancel, Escape cancels, and closing returns focus to the opener', async () => {
		const modal = await open();
		expect(document.activeElement?.textContent).toBe('Cancel');
		expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-labelledby')).toBe('modal-title');
		expect(document.getElementById('modal-title')?.textContent).toBe('Delete note?');

		key('Escape');
		expect([modal.onCancel.mock.calls.length, modal.onConfirm.mock.calls.length]).toEqual([1, 0]);
		modal.close();
		await flush();
		expect(document.activeElement?.id).toBe('opener');
	});

	it.each([
		{ dangerous: false, focus: 'panel', confirms: 1 },
		{ dangerous: false, focus: 'Cancel', confirms: 0 },
		{ dangerous: true, focus: 'panel', confirms: 0 }
	])('Enter with focus on $focus (dangerous: $dangerous) confirms $confirms time(s)', async ({ dangerous, focus, confirms }) => {
		const modal = await open({ dangerous });
		if (focus === 'panel') document.querySelector<HTMLElement>('[role="dialog"]')?.focus();
		key('Enter');
		expect(modal.onConfirm).toHaveBeenCalledTimes(confirms);
		modal.close();
	});

	it('a click on the backdrop itself cancels, one inside the panel does not', async () => {
		const modal = await open();
		document.querySelector<HTMLElement>('.confirm-title')?.click();
		expect(modal.onCancel).not.toHaveBeenCalled();
		document.querySelector<HTMLElement>('.confirm-backdrop')?.click();
		expect(modal.onCancel).toHaveBeenCalledTimes(1);
		modal.close();
	});
});

describe('ToastHost', () => {
	it('runs an action and dismisses its notice; hides the hidden tag; Dismiss shows only where it should', () => {
		const component = mount(ToastHost, { target: document.body, props: { hiddenTag: 'pwa-update' } });
		const undo = vi.fn();
		toastStore.showWithUndo('Note deleted', undo);
		toastStore.show('New version available', 'info', 0, { label: 'Reload Now', callback: () => {} }, 'pwa-update');
		toastStore.show('Saved', 'success');
		flushSync();

		const notices = [...document.querySelectorAll('.toast')];
		expect(notices.map((n) => n.querySelector('.toast-message')?.textContent)).toEqual(['Note deleted', 'Saved']);
		expect(notices.map((n) => [!!n.querySelector('[aria-label="Dismiss"]'), !!n.querySelector('.toast-progress')])).toEqual([
			[true, true],
			[true, false]
		]);

		notices[0]?.querySelector<HTMLButtonElement>('.toast-action')?.click();
		flushSync();
		expect(undo).toHaveBeenCalledTimes(1);
		expect(document.querySelector('.toast')?.classList.contains('toast--leaving')).toBe(true);
		unmount(component);
	});
});

describe('ThemeToggle', () => {
	it('is named "Toggle theme", cycles the choice on click and tells the choice in its tooltip', () => {
		themeStore.set('system');
		const component = mount(ThemeToggle, { target: document.body });
		flushSync();
		const button = document.querySelector<HTMLButtonElement>('button[aria-label="Toggle theme"]')!;
		const seen: string[] = [];
		for (let i = 0; i < 3; i++) {
			button.dispatchEvent(new Event('pointerenter'));
			seen.push(`${button.dataset.themeChoice}: ${document.querySelector('.tooltip-fixed')?.textContent}`);
			button.dispatchEvent(new Event('pointerleave'));
			button.click();
			flushSync();
		}
		expect(seen).toEqual(['system: System theme', 'light: Light theme', 'dark: Dark theme']);
		expect(button.dataset.themeChoice).toBe('system');
		unmount(component);
		localStorage.clear();
	});
});
