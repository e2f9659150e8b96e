import { afterEach, describe, expect, it, vi } from 'vitest';
import { focusableElements, modalFocusTrap } from './focus-trap';

afterEach(() => {
	document.body.innerHTML = '';
});

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

function tab(shift = false): boolean {
	const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
	(document.activeElement ?? document.body).dispatchEvent(event);
	return event.defaultPrevented;
}

const focusedId = () => (document.activeElement as HTMLElement | null)?.id;

function page(html: string): void {
	document.body.innerHTML = html;
}

describe('modalFocusTrap', () => {
	it('two stacked traps: Tab cycles in the upper one, closing it returns focus into the lower one', async () => {
		page(`
			<button id="opener">open</button>
			<div id="lower" style="position: fixed; z-index: 200">
				<button id="l1">one</button><button id="l2">two</button>
			</div>
			<div id="upper" style="position: fixed; z-index: 209">
				<button id="u1">a</button><input id="u2"><a id="u3" href="#x">c</a>
			</div>`);
		const byId = (id: string) => document.getElementById(id)!;
		byId('opener').focus();
		const lower = modalFocusTrap(byId('lower'));
		await flush();
		expect(focusedId()).toBe('l1');
		tab();
		expect(focusedId()).toBe('l2');

		const upper = modalFocusTrap(byId('upper'));
		await flush();
		expect(focusedId()).toBe('u1');
		const visited = [0, 1, 2].map(() => (tab(), focusedId()));
		expect(visited).toEqual(['u2', 'u3', 'u1']);
		tab(true);
		expect(focusedId()).toBe('u3');

		// Focus cannot be moved into the lower dialog while the upper one is open.
		byId('l1').focus();
		expect(focusedId()).toBe('u3');

		byId('upper').remove();
		upper.destroy();
		await flush();
		expect(focusedId()).toBe('l2');

		byId('lower').remove();
		lower.destroy();
		await flush();
		expect(focusedId()).toBe('opener');
	});

	it('among equal layers the later dialog in the document is the upper one', async () => {
		page(`<div id="a"><button id="a1">a</button></div><div id="b"><button id="b1">b</button><button id="b2">b</button></div>`);
		const b = modalFocusTrap(document.getElementById('b')!);
		const a = modalFocusTrap(document.getElementById('a')!);
		await flush();
		expect(focusedId()).toBe('b1');
		tab();
		tab();
		expect(focusedId()).toBe('b1');
		a.destroy();
		b.destroy();
	});

	it('starts on initialFocus, calls onEscape and onEnter, and lets an unhandled Enter through', async () => {
		page(`<div id="d"><button id="ok">OK</button><button id="cancel">Cancel</button></div>`);
		const onEscape = vi.fn();
		const onEnter = vi.fn((event: KeyboardEvent) => (event.target as HTMLElement).id !== 'cancel');
		const trap = modalFocusTrap(document.getElementById('d')!, { initialFocus: '#cancel', onEscape, onEnter });
		await flush();
		expect(focusedId()).toBe('cancel');

		const key = (name: string) => {
			const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
			document.activeElement!.dispatchEvent(event);
			return event.defaultPrevented;
		};
		expect([key('Escape'), key('Enter'), key('x')]).toEqual([true, false, false]);
		document.getElementById('ok')!.focus();
		expect(key('Enter')).toBe(true);
		expect([onEscape.mock.calls.length, onEnter.mock.calls.length]).toEqual([1, 2]);
		trap.destroy();
	});

	it('pulls focus back when the focused control becomes disabled', async () => {
		page(`<div id="d"><button id="first">1</button><button id="second">2</button></div>`);
		const trap = modalFocusTrap(document.getElementById('d')!);
		await flush();
		document.getElementById('second')!.focus();
		(document.getElementById('second') as HTMLButtonElement).disabled = true;
		document.getElementById('second')!.blur();
		await vi.waitFor(() => expect(focusedId()).toBe('first'));
		trap.destroy();
	});

	it('leaves focus alone when an untrapped dialog is on top', async () => {
		page(`
			<button id="opener">open</button>
			<div id="mine"><button id="m1">m</button></div>
			<div role="dialog" aria-modal="true" style="position: fixed; z-index: 500"><button id="theirs">t</button></div>`);
		document.getElementById('opener')!.focus();
		const trap = modalFocusTrap(document.getElementById('mine')!);
		await flush();
		expect(focusedId()).toBe('opener');
		document.getElementById('theirs')!.focus();
		trap.destroy();
		await flush();
		expect(focusedId()).toBe('theirs');
	});
});

describe('focusableElements', () => {
	it('orders positive tab indexes first and skips hidden, inert and disabled elements', () => {
		page(`<div id="root">
			<button id="a">a</button>
			<a id="no-href">x</a>
			<input id="b" tabindex="2">
			<button id="c" disabled>c</button>
			<span id="d" tabindex="0">d</span>
			<div hidden><button id="e">e</button></div>
			<div inert><button id="f">f</button></div>
			<div style="display: none"><button id="g">g</button></div>
			<button id="h" style="visibility: hidden">h</button>
			<div id="i" contenteditable="true"></div>
			<input id="j" tabindex="1">
			<button id="k" tabindex="-1">k</button>
		</div>`);
		expect(focusableElements(document.getElementById('root')!).map((el) => el.id)).toEqual(['j', 'b', 'a', 'd', 'i']);
	});
});
