import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	beginDocumentLeave,
	documentOfPath,
	documentTransition,
	handNavigationToTransitions,
	skipNextArrivalAnimation
} from './document-transition';

let container: HTMLElement;
let body: HTMLElement;
let controller: ReturnType<typeof documentTransition> | null = null;

beforeEach(() => {
	vi.useFakeTimers();
	document.body.innerHTML = '<div id="page"><article data-document-body>A</article><div class="tiptap" inert>editor</div></div>';
	container = document.getElementById('page')!;
	body = container.querySelector('article')!;
});

afterEach(() => {
	controller?.destroy();
	controller = null;
	handNavigationToTransitions(null, null);
	vi.useRealTimers();
	document.body.innerHTML = '';
});

const state = (element: Element) =>
	[
		element.classList.contains('document-leaving') && 'leaving',
		element.classList.contains('document-arriving') && 'arriving',
		element.hasAttribute('inert') && 'inert'
	].filter(Boolean);

async function settles(promise: Promise<void>): Promise<boolean> {
	let done = false;
	void promise.then(() => (done = true));
	await Promise.resolve();
	return done;
}

describe('switching documents', () => {
	it('fades the old document out for 70 ms, then the new one in for 160 ms, and restores inert states', async () => {
		controller = documentTransition(container, { scope: 'local', id: 'a' });
		const leave = beginDocumentLeave('local', 'b');
		expect([state(body), state(container.querySelector('.tiptap')!)]).toEqual([['leaving', 'inert'], ['leaving', 'inert']]);
		vi.advanceTimersByTime(69);
		expect(await settles(leave.ready)).toBe(false);
		vi.advanceTimersByTime(1);
		expect(await settles(leave.ready)).toBe(true);

		controller.update({ scope: 'local', id: 'b' });
		expect([state(body), state(container.querySelector('.tiptap')!)]).toEqual([['arriving'], ['arriving', 'inert']]);
		vi.advanceTimersByTime(160);
		expect(state(body)).toEqual([]);
	});

	it('A to B to C quickly: the leave for B is replaced by the one for C and only C fades in', async () => {
		controller = documentTransition(container, { scope: 'local', id: 'a' });
		const toB = beginDocumentLeave('local', 'b');
		const toC = beginDocumentLeave('local', 'c');
		expect(await settles(toB.ready)).toBe(true);
		expect(state(body)).toEqual(['leaving', 'inert']);
		toB.cancel();
		expect(state(body)).toEqual(['leaving', 'inert']);

		controller.update({ scope: 'local', id: 'c' });
		expect(await settles(toC.ready)).toBe(true);
		expect(state(body)).toEqual(['arriving']);
	});

	it('a shared leave resets only when the last sharer cancels', () => {
		controller = documentTransition(container, { scope: 'local', id: 'a' });
		const first = beginDocumentLeave('local', 'b');
		const second = beginDocumentLeave('local', 'b');
		first.cancel();
		first.cancel();
		expect(state(body)).toEqual(['leaving', 'inert']);
		second.cancel();
		expect(state(body)).toEqual([]);
	});

	it('needs no fade without a shown document, for the shown one, or without a controller', async () => {
		controller = documentTransition(container, { scope: 'local', id: null });
		for (const handle of [beginDocumentLeave('local', 'b'), beginDocumentLeave('cloud', 'n')]) {
			expect(await settles(handle.ready)).toBe(true);
		}
		controller.update({ scope: 'local', id: 'a' });
		vi.advanceTimersByTime(500);
		expect(await settles(beginDocumentLeave('local', 'a').ready)).toBe(true);
		expect(state(body)).toEqual([]);
	});

	it('document elements inserted within 500 ms of an arrival fade in too, later ones do not', async () => {
		controller = documentTransition(container, { scope: 'local', id: 'a' });
		controller.update({ scope: 'local', id: 'b' });
		const early = document.createElement('section');
		early.setAttribute('data-document-body', '');
		container.append(early);
		await vi.advanceTimersByTimeAsync(0);
		expect(state(early)).toEqual(['arriving']);

		await vi.advanceTimersByTimeAsync(500);
		const late = early.cloneNode() as HTMLElement;
		container.append(late);
		await vi.advanceTimersByTimeAsync(0);
		expect(state(late)).toEqual([]);
	});

	it('a document marked by skipNextArrivalAnimation arrives without a fade, once', () => {
		controller = documentTransition(container, { scope: 'local', id: 'a' });
		skipNextArrivalAnimation('b');
		controller.update({ scope: 'local', id: 'b' });
		expect(state(body)).toEqual([]);
		controller.update({ scope: 'local', id: 'a' });
		controller.update({ scope: 'local', id: 'b' });
		expect(state(body)).toEqual(['arriving']);
	});
});

describe('navigation between the local and the cloud halves', () => {
	it.each([
		['/notes/n1', '/edit/f%201', true],
		['/edit/f0', '/edit/f 1', false],
		['/settings', '/edit/f 1', false]
	])('from %s to %s the new page fades in: %s', (from, to, fades) => {
		handNavigationToTransitions(from, to);
		controller = documentTransition(container, { scope: 'local', id: 'f 1' });
		expect(state(body)).toEqual(fades ? ['arriving'] : []);
	});

	it.each([
		['/edit/abc', { scope: 'local', id: 'abc' }],
		['/notes/a%2Fb', { scope: 'cloud', id: 'a/b' }],
		['/edit', null],
		['/edit/a/b', null],
		['/notes/%E0', null]
	])('documentOfPath(%s)', (path, expected) => {
		expect(documentOfPath(path)).toEqual(expected);
	});
});
