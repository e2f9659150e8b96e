/**
 * Files handed to the program by the system (command line, file manager):
 * the host queues them until the page drains the queue once, then emits each
 * request as "file:open". The page opens them strictly one after another, in
 * arrival order, so three files given at launch become three tabs in order.
 */
import { isMarkdownPath, isHtmlPath } from '../local/file-kinds';

export const OPEN_KIND_REFUSAL = 'Only Markdown (.md, .markdown) and HTML (.html, .htm) files can be opened';
export const OPEN_PATH_FAILED = "Opening that file didn't work — try again";

/** What the intake needs from the host, the window and the store; tests replace it. */
export interface FileOpenDeps {
	listen(event: 'file:open', handler: (payload: unknown) => void): () => void;
	takePending(): Promise<string[]>;
	preloadWindowApi(): void;
	focusWindow(): Promise<void>;
	/** Opens the path in a new tab; false when the shown document could not be left or nothing opened. */
	openInNewTab(path: string): Promise<boolean>;
	refuse(message: string): void;
	reportFailure(tag: string, error: unknown, notice?: string): void;
	now(): number;
	step?(step: string, ms: number): void;
}

/** True for a path the intake may open: absolute-or-not, no `..` component, a Markdown or HTML name. */
export function isOpenableOsPath(path: string): boolean {
	if (path === '') return false;
	if (path.split(/[/\\]/).includes('..')) return false;
	return isMarkdownPath(path) || isHtmlPath(path);
}

function pathsOf(payload: unknown): string[] {
	return Array.isArray(payload) ? payload.filter((p): p is string => typeof p === 'string') : [];
}

export interface FileOpenIntake {
	/** Subscribes, then drains the host's queue; resolves once both are done. */
	init(): Promise<void>;
	/** Resolves when every path queued so far has been handled. */
	settled(): Promise<void>;
}

export function createFileOpenIntake(deps: FileOpenDeps): FileOpenIntake {
	let chain: Promise<void> = Promise.resolve();
	let started: Promise<void> | null = null;

	async function openOsPath(path: string, queuedAt: number): Promise<void> {
		const step = (name: string) => deps.step?.(name, Math.round(deps.now() - queuedAt));
		step('received');
		if (!isOpenableOsPath(path)) {
			deps.refuse(OPEN_KIND_REFUSAL);
			return;
		}
		await deps.focusWindow();
		step('focused');
		if (await deps.openInNewTab(path)) step('navigated');
	}

	function enqueue(path: string): void {
		const queuedAt = deps.now();
		chain = chain.then(() =>
			openOsPath(path, queuedAt).catch((error: unknown) => deps.reportFailure('file-open-path', error, OPEN_PATH_FAILED))
		);
	}

	return {
		init() {
			started ??= (async () => {
				deps.preloadWindowApi();
				// Subscribing before draining: a request that arrives after the
				// drain is emitted, and the subscription catches it.
				deps.listen('file:open', (payload) => pathsOf(payload).forEach(enqueue));
				for (const path of await deps.takePending()) enqueue(path);
			})();
			return started;
		},
		settled: () => chain
	};
}
