/** Where to scroll so a target shows with some context above it. */

/** Context kept above a target: a quarter of the viewport, at least 120 px, at most half. */
export function contextAbove(viewportHeight: number): number {
	return Math.min(Math.max(viewportHeight / 4, 120), viewportHeight / 2);
}

export function scrollTargetFor(top: number, viewportHeight: number, scrollHeight: number): number {
	const largest = Math.max(0, scrollHeight - viewportHeight);
	return Math.min(Math.max(top - contextAbove(viewportHeight), 0), largest);
}

/** Runs a change and puts the scroll position back, clamped to the new range. */
export function keepScrollTop(container: HTMLElement, change: () => void): void {
	const top = container.scrollTop;
	change();
	container.scrollTop = Math.min(top, Math.max(0, container.scrollHeight - container.clientHeight));
}

export type Theme = 'dark' | 'light';

export function currentTheme(root: Element = document.documentElement): Theme {
	return root.classList.contains('dark') || root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
}

export function frameBackground(theme: Theme): string {
	return theme === 'dark' ? '#000' : '#faf9f5';
}
