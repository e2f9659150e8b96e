/**
 * Tests only: a parse worker that answers when told to, with the parse as
 * structured cloning hands it over between threads.
 */
import { markdownToEditorHtml } from '../../markdown';

/** `mark` changes each answer's HTML, to tell a part taken from the worker from one parsed on the page. */
export function fakeParseWorker(mark: (html: string) => string = (html) => html) {
	const listeners = new Map<string, Set<(event: MessageEvent) => void>>();
	const asked: { id: number; text: string }[] = [];
	const of = (type: string) => listeners.get(type) ?? listeners.set(type, new Set()).get(type)!;
	return {
		asked,
		postMessage: (message: { id: number; text: string }) => asked.push(message),
		addEventListener: (type: string, listener: (event: MessageEvent) => void) => of(type).add(listener),
		removeEventListener: (type: string, listener: (event: MessageEvent) => void) => of(type).delete(listener),
		/** Answers every message asked so far, or the first `count` of them. */
		answer(count = asked.length) {
			for (const { id, text } of asked.splice(0, count)) {
				const { html, context } = markdownToEditorHtml(text);
				const data = structuredClone({ id, html: mark(html), context });
				for (const listener of [...of('message')]) listener({ data } as MessageEvent);
			}
		},
		/** Listeners still waiting for an answer, of every kind. */
		listening: () => [...listeners.values()].reduce((n, set) => n + set.size, 0),
		fail() {
			for (const listener of [...of('error')]) listener({} as MessageEvent);
		}
	};
}

export type FakeParseWorker = ReturnType<typeof fakeParseWorker>;
