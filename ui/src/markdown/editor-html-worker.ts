/**
 * Runs the whole-note Markdown pipeline off the page's thread: a long note's
 * first screen is already shown while this works through the rest.
 */
import { markdownToEditorHtml } from './markdown-to-html';

interface Request {
	id: number;
	text: string;
}

const scope = self as unknown as { onmessage: ((event: MessageEvent<Request>) => void) | null; postMessage(message: unknown): void };

scope.onmessage = (event) => {
	const { id, text } = event.data;
	try {
		const { html, context } = markdownToEditorHtml(text);
		// The blank-line record is worked out where it is read; the clone reads it here, off the page's thread.
		scope.postMessage({ id, html, context });
	} catch (error) {
		scope.postMessage({ id, error: String(error) });
	}
};
