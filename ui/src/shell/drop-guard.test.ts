import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '$testing/fake-host';
import { installFileDropGuard } from './drop-guard';

type Payload = 'file' | 'file-types-only' | 'file-item-only' | 'text' | 'none';

// What a dataTransfer looks like in each kind of drag. During dragover WebKit
// hides the files themselves, so only `types` or `items` may say "file".
function dataTransfer(payload: Payload) {
	const kinds = {
		file: { files: 1, types: ['Files'], items: ['file'] },
		'file-types-only': { files: 0, types: ['Files'], items: [] },
		'file-item-only': { files: 0, types: [], items: ['file'] },
		text: { files: 0, types: ['text/plain'], items: ['string'] }
	} as const;
	if (payload === 'none') return null;
	const { files, types, items } = kinds[payload];
	return { files: { length: files }, types, items: items.map((kind) => ({ kind })), dropEffect: 'move' };
}

function drag(type: 'dragover' | 'drop', payload: Payload, target: Element) {
	const event = new Event(type, { bubbles: true, cancelable: true });
	Object.defineProperty(event, 'dataTransfer', { value: dataTransfer(payload) });
	let reachedWindow = false;
	const onWindow = () => (reachedWindow = true);
	window.addEventListener(type, onWindow);
	target.dispatchEvent(event);
	window.removeEventListener(type, onWindow);
	const data = (event as unknown as { dataTransfer: { dropEffect: string } | null }).dataTransfer;
	return { prevented: event.defaultPrevented, dropEffect: data?.dropEffect, reachedWindow };
}

let outside: HTMLElement;
let inEditor: HTMLElement;
let editor: HTMLElement;

beforeEach(() => {
	document.body.innerHTML = `
		<div id="outside"></div>
		<div class="ProseMirror" contenteditable="true"><p><strong id="in-editor">text</strong></p></div>`;
	outside = document.getElementById('outside')!;
	inEditor = document.getElementById('in-editor')!;
	editor = document.querySelector('.ProseMirror')!;
});

afterEach(() => {
	document.body.innerHTML = '';
});

describe('file drop guard on the desktop', () => {
	let remove: () => void;
	beforeEach(() => {
		installFakeHost();
		remove = installFileDropGuard();
	});
	afterEach(() => remove());

	it.each`
		type          | payload              | where         | prevented | dropEffect
		${'dragover'} | ${'file'}            | ${'outside'}  | ${true}   | ${'none'}
		${'drop'}     | ${'file'}            | ${'outside'}  | ${true}   | ${'none'}
		${'dragover'} | ${'file-types-only'} | ${'outside'}  | ${true}   | ${'none'}
		${'dragover'} | ${'file-item-only'}  | ${'outside'}  | ${true}   | ${'none'}
		${'drop'}     | ${'file-types-only'} | ${'outside'}  | ${true}   | ${'none'}
		${'dragover'} | ${'file'}            | ${'inEditor'} | ${true}   | ${'none'}
		${'drop'}     | ${'file'}            | ${'inEditor'} | ${true}   | ${'none'}
		${'dragover'} | ${'text'}            | ${'outside'}  | ${false}  | ${'move'}
		${'drop'}     | ${'text'}            | ${'outside'}  | ${false}  | ${'move'}
		${'drop'}     | ${'text'}            | ${'inEditor'} | ${false}  | ${'move'}
		${'drop'}     | ${'none'}            | ${'outside'}  | ${false}  | ${undefined}
	`('$type with $payload $where: prevented=$prevented, dropEffect=$dropEffect', ({ type, payload, where, prevented, dropEffect }) => {
		const target = where === 'outside' ? outside : inEditor;
		expect(drag(type, payload, target)).toEqual({ prevented, dropEffect, reachedWindow: true });
	});

	it('lets the editor claim a file dragover, and still hands it the drop', () => {
		const seenByEditor: Array<{ type: string; files: number; preventedAlready: boolean }> = [];
		const claim = (event: Event) => {
			const data = (event as DragEvent).dataTransfer!;
			seenByEditor.push({ type: event.type, files: data.files.length, preventedAlready: event.defaultPrevented });
			if (event.type === 'dragover') {
				data.dropEffect = 'copy';
				event.preventDefault();
			}
		};
		editor.addEventListener('dragover', claim);
		editor.addEventListener('drop', claim);

		expect(drag('dragover', 'file-types-only', inEditor)).toMatchObject({ prevented: true, dropEffect: 'copy' });
		expect(drag('drop', 'file', inEditor)).toMatchObject({ prevented: true, reachedWindow: true });
		expect(seenByEditor).toEqual([
			{ type: 'dragover', files: 0, preventedAlready: false },
			{ type: 'drop', files: 1, preventedAlready: false }
		]);
	});

	it('stops guarding once removed', () => {
		remove();
		expect(drag('dragover', 'file', outside)).toMatchObject({ prevented: false, dropEffect: 'move' });
		expect(drag('drop', 'file', outside)).toMatchObject({ prevented: false, dropEffect: 'move' });
	});
});

it('installs nothing in the web edition', () => {
	const remove = installFileDropGuard();
	expect(drag('drop', 'file', outside)).toMatchObject({ prevented: false, dropEffect: 'move' });
	installFakeHost();
	expect(drag('drop', 'file', outside)).toMatchObject({ prevented: false });
	remove();
});
