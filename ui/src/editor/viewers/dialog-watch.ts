/**
 * Hears when a modal dialog opens anywhere in the window: every dialog of
 * this program takes the keyboard focus when it opens, so focus arriving
 * inside one is the signal. The data viewer's find bar closes then, so it
 * does not stay in front of the text while the user answers something else.
 */

const DIALOGS = '[aria-modal="true"], [role="dialog"], [role="alertdialog"], dialog[open]';

export function watchDialogOpening(doc: Pick<Document, 'addEventListener' | 'removeEventListener'>, onOpen: () => void): () => void {
	const onFocusIn = (event: Event) => {
		const target = event.target as Element | null;
		if (typeof target?.closest === 'function' && target.closest(DIALOGS) !== null) onOpen();
	};
	doc.addEventListener('focusin', onFocusIn, true);
	return () => doc.removeEventListener('focusin', onFocusIn, true);
}
