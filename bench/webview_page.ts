/**
 * What every benchmark page run in the web view host (markdown_pipeline_webview.c)
 * shares: the message handler the host installs, and the median the figures use.
 */
declare global {
	interface Window {
		webkit?: { messageHandlers: { bench: { postMessage(message: string): void } } };
	}
}

export function median(values: number[]): number {
	const sorted = [...values].sort((a, b) => a - b);
	const mid = sorted.length >> 1;
	return sorted.length % 2 ? (sorted[mid] ?? 0) : ((sorted[mid - 1] ?? 0) + (sorted[mid] ?? 0)) / 2;
}

/** Hands one result to the host (or the console when opened in a browser). */
export function report(message: unknown): void {
	const json = JSON.stringify(message);
	if (window.webkit?.messageHandlers?.bench) window.webkit.messageHandlers.bench.postMessage(json);
	else console.log(json);
}

/** Runs `measure` once the page has loaded and settled, and reports its result or error. */
export function measureOnLoad(measure: (runs: number) => Promise<unknown>, defaultRuns = 5): void {
	window.addEventListener('load', () => {
		setTimeout(() => {
			const runs = Number(new URLSearchParams(location.search).get('runs') ?? String(defaultRuns));
			measure(runs).then(
				(result) => report({ userAgent: navigator.userAgent, result }),
				(error: unknown) => report({ error: String(error instanceof Error ? (error.stack ?? error.message) : error) })
			);
		}, 200);
	});
}

/** Resolves after the frame following now has been painted, with the time it was. */
export function afterPaint(): Promise<number> {
	return new Promise((resolve) => {
		requestAnimationFrame(() => {
			const channel = new MessageChannel();
			channel.port1.onmessage = () => resolve(performance.now());
			channel.port2.postMessage(0);
		});
	});
}
