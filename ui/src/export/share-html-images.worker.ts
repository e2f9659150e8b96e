/// <reference lib="webworker" />
/**
 * Lists a note's or page's images off the main thread: parsing a large page
 * with an HTML5 parser and rendering a large note would otherwise stall typing.
 */
import { listHtmlImageRefs, listMarkdownImageRefs } from './share-image-refs';

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (event: MessageEvent<unknown>) => {
	try {
		const data = event.data;
		if (typeof data === 'string') scope.postMessage(listHtmlImageRefs(data));
		else scope.postMessage(listMarkdownImageRefs(String((data as { content?: unknown } | null)?.content ?? '')));
	} catch {
		scope.postMessage(null);
	}
};
scope.postMessage('ready');
