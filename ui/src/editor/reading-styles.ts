/** The reading renderer's style sheet, loaded with the first renderer that needs it. */
let requested = false;

export function ensureReadingStyles(): void {
	if (requested) return;
	requested = true;
	import('./reading-content.css').catch(() => {
		// A later render asks again.
		requested = false;
	});
}
