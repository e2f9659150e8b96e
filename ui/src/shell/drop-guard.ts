/**
 * Keeps files dragged from the desktop from doing the WebView's default thing
 * with them, which is to navigate the whole window to the dropped file and
 * throw the app away. Only file drags are touched: text and in-page drags
 * (moving a selection, reordering a list) keep their normal behaviour, and no
 * event's propagation is ever stopped, so components still see everything.
 *
 * The rich-text editor is the one place that may accept a file drag: its
 * dragover is let through in the capture phase so it can show a drop cursor
 * and claim the drop. The drop itself reaches the editor unrefused too: the
 * editor ignores an event that is already prevented. Whatever the editor does
 * not claim, the bubble-phase listener refuses.
 */
import { isDesktop } from '../desktop';

const EDITOR_SURFACE = '.ProseMirror';

export function carriesFiles(event: DragEvent): boolean {
	const data = event.dataTransfer;
	if (!data) return false;
	if (data.files && data.files.length > 0) return true;
	if (data.types && Array.from(data.types).includes('Files')) return true;
	if (data.items) {
		for (let i = 0; i < data.items.length; i++) {
			if (data.items[i]?.kind === 'file') return true;
		}
	}
	return false;
}

export function isInsideEditor(target: EventTarget | null): boolean {
	if (!(target instanceof Node)) return false;
	const element = target instanceof Element ? target : target.parentElement;
	return element?.closest(EDITOR_SURFACE) != null;
}

function refuse(event: DragEvent): void {
	if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
	event.preventDefault();
}

function onCapture(event: DragEvent): void {
	if (!carriesFiles(event)) return;
	if (isInsideEditor(event.target)) return;
	refuse(event);
}

function onBubble(event: DragEvent): void {
	if (!carriesFiles(event) || event.defaultPrevented) return;
	refuse(event);
}

/** Installs the guard on `document` (desktop only) and returns its remover. */
export function installFileDropGuard(): () => void {
	if (!isDesktop()) return () => {};
	const listeners: Array<[type: 'dragover' | 'drop', listener: (event: DragEvent) => void, capture: boolean]> = [
		['dragover', onCapture, true],
		['drop', onCapture, true],
		['dragover', onBubble, false],
		['drop', onBubble, false]
	];
	for (const [type, listener, capture] of listeners) document.addEventListener(type, listener, capture);
	return () => {
		for (const [type, listener, capture] of listeners) document.removeEventListener(type, listener, capture);
	};
}
