/**
 * What a click on a link inside a note does: wikilinks and relative links
 * open the note they name, anchors scroll, web addresses go to the system
 * browser, and scripts, data and file addresses are refused.
 */
import type { FileRecord } from '../../local/types';
import { classifyLink } from '../../shell/links';
import { headingSlug } from '../sanitize';
import { climbsOutOfFolder, folderPathOfLink, resolveRelativeMarkdownLink, resolveWikilink } from './wikilinks';

export const BLOCKED_LINK = "This link can't be opened.";
export const NOT_HERE = "This link can't be opened here.";

export interface LinkOpenPorts {
	currentFile(): FileRecord | null;
	files(): readonly FileRecord[];
	openFile(id: string, anchor: string | null): void;
	/** Opens a Markdown or HTML file outside the tracked folders as a standalone document; false when it cannot. */
	openPath?(absolutePath: string): Promise<boolean>;
	/** Shows an image of a tracked folder in the image viewer. */
	openImage?(folderId: string, relativePath: string): void;
	/** Scrolls to the element with this id; false when there is none. */
	scrollToId(id: string): boolean;
	openExternal(href: string): void;
	error(message: string): void;
	confirm(title: string, message: string): Promise<boolean>;
}

function joinAbsolute(dir: string, href: string): string | null {
	const parts = dir.split('/');
	for (const segment of href.split('/')) {
		if (segment === '' || segment === '.') continue;
		if (segment === '..') {
			if (parts.length <= 1) return null;
			parts.pop();
		} else parts.push(segment);
	}
	return parts.join('/');
}

function decodeLink(href: string): string {
	const bare = href.replace(/[?#].*$/, '');
	try {
		return decodeURIComponent(bare);
	} catch {
		return bare;
	}
}

/** The action for a click on `target`; true when the click was a link this handler took. */
export function handleDocumentLinkClick(target: Element | null, ports: LinkOpenPorts): boolean {
	const wiki = target?.closest?.('[data-type="wikiLink"]');
	if (wiki) {
		void openWikilink(wiki.getAttribute('data-target') ?? wiki.textContent ?? '', wiki.getAttribute('data-heading'), ports);
		return true;
	}
	const anchor = target?.closest?.('a[href]');
	if (!anchor) return false;
	const href = anchor.getAttribute('href') ?? '';
	if (href.startsWith('#')) return false;
	void openHref(href, ports);
	return true;
}

export async function openWikilink(target: string, heading: string | null, ports: LinkOpenPorts): Promise<void> {
	const current = ports.currentFile();
	if (!current || current.folderId === null) return ports.error(`Note not found: ${target}`);
	const { file } = resolveWikilink(target, ports.files(), current.folderId);
	if (!file) return ports.error(`Note not found: ${target}`);
	const anchor = heading ? headingSlug(heading) : null;
	if (file.id === current.id) {
		if (anchor) ports.scrollToId(anchor);
		return;
	}
	ports.openFile(file.id, anchor);
}

export async function openHref(href: string, ports: LinkOpenPorts): Promise<void> {
	const kind = classifyLink(href);
	if (kind.kind === 'blocked') {
		console.warn('[links] Refusing to open a blocked-scheme link from note content:', href);
		return ports.error(BLOCKED_LINK);
	}
	if (kind.kind === 'open-external') return ports.openExternal(kind.href);
	// Cloud note links have no place in a local note's folder.
	if (kind.kind === 'note-link') return ports.error(NOT_HERE);
	const current = ports.currentFile();
	if (!current) return ports.error(NOT_HERE);
	const path = decodeLink(kind.href);
	const files = ports.files();
	if (path.startsWith('/')) {
		if (path.split('/').some((s) => s === '.' || s === '..')) return ports.error(`Links with "." or ".." in a full path aren't supported`);
		const known = files.find((f) => f.absolutePath === path);
		if (known) return ports.openFile(known.id, null);
		return openStandalone(path, href, ports);
	}
	if (current.folderId !== null) {
		const inFolder = resolveRelativeMarkdownLink(current, kind.href, files);
		if (inFolder) return ports.openFile(inFolder.id, null);
		// A linked image of the same folder opens in the image viewer.
		const imagePath = /\.(png|jpe?g|gif|svg)$/i.test(path) ? folderPathOfLink(current, kind.href) : null;
		if (imagePath && ports.openImage) return ports.openImage(current.folderId, imagePath);
	}
	const dir = current.absolutePath?.split('/').slice(0, -1).join('/');
	if (!dir) return ports.error(NOT_HERE);
	const absolute = joinAbsolute(dir, path);
	const known = absolute ? files.find((f) => f.absolutePath === absolute) : undefined;
	const outside = current.folderId === null || climbsOutOfFolder(current, kind.href);
	if (outside && (!known || known.folderId !== current.folderId)) {
		// A note's link can name any file on the disk: one outside the folders the user tracks is opened only when asked.
		const go = await ports.confirm('Open a file outside your folders?', `This link leads outside your tracked folders, to ${absolute ?? path}. Open it?`);
		if (!go) return;
	}
	if (known) return ports.openFile(known.id, null);
	if (absolute) return openStandalone(absolute, href, ports);
	ports.error(`File not found: ${href}`);
}

const DOCUMENT = /\.(md|markdown|html?)$/i;

async function openStandalone(path: string, href: string, ports: LinkOpenPorts): Promise<void> {
	if (!DOCUMENT.test(path) || !ports.openPath) return ports.error(`File not found: ${href}`);
	let opened = false;
	try {
		opened = await ports.openPath(path);
	} catch {
		opened = false;
	}
	if (!opened) ports.error(`File not found: ${href}`);
}
