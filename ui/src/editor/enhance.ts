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

/** The languages a code block offers, by value, with their labels. */
export const CODE_BLOCK_LANGUAGES: readonly { value: string; label: string }[] = [
	{ value: 'plaintext', label: 'Plain Text' },
	{ value: 'javascript', label: 'JavaScript' },
	{ value: 'typescript', label: 'TypeScript' },
	{ value: 'python', label: 'Python' },
	{ value: 'go', label: 'Go' },
	{ value: 'rust', label: 'Rust' },
	{ value: 'java', label: 'Java' },
	{ value: 'c', label: 'C' },
	{ value: 'cpp', label: 'C++' },
	{ value: 'csharp', label: 'C#' },
	{ value: 'php', label: 'PHP' },
	{ value: 'ruby', label: 'Ruby' },
	{ value: 'swift', label: 'Swift' },
	{ value: 'kotlin', label: 'Kotlin' },
	{ value: 'json', label: 'JSON' },
	{ value: 'xml', label: 'XML' },
	{ value: 'html', label: 'HTML' },
	{ value: 'css', label: 'CSS' },
	{ value: 'scss', label: 'SCSS' },
	{ value: 'sql', label: 'SQL' },
	{ value: 'bash', label: 'Bash' },
	{ value: 'shell', label: 'Shell' },
	{ value: 'yaml', label: 'YAML' },
	{ value: 'markdown', label: 'Markdown' },
	{ value: 'dockerfile', label: 'Dockerfile' }
];

/** What a code block's language is called: its label when known, else the value as written, "Plain Text" without one. */
export function codeLanguageLabel(language: string | null | undefined): string {
	const value = (language ?? '').trim();
	if (!value) return 'Plain Text';
	return CODE_BLOCK_LANGUAGES.find((entry) => entry.value === value.toLowerCase())?.label ?? value;
}

export interface CodeToolbarOptions {
	write?: ClipboardWriter | undefined;
	/** The reading view's toolbar: the language label beside the copy button. */
	staticLabel?: boolean;
}

export type ClipboardWriter = (text: string) => Promise<void>;

function defaultWriter(text: string): Promise<void> {
	return navigator.clipboard.writeText(text);
}

/**
 * A code block's copy button: copies `text()` and shows a check mark for two
 * seconds, or a cross when the clipboard refuses.
 */
export function codeCopyButton(doc: Document, text: () => string, write: ClipboardWriter = defaultWriter): HTMLButtonElement {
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
		write(text()).then(
			() => show('copied'),
			() => show('copy-error')
		);
	});
	return button;
}

/** Marks code blocks and gives each a copy button (and, for the reading view, its language label). */
export function addCodeToolbars(root: ParentNode, options: ClipboardWriter | CodeToolbarOptions = {}): void {
	const { write = defaultWriter, staticLabel = false } = typeof options === 'function' ? { write: options } : options;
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
		const button = codeCopyButton(doc, () => codeCopyText(code?.textContent ?? ''), write);
		if (staticLabel) {
			toolbar.classList.add('code-block-toolbar-static');
			const label = doc.createElement('span');
			label.className = 'code-block-language';
			label.textContent = codeLanguageLabel(lang);
			toolbar.append(label);
		}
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
