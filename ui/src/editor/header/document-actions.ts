/**
 * The header's document actions on a local note: copying its text as
 * Markdown, as rich text and as a plain post, copying its path, and
 * downloading it as a Markdown file. Each takes the note's current text from
 * the page at the moment of the click, so unsaved edits are included.
 */
import { editorHtmlToPlainText } from '../plain-text-copy';
import { editorHtmlToRichHtml } from '../rich-text-copy';
import { sanitizeFilenameStem } from '../download-names';
import type { NoticePort } from '../page/local-store-port';

/** What the actions need from the page and the platform; tests hand in fakes. */
export interface DocumentActionPorts {
	/** The note's Markdown with the editor's pending edits, or null when it cannot be converted. */
	markdown(): string | null;
	/** The editor's current editing HTML (the parsed note while reading). */
	editingHtml(): string;
	/** Pushes the editor's pending edits into the store; false when they cannot be converted. */
	flush(): boolean;
	absolutePath(): string | null;
	title(): string;
	notices: NoticePort;
	clipboard: ClipboardPort;
	saveFile(file: { bytes: Uint8Array; filename: string; mime: string; extension: string; formatLabel: string }): Promise<'saved' | 'cancelled'>;
}

export interface ClipboardPort {
	writeText(text: string): Promise<void>;
	/** Both flavours at once; rejects when the platform refuses rich items. */
	writeRich(html: string, text: string): Promise<void>;
}

export async function copyMarkdown(ports: DocumentActionPorts): Promise<boolean> {
	const text = ports.markdown();
	if (text === null) {
		ports.notices.error('Failed to copy');
		return false;
	}
	try {
		await ports.clipboard.writeText(text);
		ports.notices.success('Copied as Markdown');
		return true;
	} catch {
		ports.notices.error('Failed to copy');
		return false;
	}
}

export async function copyRichText(ports: DocumentActionPorts): Promise<boolean> {
	const text = ports.markdown();
	// Nothing to copy that could be trusted: the Markdown flavour would be wrong.
	if (text === null) return false;
	const html = editorHtmlToRichHtml(ports.editingHtml());
	try {
		await ports.clipboard.writeRich(html, text);
		ports.notices.success('Copied as Rich Text');
		return true;
	} catch {
		try {
			await ports.clipboard.writeText(text);
			ports.notices.success('Copied as plain text (Rich Text not supported)');
			return true;
		} catch {
			ports.notices.error('Failed to copy');
			return false;
		}
	}
}

export async function copyForLinkedIn(ports: DocumentActionPorts): Promise<boolean> {
	if (!ports.flush()) return false;
	try {
		await ports.clipboard.writeText(editorHtmlToPlainText(ports.editingHtml()));
		ports.notices.success('Copied for LinkedIn');
		return true;
	} catch {
		ports.notices.error('Failed to copy');
		return false;
	}
}

export async function copyFilePath(ports: DocumentActionPorts): Promise<boolean> {
	const path = ports.absolutePath();
	if (!path) return false;
	try {
		await ports.clipboard.writeText(path);
		ports.notices.success('File path copied');
		return true;
	} catch {
		ports.notices.error('Failed to copy');
		return false;
	}
}

/** The download name of a note's Markdown: the title's stem and ".md". */
export function markdownDownloadName(title: string): string {
	return `${sanitizeFilenameStem(title)}.md`;
}

export async function downloadMarkdown(ports: DocumentActionPorts): Promise<boolean> {
	const text = ports.markdown();
	if (text === null) {
		ports.notices.error('Failed to download file');
		return false;
	}
	try {
		const result = await ports.saveFile({
			bytes: new TextEncoder().encode(text),
			filename: markdownDownloadName(ports.title()),
			mime: 'text/markdown',
			extension: 'md',
			formatLabel: 'Markdown'
		});
		return result === 'saved';
	} catch {
		ports.notices.error('Failed to download file');
		return false;
	}
}

/**
 * The system clipboard. The asynchronous clipboard may be refused outside a
 * secure context; the copy event of a user gesture works everywhere and can
 * carry both flavours.
 */
export const systemClipboard: ClipboardPort = {
	async writeText(text) {
		if (copyThroughEvent({ 'text/plain': text })) return;
		await navigator.clipboard.writeText(text);
	},
	async writeRich(html, text) {
		if (copyThroughEvent({ 'text/html': html, 'text/plain': text })) return;
		if (typeof ClipboardItem === 'undefined') throw new Error('rich clipboard items are not supported');
		await navigator.clipboard.write([
			new ClipboardItem({ 'text/html': new Blob([html], { type: 'text/html' }), 'text/plain': new Blob([text], { type: 'text/plain' }) })
		]);
	}
};

function copyThroughEvent(flavours: Record<string, string>): boolean {
	if (typeof document === 'undefined' || typeof document.execCommand !== 'function') return false;
	let delivered = false;
	const onCopy = (event: ClipboardEvent) => {
		if (!event.clipboardData) return;
		for (const [type, value] of Object.entries(flavours)) event.clipboardData.setData(type, value);
		event.preventDefault();
		delivered = true;
	};
	document.addEventListener('copy', onCopy, true);
	try {
		return document.execCommand('copy') && delivered;
	} catch {
		return false;
	} finally {
		document.removeEventListener('copy', onCopy, true);
	}
}

/** The page's file download: the window hands the file to the user's Downloads folder. */
export function pageDownload(bytes: Uint8Array, filename: string, mime: string): 'saved' {
	const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime }));
	try {
		const link = document.createElement('a');
		link.href = url;
		link.download = filename;
		document.body.append(link);
		link.click();
		link.remove();
	} finally {
		setTimeout(() => URL.revokeObjectURL(url), 40_000);
	}
	return 'saved';
}
