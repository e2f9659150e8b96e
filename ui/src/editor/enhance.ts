/**
 * Steps run over sanitised reading HTML once it is in the page: link
 * targets, inert form controls, code toolbars and data-block charts. All
 * insertions are DOM nodes with `textContent`; nothing here parses markup.
 */
import { parseDataBlock } from '../markdown';
import { renderDataBlockChart } from './data-chart';

/** True for links that leave the program for the web. */
export function isExternalHttpLink(href: string): boolean {
	const cleaned = href
		// eslint-disable-next-line no-control-regex
		.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
		.replace(/[\t\n\r]/g, '')
		.replace(/^https?:[/\\]+/i, '//');
	return /^(?:https?:\/\/|\/\/)/i.test(cleaned);
}

const NEW_CONTEXT_EXEMPT = new Set(['', '_self', '_parent', '_top']);

export function enhanceLinks(root: ParentNode): void {
	for (const link of root.querySelectorAll('a[href]:not([data-processed])')) {
		link.setAttribute('data-processed', '');
		const external = isExternalHttpLink(link.getAttribute('href') ?? '');
		if (external) link.setAttribute('target', '_blank');
		if (external || !NEW_CONTEXT_EXEMPT.has((link.getAttribute('target') ?? '').trim().toLowerCase())) {
			link.setAttribute('rel', 'noopener noreferrer');
		}
	}
	for (const control of root.querySelectorAll('input, textarea, select, button')) {
		if (control.matches('.code-block-copy-btn, .durable-block-action-btn')) continue;
		control.setAttribute('disabled', '');
		control.setAttribute('tabindex', '-1');
	}
}

/** What the copy button puts on the clipboard: the code without its fence lines, otherwise unchanged. */
export function codeCopyText(code: string): string {
	const lines = code.split('\n');
	if (/^```[\w-]*\s*$/.test(lines[0] ?? '')) lines.shift();
	while (lines.length && lines[lines.length - 1] === '') lines.pop();
	if (/^```\s*$/.test(lines[lines.length - 1] ?? '')) lines.pop();
	return lines.join('\n');
}

const FEEDBACK_MS = 2000;

export type ClipboardWriter = (text: string) => Promise<void>;

function defaultWriter(text: string): Promise<void> {
	return navigator.clipboard.writeText(text);
}

/** Marks code blocks and gives each a copy button. */
export function addCodeToolbars(root: ParentNode, write: ClipboardWriter = defaultWriter): void {
	for (const pre of root.querySelectorAll('pre')) {
		if (pre.classList.contains('durable-static') || pre.closest('.note-mermaid')) continue;
		pre.classList.add('code-block');
		if (pre.querySelector(':scope > .code-block-toolbar')) continue;
		const code = pre.querySelector('code');
		const lang = /(?:^|\s)language-([\w-]+)/.exec(code?.className ?? '')?.[1];
		if (lang) pre.setAttribute('data-language', lang);
		const doc = pre.ownerDocument;
		const toolbar = doc.createElement('div');
		toolbar.className = 'code-block-toolbar';
		const button = doc.createElement('button');
		button.type = 'button';
		button.className = 'code-block-copy-btn';
		button.setAttribute('aria-label', 'Copy code');
		button.title = 'Copy code';
		button.textContent = 'Copy';
		let reset: ReturnType<typeof setTimeout> | undefined;
		button.addEventListener('click', (event) => {
			event.preventDefault();
			const show = (cls: 'copied' | 'copy-error') => {
				clearTimeout(reset);
				button.classList.remove('copied', 'copy-error');
				button.classList.add(cls);
				button.textContent = cls === 'copied' ? '✓' : '✕';
				reset = setTimeout(() => {
					button.classList.remove(cls);
					button.textContent = 'Copy';
				}, FEEDBACK_MS);
			};
			write(codeCopyText(code?.textContent ?? '')).then(
				() => show('copied'),
				() => show('copy-error')
			);
		});
		toolbar.append(button);
		pre.prepend(toolbar);
	}
}

/** Replaces each validated data block by its chart; one that fails shows its YAML as code. */
export function renderDataBlocks(root: ParentNode): void {
	for (const el of [...root.querySelectorAll('[data-type="dataBlock"]:not([data-rendered])')]) {
		let yaml = el.textContent ?? '';
		try {
			yaml = decodeURIComponent(el.getAttribute('data-config') ?? '');
			const figure = renderDataBlockChart(parseDataBlock(yaml), el.ownerDocument);
			figure.setAttribute('data-rendered', 'true');
			el.replaceWith(figure);
		} catch {
			const pre = el.ownerDocument.createElement('pre');
			pre.className = 'code-block';
			const code = el.ownerDocument.createElement('code');
			code.className = 'language-data';
			code.textContent = yaml;
			pre.append(code);
			pre.setAttribute('data-rendered', 'true');
			el.replaceWith(pre);
		}
	}
}

/** The enhancement steps that need no lazily loaded renderer, in display order. */
export function enhanceNoteContent(root: ParentNode, write?: ClipboardWriter): void {
	enhanceLinks(root);
	addCodeToolbars(root, write);
	renderDataBlocks(root);
}
