/**
 * The whole-note parse of a long note whose first screen is shown: worked out
 * in a worker where the page can start one, else on the page's thread when
 * first asked for. Asked for before the worker has answered, it is worked out
 * at once on the page's thread (a save never waits on the worker).
 */
import { markdownToEditorHtml, type EditorHtmlResult, type EditorMarkdownContext } from '../../markdown';

export interface WholeParse {
	/** True once the parse is there to take without working it out now. */
	ready(): boolean;
	/** The parse, worked out now if the worker has not answered yet. */
	take(): EditorHtmlResult;
	/** Not wanted any more: its answer, when it comes, is not listened for. */
	drop(): void;
}

interface Answer {
	id: number;
	html?: string;
	context?: EditorMarkdownContext;
	error?: string;
}

export type WorkerLike = Pick<Worker, 'postMessage' | 'addEventListener' | 'removeEventListener'>;

let shared: WorkerLike | null | undefined;
let nextId = 0;

/** The page's parse worker, started once; null where none can be started. */
export function parseWorker(): WorkerLike | null {
	if (shared !== undefined) return shared;
	try {
		shared = typeof Worker === 'function' ? new Worker(new URL('../../markdown/editor-html-worker.ts', import.meta.url), { type: 'module' }) : null;
		// A worker that cannot load is not started again; the parses it was given are worked out here.
		shared?.addEventListener('error', () => (shared = null));
	} catch {
		shared = null;
	}
	return shared;
}

/** Starts the parse of `text` (a whole note, or any text parsed on its own); `worker` stands in for the page's worker (null: none). */
export function startWholeParse(text: string, worker: WorkerLike | null = parseWorker()): WholeParse {
	let result: EditorHtmlResult | null = null;
	// A worker that failed to start or to answer leaves the parse to the page's thread.
	let failed = false;
	const id = nextId++;
	const stopListening = () => {
		worker?.removeEventListener('message', answered as EventListener);
		worker?.removeEventListener('error', broken);
		worker?.removeEventListener('messageerror', broken);
	};
	const answered = (event: MessageEvent<Answer>) => {
		const answer = event.data;
		if (answer.id !== id) return;
		stopListening();
		if (result) return;
		if (answer.html === undefined || !answer.context) {
			failed = true;
			return;
		}
		result = { html: answer.html, context: answer.context, phases: {} };
	};
	function broken(): void {
		failed = true;
		stopListening();
	}
	if (worker) {
		worker.addEventListener('message', answered as EventListener);
		worker.addEventListener('error', broken);
		worker.addEventListener('messageerror', broken);
		try {
			worker.postMessage({ id, text });
		} catch {
			failed = true;
		}
	}
	return {
		ready: () => result !== null || !worker || failed,
		take() {
			if (!result) {
				stopListening();
				result = markdownToEditorHtml(text);
			}
			return result;
		},
		drop: stopListening
	};
}
