/** The editor's HTML with inline styles, for pasting into mail and word processors. */
import { parseHtmlRoot } from '../markdown';

const STYLES: Record<string, string> = {
	h1: 'font-size: 2em; font-weight: bold; margin: 0.67em 0;',
	h2: 'font-size: 1.5em; font-weight: bold; margin: 0.83em 0;',
	h3: 'font-size: 1.17em; font-weight: bold; margin: 1em 0;',
	h4: 'font-size: 1em; font-weight: bold; margin: 1.33em 0;',
	h5: 'font-size: 0.83em; font-weight: bold; margin: 1.67em 0;',
	h6: 'font-size: 0.67em; font-weight: bold; margin: 2.33em 0;',
	p: 'margin: 1em 0;',
	ul: 'margin: 1em 0; padding-left: 2em;',
	ol: 'margin: 1em 0; padding-left: 2em;',
	li: 'margin: 0.5em 0;',
	code: 'background-color: #f4f4f4; padding: 0.2em 0.4em; font-family: monospace; border-radius: 3px;',
	pre: 'background-color: #f4f4f4; padding: 1em; font-family: monospace; overflow-x: auto; border-radius: 4px; margin: 1em 0;',
	blockquote: 'border-left: 4px solid #ccc; padding-left: 1em; margin: 1em 0; color: #666;',
	strong: 'font-weight: bold;',
	b: 'font-weight: bold;',
	em: 'font-style: italic;',
	i: 'font-style: italic;',
	hr: 'border: none; border-top: 1px solid #ccc; margin: 2em 0;',
	a: 'color: #0066cc; text-decoration: underline;',
	table: 'border-collapse: collapse; width: 100%; margin: 1em 0;',
	th: 'border: 1px solid #ccc; padding: 8px 12px; background-color: #f0f0f0; font-weight: bold; text-align: left;',
	td: 'border: 1px solid #ccc; padding: 8px 12px; text-align: left;'
};

const EDITOR_ATTRIBUTES = ['data-pl-task-line', 'data-pl-cell-offset', 'data-task-offset', 'data-task-kind'];

function appendStyle(el: Element, style: string): void {
	const existing = el.getAttribute('style');
	el.setAttribute('style', existing ? `${existing}; ${style}` : style);
}

function prepare(root: HTMLElement): void {
	for (const box of [...root.querySelectorAll('td input[type="checkbox"], th input[type="checkbox"]')]) {
		box.replaceWith(root.ownerDocument.createTextNode(box.hasAttribute('checked') ? '☑' : '☐'));
	}
	for (const el of root.querySelectorAll('*')) for (const name of EDITOR_ATTRIBUTES) el.removeAttribute(name);
	for (const el of root.querySelectorAll('[data-code-space-only]')) {
		el.removeAttribute('data-code-space-only');
		el.textContent = (el.textContent ?? '').replace(/\uE000/g, ' ');
	}
}

function taskChecked(item: Element): boolean {
	return item.getAttribute('data-checked') === 'true' || item.querySelector('input[checked]') !== null;
}

export function editorHtmlToRichHtml(html: string): string {
	const root = parseHtmlRoot(html);
	prepare(root);
	for (const el of root.querySelectorAll('*')) {
		const style = STYLES[el.tagName.toLowerCase()];
		if (style) appendStyle(el, style);
	}
	for (const list of root.querySelectorAll('ul[data-type="taskList"]')) {
		for (const item of [...list.children]) {
			if (item.tagName !== 'LI') continue;
			const content = item.querySelector(':scope > div, :scope > p') ?? item;
			const text = (content.textContent ?? '').trim();
			item.textContent = `${taskChecked(item) ? '☑' : '☐'} ${text}`;
			item.setAttribute('style', 'list-style: none; margin: 0.5em 0;');
		}
		list.removeAttribute('data-type');
		list.setAttribute('style', 'margin: 1em 0; padding-left: 1em; list-style: none;');
	}
	return root.innerHTML;
}
