import { describe, expect, it } from 'vitest';
import { paintLastChanges } from './reader-marks';
import type { DiffSegment } from './unified-diff';

const SEGMENTS: DiffSegment[] = [
	{ type: 0, text: '# Plan\n\n' },
	{ type: -1, text: 'Second paragraph stays.\n' },
	{ type: 1, text: 'Second paragraph stays [[abacus]].\n' }
];

function readingBody(): HTMLElement {
	const body = document.createElement('div');
	body.innerHTML = '<h1>Plan</h1><p>Second paragraph stays <span data-type="wikiLink" data-target="abacus">abacus</span>.</p>';
	document.body.append(body);
	return body;
}

const press = (target: Element, type: 'pointerdown' | 'pointerup') => target.dispatchEvent(new Event(type, { bubbles: true }));
const marks = (body: HTMLElement) => body.querySelectorAll('.diff-insert').length;
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe('painting the last changes into the reading body', () => {
	it('paints at once when nothing is pressed', async () => {
		const body = readingBody();
		expect(await paintLastChanges(body, SEGMENTS, () => true)).toBe(0);
		expect(marks(body)).toBeGreaterThan(0);
		body.remove();
	});

	it('leaves the text alone while a press on it is held, and paints after its release and click', async () => {
		const body = readingBody();
		const link = body.querySelector('[data-type="wikiLink"]') as HTMLElement;
		const before = link.firstChild;
		press(link, 'pointerdown');
		const painting = paintLastChanges(body, SEGMENTS, () => true);
		await wait(60);
		// The pressed text node is still the one in the link: the click that ends the press reaches it.
		expect(link.firstChild).toBe(before);
		expect(marks(body)).toBe(0);
		press(link, 'pointerup');
		expect(link.firstChild).toBe(before);
		expect(await painting).toBe(0);
		expect(marks(body)).toBeGreaterThan(0);
		body.remove();
	});
});
