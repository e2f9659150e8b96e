/** The window's title names the shown file, marked while it holds unsaved changes. */
export const PRODUCT_TITLE = 'Pellimar';

export function windowTitleFor(fileName: string | null, unsaved: boolean): string {
	if (fileName === null) return PRODUCT_TITLE;
	return unsaved ? `• ${fileName}` : fileName;
}

/** Sets titles through `apply`, skipping repeats of the last one. */
export function createWindowTitle(apply: (title: string) => Promise<unknown>): (title: string) => void {
	let last: string | null = null;
	return (title) => {
		if (title === last) return;
		last = title;
		apply(title).catch((error: unknown) => console.warn('[windowTitle] could not set the title:', error));
	};
}
