/**
 * Helpers the editor uses around comment chips and cell checkboxes: reading an
 * element's text with comments as source, and turning chips back into comments.
 */
import { parseBlocks, type MarkdownEnv } from './markdown-parser';

const WHOLE_COMMENT = /^<!--[\s\S]*?-->$/;

function isWholeComment(source: string): boolean {
	return WHOLE_COMMENT.test(source) && source.indexOf('-->') === source.length - 3;
}

function commentChipSource(element: Element): string | null {
	if (element.hasAttribute('data-inline-html-comment')) return element.getAttribute('data-comment-source');
	const kind = element.getAttribute('data-durable-kind') ?? '';
	if (!element.hasAttribute('data-durable-block') || !kind.startsWith('comment')) return null;
	const encoded = element.getAttribute('data-comment-source-encoded');
	if (encoded === null) return null;
	try {
		return decodeURIComponent(encoded);
	} catch {
		return null;
	}
}

/** The reference labels a text defines, whitespace collapsed and lower-cased. */
export function linkDefinitionLabels(text: string): Set<string> {
	if (!text.includes(']:')) return new Set();
	const env: MarkdownEnv = {};
	parseBlocks(text.replace(/\r\n?/g, '\n'), env);
	return new Set(Object.keys(env.references ?? {}).map((label) => label.replace(/\s+/g, ' ').toLowerCase()));
}

/** An element's text in which comments, comment chips and cell checkboxes read as their source. */
export function textWithComments(element: Node): string {
	let out = '';
	for (const node of element.childNodes) {
		if (node.nodeType === 8) {
			out += `<!--${node.textContent ?? ''}-->`;
		} else if (node.nodeType === 3) {
			out += node.textContent ?? '';
		} else if (node instanceof Element) {
			const source = commentChipSource(node);
			if (source !== null) {
				const inline = node.hasAttribute('data-inline-html-comment');
				out += inline ? `${node.getAttribute('data-comment-prefix') ?? ''}${source}${node.getAttribute('data-comment-suffix') ?? ''}` : source;
			} else if (node.getAttribute('data-type') === 'cellCheckbox') {
				out += node.getAttribute('data-marker') ?? '';
			} else {
				out += textWithComments(node);
			}
		}
	}
	return out;
}

/** Turns comment chips back into comment nodes and cell checkboxes into their marker text. */
export function chipsToComments(root: Element): void {
	const doc = root.ownerDocument;
	for (const element of [...root.querySelectorAll('[data-inline-html-comment], [data-durable-block][data-durable-kind^="comment"], span[data-type="cellCheckbox"]')]) {
		if (element.getAttribute('data-type') === 'cellCheckbox') {
			element.replaceWith(doc.createTextNode(element.getAttribute('data-marker') ?? ''));
			continue;
		}
		const source = commentChipSource(element);
		if (source === null || !isWholeComment(source)) {
			element.remove();
			continue;
		}
		const parts: Node[] = [];
		const prefix = element.getAttribute('data-comment-prefix') ?? '';
		const suffix = element.getAttribute('data-comment-suffix') ?? '';
		if (prefix) parts.push(doc.createTextNode(prefix));
		parts.push(doc.createComment(source.slice(4, -3)));
		if (suffix) parts.push(doc.createTextNode(suffix));
		element.replaceWith(...parts);
	}
}
